// The update description on arbitrary text, read as the update window reads it, with
// the record's promises checked: valid exactly when the version it names begins with a
// number, and every value one trimmed line.
#include <cctype>
#include <cstdlib>
#include <string>

#include "appcore/update/UpdateDescription.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool OneTrimmedLine(const std::string& value)
{
    if (value.find('\n') != std::string::npos)
        return false;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    return value.empty() || (!blank(value.front()) && !blank(value.back()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static qv::fuzz::TMemoryFile file("update-description");
    file.Write(data, size);
    const qv::app::TUpdateDescription description = qv::app::ReadUpdateDescription(file.Path());
    const bool versionNamed =
        !description.Version.empty() && std::isdigit(static_cast<unsigned char>(description.Version.front())) != 0;
    if (description.Valid != versionNamed)
        std::abort();
    for (const std::string* value : {&description.Version, &description.Date, &description.Link, &description.Size}) {
        if (!OneTrimmedLine(*value))
            std::abort();
    }
    return 0;
}
