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

// Reads the description from the file (a missing or unreadable file is not valid, nor
// is one whose version is not a version: it must begin with a number).
TUpdateDescription ReadUpdateDescription(const std::string& fileName);

// This program's version, from the build ("4.1.0").
const char* ProgramVersion();

// Versions compared part by part as numbers, missing parts counting as 0: 4.10 > 4.9 >
// 4.1.0 = 4.1. A part with letters after its number comes before the plain number
// (4.2rc1 < 4.2). Negative when a is older than b, 0 when equal, positive when newer.
int CompareVersions(const std::string& a, const std::string& b);

// Whether the description offers a version newer than this program's.
inline bool OffersNewerVersion(const TUpdateDescription& description)
{
    return description.Valid && CompareVersions(description.Version, ProgramVersion()) > 0;
}

} // namespace qv::app
