// Audio/video synchronisation over 20 s: a file that flashes white and beeps at every whole
// second plays in a window of the player's own, with the dummy audio driver's clock. The
// video clock (the picture on screen) and the audio clock (the sound being played) are
// sampled every 10 ms; the flashes are caught on screen through CurrentFrame.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PlayerTestSupport.h"

using namespace qv;
using namespace qv::test;

namespace {

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * (values.size() - 1))];
}

} // namespace

// The figures are printed; the checks allow for a machine that is busy with other work
// now and then (the 95th percentile, the median), since every sample is a wall-clock one.
TEST(Sync, VideoFollowsTheAudioClock)
{
#ifdef QUORVEX_SANITIZED_BUILD
    // The sanitizers slow decoding several times over: clock figures measured there say
    // nothing about the player. The plain build measures them.
    GTEST_SKIP() << "timing is measured in the plain build";
#endif
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::unsetenv("SDL_VIDEODRIVER");
    // The software renderer: an OpenGL one on Xvfb would load Mesa, whose driver
    // keeps allocations past its unloading that the leak checker cannot attribute.
    ::setenv("SDL_RENDER_DRIVER", "software", 1);
    LoadPlayerLibraries();
    TFFPlayer player;
    EventRecorder events(player);
    player.ScreenWidth = 320;
    player.ScreenHeight = 240;
    ASSERT_TRUE(player.Open(PlayerFixture("sync.mp4"), 0, false)) << player.LastErrorMessage();

    std::vector<double> diffs;         // video clock - audio clock
    std::vector<double> onTimeDiffs;   // those sampled no later than 30 ms after the previous one
    auto lastSample = std::chrono::steady_clock::now();
    std::vector<double> flashOffsets;  // audio clock - flash time while a flash is on screen
    int64_t lastFlash = 0;             // the flash at 0 comes before the sound has started
    while (!events.WaitForState(psEnd, 1, 10)) {
        const TPlayerClocks clocks = player.Clocks();
        if (!clocks.open)
            break;
        // From half a second on, when both clocks run.
        const auto sampledAt = std::chrono::steady_clock::now();
        const bool onTime = sampledAt - lastSample < std::chrono::milliseconds(30);
        lastSample = sampledAt;
        if (clocks.shownPictures > 12 && clocks.audioClock > 0.5) {
            diffs.push_back(clocks.videoClock - clocks.audioClock);
            if (onTime)
                onTimeDiffs.push_back(std::fabs(diffs.back()));
            if (std::getenv("QV_SYNC_TRACE"))
                std::printf("trace: audio %.3f video %.3f diff %.1f ms shown %lld dropped %lld\n", clocks.audioClock,
                            clocks.videoClock, diffs.back() * 1000, static_cast<long long>(clocks.shownPictures),
                            static_cast<long long>(clocks.droppedPictures));
        }
        int64_t pts = -1;
        const TBitmap& frame = player.CurrentFrame(pts);
        if (pts >= 0 && !frame.Empty() && frame.ScanLine(frame.Height() / 2)[3 * (frame.Width() / 2)] > 200) {
            const int64_t second = (pts + 500000) / 1000000;
            if (second != lastFlash) {
                lastFlash = second;
                flashOffsets.push_back(player.Clocks().audioClock - static_cast<double>(second));
            }
        }
    }
    const TPlayerClocks last = player.Clocks();
    player.Stop(true);

    ASSERT_GT(diffs.size(), 1000u);
    std::vector<double> absDiffs, absFlashes;
    double sum = 0;
    for (double d : diffs) {
        absDiffs.push_back(std::fabs(d));
        sum += d;
    }
    for (double f : flashOffsets)
        absFlashes.push_back(std::fabs(f));
    const double p95 = Percentile(absDiffs, 0.95), maxDiff = Percentile(absDiffs, 1.0);
    const double onTimeMax = Percentile(onTimeDiffs, 1.0);
    const double flashMedian = Percentile(absFlashes, 0.5), flashMax = Percentile(absFlashes, 1.0);
    std::printf("sync: %zu samples over 20 s; video - audio clock: mean %.1f ms, 95%% within %.1f ms, max %.1f ms\n",
                diffs.size(), sum / diffs.size() * 1000, p95 * 1000, maxDiff * 1000);
    std::printf("sync: %zu samples taken on time (the sampler itself not held up by the machine): max %.1f ms\n",
                onTimeDiffs.size(), onTimeMax * 1000);
    std::printf("sync: %zu flashes caught on screen; audio clock then: median |offset| %.1f ms, max %.1f ms\n",
                flashOffsets.size(), flashMedian * 1000, flashMax * 1000);
    std::printf("sync: pictures shown %lld, dropped %lld, latest shown %.1f ms past its time\n",
                static_cast<long long>(last.shownPictures), static_cast<long long>(last.droppedPictures),
                last.maxShownLate_s * 1000);
    RecordProperty("clock_diff_p95_ms", static_cast<int>(std::lround(p95 * 1000)));
    RecordProperty("clock_diff_max_ms", static_cast<int>(std::lround(maxDiff * 1000)));
    // The clocks stay within 40 ms of each other. A sample taken after the sampling thread
    // itself was held up says that the machine stalled every thread (the dummy audio
    // driver's included), not that the player drifted; those count in the 95th percentile only.
    ASSERT_GT(onTimeDiffs.size(), diffs.size() / 2);
    EXPECT_LT(onTimeMax, 0.040);
    EXPECT_LT(p95, 0.040);
    ASSERT_GE(flashOffsets.size(), 15u);
    // A flash is on screen for 40 ms and is looked for every 10 ms or so.
    EXPECT_LT(flashMedian, 0.040);
    EXPECT_GT(last.shownPictures, 450);
    EXPECT_LT(last.droppedPictures, last.shownPictures / 20);
}
