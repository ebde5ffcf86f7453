#include "appcore/update/UpdateDescription.h"

#include "platform/IniFile.h"

namespace qv::app {

TUpdateDescription ReadUpdateDescription(const std::string& fileName)
{
    const TIniFile file(fileName);
    TUpdateDescription description;
    description.Version = file.ReadString("version", "new", "");
    description.Date = file.ReadString("version", "date", "");
    description.Link = file.ReadString("version", "links1", "");
    description.Size = file.ReadString("version", "size", "");
    description.Valid = !description.Version.empty();
    return description;
}

} // namespace qv::app
