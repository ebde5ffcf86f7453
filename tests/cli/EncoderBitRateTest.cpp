// Encoder bit rates when the job names none, and which keys reach which encoder, measured
// in the output: the bytes of each stream's packets over its duration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace qv;
using test::MeasuredBitRate_kbps;

// Each job beside the ffmpeg program given the same request: the same encoders reach the
// same rates, and a key of one kind leaves the other kind's encoder at its own default.
TEST(CliEncoderBitRate, VideoDefaultsToTwoHundredKbitAndAudioKeysStayWithAudio)
{
    const std::string dir = test::ScratchDir("CliEncoderBitRate");
    const std::string source = test::Fixture("av_h264_aac.mp4"); // mono 44100 Hz
    const struct {
        const char* name;
        std::vector<std::string> ours, theirs;
        double audio_kbps; // what the MP3 encoder writes
    } cases[] = {
        // No key: 200 kbit/s asked of the video encoder, the MP3 encoder's own 64 for mono.
        {"default", {}, {"-b:v", "200k"}, 64},
        {"audio_key", {"-ab", "96000"}, {"-b:a", "96000"}, 96},
        {"video_key", {"-b", "500000"}, {"-b:v", "500000"}, 64}, // not 500, nor any other audio rate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = dir + "/" + c.name + ".avi", reference = dir + "/" + c.name + "_ffmpeg.avi";
        std::vector<std::string> command = {test::CliPath(), "-i", source, "-vcodec", "mpeg4", "-acodec", "libmp3lame"};
        command.insert(command.end(), c.ours.begin(), c.ours.end());
        command.push_back(output);
        const auto result = test::Run(command);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-v", "error", "-i", source, "-c:v", "mpeg4",
                                           "-c:a", "libmp3lame"};
        ffmpeg.insert(ffmpeg.end(), c.theirs.begin(), c.theirs.end());
        ffmpeg.push_back(reference);
        ASSERT_EQ(test::Run(ffmpeg).exitCode, 0);
        // The video encoder's rate control overshoots over 3 s as much for both.
        const double video = MeasuredBitRate_kbps(output, "v:0"), videoReference = MeasuredBitRate_kbps(reference, "v:0");
        EXPECT_NEAR(video, videoReference, videoReference * 0.05);
        EXPECT_NEAR(MeasuredBitRate_kbps(output, "a:0"), c.audio_kbps, 1);
        EXPECT_NEAR(MeasuredBitRate_kbps(reference, "a:0"), c.audio_kbps, 1);
    }
    // The two video rates are told apart.
    EXPECT_GT(MeasuredBitRate_kbps(dir + "/video_key.avi", "v:0"), 1.5 * MeasuredBitRate_kbps(dir + "/default.avi", "v:0"));
}
