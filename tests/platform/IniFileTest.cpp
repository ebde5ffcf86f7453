// The INI file: reads with defaults, writes that keep the file readable and the other
// entries as they were.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "support/TestSupport.h"

using qv::TIniFile;

namespace {

// Reads the whole file into one string, so a test can compare the exact bytes written, line ends
// included.
std::string Contents(const std::string& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(IniFile, ReadsDefaultsAndWritesSectionsAndKeys)
{
    // A fresh scratch path: the file does not exist yet, so a read gives back the default it was
    // passed.
    const std::string file = qv::test::ScratchDir("IniFile") + "/system.ini";
    const TIniFile ini(file);
    EXPECT_FALSE(ini.Exists());
    EXPECT_EQ(ini.ReadString("OutPath", "OutPath", "Error"), "Error");

    ASSERT_TRUE(ini.WriteString("OutPath", "OutPath", "/home/user/Video_Directory"));
    ASSERT_TRUE(ini.WriteString("SnapShot", "Dir", "/home/user/Video_Directory/快照"));
    ASSERT_TRUE(ini.WriteString("SnapShot", "Picture", "JPG"));
    ASSERT_TRUE(ini.WriteString("skin", "SetSkin", "skin4"));
    EXPECT_TRUE(ini.Exists());
    // Sections appear in the order they were first written, with a blank line between them and no
    // spaces around "="; the UTF-8 value is kept as written.
    EXPECT_EQ(Contents(file), "[OutPath]\nOutPath=/home/user/Video_Directory\n\n[SnapShot]\n"
                              "Dir=/home/user/Video_Directory/快照\nPicture=JPG\n\n[skin]\nSetSkin=skin4\n");

    // A change rewrites its own line only; names are found whatever their case.
    ASSERT_TRUE(ini.WriteString("snapshot", "picture", "PNG"));
    // The lowercase write above changed the existing SnapShot entry rather than adding a new one.
    EXPECT_EQ(ini.ReadString("SnapShot", "Picture", "Error"), "PNG");
    EXPECT_EQ(ini.ReadString("SnapShot", "Dir", "Error"), "/home/user/Video_Directory/快照");
    EXPECT_EQ(ini.ReadString("skin", "Missing", "Error"), "Error");
    EXPECT_EQ(ini.ReadString("Nowhere", "SetSkin", "Error"), "Error");
}

TEST(IniFile, HandWrittenFilesAndUnwritableFolders)
{
    const std::string dir = qv::test::ScratchDir("IniFileHand");
    const std::string file = dir + "/system.ini";
    // CRLF line ends, a comment, spaces around the key and value, and a line without "=".
    std::ofstream(file) << "; written by hand\r\n[skin]\r\n  SetSkin = skin7  \r\nbroken line\r\n";
    const TIniFile ini(file);
    // The spaces and the carriage return are trimmed from the value.
    EXPECT_EQ(ini.ReadString("skin", "SetSkin", "Error"), "skin7");
    ASSERT_TRUE(ini.WriteString("skin", "Other", "1"));
    EXPECT_EQ(ini.ReadString("skin", "SetSkin", "Error"), "skin7");
    EXPECT_NE(Contents(file).find("; written by hand"), std::string::npos);

    // WriteString returns false when the file's folder does not exist.
    EXPECT_FALSE(TIniFile(dir + "/missing/folder/system.ini").WriteString("skin", "SetSkin", "skin1"));
}
