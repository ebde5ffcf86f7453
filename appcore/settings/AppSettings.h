// The application's settings in system.ini: the skin, the output folder and the
// snapshot settings. Each read passes its default and opens, reads and closes the file.
//
// The file lives beside the executable, as it always has; when that folder cannot be
// written (an installed program), it lives in $XDG_CONFIG_HOME/quorvex/ (default
// ~/.config/quorvex/) instead.
//
// Threads: the main thread.
#pragma once

#include <string>

namespace qv::app {

// The folder of the running executable, ending without "/".
std::string ExecutableFolder();
// Where system.ini is (chosen once per process; QUORVEX_SETTINGS names it for tests).
std::string SettingsFileName();

std::string ReadSetting(const std::string& section, const std::string& key, const std::string& defaultValue);
bool WriteSetting(const std::string& section, const std::string& key, const std::string& value);

// The default output folder ("C:\Video_Directory" on the old platform) and snapshot folder.
std::string DefaultOutputFolder();
std::string DefaultSnapshotFolder();

// "OutPath"/"OutPath": the saved folder, created again when it is gone; without one,
// the default folder, created and saved.
std::string ReadOutputFolder();
// Saved only when the folder exists.
bool WriteOutputFolder(const std::string& folder);

// Creates a folder with its missing parents; true when it exists afterwards.
bool MakeFolders(const std::string& folder);
bool FolderExists(const std::string& folder);

} // namespace qv::app
