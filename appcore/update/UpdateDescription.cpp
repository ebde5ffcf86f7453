#include "appcore/update/UpdateDescription.h"

#include <cctype>
#include <cstdint>

#include "platform/IniFile.h"

namespace qv::app {

namespace {

// One dot-separated part of a version: its number and what follows the number.
struct TVersionPart {
    uint64_t number = 0;
    std::string suffix;
};

// The part at pos, and pos moved past it and its dot.
TVersionPart ReadPart(const std::string& text, size_t& pos)
{
    TVersionPart part;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) {
        if (part.number < UINT64_MAX / 10)
            part.number = part.number * 10 + static_cast<uint64_t>(text[pos] - '0');
        ++pos;
    }
    const size_t dot = text.find('.', pos);
    part.suffix = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    pos = dot == std::string::npos ? text.size() : dot + 1;
    return part;
}

} // namespace

const char* ProgramVersion()
{
    return QUORVEX_VERSION;
}

int CompareVersions(const std::string& a, const std::string& b)
{
    size_t posA = 0, posB = 0;
    while (posA < a.size() || posB < b.size()) {
        const TVersionPart partA = ReadPart(a, posA);
        const TVersionPart partB = ReadPart(b, posB);
        if (partA.number != partB.number)
            return partA.number < partB.number ? -1 : 1;
        if (partA.suffix != partB.suffix) {
            // A plain number is the release; anything after it came before the release.
            if (partA.suffix.empty() || partB.suffix.empty())
                return partA.suffix.empty() ? 1 : -1;
            return partA.suffix < partB.suffix ? -1 : 1;
        }
    }
    return 0;
}

TUpdateDescription ReadUpdateDescription(const std::string& fileName)
{
    const TIniFile file(fileName);
    TUpdateDescription description;
    description.Version = file.ReadString("version", "new", "");
    description.Date = file.ReadString("version", "date", "");
    description.Link = file.ReadString("version", "links1", "");
    description.Size = file.ReadString("version", "size", "");
    description.Valid =
        !description.Version.empty() && std::isdigit(static_cast<unsigned char>(description.Version[0])) != 0;
    return description;
}

} // namespace qv::app
