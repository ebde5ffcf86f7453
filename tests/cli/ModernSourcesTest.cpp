// Sources of today through the catalogue's targets: 10-bit, 4:2:2 and full-range video
// become 8-bit 4:2:0, and 5.1 and 7.1 sound becomes stereo.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

namespace {

// A channel's mean level in dB, measured by the ffmpeg program.
double ChannelMean_dB(const std::string& file, const char* channel)
{
    const auto result = test::Run({"ffmpeg", "-v", "info", "-i", file, "-af",
                                   std::string("pan=mono|c0=") + channel + ",volumedetect", "-f", "null", "-"});
    const size_t at = result.errors.find("mean_volume:");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no level measured in " << file << ": " << result.errors;
        return 0.0;
    }
    return test::ToDouble(result.errors.substr(at + 12));
}

} // namespace

// 5.1 with side channels (as AC-3, E-AC-3 and DTS carry it) into Opus, which takes 5.1
// with back channels: each channel keeps its sound, the side ones in the back places.
TEST(CliModernSources, SurroundSoundKeepsItsChannelsInOpus)
{
    const std::string dir = test::ScratchDir("CliSurroundOpus");
    const struct {
        const char* name;
        std::vector<std::string> codec;
    } sources[] = {{"s51.ac3", {"-c:a", "ac3"}}, {"s51.eac3", {"-c:a", "eac3"}}, {"s51.dts", {"-c:a", "dca", "-strict", "-2"}}};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        const std::string file = dir + "/" + source.name;
        // 1000 Hz front left, 440 Hz side left, the other channels silent.
        std::vector<std::string> make{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=f=1000:d=1.5:r=48000", "-f", "lavfi", "-i", "sine=f=440:d=1.5:r=48000",
                                      "-filter_complex", "[0][1]amerge=inputs=2,pan=5.1(side)|FL=c0|SL=c1[a]", "-map",
                                      "[a]"};
        make.insert(make.end(), source.codec.begin(), source.codec.end());
        make.push_back(file);
        const auto made = test::Run(make);
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        ASSERT_EQ(StreamValue(file, "a:0", "channel_layout"), "5.1(side)");
        const std::string output = dir + "/" + source.name + ".mkv";
        const auto result = test::Run({test::CliPath(), "-i", file, "-c:a", "libopus", output});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(StreamValue(output, "a:0", "codec_name"), "opus");
        EXPECT_EQ(StreamValue(output, "a:0", "channel_layout"), "5.1");
        EXPECT_NEAR(ChannelMean_dB(output, "FL"), ChannelMean_dB(file, "FL"), 1.0);
        EXPECT_NEAR(ChannelMean_dB(output, "BL"), ChannelMean_dB(file, "SL"), 1.0);
        EXPECT_LT(ChannelMean_dB(output, "FR"), -60.0);
        EXPECT_EQ(test::DecodeErrors(output), "");
    }
    // Seven channels and more to Vorbis too, in its own channel order.
    const std::string vorbis = dir + "/surround71.ogg";
    const auto result = test::Run({test::CliPath(), "-i", test::Fixture("surround71.wav"), "-c:a", "libvorbis", vorbis});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(StreamValue(vorbis, "a:0", "channels"), "8");
    EXPECT_EQ(test::DecodeErrors(vorbis), "");
}

// An MP3 behind 100 KB of junk that looks a little like AMR-NB frames (a real file's
// damaged header): read as the MP3 its name says, never as AMR noise; the same sound as the
// ffmpeg program decodes with the MP3 reading forced, by a plain job and by a target.
TEST(CliModernSources, AJunkPrefixedMp3IsReadAsTheMp3ItsNameSays)
{
    const std::string dir = test::ScratchDir("CliJunkPrefix");
    const std::string song = dir + "/song.mp3";
    const auto made = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "sine=f=440:d=1.04", "-c:a", "libmp3lame", "-b:a", "128k", song});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    std::string junk;
    for (int frame = 0; frame < 7877; ++frame) // AMR-NB mode 0 frames: a header byte and 12 bytes
        junk += std::string(1, '\x04') + std::string(12, '\x11');
    const std::string damaged = dir + "/damaged.mp3";
    {
        std::ofstream file(damaged, std::ios::binary);
        file << junk << test::FileContents(song);
    }
    ASSERT_NE(test::Run({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", damaged})
                  .output.find("amr"),
              std::string::npos)
        << "the libraries' content probe takes the junk for AMR";
    // What the sound is: the ffmpeg program with the MP3 reading forced.
    const std::string reference = dir + "/reference.wav";
    test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mp3", "-i", damaged, reference});
    const double referenceSeconds = test::ToDouble(test::Probe(reference)["format.duration"]);
    ASSERT_NEAR(referenceSeconds, 1.07, 0.05);

    const std::string plain = dir + "/plain.wav";
    const auto result = test::Run({test::CliPath(), "-i", damaged, plain});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_NE(result.errors.find("read as mp3"), std::string::npos) << result.errors;
    std::filesystem::create_directories(dir + "/target");
    const auto target = test::Run({test::CliPath(), "--target", "202", "-o", dir + "/target", damaged});
    ASSERT_EQ(target.exitCode, 0) << target.output << target.errors;
    // The target writes stereo: its reference is the ffmpeg program's stereo of the same.
    const std::string stereo = dir + "/reference_stereo.wav";
    test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mp3", "-i", damaged, "-ac", "2", stereo});
    const std::pair<std::string, std::string> outputs[] = {{plain, reference}, {dir + "/target/damaged.wav", stereo}};
    for (const auto& [output, expected] : outputs) {
        SCOPED_TRACE(output);
        EXPECT_NEAR(test::ToDouble(test::Probe(output)["format.duration"]), referenceSeconds, 0.1);
        EXPECT_NEAR(ChannelMean_dB(output, "c0"), ChannelMean_dB(expected, "c0"), 1.0);
    }
}
