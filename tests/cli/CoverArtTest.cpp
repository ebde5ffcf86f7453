// Songs with a cover picture (MP3, FLAC) to video targets and jobs: a video of the still
// picture for the length of the sound, fitted to the target's frame, not a cover stream
// the video containers refuse.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace qv;

namespace {

std::string StreamEntry(const std::string& file, const char* stream, const char* entry)
{
    const auto result = test::Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entry, "-of",
                                   "csv=p=0", file});
    return result.output.substr(0, result.output.find_first_of(",\r\n"));
}

// The PSNR (dB) of the output's picture at 1 s against the cover as the ffmpeg program
// scales it to the same size.
double CoverPsnr_dB(const std::string& output, const std::string& cover, int width, int height)
{
    const std::string graph = "[1:v]scale=" + std::to_string(width) + ":" + std::to_string(height) +
                              ",format=yuv420p[ref];[0:v]format=yuv420p[out];[out][ref]psnr";
    const auto result = test::Run({"ffmpeg", "-v", "info", "-ss", "1", "-i", output, "-i", cover, "-filter_complex",
                                   graph, "-frames:v", "1", "-f", "null", "-"});
    const size_t at = result.errors.find("average:");
    return at == std::string::npos ? 0.0 : test::ToDouble(result.errors.substr(at + 8));
}

} // namespace

TEST(CliCoverArt, ASongWithItsPictureBecomesAVideoOfThePictureForTheLengthOfTheSound)
{
    const std::string dir = test::ScratchDir("CliCoverArt");
    const std::string cover = dir + "/cover.png";
    auto ffmpeg = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
        const auto result = test::Run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
    };
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=300x300", "-frames:v", "1", cover});
    const std::vector<std::string> song{"-f", "lavfi", "-i", "sine=f=440:d=3", "-i", cover, "-map", "0", "-map", "1"};
    auto withCover = song;
    withCover.insert(withCover.end(), {"-c:a", "libmp3lame", "-c:v", "mjpeg", "-disposition:v", "attached_pic",
                                       "-id3v2_version", "3", dir + "/song.mp3"});
    ffmpeg(withCover);
    withCover = song;
    withCover.insert(withCover.end(), {"-c:a", "flac", "-c:v", "png", "-disposition:v", "attached_pic",
                                       dir + "/song.flac"});
    ffmpeg(withCover);

    const struct {
        std::vector<std::string> job; // a target code, or a plain job's options
        const char* extension;
        int longestSide; // of the picture the output holds
    } jobs[] = {
        {{"--target", "104"}, ".mp4", 768},  // phone: 1024x768, the square picture fitted
        {{"--target", "1"}, ".avi", 240},    // computer AVI: 320x240
        {{"--target", "14"}, ".flv", 240},   // FLV: 320x240
        {{"-c:v", "libx264"}, ".mkv", 300},  // a plain job
    };
    for (const char* source : {"song.mp3", "song.flac"}) {
        const std::string file = dir + "/" + source;
        ASSERT_EQ(StreamEntry(file, "v:0", "stream_disposition=attached_pic"), "1");
        const double sound_s = test::ToDouble(StreamEntry(file, "a:0", "format=duration"));
        for (const auto& job : jobs) {
            const std::string name = std::string(source) + "_" + job.job[1];
            SCOPED_TRACE(name);
            const std::string folder = dir + "/" + name;
            std::filesystem::create_directories(folder);
            std::vector<std::string> command{test::CliPath()};
            std::string output;
            if (job.job[0] == "--target") {
                command.insert(command.end(), {"--target", job.job[1], "-o", folder, file});
                output = folder + "/song" + job.extension;
            } else {
                output = folder + "/song" + job.extension;
                command.insert(command.end(), {"-i", file});
                command.insert(command.end(), job.job.begin(), job.job.end());
                command.push_back(output);
            }
            const auto result = test::Run(command);
            ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
            EXPECT_EQ(StreamEntry(output, "v:0", "stream_disposition=attached_pic"), "0");
            const int width = std::stoi(StreamEntry(output, "v:0", "stream=width"));
            const int height = std::stoi(StreamEntry(output, "v:0", "stream=height"));
            EXPECT_EQ(std::max(width, height), job.longestSide);
            // Counted pictures over the frame rate: the sound's length.
            const auto counted = test::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                            "-show_entries", "stream=nb_read_frames,r_frame_rate", "-of", "csv=p=0",
                                            output});
            int rateNum = 0, rateDen = 1, frames = 0;
            ASSERT_EQ(std::sscanf(counted.output.c_str(), "%d/%d,%d", &rateNum, &rateDen, &frames), 3) << counted.output;
            EXPECT_NEAR(frames * static_cast<double>(rateDen) / rateNum, sound_s, 0.15) << counted.output;
            EXPECT_GE(CoverPsnr_dB(output, cover, width, height), 25.0);
            EXPECT_EQ(test::DecodeErrors(output), "");
        }
    }
}
