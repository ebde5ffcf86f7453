// Where the pictures and sounds of an output come from in time: joined inputs follow one
// another in the order given, and a re-encode with an input start position begins with
// the picture at that position, as the ffmpeg program decodes it.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

using namespace qv;
using test::Fixture;

// A file decoded by the ffmpeg program to raw data on standard output.
std::string Decode(const std::vector<std::string>& options)
{
    std::vector<std::string> command{"ffmpeg", "-nostdin", "-v", "error"};
    command.insert(command.end(), options.begin(), options.end());
    const auto result = test::Run(command);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result.output;
}

// The frequency of a mono 16-bit tone in samples [first, last), from its zero crossings.
double ToneFrequency(const std::string& pcm, int sampleRate, size_t first, size_t last)
{
    std::vector<int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    last = std::min(last, samples.size());
    int crossings = 0;
    for (size_t i = first + 1; i < last; ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    }
    return last > first ? crossings / 2.0 * sampleRate / static_cast<double>(last - first) : 0.0;
}

double MeanDifference(const std::string& a, const std::string& b)
{
    EXPECT_EQ(a.size(), b.size());
    if (a.empty() || a.size() != b.size())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
    return sum / static_cast<double>(a.size());
}

} // namespace

// A 440 Hz tone of 1 s, a 1000 Hz tone of 1.5 s and the 440 Hz one again, joined: the output
// sounds 440, 1000, 440 Hz over time, each for as long as its input.
TEST(CliTimeline, JoinedInputsFollowOneAnotherInTheOrderGiven)
{
    const std::string dir = test::ScratchDir("CliTimelineJoin");
    const std::string low = dir + "/low.wav", high = dir + "/high.wav";
    Decode({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=1", "-ac", "1", low});
    Decode({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=22050:duration=1.5", "-ac", "1", high});
    const std::string joined = dir + "/joined.wav";
    const auto result =
        test::Run({test::CliPath(), "-i", low, "-i", high, "-i", low, "-acodec", "pcm_s16le", "-join", joined});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const std::string pcm = Decode({"-i", joined, "-f", "s16le", "-ac", "1", "-ar", "22050", "-"});
    ASSERT_NEAR(pcm.size() / 2 / 22050.0, 3.5, 0.05);
    // Each stretch measured away from the joins.
    const struct {
        double from_s, to_s, frequency;
    } stretches[] = {{0.1, 0.9, 440}, {1.1, 2.4, 1000}, {2.6, 3.4, 440}};
    for (const auto& s : stretches) {
        SCOPED_TRACE(s.from_s);
        EXPECT_NEAR(ToneFrequency(pcm, 22050, static_cast<size_t>(s.from_s * 22050), static_cast<size_t>(s.to_s * 22050)),
                    s.frequency, s.frequency * 0.02);
    }
}

// av_h264_aac.mkv has one key frame in 75 pictures, so the decoder runs up from the first
// picture to any start position; the output begins with the picture the ffmpeg program
// decodes at that position, not with one of the run-up.
TEST(CliTimeline, AReencodeWithAnInputStartBeginsAtThatPicture)
{
    const std::string dir = test::ScratchDir("CliTimelineStart");
    const std::string source = Fixture("av_h264_aac.mkv");
    const std::string output = dir + "/from1.6.avi";
    const auto result =
        test::Run({test::CliPath(), "-ss", "1.6", "-i", source, "-an", "-vcodec", "mpeg4", "-qscale", "2", output});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    auto firstPicture = [](const std::vector<std::string>& input) {
        std::vector<std::string> options = input;
        for (const char* word : {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"})
            options.push_back(word);
        return Decode(options);
    };
    const std::string ours = firstPicture({"-i", output});
    const double atStart = MeanDifference(ours, firstPicture({"-ss", "1.6", "-i", source}));
    const double frameBefore = MeanDifference(ours, firstPicture({"-ss", "1.56", "-i", source}));
    // The same picture, up to the re-encoding, and clearly not its neighbour.
    EXPECT_LT(atStart, 1.5);
    EXPECT_GT(frameBefore, 3 * atStart);
    EXPECT_NEAR(test::ToDouble(test::Probe(output)["format.duration"]), 3.0 - 1.6, 0.1);
}

namespace {

std::vector<int16_t> Samples(const std::string& pcm)
{
    std::vector<int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
}

// Where b's first samples lie in a: the shift (within ±range) with the smallest mean
// difference over length samples, and that difference.
std::pair<int, double> BestShift(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int range, size_t length)
{
    std::pair<int, double> best{0, 1e18};
    for (int shift = -range; shift <= range; ++shift) {
        double sum = 0;
        size_t count = 0;
        for (size_t i = 0; i < length; ++i) {
            const auto j = static_cast<int64_t>(i) + shift;
            if (j < 0 || static_cast<size_t>(j) >= a.size() || i >= b.size())
                continue;
            sum += std::abs(a[static_cast<size_t>(j)] - b[i]);
            ++count;
        }
        if (count > length / 2 && sum / static_cast<double>(count) < best.second)
            best = {shift, sum / static_cast<double>(count)};
    }
    return best;
}

} // namespace

// A source whose only key frame is its first picture, with a rising tone (no two stretches
// alike): -ss before -i seeks, the decoders run up from the start, and what decodes before
// the start position is dropped, the sound to the sample; -t counts from the start
// position. The output matches the ffmpeg program's in duration and in where its sound
// begins.
TEST(CliTimeline, AnInputStartCutsTheSoundThereAndTheRecordingTimeCountsFromIt)
{
    const std::string dir = test::ScratchDir("CliTimelineSoundStart");
    const std::string source = dir + "/far-keys.mkv";
    Decode({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
            "aevalsrc=sin(2*PI*(200+300*t)*t):s=44100:d=4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "250",
            "-c:a", "aac", "-shortest", "-y", source});
    const std::string ours = dir + "/ours.mkv", reference = dir + "/reference.mkv";
    const auto result = test::Run({test::CliPath(), "-ss", "2", "-i", source, "-t", "1.5", "-vcodec", "mpeg4",
                                   "-qscale", "2", "-acodec", "pcm_s16le", ours});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    Decode({"-ss", "2", "-i", source, "-t", "1.5", "-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le", "-y", reference});

    EXPECT_NEAR(test::ToDouble(test::Probe(ours)["format.duration"]), 1.5, 0.05);
    EXPECT_NEAR(test::ToDouble(test::Probe(ours)["format.duration"]),
                test::ToDouble(test::Probe(reference)["format.duration"]), 0.05);
    const auto sound = [](const std::string& file) {
        return Samples(Decode({"-i", file, "-map", "0:a", "-f", "s16le", "-ac", "1", "-"}));
    };
    const std::vector<int16_t> ourSound = sound(ours), referenceSound = sound(reference);
    // Within one picture's time of sound, and beginning at the same sample.
    EXPECT_NEAR(static_cast<double>(ourSound.size()), static_cast<double>(referenceSound.size()), 44100 * 0.04);
    const auto [shift, difference] = BestShift(referenceSound, ourSound, 2048, 8192);
    EXPECT_LE(std::abs(shift), 2) << "our sound begins " << shift << " samples from the ffmpeg program's";
    EXPECT_LT(difference, 200.0);
    // And the pictures: a second and a half of them at 25 per second.
    const auto pictures = test::Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                     "stream=nb_read_frames", "-of", "csv=p=0", ours});
    EXPECT_NEAR(test::ToDouble(pictures.output), 37.5, 1.5);
}

// AC-3 at 44100 Hz in Matroska: 1536-sample frames stamped to the millisecond, up to half
// a millisecond off. Re-encoded to AAC (1024-sample frames) the sound runs on without
// gaps or overlaps: every packet follows the one before by exactly one frame, whether
// the rate changes or not. Stepping with the rounded timestamps gave packets 984 or 1043
// samples apart, and two on one AVI tick ("non monotonically increasing dts").
TEST(CliTimeline, SoundStampedToTheMillisecondRunsOnFrameByFrame)
{
    const std::string dir = test::ScratchDir("CliTimelineMilliseconds");
    const std::string source = dir + "/ac3-44100.mkv";
    Decode({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=6", "-ac", "2", "-c:a", "ac3", "-y",
            source});
    for (const char* rate : {"48000", "44100"}) {
        SCOPED_TRACE(rate);
        const std::string output = dir + "/aac-" + rate + ".mp4";
        const auto result =
            test::Run({test::CliPath(), "-i", source, "-acodec", "aac", "-ar", rate, "-ab", "128000", output});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        const auto packets = test::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                        "packet=pts", "-of", "csv=p=0", output});
        std::vector<int64_t> pts;
        std::istringstream lines(packets.output);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty())
                pts.push_back(std::stoll(line));
        }
        ASSERT_GT(pts.size(), 200u);
        int uneven = 0;
        for (size_t i = 1; i < pts.size(); ++i)
            uneven += pts[i] - pts[i - 1] != 1024;
        EXPECT_EQ(uneven, 0);
    }
}
