// Joining several inputs into one output through quorvex-cli, re-encoded and copied,
// with inputs of the same and of different formats, sizes and rates.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace qv;
using test::Fixture;

namespace {

std::string Value(const std::map<std::string, std::string>& info, const std::string& key)
{
    const auto found = info.find(key);
    return found == info.end() ? "(none)" : found->second;
}

} // namespace

TEST(CliJoin, JoinedFileHoldsEveryInputOneAfterAnother)
{
    const std::string dir = test::ScratchDir("CliJoin");
    const std::string wav = Fixture("audio.wav");          // 3 s, 44100 Hz mono
    const std::string stereo = Fixture("stereo44.wav");    // 2 s, 44100 Hz stereo
    const std::string flac = Fixture("audio_stereo48.flac"); // 3 s, 48000 Hz stereo
    const std::string big = Fixture("av_h264_aac.mp4");    // 3 s, 320x240 25 fps + 44100 Hz mono
    const std::string small = Fixture("av_small_30fps.mp4"); // 2 s, 176x144 30 fps + 22050 Hz mono
    const std::string avi = Fixture("av_mpeg4_mp3.avi");   // 3 s, 320x240 25 fps + MP3
    const std::string mjpeg = Fixture("video_only.avi");   // 3 s, 320x240 25 fps, no audio
    const std::string tiny = Fixture("one_second.avi");    // 1 s, 160x120 25 fps, no audio
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        std::vector<std::string> options;
        const char* output;
        std::vector<std::string> codecs; // stream codecs in order
        double duration_s;               // the sum of the inputs
    } cases[] = {
        {"three wav, same format", {wav, wav, wav}, {}, "joined.wav", {"pcm_s16le"}, 9.0},
        {"mp2 from other rates and channels", {wav, stereo, flac}, {"-acodec", "mp2"}, "joined.mp2", {"mp2"}, 8.0},
        {"aac from 48 kHz then 44.1 kHz", {flac, wav}, {"-acodec", "aac"}, "joined.m4a", {"aac"}, 6.0},
        {"same video twice", {mjpeg, mjpeg}, {"-vcodec", "mpeg4"}, "joined.mkv", {"mpeg4"}, 6.0},
        {"video of two sizes", {tiny, mjpeg, tiny}, {"-vcodec", "mpeg4"}, "joined_sizes.avi", {"mpeg4"}, 5.0},
        {"audio and video, sizes and rates differ", {big, small}, {"-vcodec", "libx264", "-acodec", "aac"},
         "joined.mp4", {"h264", "aac"}, 5.0},
        {"three with audio and video", {small, avi, small}, {"-vcodec", "mpeg4", "-acodec", "libmp3lame"},
         "joined3.avi", {"mpeg4", "mp3"}, 7.0},
        {"stream copy of inputs with priming packets", {big, big}, {"-vcodec", "copy", "-acodec", "copy"},
         "copied.mkv", {"h264", "aac"}, 6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{test::CliPath()};
        for (const std::string& input : c.inputs) {
            arguments.push_back("-i");
            arguments.push_back(input);
        }
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const std::string output = dir + "/" + c.output;
        arguments.push_back("-join");
        arguments.push_back(output);
        const auto result = test::Run(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        bool sameInputs = true;
        for (const std::string& input : c.inputs)
            sameInputs = sameInputs && input == c.inputs.front();
        if (sameInputs) { // nothing changes size between copies of one file
            EXPECT_EQ(result.errors.find("frame size changed"), std::string::npos) << result.errors;
        }

        const auto info = test::Probe(output);
        for (size_t s = 0; s < c.codecs.size(); ++s)
            EXPECT_EQ(Value(info, "streams.stream." + std::to_string(s) + ".codec_name"), c.codecs[s]);
        EXPECT_EQ(Value(info, "streams.stream." + std::to_string(c.codecs.size()) + ".codec_name"), "(none)");
        const double duration_s = test::ToDouble(Value(info, "format.duration"));
        EXPECT_NEAR(duration_s, c.duration_s, 0.2);
        EXPECT_EQ(test::DecodeErrors(output), "");
    }
}
