// Loudness measurement and the normalisation plan (see Loudness.h).
#include "engine/transcode/Loudness.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv {

namespace {

constexpr double ABSOLUTE_GATE_LUFS = -70.0;
constexpr double RELATIVE_GATE_LU = -10.0;
constexpr int SEGMENTS_PER_STEP = LOUDNESS_SEGMENTS_PER_S / 10;  // 100 ms
constexpr int SEGMENTS_PER_BLOCK = 4 * SEGMENTS_PER_STEP;         // 400 ms

// The true-peak interpolator: 4 × oversampling, each new position from 16 samples
// around it (a Hann-windowed sinc).
constexpr int OVERSAMPLING = 4;
constexpr int INTERPOLATION_TAPS = 16;
constexpr int INTERPOLATION_HALF = INTERPOLATION_TAPS / 2;

// The limiter's curve: how far either side of a peak the gain stays down (it covers the
// few milliseconds by which the two passes may place a sample differently), how fast it
// falls before a peak and recovers after one.
constexpr int LIMITER_HOLD_SEGMENTS = 1;
constexpr double LIMITER_ATTACK_DB_PER_SEGMENT = 3.0;
constexpr double LIMITER_RELEASE_DB_PER_SEGMENT = 1.0; // 200 dB/s
constexpr double MAX_LIMITED_EXTRA_DB = 12.0;
constexpr int PLAN_ITERATIONS = 24;
constexpr double PLAN_TOLERANCE_LU = 0.01;
constexpr double MAX_GAIN_DB = 60.0;

double ToDb(double linear)
{
    return 20.0 * std::log10(linear);
}
double FromDb(double db)
{
    return std::pow(10.0, db / 20.0);
}

struct TInterpolator {
    double taps[OVERSAMPLING][INTERPOLATION_TAPS];
    TInterpolator()
    {
        for (int p = 1; p < OVERSAMPLING; ++p) {
            double sum = 0;
            for (int j = 0; j < INTERPOLATION_TAPS; ++j) {
                // Sample j of the window is x[m - 7 + j]; the new position is m + p / 4.
                const double t = static_cast<double>(p) / OVERSAMPLING - (j - (INTERPOLATION_HALF - 1));
                const double sinc = t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
                const double window = 0.5 * (1.0 + std::cos(std::numbers::pi * t / INTERPOLATION_HALF));
                taps[p][j] = sinc * window;
                sum += taps[p][j];
            }
            for (double& tap : taps[p])
                tap /= sum;
        }
    }
};

const TInterpolator& Interpolator()
{
    static const TInterpolator interpolator;
    return interpolator;
}

} // namespace

