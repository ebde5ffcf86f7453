// Output names from the user's template, and the subfolders a source tree keeps.
#include <filesystem>
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include "appcore/list/OutputNames.h"

namespace qv::app {
namespace {

TEST(OutputNames, TemplatesAreFilledAndFieldsWithoutAValueLeaveNoTrace)
{
    TNameFields video{"movie", "安卓MP4手机视频格式", 640, 360};
    TNameFields song{"song", "标准MP3格式音频", 0, 0};
    const struct {
        const char* text;
        const TNameFields& fields;
        const char* expected;
    } kCases[] = {
        {"{name}", video, "movie"},
        {"{name}_{target}", video, "movie_安卓MP4手机视频格式"},
        {"{name}_{width}x{height}", video, "movie_640x360"},
        {"{name}_{width}x{height}", song, "song"},
        {"{width}x{height}_{name}", song, "song"},
        {"{name} ({width}x{height})", song, "song"},
        {"转换-{name}-完", song, "转换-song-完"},
        {"{name}_box{width}", song, "song_box"},
        {"{width}", song, "song"},            // nothing left: the source's name
        {"..{height}", song, "song"},          // never "." or ".."
        {"{name}{name}", video, "moviemovie"},
        {"{target}", TNameFields{"a", "A/B", 0, 0}, "A_B"}, // a value never makes a folder
    };
    for (const auto& each : kCases) {
        EXPECT_EQ(CheckNameTemplate(each.text), TNameTemplateError::ntNone) << each.text;
        EXPECT_EQ(FillNameTemplate(each.text, each.fields), each.expected) << each.text;
    }

    std::string field;
    EXPECT_EQ(CheckNameTemplate("{name}_{title}", &field), TNameTemplateError::ntUnknownField);
    EXPECT_EQ(field, "title");
    EXPECT_EQ(CheckNameTemplate("{name"), TNameTemplateError::ntUnclosed);
    EXPECT_EQ(CheckNameTemplate("name}"), TNameTemplateError::ntUnclosed);
    EXPECT_EQ(CheckNameTemplate("   "), TNameTemplateError::ntEmpty);
    EXPECT_EQ(CheckNameTemplate("sub/{name}"), TNameTemplateError::ntSlash);
}

TEST(OutputNames, ATreeKeepsTheFoldersBelowWhatItsSourcesShare)
{
    const struct {
        std::vector<std::string> files;
        const char* common;
    } kCommon[] = {
        {{"/m/a.wav", "/m/live/b.wav", "/m/live/2019/c.wav"}, "/m"},
        {{"/m/x/a.wav", "/m/y/b.wav"}, "/m"},
        {{"/music/a.wav", "/musicals/b.wav"}, "/"}, // whole folder names only
        {{"/m/live/b.wav"}, "/m/live"},
        {{}, ""},
    };
    for (const auto& each : kCommon)
        EXPECT_EQ(CommonFolder(each.files), each.common) << (each.files.empty() ? "" : each.files[0]);

    EXPECT_EQ(SubfolderUnder("/m", "/m/live/2019/c.wav"), "live/2019");
    EXPECT_EQ(SubfolderUnder("/m", "/m/a.wav"), "");
    EXPECT_EQ(SubfolderUnder("/m", "/other/a.wav"), "");
    EXPECT_EQ(SubfolderUnder("/", "/m/a.wav"), "m");

    TNamingChoice naming;
    const TNameFields fields{"c", "MP3", 0, 0};
    EXPECT_EQ(PlannedOutputName("/out", naming, "/m", "/m/live/c.wav", fields, ".mp3"), "/out/c.mp3");
    naming.keepTree = true;
    naming.nameTemplate = "{name}_{target}";
    EXPECT_EQ(PlannedOutputName("/out", naming, "/m", "/m/live/c.wav", fields, ".mp3"), "/out/live/c_MP3.mp3");
    EXPECT_EQ(PlannedOutputName("/out/", naming, "/m", "/m/c.wav", fields, ".mp3"), "/out/c_MP3.mp3");
}

// Folders that would climb out of the output folder, by their names or through a symbolic
// link on the disk, are never where an output goes; the rest are.
TEST(OutputNames, NoFolderLeadsOutOfTheOutputFolder)
{
    const std::string dir = qv::test::ScratchDir("OutputNamesClimbing");
    const std::string out = dir + "/out", elsewhere = dir + "/elsewhere";
    std::filesystem::create_directories(out + "/inside");
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, out + "/link-out");
    std::filesystem::create_directory_symlink(out + "/inside", out + "/link-in");
    const struct {
        const char* subfolder;
        bool plain, inside;
    } kCases[] = {
        {"inside", true, true},
        {"new/folder", true, true},         // made when the output is written
        {"link-in", true, true},            // a link that stays within
        {"link-out", true, false},          // a link that leads out
        {"link-out/deeper", true, false},
        {"live/../../etc", false, false},   // climbing by name
        {"..", false, false},
        {"/etc", false, false},             // absolute
        {"./live", false, false},
        {"", false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.subfolder);
        EXPECT_EQ(IsPlainSubfolder(c.subfolder), c.plain);
        EXPECT_EQ(SubfolderStaysInside(out, c.subfolder), c.inside);
    }
    // The folders a source tree keeps: its ".." parts counted, a link out refused.
    EXPECT_EQ(SubfolderUnder("/m", "/m/live/../../etc/a.wav"), "");
    EXPECT_EQ(SubfolderUnder("/m", "/m/live/../2019/a.wav"), "2019");
    EXPECT_EQ(SubfolderUnder("/m/", "/m/./live/a.wav"), "live");
    TNamingChoice naming;
    naming.keepTree = true;
    const TNameFields fields{"a", "MP3", 0, 0};
    EXPECT_EQ(PlannedOutputName(out, naming, "/m", "/m/link-out/a.wav", fields, ".mp3"), "");
    EXPECT_EQ(PlannedOutputName(out, naming, "/m", "/m/inside/a.wav", fields, ".mp3"), out + "/inside/a.mp3");
}

} // namespace
} // namespace qv::app
