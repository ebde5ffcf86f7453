// Subtitles never fail a conversion: bitmap subtitles (Blu-ray PGS, DVD VobSub) are
// copied where the container holds them and left out, with a log line, where it does not;
// text subtitles become the container's text format. The bitmap subtitles are made here,
// since the ffmpeg program cannot draw them.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/SourceWriters.h"
#include "support/TestSupport.h"

using namespace qv;

namespace {

std::string SubtitleCodec(const std::string& file)
{
    const auto result = test::Run({"ffprobe", "-v", "error", "-select_streams", "s", "-show_entries",
                                   "stream=codec_name", "-of", "csv=p=0", file});
    return result.output.substr(0, result.output.find_first_of("\r\n"));
}

std::string FfmpegMade(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = test::Run(command);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return arguments.back();
}

} // namespace

TEST(CliSubtitles, BitmapSubtitlesAreCopiedOrLeftOutAndTextBecomesTheContainersOwn)
{
    const std::string dir = test::ScratchDir("CliSubtitleKinds");
    const std::string av = FfmpegMade({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-f", "lavfi", "-i",
                                       "sine=d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                       "-c:a", "aac", dir + "/av.mkv"});
    ASSERT_TRUE(test::WriteBitmapSubtitles(dir + "/pgs_only.mkv", AV_CODEC_ID_HDMV_PGS_SUBTITLE));
    ASSERT_TRUE(test::WriteBitmapSubtitles(dir + "/vobsub_only.mkv", AV_CODEC_ID_DVD_SUBTITLE));
    auto join = [&](const std::string& subtitles, const std::string& name) {
        return FfmpegMade({"-i", av, "-i", subtitles, "-map", "0", "-map", "1", "-c", "copy", dir + "/" + name});
    };
    const struct {
        std::string file;
        const char* codec;
    } sources[] = {
        {join(dir + "/pgs_only.mkv", "pgs.mkv"), "hdmv_pgs_subtitle"},
        {join(dir + "/vobsub_only.mkv", "vobsub.mkv"), "dvd_subtitle"},
        {join(dir + "/vobsub_only.mkv", "vobsub.mp4"), "dvd_subtitle"},
        {test::Fixture("with_subtitle.mkv"), "subrip"},
    };
    for (const auto& source : sources) {
        ASSERT_EQ(SubtitleCodec(source.file), source.codec) << source.file;
        const std::string name = std::filesystem::path(source.file).filename().string();
        SCOPED_TRACE(name);
        // "-c copy" keeps every stream, the subtitles as they are.
        const std::string copied = dir + "/copy_" + name + ".mkv";
        auto result = test::Run({test::CliPath(), "-i", source.file, "-c", "copy", copied});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(SubtitleCodec(copied), source.codec);
        EXPECT_EQ(test::DecodeErrors(copied), "");
        // Re-encoded into MKV: kept as they are; into MP4: text becomes mov_text, PGS (which
        // MP4 cannot hold) is left out with a log line.
        const bool text = std::string(source.codec) == "subrip";
        const bool pgs = std::string(source.codec) == "hdmv_pgs_subtitle";
        const struct {
            const char* extension;
            std::string codec;
        } outputs[] = {{".mkv", source.codec}, {".mp4", text ? "mov_text" : pgs ? "" : source.codec}};
        for (const auto& output : outputs) {
            const std::string converted = dir + "/x264_" + name + output.extension;
            result = test::Run({test::CliPath(), "-i", source.file, "-c:v", "libx264", "-c:a", "aac", converted});
            ASSERT_EQ(result.exitCode, 0) << output.extension << ": " << result.errors;
            EXPECT_EQ(SubtitleCodec(converted), output.codec) << output.extension;
            if (output.codec.empty()) {
                EXPECT_NE(result.errors.find("cannot hold hdmv_pgs_subtitle subtitles"), std::string::npos)
                    << result.errors;
            }
            EXPECT_EQ(test::DecodeErrors(converted), "") << output.extension;
        }
    }
    // A text encoder named for bitmap subtitles cannot take them: the conversion goes on
    // without them, saying so, instead of failing.
    const std::string named = dir + "/pgs_to_ass.mkv";
    const auto toAss = test::Run({test::CliPath(), "-i", sources[0].file, "-c:v", "libx264", "-c:a", "aac", "-scodec",
                                  "ass", named});
    ASSERT_EQ(toAss.exitCode, 0) << toAss.errors;
    EXPECT_NE(toAss.errors.find("its subtitles are left out"), std::string::npos) << toAss.errors;
    EXPECT_EQ(test::DecodeErrors(named), "");
    EXPECT_NEAR(test::ToDouble(test::Probe(named)["format.duration"]), 2.0, 0.2);

    // The catalogue's MP4 phone target converts the PGS file without its subtitles.
    const std::string folder = dir + "/target";
    std::filesystem::create_directories(folder);
    const auto result = test::Run({test::CliPath(), "--target", "104", "-o", folder, sources[0].file});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(SubtitleCodec(folder + "/pgs.mp4"), "");
    EXPECT_EQ(test::DecodeErrors(folder + "/pgs.mp4"), "");
}