TLoudnessMeter::TLoudnessMeter(int sampleRate, std::vector<double> channelWeights)
    : sampleRate_(std::max(sampleRate, LOUDNESS_SEGMENTS_PER_S))
{
    // The K-weighting's two stages, a high shelf and a high pass, for this rate.
    const double rate = sampleRate_;
    {
        const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(std::numbers::pi * f0 / rate);
        const double vh = std::pow(10.0, gain_db / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf_ = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                  2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(std::numbers::pi * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        highPass_ = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    for (double weight : channelWeights) {
        TChannel channel;
        channel.weight = weight;
        channel.history.assign(2 * INTERPOLATION_TAPS, 0.0f);
        channels_.push_back(std::move(channel));
    }
    segmentEnd_ = static_cast<int64_t>(sampleRate_) / LOUDNESS_SEGMENTS_PER_S;
}

void TLoudnessMeter::Add(const float* const* planes, int count)
{
    const TInterpolator& interpolator = Interpolator();
    int done = 0;
    while (done < count) {
        // Up to the end of the current segment.
        const int run = static_cast<int>(std::min<int64_t>(count - done, segmentEnd_ - position_));
        for (size_t c = 0; c < channels_.size(); ++c) {
            TChannel& ch = channels_[c];
            const float* in = planes[c] + done;
            double energy = 0;
            float peak = segmentPeak_;
            // The history is kept twice over, so that the last 16 samples are always
            // contiguous: written at w and w + 16, read from w + 1.
            const int64_t start = position_;
            for (int i = 0; i < run; ++i) {
                const double x = in[i];
                // K-weighting, transposed direct form II, stage by stage.
                const double y1 = shelf_.b0 * x + ch.z1[0];
                ch.z1[0] = shelf_.b1 * x - shelf_.a1 * y1 + ch.z2[0];
                ch.z2[0] = shelf_.b2 * x - shelf_.a2 * y1;
                const double y2 = highPass_.b0 * y1 + ch.z1[1];
                ch.z1[1] = highPass_.b1 * y1 - highPass_.a1 * y2 + ch.z2[1];
                ch.z2[1] = highPass_.b2 * y1 - highPass_.a2 * y2;
                energy += y2 * y2;

                const int w = static_cast<int>((start + i) % INTERPOLATION_TAPS);
                ch.history[w] = in[i];
                ch.history[w + INTERPOLATION_TAPS] = in[i];
                const float* window = ch.history.data() + w + 1;
                peak = std::max(peak, std::fabs(in[i]));
                for (int p = 1; p < OVERSAMPLING; ++p) {
                    double value = 0;
                    for (int j = 0; j < INTERPOLATION_TAPS; ++j)
                        value += interpolator.taps[p][j] * window[j];
                    peak = std::max(peak, static_cast<float>(std::fabs(value)));
                }
            }
            segmentEnergy_ += ch.weight * energy;
            segmentPeak_ = peak;
        }
        position_ += run;
        done += run;
        if (position_ == segmentEnd_) {
            segments_.push_back({static_cast<float>(segmentEnergy_), segmentPeak_,
                                 static_cast<int32_t>(segmentEnd_ - segmentStart_)});
            segmentEnergy_ = 0;
            segmentPeak_ = 0;
            segmentStart_ = segmentEnd_;
            segmentEnd_ = static_cast<int64_t>(segments_.size() + 1) * sampleRate_ / LOUDNESS_SEGMENTS_PER_S;
        }
    }
}

void TLoudnessMeter::Finish()
{
    if (position_ > segmentStart_)
        segments_.push_back({static_cast<float>(segmentEnergy_), segmentPeak_,
                             static_cast<int32_t>(position_ - segmentStart_)});
    segmentEnergy_ = 0;
    segmentPeak_ = 0;
    segmentStart_ = position_;
}

std::optional<double> TLoudnessMeter::Integrated_lufs() const
{
    return GatedLoudness_lufs(segments_);
}

double TLoudnessMeter::TruePeak() const
{
    float peak = segmentPeak_;
    for (const TLoudnessSegment& segment : segments_)
        peak = std::max(peak, segment.truePeak);
    return peak;
}

std::optional<double> GatedLoudness_lufs(const std::vector<TLoudnessSegment>& segments, const std::vector<float>& gains)
{
    // The mean square of each 400 ms block, one every 100 ms.
    std::vector<double> blocks;
    for (size_t first = 0; first + SEGMENTS_PER_BLOCK <= segments.size(); first += SEGMENTS_PER_STEP) {
        double energy = 0;
        int64_t samples = 0;
        for (size_t s = first; s < first + SEGMENTS_PER_BLOCK; ++s) {
            const double gain = gains.empty() ? 1.0 : gains[s];
            energy += segments[s].energy * gain * gain;
            samples += segments[s].samples;
        }
        if (samples > 0)
            blocks.push_back(energy / static_cast<double>(samples));
    }
    auto loudness = [](double meanSquare) { return -0.691 + 10.0 * std::log10(meanSquare); };
    auto gatedMean = [&](double threshold_lufs) -> std::optional<double> {
        double sum = 0;
        size_t count = 0;
        for (double block : blocks) {
            if (block > 0 && loudness(block) > threshold_lufs) {
                sum += block;
                ++count;
            }
        }
        return count > 0 ? std::optional(sum / static_cast<double>(count)) : std::nullopt;
    };
    const std::optional<double> absolute = gatedMean(ABSOLUTE_GATE_LUFS);
    if (!absolute)
        return std::nullopt;
    const double relative_lufs = std::max(ABSOLUTE_GATE_LUFS, loudness(*absolute) + RELATIVE_GATE_LU);
    const std::optional<double> gated = gatedMean(relative_lufs);
    return gated ? std::optional(loudness(*gated)) : std::nullopt;
}

namespace {

// The limiter's gain per segment (linear, ≤ 1) that keeps gain × each segment's peak at
// or below the ceiling, with its hold, attack and release.
std::vector<float> LimiterGains(const std::vector<TLoudnessSegment>& segments, double gain, double ceiling)
{
    const size_t n = segments.size();
    if (n == 0)
        return {};
    std::vector<double> needed_db(n, 0.0);
    for (size_t s = 0; s < n; ++s) {
        const double peak = segments[s].truePeak * gain;
        needed_db[s] = peak > ceiling ? ToDb(ceiling / peak) : 0.0;
    }
    // Hold: the lowest need within reach either side.
    std::vector<double> held(n, 0.0);
    for (size_t s = 0; s < n; ++s) {
        const size_t from = s >= LIMITER_HOLD_SEGMENTS ? s - LIMITER_HOLD_SEGMENTS : 0;
        const size_t to = std::min(n - 1, s + LIMITER_HOLD_SEGMENTS);
        held[s] = *std::min_element(needed_db.begin() + static_cast<std::ptrdiff_t>(from),
                                    needed_db.begin() + static_cast<std::ptrdiff_t>(to) + 1);
    }
    // Release going forwards, attack going backwards; neither ever rises above the need.
    for (size_t s = 1; s < n; ++s)
        held[s] = std::min(held[s], held[s - 1] + LIMITER_RELEASE_DB_PER_SEGMENT);
    for (size_t s = n - 1; s-- > 0;)
        held[s] = std::min(held[s], held[s + 1] + LIMITER_ATTACK_DB_PER_SEGMENT);
    std::vector<float> gains(n);
    for (size_t s = 0; s < n; ++s)
        gains[s] = static_cast<float>(FromDb(held[s]));
    return gains;
}

} // namespace

TLoudnessPlan PlanLoudness(const TLoudnessMeter& meter, double target_lufs, double ceiling_dbtp)
{
    TLoudnessPlan plan;
    const std::optional<double> measured = meter.Integrated_lufs();
    if (!measured)
        return plan;
    const std::vector<TLoudnessSegment>& segments = meter.Segments();
    const double peak = meter.TruePeak();
    plan.measured_lufs = *measured;
    plan.measuredPeak_dbtp = peak > 0 ? ToDb(peak) : -HUGE_VAL;
    plan.gain_db = std::min(MAX_GAIN_DB, target_lufs - *measured);
    plan.expected_lufs = *measured + plan.gain_db;
    if (peak <= 0 || plan.measuredPeak_dbtp + plan.gain_db <= ceiling_dbtp) {
        plan.kind = TLoudnessPlan::TKind::lkGain;
        return plan;
    }
    // Limited: the gain that brings the limited programme to the target, found by
    // bisection; the limiter takes at most MAX_LIMITED_EXTRA_DB more than the linear gain
    // (beyond that it would no longer limit peaks but compress the programme).
    const double ceiling = FromDb(ceiling_dbtp);
    auto limitedLoudness = [&](double gain_db) {
        const std::optional<double> limited = GatedLoudness_lufs(segments, LimiterGains(segments, FromDb(gain_db), ceiling));
        return limited ? *limited + gain_db : -HUGE_VAL;
    };
    double low_db = plan.gain_db;
    double high_db = std::min(MAX_GAIN_DB, plan.gain_db + MAX_LIMITED_EXTRA_DB);
    if (limitedLoudness(high_db) <= target_lufs) {
        plan.gain_db = high_db;
    } else {
        for (int i = 0; i < PLAN_ITERATIONS && high_db - low_db > PLAN_TOLERANCE_LU; ++i) {
            const double middle_db = (low_db + high_db) / 2;
            (limitedLoudness(middle_db) < target_lufs ? low_db : high_db) = middle_db;
        }
        plan.gain_db = (low_db + high_db) / 2;
    }
    plan.expected_lufs = limitedLoudness(plan.gain_db);
    const std::vector<float> gains = LimiterGains(segments, FromDb(plan.gain_db), ceiling);
    plan.kind = TLoudnessPlan::TKind::lkLimited;
    // At each boundary the lower of the two segments it joins: the line between two
    // boundaries never rises above either segment's own gain.
    plan.curve.assign(segments.size() + 1, 1.0f);
    for (size_t k = 0; k <= segments.size(); ++k) {
        const float before = k > 0 ? gains[k - 1] : gains.front();
        const float after = k < segments.size() ? gains[k] : gains.back();
        plan.curve[k] = std::min(before, after);
    }
    return plan;
}

double TLoudnessPlan::GainAt(double time_s) const
{
    if (kind == TKind::lkNone)
        return 1.0;
    const double gain = FromDb(gain_db);
    if (kind == TKind::lkGain || curve.empty())
        return gain;
    const double position = std::max(0.0, time_s * LOUDNESS_SEGMENTS_PER_S);
    const size_t k = static_cast<size_t>(position);
    if (k + 1 >= curve.size())
        return gain * curve.back();
    const double fraction = position - static_cast<double>(k);
    return gain * (curve[k] + (curve[k + 1] - curve[k]) * fraction);
}

} // namespace qv
