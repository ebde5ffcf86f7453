// Loudness normalisation (EBU R128): the measurement of a programme's integrated
// loudness and true peak after ITU-R BS.1770 (K-weighting, 400 ms blocks every 100 ms,
// the absolute gate at -70 LUFS and the relative one 10 LU below), and the plan that
// brings it to a target: one linear gain, and where that gain would lift the true peak
// above the ceiling, a limiter's gain curve that lowers only the peaks.
//
// The curve is planned from the whole measured programme, so it looks ahead without
// delaying the audio: it falls before a peak (attack), holds through it and recovers
// after it (release), and the planned gain is raised until the limited programme meets
// the target. Positions are times from the output's start, in segments of 5 ms.
//
// Threads: plain objects; each belongs to the thread that uses it (the job's thread).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

constexpr int LOUDNESS_SEGMENTS_PER_S = 200; // 5 ms each

// What one 5 ms segment of the measured programme holds.
struct TLoudnessSegment {
    float energy = 0.0f;    // sum over its samples of the weighted K-filtered squares
    float truePeak = 0.0f;  // linear, the largest over its channels (4 × oversampled)
    int32_t samples = 0;
};

class TLoudnessMeter {
public:
    // channelWeights: one per channel in order, 1.0 for front channels, 1.41 for the
    // surround ones, 0 for the low-frequency channel.
    TLoudnessMeter(int sampleRate, std::vector<double> channelWeights);

    // count samples of every channel, one plane per channel (planar float).
    void Add(const float* const* planes, int count);
    // After the last Add: the last, shorter segment joins the others.
    void Finish();

    // Integrated loudness in LUFS; nothing for a programme shorter than one block or
    // entirely below the absolute gate (silence).
    std::optional<double> Integrated_lufs() const;
    // The largest true peak, linear (1.0 = 0 dBTP).
    double TruePeak() const;
    const std::vector<TLoudnessSegment>& Segments() const { return segments_; }
    int64_t SampleCount() const { return position_; }

private:
    struct TBiquad {
        double b0, b1, b2, a1, a2;
    };
    struct TChannel {
        double weight = 1.0;
        double z1[2] = {0, 0}, z2[2] = {0, 0}; // the two K-weighting stages
        std::vector<float> history;           // the true-peak interpolator's input
    };

    const int sampleRate_;
    TBiquad shelf_{}, highPass_{};
    std::vector<TChannel> channels_;
    std::vector<TLoudnessSegment> segments_;
    int64_t position_ = 0;
    int64_t segmentStart_ = 0;
    int64_t segmentEnd_ = 0;
    double segmentEnergy_ = 0;
    float segmentPeak_ = 0;
};

// The integrated loudness (LUFS) of measured segments, each scaled in energy by the
// square of its gain (gains empty: all 1); nothing when every block is gated away.
std::optional<double> GatedLoudness_lufs(const std::vector<TLoudnessSegment>& segments,
                                         const std::vector<float>& gains = {});

// How to bring a measured programme to the target.
struct TLoudnessPlan {
    enum class TKind {
        lkGain,     // a linear gain, peaks stay below the ceiling
        lkLimited,  // a gain with the limiter's curve
        lkNone,     // nothing to do: no measurable programme (silence, too short)
    };
    TKind kind = TKind::lkNone;
    double measured_lufs = 0;   // as measured (lkGain, lkLimited)
    double measuredPeak_dbtp = 0;
    double gain_db = 0;         // the linear gain
    double expected_lufs = 0;   // after gain and limiter, as planned
    // lkLimited: the limiter's gain (linear, ≤ 1) at each segment boundary k, time
    // k / LOUDNESS_SEGMENTS_PER_S; between boundaries it runs linearly.
    std::vector<float> curve;

    // The whole gain (linear) at time_s from the output's start.
    double GainAt(double time_s) const;
};

TLoudnessPlan PlanLoudness(const TLoudnessMeter& meter, double target_lufs, double ceiling_dbtp);

} // namespace qv
