// The update description that the update window downloads: an INI file whose
// [version] section names the newest version ("new"), its date, its download link
// ("links1") and its size. No Qt: the window shows what this returns.
//
// Threads: any.
#pragma once

#include <string>

namespace qv::app {

struct TUpdateDescription {
    std::string Version; // "new"
    std::string Date;    // "date"
    std::string Link;    // "links1"
    std::string Size;    // "size"
    bool Valid = false;  // a description names a version; anything else is not one
};

// Reads the description from the file (a missing or unreadable file is not valid).
TUpdateDescription ReadUpdateDescription(const std::string& fileName);

} // namespace qv::app
