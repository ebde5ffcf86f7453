// HDR sources (HLG and PQ, BT.2020, 10-bit) become proper SDR when re-encoded: tone-mapped
// to BT.709 as the ffmpeg program's zscale/tonemap chain does it, and tagged BT.709. A
// stream copy keeps the HDR stream as it is.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace qv;

namespace {

// The reference tone mapping: zscale makes the picture linear light with a nominal peak of 100,
// the format step gives planar float RGB, primaries go to BT.709, hable tone-maps with no
// desaturation, and then BT.709 transfer, matrix and limited range are applied before returning to
// 8-bit 4:2:0.
constexpr const char* kToneMapChain = "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,"
                                      "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";

// Asks ffprobe for the comma-joined entries of the first video stream, without a section prefix,
// and keeps only the first line, e.g. "bt709,bt709,bt709" or "320,240"; an empty answer stays
// empty.
std::string StreamEntries(const std::string& file, const char* entries)
{
    const auto result = test::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   std::string("stream=") + entries, "-of", "csv=p=0", file});
    return result.output.substr(0, result.output.find_first_of("\r\n"));
}

// The mean PSNR (dB) of two files' pictures, both brought to 8-bit 4:2:0 at the second's size.
double MeanPsnr_dB(const std::string& file, const std::string& reference, int width, int height)
{
    // Both inputs are scaled to the width and height passed in, because the psnr filter needs
    // pictures of equal size; the test passes the job output's size, so a 1024x768 output is
    // compared with the reference scaled up to 1024x768.
    const std::string size = std::to_string(width) + ":" + std::to_string(height);
    const std::string graph = "[0:v]scale=" + size + ",format=yuv420p[a];[1:v]scale=" + size +
                              ",format=yuv420p[b];[a][b]psnr";
    const auto result =
        test::Run({"ffmpeg", "-v", "info", "-i", file, "-i", reference, "-filter_complex", graph, "-f", "null", "-"});
    // The psnr summary goes to stderr at info level; the number starts just after the eight
    // characters of "average:".
    const size_t at = result.errors.find("average:");
    // A missing summary records a failure and returns 0.
    if (at == std::string::npos) {
        ADD_FAILURE() << "no PSNR for " << file << ": " << result.errors;
        return 0.0;
    }
    return test::ToDouble(result.errors.substr(at + 8));
}

std::string StreamMd5(const std::string& file)
{
    // The video packets are copied into the md5 muxer, so two files hash alike only when their
    // packets are identical, whatever their containers.
    return test::Run({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v", "-c", "copy", "-f", "md5", "-"}).output;
}

} // namespace

TEST(CliHdr, HlgAndPqBecomeBt709SdrAsTheLibrariesToneMappingMakesThem)
{
    const std::string dir = test::ScratchDir("CliHdr");
    const struct {
        const char* name;
        const char* transfer;
    } sources[] = {{"hlg", "arib-std-b67"}, {"pq", "smpte2084"}};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        const std::string file = dir + "/" + source.name + ".mp4";
        // The SDR test pattern is converted by zscale into the chosen HDR transfer with BT.2020
        // primaries and matrix at 10 bits, and the x265 stream is tagged the same, giving one
        // second of 320x240.
        const auto made = test::Run(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1", "-vf",
             std::string("zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:npl=100:t=") + source.transfer +
                 ":m=bt2020nc:p=bt2020:r=tv,format=yuv420p10le",
             "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-color_primaries", "bt2020",
             "-color_trc", source.transfer, "-colorspace", "bt2020nc", file});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        // The later checks rely on the source really carrying this tag.
        ASSERT_EQ(StreamEntries(file, "color_transfer"), source.transfer);
        // What the ffmpeg program's tone mapping makes of it, and how far the HDR pictures
        // shown as they are (the washed-out look) are from that.
        const std::string reference = dir + "/" + source.name + "_reference.mkv";
        const auto referenced = test::Run(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-vf", kToneMapChain, "-c:v", "ffv1", reference});
        ASSERT_EQ(referenced.exitCode, 0) << referenced.errors;
        const double untouched_dB = MeanPsnr_dB(file, reference, 320, 240);
        // The 30 dB line separates the cases: untagged HDR shown as it is must fall below it, and
        // each converted job must reach it.
        EXPECT_LT(untouched_dB, 30.0) << "the source as it is differs from SDR";

        const struct {
            std::vector<std::string> job;
            std::string output;
        } jobs[] = {
            {{"-c:v", "libx264"}, dir + "/" + source.name + "_x264.mkv"},
            {{"--target", "106"}, dir + "/" + source.name + "_106/" + source.name + ".mov"}, // phone MOV, size kept
            {{"--target", "111"}, dir + "/" + source.name + "_111/" + source.name + ".mp4"}, // tablet H.264, 1024x768
        };
        for (const auto& job : jobs) {
            SCOPED_TRACE(job.job[1]);
            std::vector<std::string> command{test::CliPath()};
            // A target derives its file name from the source inside the -o folder, so that folder
            // is created first; a plain job names its output itself.
            if (job.job[0] == "--target") {
                const std::string folder = std::filesystem::path(job.output).parent_path().string();
                std::filesystem::create_directories(folder);
                command.insert(command.end(), {"--target", job.job[1], "-o", folder, file});
            } else {
                command.insert(command.end(), {"-i", file, job.job[0], job.job[1], job.output});
            }
            const auto result = test::Run(command);
            ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
            EXPECT_EQ(StreamEntries(job.output, "color_primaries,color_transfer,color_space"), "bt709,bt709,bt709");
            const std::string size = StreamEntries(job.output, "width,height");
            // The value of stoi stops at the comma: "320,240" gives 320, and the text after the
            // comma gives 240.
            const int width = std::stoi(size), height = std::stoi(size.substr(size.find(',') + 1));
            const double psnr_dB = MeanPsnr_dB(job.output, reference, width, height);
            EXPECT_GE(psnr_dB, 30.0);
            std::printf("%s %s: mean PSNR %.1f dB against the ffmpeg program's tone mapping (untouched %.1f dB)\n",
                        source.name, job.job[1].c_str(), psnr_dB, untouched_dB);
            EXPECT_EQ(test::DecodeErrors(job.output), "");
        }
        // A copy keeps the HDR stream untouched.
        const std::string copied = dir + "/" + source.name + "_copy.mkv";
        const auto result = test::Run({test::CliPath(), "-i", file, "-c", "copy", copied});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(StreamEntries(copied, "color_transfer"), source.transfer);
        // The copy keeps the transfer tag, and its video packets hash the same as the source's.
        EXPECT_EQ(StreamMd5(copied), StreamMd5(file));
    }
}
