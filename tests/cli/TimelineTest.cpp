// Where the pictures and sounds of an output come from in time: joined inputs follow one
// another in the order given, and a re-encode with an input start position begins with
// the picture at that position, as the ffmpeg program decodes it.
#include <cmath>
#include <cstdint>
#include <cstring>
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
