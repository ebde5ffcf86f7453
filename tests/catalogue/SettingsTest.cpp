// system.ini: the output folder read with its fallback, created when missing.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/settings/AppSettings.h"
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
