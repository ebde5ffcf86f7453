#include "engine/transcode/OutputSync.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/rational.h>
}

namespace qv {

TAudioSyncDecision DecideAudioSync(const TAudioSyncInput& in)
{
    TAudioSyncDecision out;
    out.syncPosition = in.syncPosition;
    if (in.method == 0) {
        // Follow the input timestamps; nothing is added or removed. Timestamps are only as
        // fine as their stream's clock (a millisecond in Matroska, a chunk in some AVI
        // files), so within a tick (and a sample) of the running position they leave it
        // and the encoder's frames follow one another; a gap moves it forward. It never
        // moves back: the encoder's packets would overlap those already written.
        const double follow = in.inTime_s * in.encRate - static_cast<double>(in.queuedSamples);
        const double slack = std::max(1.0, in.inPrecision_s * in.encRate);
        if (follow > static_cast<double>(in.syncPosition) + slack)
            out.syncPosition = std::llround(follow);
        return out;
    }

    const double delta =
        in.inTime_s * in.encRate - static_cast<double>(in.syncPosition) - static_cast<double>(in.queuedSamples);
    out.delta = delta;
    if (std::fabs(delta) <= AUDIO_SYNC_TOLERANCE_SAMPLES)
        return out;

    const double decDelta = delta * in.decRate / in.encRate;
    const auto inputDelta = static_cast<int64_t>(decDelta);  // truncated toward zero
    if (in.atStart || std::fabs(delta) > in.driftThreshold_s * in.encRate) {
        if (inputDelta < 0) {
            out.action = TAudioSyncAction::asDrop;
            out.inputSamples = -inputDelta;
        } else {
            out.action = TAudioSyncAction::asInsert;
            out.inputSamples = inputDelta;
        }
        return out;
    }
    if (in.method > 1) {
        out.action = TAudioSyncAction::asCompensate;
        const auto wanted = static_cast<int64_t>(delta);
        out.compensation = static_cast<int>(std::clamp<int64_t>(wanted, -in.method, in.method));
    }
    return out;
}

TVideoSyncDecision DecideVideoSync(int method, bool variableRateFormat, double syncTime, int64_t syncPosition)
{
    TVideoSyncDecision out;
    out.syncPosition = syncPosition;
    if (method == 0) {
        out.syncPosition = std::llround(syncTime);
        return out;
    }
    const double drift = syncTime - static_cast<double>(syncPosition);
    if (drift < -1.1) {
        out.frameCount = 0;
    } else if (method == 2 || (method < 0 && variableRateFormat)) {
        if (drift <= -0.6)
            out.frameCount = 0;
        else if (drift > 0.6)
            out.syncPosition = std::llround(syncTime);
    } else if (drift > 1.1) {
        out.frameCount = static_cast<int>(std::lround(drift));
    }
    return out;
}

TFrameRate FitVideoRate(TFrameRate rate, TRateLimit limit)
{
    if (rate.num <= 0 || rate.den <= 0)
        return rate;
    switch (limit) {
    case TRateLimit::rlAny: break;
    case TRateLimit::rlSixteenBitDenominator: {
        // The time base is the rate turned over: its denominator is the rate's numerator.
        constexpr int kMaxTerm = 65535;
        if (rate.num > kMaxTerm || rate.den > kMaxTerm)
            av_reduce(&rate.num, &rate.den, rate.num, rate.den, kMaxTerm);
        break;
    }
    case TRateLimit::rlWholeRate:
        if (rate.den != 1)
            rate = {std::max(1, static_cast<int>(std::lround(static_cast<double>(rate.num) / rate.den))), 1};
        break;
    }
    return rate;
}

int ChooseChannelCount(int wanted, const std::vector<int>& offered)
{
    int below = 0, above = 0;
    for (int count : offered) {
        if (count == wanted)
            return wanted;
        if (count < wanted)
            below = std::max(below, count);
        else if (above == 0 || count < above)
            above = count;
    }
    if (below > 0)
        return below;
    return above > 0 ? above : wanted;
}

TCropBands ScaleCropBands(const TCropBands& initial, int initialWidth, int initialHeight, int width, int height)
{
    TCropBands bands;
    if (initialWidth <= 0 || initialHeight <= 0)
        return bands;
    auto scale = [](int band, int size, int initialSize) {
        return static_cast<int>(static_cast<int64_t>(size) * band / initialSize) & ~1;
    };
    bands.top = scale(initial.top, height, initialHeight);
    bands.bottom = scale(initial.bottom, height, initialHeight);
    bands.left = scale(initial.left, width, initialWidth);
    bands.right = scale(initial.right, width, initialWidth);
    return bands;
}

} // namespace qv
