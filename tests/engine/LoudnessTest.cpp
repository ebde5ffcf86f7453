// Loudness normalisation: the meter against the reference figures of BS.1770, the plan
// (gain and limiter) applied and measured again, and a job's two passes through the
// engine (progress over both, a stop while measuring).
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "engine/transcode/Loudness.h"
#include "platform/MainThread.h"
#include "runtime/FFmpegLogger.h"
#include "support/TestSupport.h"
#include "ProgressReports.h"

using namespace qv;

namespace {

// Planar float audio made sample by sample: value(channel, time_s).
struct TSignal {
    int rate = 48000;
    std::vector<std::vector<float>> planes;

    TSignal(int sampleRate, int channels, double seconds, const std::function<double(int, double)>& value)
        : rate(sampleRate), planes(channels, std::vector<float>(static_cast<size_t>(seconds * sampleRate)))
    {
        for (int c = 0; c < channels; ++c)
            for (size_t i = 0; i < planes[c].size(); ++i)
                planes[c][i] = static_cast<float>(value(c, static_cast<double>(i) / sampleRate));
    }
    // Measured in blocks of 1000 samples, as decoded audio comes.
    TLoudnessMeter Measure() const
    {
        TLoudnessMeter meter(rate, std::vector<double>(planes.size(), 1.0));
        const size_t length = planes.front().size();
        for (size_t at = 0; at < length; at += 1000) {
            std::vector<const float*> block;
            for (const auto& plane : planes)
                block.push_back(plane.data() + at);
            meter.Add(block.data(), static_cast<int>(std::min<size_t>(1000, length - at)));
        }
        meter.Finish();
        return meter;
    }
};

double Db(double linear)
{
    return 20.0 * std::log10(linear);
}

} // namespace

TEST(LoudnessMeter, MeetsTheReferenceFiguresOfBs1770)
{
    // A 997 Hz sine at 0 dBFS in one front channel reads -3.01 LUFS; its peak is its
    // amplitude, also between the samples.
    struct Case {
        int rate, channels;
        double amplitude, lufs;
    } cases[] = {
        {48000, 1, 1.0, -3.01}, {48000, 2, 0.1, -20.0}, {44100, 2, 0.1, -20.0}, {44100, 1, 0.5, -9.03}, {32000, 2, 0.3, -10.46},
    };
    for (const Case& c : cases) {
        const TSignal tone(c.rate, c.channels, 3.0,
                           [&](int, double t) { return c.amplitude * std::sin(2 * std::numbers::pi * 997 * t); });
        const TLoudnessMeter meter = tone.Measure();
        ASSERT_TRUE(meter.Integrated_lufs().has_value()) << c.rate;
        EXPECT_NEAR(*meter.Integrated_lufs(), c.lufs, 0.05) << c.rate << " Hz, " << c.channels << " channels";
        EXPECT_NEAR(Db(meter.TruePeak()), Db(c.amplitude), 0.1) << c.rate;
    }
}

TEST(LoudnessMeter, FindsThePeakBetweenTheSamples)
{
    // A quarter of the rate at 45°: every sample is at 0.707 of the wave's peak.
    const TSignal tone(48000, 2, 1.0,
                       [](int, double t) { return 0.5 * std::sin(2 * std::numbers::pi * 12000 * t + std::numbers::pi / 4); });
    const TLoudnessMeter meter = tone.Measure();
    EXPECT_NEAR(Db(meter.TruePeak()), Db(0.5), 0.3) << "sample peak would be " << Db(0.5 * std::sqrt(0.5));
}

