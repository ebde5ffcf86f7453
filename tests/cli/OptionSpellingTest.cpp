// quorvex-cli takes today's spellings of the FFmpeg tool's options and refuses, before it
// opens anything, an option nothing takes or a stream specifier it cannot honour. Each
// spelling is checked against what the ffmpeg program writes for the same command line.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;
using test::Fixture;
using test::Probe;
using test::ToDouble;

struct SpellingCase {
    const char* name;
    const char* input;
    std::vector<std::string> options; // the same words for quorvex-cli and the ffmpeg program
    const char* output;
    // ffprobe keys whose values must be the same in both outputs
    std::vector<std::string> sameKeys;
    // ffprobe keys of bit rates that must agree within 15 %
    std::vector<std::string> closeKeys;
    bool countFrames = false; // the pictures decoded must be as many in both
};

// The pictures a decoder reads from the first video stream (AVI headers may count more).
std::string DecodedPictures(const std::string& file)
{
    return test::Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                      "stream=nb_read_frames", "-of", "csv=p=0", file})
        .output;
}

TEST(CliSpelling, EachSpellingWritesWhatTheFfmpegProgramWrites)
{
    const std::string video = Fixture("av_h264_aac.mkv");
    const std::string mp4 = Fixture("av_small_30fps.mp4");
    const std::vector<SpellingCase> cases = {
        {"codec_per_kind", video.c_str(), {"-c:v", "mpeg4", "-c:a", "libmp3lame"}, "out.mkv",
         {"streams.stream.0.codec_name", "streams.stream.1.codec_name"}, {}},
        // A codec's name instead of its encoder's: the library's encoder for that codec.
        {"codec_names", video.c_str(), {"-c:v", "mpeg4", "-c:a", "mp3"}, "out.mkv",
         {"streams.stream.0.codec_name", "streams.stream.1.codec_name"}, {}},
        {"codec_names_old_keys", video.c_str(), {"-vcodec", "h264", "-acodec", "mp3"}, "out.mkv",
         {"streams.stream.0.codec_name", "streams.stream.1.codec_name"}, {}},
        {"codec_long_form", video.c_str(), {"-codec:v", "mpeg4", "-codec:a", "mp2"}, "out.avi",
         {"streams.stream.0.codec_name", "streams.stream.1.codec_name", "format.format_name"}, {}},
        {"bit_rates", video.c_str(), {"-c:v", "mpeg4", "-b:v", "300k", "-c:a", "libmp3lame", "-b:a", "96k"}, "out.mp4",
         {"streams.stream.0.codec_name", "streams.stream.1.codec_name"},
         {"streams.stream.0.bit_rate", "streams.stream.1.bit_rate"}},
        {"quality", video.c_str(), {"-c:v", "mpeg4", "-q:v", "3", "-c:a", "libmp3lame", "-q:a", "6"}, "out.mp4",
         {"streams.stream.0.codec_name", "streams.stream.1.codec_name"},
         {"streams.stream.0.bit_rate", "streams.stream.1.bit_rate"}},
        {"copy_all", mp4.c_str(), {"-c", "copy"}, "out.mkv",
         {"streams.stream.0.codec_name", "streams.stream.1.codec_name", "streams.stream.0.width"}, {}},
        {"audio_shape", video.c_str(), {"-vn", "-c:a", "pcm_s16le", "-ar", "22050", "-ac", "1"}, "out.wav",
         {"streams.stream.0.codec_name", "streams.stream.0.sample_rate", "streams.stream.0.channels"}, {}},
        {"picture_shape", video.c_str(), {"-an", "-c:v", "mpeg4", "-r", "10", "-s", "160x120"}, "out.avi",
         {"streams.stream.0.width", "streams.stream.0.height", "streams.stream.0.r_frame_rate"}, {}},
        {"filter_and_tag", video.c_str(), {"-an", "-c:v", "mpeg4", "-filter:v", "scale=96:64", "-tag:v", "XVID"},
         "out.avi", {"streams.stream.0.width", "streams.stream.0.height", "streams.stream.0.codec_tag_string"}, {}},
        {"frame_count", video.c_str(), {"-an", "-c:v", "mpeg4", "-frames:v", "7"}, "out.avi",
         {"streams.stream.0.codec_name"}, {}, true},
    };
    for (const SpellingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = test::ScratchDir(std::string("CliSpelling_") + c.name);
        const std::string ours = dir + "/ours_" + c.output, theirs = dir + "/theirs_" + c.output;

        std::vector<std::string> cli{test::CliPath(), "-i", c.input};
        cli.insert(cli.end(), c.options.begin(), c.options.end());
        cli.push_back(ours);
        const auto result = test::Run(cli);
        ASSERT_EQ(result.exitCode, 0) << result.errors;

        std::vector<std::string> ffmpeg{"ffmpeg", "-v", "error", "-nostdin", "-i", c.input};
        ffmpeg.insert(ffmpeg.end(), c.options.begin(), c.options.end());
        ffmpeg.push_back(theirs);
        const auto reference = test::Run(ffmpeg);
        ASSERT_EQ(reference.exitCode, 0) << reference.errors;

        auto ourInfo = Probe(ours), theirInfo = Probe(theirs);
        for (const std::string& key : c.sameKeys) {
            EXPECT_FALSE(theirInfo[key].empty()) << key;
            EXPECT_EQ(ourInfo[key], theirInfo[key]) << key;
        }
        for (const std::string& key : c.closeKeys) {
            const double want = ToDouble(theirInfo[key]);
            ASSERT_GT(want, 0) << key;
            EXPECT_NEAR(ToDouble(ourInfo[key]), want, want * 0.15) << key;
        }
        if (c.countFrames) {
            EXPECT_EQ(DecodedPictures(ours), DecodedPictures(theirs));
            EXPECT_NE(DecodedPictures(theirs), "");
        }
        EXPECT_EQ(test::DecodeErrors(ours), "");
    }
}

