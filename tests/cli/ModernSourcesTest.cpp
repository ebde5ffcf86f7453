// Sources of today through the catalogue's targets: 10-bit, 4:2:2 and full-range video
// become 8-bit 4:2:0, and 5.1 and 7.1 sound becomes stereo.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace qv;

namespace {

std::string StreamValue(const std::string& file, const char* stream, const char* entry)
{
    const auto result = test::Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                   std::string("stream=") + entry, "-of", "csv=p=0", file});
    return result.output.substr(0, result.output.find_first_of(",\r\n"));
}

// Converts source with the target into its own folder; the output's path.
std::string Convert(const std::string& source, int code, const std::string& dir, const std::string& extension)
{
    const std::string folder = dir + "/" + std::to_string(code);
    std::filesystem::create_directories(folder);
    const auto result = test::Run({test::CliPath(), "--target", std::to_string(code), "-o", folder, source});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    return folder + "/" + std::filesystem::path(source).stem().string() + extension;
}

} // namespace

TEST(CliModernSources, DeepAndWideChromaVideoBecomesEightBit420)
{
    const std::string dir = test::ScratchDir("CliModernVideo");
    // 111: H.264 in MP4; 112: MPEG-4 in MP4; 1: MPEG-4 (DX50) in AVI.
    const struct {
        int code;
        const char* extension;
        const char* codec;
    } targets[] = {{111, ".mp4", "h264"}, {112, ".mp4", "mpeg4"}, {1, ".avi", "mpeg4"}};
    for (const char* fixture : {"h264_10bit.mkv", "h264_422.mkv", "full_range.avi"}) {
        for (const auto& target : targets) {
            SCOPED_TRACE(std::string(fixture) + " to " + std::to_string(target.code));
            const std::string output =
                Convert(test::Fixture(fixture), target.code, dir + "/" + fixture, target.extension);
            EXPECT_EQ(StreamValue(output, "v:0", "codec_name"), target.codec);
            EXPECT_EQ(StreamValue(output, "v:0", "pix_fmt"), "yuv420p");
            EXPECT_EQ(test::DecodeErrors(output), "");
        }
    }
}

TEST(CliModernSources, SurroundSoundBecomesStereo)
{
    const std::string dir = test::ScratchDir("CliModernAudio");
    // 300 WMA, 304 MP3, 309 AAC, 313 AC3: each asks for stereo.
    const struct {
        int code;
        const char* extension;
        const char* codec;
    } targets[] = {{300, ".wma", "wmav2"}, {304, ".mp3", "mp3"}, {309, ".m4a", "aac"}, {313, ".ac3", "ac3"}};
    for (const char* fixture : {"surround51.wav", "surround71.wav"}) {
        ASSERT_NE(StreamValue(test::Fixture(fixture), "a:0", "channels"), "2");
        for (const auto& target : targets) {
            SCOPED_TRACE(std::string(fixture) + " to " + std::to_string(target.code));
            const std::string output =
                Convert(test::Fixture(fixture), target.code, dir + "/" + fixture, target.extension);
            EXPECT_EQ(StreamValue(output, "a:0", "codec_name"), target.codec);
            EXPECT_EQ(StreamValue(output, "a:0", "channels"), "2");
            EXPECT_EQ(test::DecodeErrors(output), "");
        }
    }
    // A plain job without "ac" gets the layout closest to the source's among those the
    // encoder takes (stereo for MP3), as the ffmpeg program does; the DVD and SVCD
    // targets, whose MP3 encoder is given no channel count, convert 5.1 sources so.
    const auto plain = test::Run({test::CliPath(), "-i", test::Fixture("surround71.wav"), "-acodec", "libmp3lame",
                                  dir + "/plain.mp3"});
    ASSERT_EQ(plain.exitCode, 0) << plain.errors;
    EXPECT_EQ(StreamValue(dir + "/plain.mp3", "a:0", "channels"), "2");
    EXPECT_EQ(test::DecodeErrors(dir + "/plain.mp3"), "");
}

// A picture of odd size (641x481, as cameras and screen recorders make them) goes to the
// encoders that take even sizes only at the nearest even size below, said once in the
// log, through plain jobs and targets alike.
TEST(CliModernSources, OddSizedPicturesTakeTheNearestEvenSizeBelow)
{
    const std::string dir = test::ScratchDir("CliOddSizes");
    const std::string source = dir + "/odd.webm";
    const auto made = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=s=641x481:r=25:d=1", "-pix_fmt", "yuv420p", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                                 "-cpu-used", "8", source});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    ASSERT_EQ(StreamValue(source, "v:0", "width"), "641");
    const struct {
        const char* encoder;
        const char* extension;
    } jobs[] = {{"libx264", ".mkv"}, {"libx265", ".mkv"}, {"libxvid", ".avi"}};
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.encoder);
        const std::string output = dir + "/" + job.encoder + job.extension;
        const auto result = test::Run({test::CliPath(), "-i", source, "-c:v", job.encoder, output});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(StreamValue(output, "v:0", "width"), "640");
        EXPECT_EQ(StreamValue(output, "v:0", "height"), "480");
        size_t notes = 0;
        for (size_t at = result.errors.find("takes no frame size of 641x481"); at != std::string::npos;
             at = result.errors.find("takes no frame size of 641x481", at + 1))
            ++notes;
        EXPECT_EQ(notes, 1u) << result.errors;
        EXPECT_EQ(test::DecodeErrors(output), "");
    }
    // Targets keeping the source's size (101: H.264 in AVI, 116: the container's default
    // encoder in MP4).
    for (const auto& [code, extension] : {std::pair{101, ".avi"}, std::pair{116, ".mp4"}}) {
        SCOPED_TRACE(code);
        const std::string output = Convert(source, code, dir, extension);
        EXPECT_EQ(StreamValue(output, "v:0", "width"), "640");
        EXPECT_EQ(StreamValue(output, "v:0", "height"), "480");
        EXPECT_EQ(test::DecodeErrors(output), "");
    }
}
