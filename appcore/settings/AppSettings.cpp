/*
 * Chooses once per process where system.ini lives, and reads and writes single settings through a
 * new TIniFile on each call. The output folder is kept under "OutPath"/"OutPath". When no saved
 * folder can be made, it falls back to a folder under the home folder, which is then created and
 * saved.
 */
#include "appcore/settings/AppSettings.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/IniFile.h"

namespace qv::app {

namespace fs = std::filesystem;

std::string ExecutableFolder()
{
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    // When the link cannot be read, "." is used, which is the current folder.
    return error ? std::string(".") : executable.parent_path().string();
}

namespace {

std::string ChooseSettingsFile()
{
    // A non-empty environment value wins over every other rule.
    if (const char* named = std::getenv("QUORVEX_SETTINGS"); named && *named)
        return named;
    // A program run from its own folder keeps its settings beside itself; an installed one
    // (anything under /usr, which programs never write at run time, even as root) keeps
    // them in the user's configuration folder.
    const std::string beside = ExecutableFolder();
    // The rfind at position 0 is a starts-with test. For example, a writable "/opt/q" gives
    // "/opt/q/system.ini".
    if (beside.rfind("/usr/", 0) != 0 && ::access(beside.c_str(), W_OK) == 0)
        return beside + "/system.ini";
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = std::string(home) + "/.config";
    else
        config = "/tmp";
    const std::string folder = config + "/quorvex";
    MakeFolders(folder);
    return folder + "/system.ini";
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/tmp";
}

} // namespace

std::string SettingsFileName()
{
    // A function-local static is computed on the first call only, so later changes to the
    // environment have no effect.
    static const std::string kFile = ChooseSettingsFile();
    return kFile;
}

std::string ReadSetting(const std::string& section, const std::string& key, const std::string& defaultValue)
{
    return TIniFile(SettingsFileName()).ReadString(section, key, defaultValue);
}

bool WriteSetting(const std::string& section, const std::string& key, const std::string& value)
{
    return TIniFile(SettingsFileName()).WriteString(section, key, value);
}

std::string DefaultOutputFolder()
{
    return HomeFolder() + "/Video_Directory";
}

std::string DefaultSnapshotFolder()
{
    return DefaultOutputFolder() + "/快照";
}

bool FolderExists(const std::string& folder)
{
    std::error_code error;
    return !folder.empty() && fs::is_directory(folder, error);
}

bool MakeFolders(const std::string& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    return FolderExists(folder);
}

std::string ReadOutputFolder()
{
    if (TIniFile(SettingsFileName()).Exists()) {
        // "Error" stands in for a missing key. A saved folder is created again when it is gone;
        // one that cannot be made falls through to the default.
        const std::string saved = ReadSetting("OutPath", "OutPath", "Error");
        if (!saved.empty() && saved != "Error" && MakeFolders(saved))
            return saved;
    }
    const std::string folder = DefaultOutputFolder();
    MakeFolders(folder);
    WriteSetting("OutPath", "OutPath", folder);
    return folder;
}

bool WriteOutputFolder(const std::string& folder)
{
    return FolderExists(folder) && WriteSetting("OutPath", "OutPath", folder);
}

} // namespace qv::app