// What nothing takes is refused with its message and exit status 2, before any output is
// created, even an output named before the option.
TEST(CliSpelling, UnknownAndUnsupportedOptionsAreRefusedBeforeAnythingIsWritten)
{
    const std::string dir = test::ScratchDir("CliSpellingRefused");
    const std::string input = Fixture("av_h264_aac.mkv");
    const std::string first = dir + "/first.mkv", second = dir + "/second.mkv";
    struct Refusal {
        std::vector<std::string> arguments;
        const char* message;
    };
    const std::vector<Refusal> refusals = {
        {{"-i", input, first, "-foo", "1", second}, "Unrecognized option '-foo'."},
        {{"-i", input, "--normalise", "-16", first}, "Unrecognized option '--normalise'."},
        {{"-i", input, "-c:v:1", "mpeg4", first}, "Option '-c:v:1': quorvex-cli has one setting per stream kind"},
        {{"-i", input, "-b:a:0", "96k", first}, "Option '-b:a:0': quorvex-cli has one setting per stream kind"},
        {{"-i", input, "-crf:v", "23", first}, "the stream specifier ':v' is not supported for '-crf'"},
        {{"--batch", "-o", dir, "--ext", "mkv", "-foo", "1", input}, "Unrecognized option '-foo'."},
        {{"--batch", "-o", dir, "--ext", "mkv", "-c:a:2", "mp2", input}, "Option '-c:a:2'"},
        {{"--target", "304", "-o", dir, "-b:a", "96k", input}, "Unrecognized option '-b:a'."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.arguments[2]);
        std::vector<std::string> command{test::CliPath()};
        command.insert(command.end(), r.arguments.begin(), r.arguments.end());
        const auto result = test::Run(command);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.errors.find(r.message), std::string::npos) << result.errors;
        EXPECT_TRUE(fs::is_empty(dir)) << "an output was created";
    }
}

// Keys the engine has and generic options of the libraries still pass, so do the spellings
// that ask for what quorvex-cli does anyway.
TEST(CliSpelling, KnownKeysAndHarmlessSpellingsPass)
{
    const std::string dir = test::ScratchDir("CliSpellingKnown");
    const auto result = test::Run({test::CliPath(), "-hide_banner", "-nostdin", "-n", "-i",
                                   Fixture("av_h264_aac.mkv"), "-vcodec", "libx264", "-preset", "ultrafast", "-crf",
                                   "30", "-g", "12", "-acodec", "aac", "-ab", "64000", dir + "/out.mp4"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    auto info = Probe(dir + "/out.mp4");
    EXPECT_EQ(info["streams.stream.0.codec_name"], "h264");
    EXPECT_EQ(info["streams.stream.1.codec_name"], "aac");
}

} // namespace
