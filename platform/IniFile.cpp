/*
 * Reads and writes INI-style key=value settings, re-reading the whole file on every call with
 * nothing cached. Lines are trimmed, a trailing CR is dropped, and lines starting with ';' or '#'
 * are skipped. Section and key names compare case-insensitively. ReadString returns the first
 * matching key, and WriteString replaces it or adds the entry, then writes every line to a
 * temporary file renamed over the original.
 */
#include "platform/IniFile.h"
#include "platform/TextFormat.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace qv {

namespace {

std::vector<std::string> ReadLines(const std::string& fileName)
{
    std::vector<std::string> lines;
    // A missing or unreadable file gives no lines, so ReadString returns the default and
    // WriteString starts a new file.
    std::ifstream in(fileName, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "[name]" → name; empty when the line is not a section line.
std::string SectionOf(const std::string& line)
{
    // "[ audio ]" gives "audio", while "[]" gives an empty name and is not taken as a section
    // line.
    const std::string text = Trim(line);
    return text.size() >= 2 && text.front() == '[' && text.back() == ']' ? Trim(text.substr(1, text.size() - 2))
                                                                        : std::string();
}

bool KeyOf(const std::string& line, std::string& key, std::string& value)
{
    const std::string text = Trim(line);
    if (text.empty() || text[0] == ';' || text[0] == '#' || text[0] == '[')
        return false;
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    key = Trim(text.substr(0, equals));
    value = Trim(text.substr(equals + 1));
    return true;
}

// Compares byte by byte through tolower, so "Video" matches "video".
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace

bool TIniFile::Exists() const
{
    struct stat info {};
    return ::stat(fileName_.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const
{
    std::string current;
    for (const std::string& line : ReadLines(fileName_)) {
        // Keys above the first header have an empty current section, which matches only an empty
        // section argument.
        if (const std::string name = SectionOf(line); !name.empty()) {
            current = name;
            continue;
        }
        std::string k, v;
        if (SameName(current, section) && KeyOf(line, k, v) && SameName(k, key))
            return v;
    }
    return defaultValue;
}

bool TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) const
{
    std::vector<std::string> lines = ReadLines(fileName_);
    const std::string entry = key + "=" + value;
    std::string current;
    long sectionEnd = -1; // after the last line of the section, when it exists
    bool written = false;
    // The loop stops at the first replacement, so later duplicates of the key stay as they are.
    for (size_t i = 0; i < lines.size() && !written; ++i) {
        if (const std::string name = SectionOf(lines[i]); !name.empty()) {
            current = name;
            if (SameName(current, section))
                sectionEnd = static_cast<long>(i) + 1;
            continue;
        }
        if (!SameName(current, section))
            continue;
        std::string k, v;
        if (KeyOf(lines[i], k, v) && SameName(k, key)) {
            lines[i] = entry;
            written = true;
        } else if (!Trim(lines[i]).empty()) {
            sectionEnd = static_cast<long>(i) + 1;
        }
    }
    if (!written) {
        if (sectionEnd >= 0) {
            lines.insert(lines.begin() + sectionEnd, entry);
        } else {
            // A blank line separates the new section from the text above it.
            if (!lines.empty() && !Trim(lines.back()).empty())
                lines.emplace_back();
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        }
    }
    // A new file beside the old one, then renamed over it.
    const std::string temporary = fileName_ + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines)
            out << line << "\n";
        out.flush();
        // The flush makes a failed write show in the stream state, so the temporary file is
        // removed and the original stays untouched.
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    // When the rename fails, the original file keeps its old contents and the call returns false.
    if (std::rename(temporary.c_str(), fileName_.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace qv
