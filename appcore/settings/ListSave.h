// The file list kept on disk while it is edited, so that a crash or a power cut loses
// nothing: each row's input and output records, in row order. The file is text, one
// "key=value" a line under a "[row]" line (a joined row's further inputs each under a
// "[joined]" line after it), and ends with a line counting the rows, so a file cut short
// is told from a whole one.
//
// Threads: plain functions; the caller's thread (the main thread in the application).
#pragma once

#include <string>
#include <vector>

#include "component/Converter.h"

namespace qv::app {

struct TSavedRow {
    TInputOptions input;
    TOutputOptions output;
    std::string subfolder;               // of the output under the output folder; "" for none
    std::vector<TInputOptions> joined;   // further inputs joined after input into the output
};

// Writes the rows to a temporary file beside fileName, flushes it to the disk and
// renames it over fileName; the old file stays whole when anything fails. False and
// why on failure.
bool SaveFileList(const std::string& fileName, const std::vector<TSavedRow>& rows, std::string& why);

enum class TListLoad { llAbsent, llLoaded, llDamaged };
// Reads a saved list. llDamaged (with why) for a file that is not a whole list: rows is
// then left empty.
TListLoad LoadFileList(const std::string& fileName, std::vector<TSavedRow>& rows, std::string& why);

// Renames a damaged file out of the way ("NAME.damaged", "NAME.damaged1", ...); the new
// name, or empty when it could not be renamed (it is removed then).
std::string SetAsideFileList(const std::string& fileName);

} // namespace qv::app