TEST(LoudnessMeter, GatesSilenceAndTheQuietPartsAway)
{
    auto level = [](double first, double second) {
        return [=](int, double t) { return (t < 3.0 ? first : second) * std::sin(2 * std::numbers::pi * 997 * t); };
    };
    // Loud then 30 dB quieter: below the relative gate, the quiet half does not count.
    const TLoudnessMeter loudThenQuiet = TSignal(48000, 2, 6.0, level(0.1, 0.00316)).Measure();
    ASSERT_TRUE(loudThenQuiet.Integrated_lufs().has_value());
    // (The three blocks across the change count with their loud part: 28.5 of 30.)
    EXPECT_NEAR(*loudThenQuiet.Integrated_lufs(), -20.0 + 10 * std::log10(28.5 / 30), 0.05);
    // 6 dB apart, both count.
    const TLoudnessMeter close = TSignal(48000, 2, 6.0, level(0.1, 0.05)).Measure();
    EXPECT_NEAR(*close.Integrated_lufs(), -20.0 + 10 * std::log10((1 + 0.25) / 2), 0.1);
    // Silence, and less than one 400 ms block, have no loudness.
    EXPECT_FALSE(TSignal(48000, 2, 2.0, [](int, double) { return 0.0; }).Measure().Integrated_lufs());
    EXPECT_FALSE(TSignal(48000, 2, 0.3, level(0.5, 0.5)).Measure().Integrated_lufs());
    EXPECT_EQ(PlanLoudness(TSignal(48000, 2, 2.0, [](int, double) { return 0.0; }).Measure(), -16, -1.5).kind,
              TLoudnessPlan::TKind::lkNone);
}

TEST(LoudnessPlan, ReachesTheTargetWithPeaksAtMostTheCeiling)
{
    // Speech-like: noise in syllables with a sharp click now and then, at about -35 LUFS
    // with a high crest factor; a steady tone with little crest factor.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> speech(48000 * 6);
    for (size_t i = 0; i < speech.size(); ++i) {
        const double t = static_cast<double>(i) / 48000;
        const double syllable = std::pow(std::max(0.0, std::sin(2 * std::numbers::pi * 3.3 * t)), 2);
        const double click = std::fmod(t, 0.9) < 0.002 ? 0.15 * std::sin(2 * std::numbers::pi * 1500 * t) : 0.0;
        speech[i] = 0.01 * syllable * noise(random) + click;
    }
    const TSignal quiet(48000, 2, 6.0, [&](int, double t) { return speech[static_cast<size_t>(t * 48000)]; });
    const TSignal tone(44100, 2, 6.0, [](int, double t) { return 0.5 * std::sin(2 * std::numbers::pi * 440 * t); });

    struct Case {
        const TSignal* signal;
        double target_lufs;
        TLoudnessPlan::TKind kind;
    } cases[] = {
        {&quiet, -23, TLoudnessPlan::TKind::lkLimited}, {&quiet, -14, TLoudnessPlan::TKind::lkLimited},
        {&tone, -23, TLoudnessPlan::TKind::lkGain},     {&tone, -14, TLoudnessPlan::TKind::lkGain},
    };
    const double ceiling_dbtp = -1.5;
    for (const Case& c : cases) {
        const TLoudnessPlan plan = PlanLoudness(c.signal->Measure(), c.target_lufs, ceiling_dbtp);
        EXPECT_EQ(plan.kind, c.kind) << c.target_lufs;
        // The plan applied, sample by sample, as the second pass applies it.
        TSignal normalised = *c.signal;
        for (auto& plane : normalised.planes)
            for (size_t i = 0; i < plane.size(); ++i)
                plane[i] = static_cast<float>(plane[i] * plan.GainAt(static_cast<double>(i) / normalised.rate));
        const TLoudnessMeter after = normalised.Measure();
        ASSERT_TRUE(after.Integrated_lufs().has_value());
        EXPECT_NEAR(*after.Integrated_lufs(), c.target_lufs, 0.1) << c.target_lufs;
        EXPECT_LE(Db(after.TruePeak()), ceiling_dbtp + 0.1) << c.target_lufs;
    }
}

namespace {

class LoudnessJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::LoadConverterLibraries();
        MainThreadDispatcher::Instance().BindToCurrentThread();
        Logger().SetTriggerEventInMainThread(false);
    }
};

} // namespace

