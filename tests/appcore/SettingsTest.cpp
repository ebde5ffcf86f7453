// system.ini: the output folder read with its fallback, created when missing.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "appcore/settings/AppSettings.h"
#include "platform/IniFile.h"
#include "support/TestSupport.h"

using namespace qv::app;
namespace fs = std::filesystem;

TEST(Settings, FirstStartCreatesTheFileAndTheOutputFolder)
{
    // The settings file is chosen once per process: this is the only test that uses it.
    const std::string dir = qv::test::ScratchDir("Settings");
    const std::string file = dir + "/system.ini";
    ::setenv("QUORVEX_SETTINGS", file.c_str(), 1);
    ::setenv("HOME", (dir + "/home").c_str(), 1);
    ASSERT_EQ(SettingsFileName(), file);

    const std::string folder = ReadOutputFolder();
    EXPECT_EQ(folder, dir + "/home/Video_Directory");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(qv::TIniFile(file).ReadString("OutPath", "OutPath", "Error"), folder);

    // A saved folder that is gone is made again; a chosen folder that does not exist is
    // not saved.
    const std::string chosen = dir + "/chosen/out";
    EXPECT_FALSE(WriteOutputFolder(chosen));
    ASSERT_TRUE(MakeFolders(chosen));
    EXPECT_TRUE(WriteOutputFolder(chosen));
    fs::remove_all(dir + "/chosen");
    EXPECT_EQ(ReadOutputFolder(), chosen);
    EXPECT_TRUE(fs::is_directory(chosen));

    // An unusable value falls back to the default folder.
    ASSERT_TRUE(WriteSetting("OutPath", "OutPath", "Error"));
    EXPECT_EQ(ReadOutputFolder(), folder);
}

#include "appcore/snapshot/Snapshot.h"
#include "platform/Bitmap.h"

TEST(Settings, SnapshotFolderTypeNamesAndGif)
{
    // Its own settings file when it runs alone; the first test's when they share a process.
    const std::string dir = qv::test::ScratchDir("Snapshots");
    ::setenv("QUORVEX_SETTINGS", (dir + "/system.ini").c_str(), 0);
    ASSERT_TRUE(WriteSetting("SnapShot", "Picture", "jpg")); // not one of the four types
    EXPECT_EQ(SnapshotType(), TPictureType::ptBmp);
    EXPECT_EQ(ReadSetting("SnapShot", "Picture", "Error"), "BMP");
    ASSERT_TRUE(WriteSnapshotType(TPictureType::ptJpg));
    EXPECT_EQ(ReadSetting("SnapShot", "Picture", "Error"), "JPG");
    EXPECT_EQ(SnapshotType(), TPictureType::ptJpg);
    // Each type keeps its system.ini value and names its files by its extension.
    const char* const kSaved[] = {"BMP", "JPG", "GIF", "PNG"};
    const char* const kNames[] = {"/v/a_1.bmp", "/v/a_1.jpg", "/v/a_1.gif", "/v/a_1.png"};
    for (int i = 0; i < 4; ++i) {
        const TPictureType type = PictureTypes()[i].type;
        ASSERT_TRUE(WriteSnapshotType(type));
        EXPECT_EQ(ReadSetting("SnapShot", "Picture", "Error"), kSaved[i]);
        EXPECT_EQ(SnapshotType(), type);
        EXPECT_EQ(NextSnapshotName("/v", "/videos/a.avi", type), kNames[i]);
    }
    ASSERT_TRUE(WriteSnapshotType(TPictureType::ptJpg));
    const std::string folder = SnapshotFolder();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(ReadSetting("SnapShot", "Dir", "Error"), folder);

    const std::string shots = dir + "/shots";
    ASSERT_TRUE(MakeFolders(shots));
    EXPECT_EQ(NextSnapshotName(shots, "/videos/clip.avi", TPictureType::ptJpg), shots + "/clip_1.jpg");
    std::ofstream(shots + "/clip_1.jpg") << "x";
    EXPECT_EQ(NextSnapshotName(shots, "/videos/clip.avi", TPictureType::ptJpg), shots + "/clip_2.jpg");
    std::ofstream(shots + "/clip_2.jpg") << "x";
    fs::remove(shots + "/clip_1.jpg");
    EXPECT_EQ(NextSnapshotName(shots, "/videos/clip.avi", TPictureType::ptJpg), shots + "/clip_1.jpg");

    // A GIF of a two-colour picture decodes back to those colours.
    qv::test::LoadConverterLibraries();
    qv::TBitmap picture(64, 48);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            uint8_t* bgr = picture.ScanLine(y) + 3 * x;
            const bool left = x < 32;
            bgr[0] = left ? 0 : 255; // blue on the right, red on the left
            bgr[1] = 0;
            bgr[2] = left ? 255 : 0;
        }
    }
    std::string error;
    const std::string gif = shots + "/picture.gif";
    ASSERT_TRUE(WriteGif(picture, gif, error)) << error;
    const auto pixels = qv::test::Run({"ffmpeg", "-v", "error", "-i", gif, "-vf", "crop=2:1:8:24,format=rgb24", "-f",
                                       "rawvideo", "-"});
    ASSERT_EQ(pixels.exitCode, 0) << pixels.errors;
    ASSERT_EQ(pixels.output.size(), 6u);
    EXPECT_EQ(static_cast<uint8_t>(pixels.output[0]), 255);
    EXPECT_EQ(static_cast<uint8_t>(pixels.output[2]), 0);
    const auto right = qv::test::Run({"ffmpeg", "-v", "error", "-i", gif, "-vf", "crop=1:1:50:24,format=rgb24", "-f",
                                      "rawvideo", "-"});
    ASSERT_EQ(right.output.size(), 3u);
    EXPECT_EQ(static_cast<uint8_t>(right.output[0]), 0);
    EXPECT_EQ(static_cast<uint8_t>(right.output[2]), 255);
    EXPECT_FALSE(WriteGif(picture, dir + "/no/such/folder/picture.gif", error));
    EXPECT_FALSE(error.empty());
}
