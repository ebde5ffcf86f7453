/*
 * Estimates the wall time a conversion still needs by extrapolating its pace so far, and formats
 * that time as Chinese text rounded up to whole seconds.
 */
#include "appcore/batch/TimeLeft.h"

#include <cstdio>

namespace qv::app {

int64_t TimeLeft_us(int64_t done_us, int64_t total_us, int64_t elapsed_us)
{
    // Returns -1 until there is a total, some progress and at least two seconds of wall time.
    if (total_us <= 0 || done_us <= 0 || elapsed_us < ESTIMATE_MIN_ELAPSED_us)
        return -1;
    if (done_us >= total_us)
        return 0;
    // Also returns -1 below 10 permille (1%) done: with 600 s of media, done must reach 6 s.
    if (done_us * 1000 < total_us * ESTIMATE_MIN_PERMILLE)
        return -1;
    // elapsed × rest / done, in long double: hours of media in microseconds times
    // hours of wall time would overflow 64 bits.
    const long double left = static_cast<long double>(elapsed_us) * static_cast<long double>(total_us - done_us) /
                             static_cast<long double>(done_us);
    // Truncates toward zero. For example, 10 s elapsed for 100 s done of 400 s gives 10 × 300 /
    // 100 = 30 s.
    return static_cast<int64_t>(left);
}

std::string TimeLeftText(int64_t left_us)
{
    // Rounds up, so 1 µs shows as 1 second, and 3,725,000,001 µs becomes 3726 s, shown as
    // "约1小时02分06秒".
    const int64_t seconds = (left_us + 999'999) / 1'000'000;
    char text[64];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "约%lld小时%02lld分%02lld秒", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else if (seconds >= 60)
        std::snprintf(text, sizeof text, "约%lld分%02lld秒", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "约%lld秒", static_cast<long long>(seconds));
    return text;
}

} // namespace qv::app
