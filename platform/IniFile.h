// A small INI file reader and writer: "[section]" lines and "key=value" lines, kept
// readable by a person. Every call opens the file, does one read or one write and
// closes it again; nothing is cached. A write creates the file (not its folder) and
// replaces it atomically, so a crash never leaves half a file.
//
// Threads: any; two writers of one file at once are not coordinated.
#pragma once

#include <string>

namespace qv {

class TIniFile {
public:
    explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

    const std::string& FileName() const { return fileName_; }
    bool Exists() const;
    // The value, or defaultValue when the file, the section or the key is missing.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;
    // False when the file cannot be written.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value) const;

private:
    std::string fileName_;
};

} // namespace qv