TEST_F(LoudnessJob, ProgressCountsBothPassesAndNeverGoesBack)
{
    // With one pass too: the reports made before the first packet is written say nothing
    // done, not a time beyond the end.
    for (const bool normalise : {true, false}) {
        SCOPED_TRACE(normalise ? "two passes" : "one pass");
        const std::string out = test::ScratchDir("LoudnessProgress") + (normalise ? "/two.mp3" : "/one.mp3");
        TFFmpeg engine(20);
        engine.InitEngine();
        test::ProgressReports reports;
        engine.SetProgressCallback(&test::ProgressReports::Callback, &reports);
        engine.ProgressInterval_us = 1; // a report after every packet
        ASSERT_TRUE(engine.OpenInputFile(test::Fixture("audio.wav"))) << engine.LastError();
        if (normalise)
            engine.SetOption("loudness", "-16");
        engine.SetOption("acodec", "libmp3lame");
        ASSERT_EQ(engine.OpenOutputFile(out), 1) << engine.LastError();
        engine.StartConvert(false);
        ASSERT_TRUE(engine.Completed()) << engine.ErrorMessage();

        const int64_t duration_us = engine.TotalDuration_us();
        ASSERT_GT(duration_us, 2900000);
        ASSERT_GT(reports.figures.size(), 10u);
        double last = 0;
        bool measuring = false, converting = false;
        for (const TProgressFigures& f : reports.figures) {
            ASSERT_EQ(f.totalDuration_us, (normalise ? 2 : 1) * duration_us) << "the total is counted once a pass";
            const double share = static_cast<double>(f.time_us) / f.totalDuration_us;
            EXPECT_GE(share, last - 1e-9) << "progress went back";
            EXPECT_LE(share, 1.02);
            // The output's own time: nothing while measuring, never beyond the source.
            EXPECT_LE(f.outputTime_us, duration_us + 100000);
            if (!normalise) {
                EXPECT_EQ(f.outputTime_us, f.time_us);
            } else if (share < 0.5) {
                EXPECT_EQ(f.outputTime_us, 0);
            }
            last = share;
            (share <= 0.5 ? measuring : converting) = true;
        }
        EXPECT_TRUE(measuring) << "the first pass reports the first half";
        EXPECT_TRUE(converting);
        EXPECT_GT(last, 0.97);
    }
}

TEST_F(LoudnessJob, AStopWhileMeasuringLeavesNoOutput)
{
    // The same early stop without normalisation finishes a (short) output; while the
    // loudness is measured nothing has been written worth keeping.
    for (const bool normalise : {false, true}) {
        const std::string folder = test::ScratchDir(normalise ? "LoudnessStop" : "PlainStop");
        const std::string out = folder + "/out.mp3";
        TFFmpeg engine(20);
        engine.InitEngine();
        ASSERT_TRUE(engine.OpenInputFile(test::Fixture("long_h264_aac.mkv"))) << engine.LastError();
        if (normalise)
            engine.SetOption("loudness", "-23");
        engine.SetOption("vn", "");
        engine.SetOption("acodec", "libmp3lame");
        ASSERT_EQ(engine.OpenOutputFile(out), 1) << engine.LastError();
        TThread* worker = engine.StartConvert(true);
        ASSERT_NE(worker, nullptr);
        engine.StopConvert(true); // resumes the suspended worker, which stops at once
        EXPECT_TRUE(engine.Finished());
        EXPECT_FALSE(engine.Completed());
        EXPECT_FALSE(engine.ErrorOccurred()) << engine.ErrorMessage();
        EXPECT_EQ(std::filesystem::exists(out), !normalise) << (normalise ? "stopped while measuring" : "plain stop");
        size_t left = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
            ++left;
        EXPECT_EQ(left, normalise ? 0u : 1u) << "no partial file either";
    }
}
