// Outputs are written under a partial name in their own folder and take their name only
// when they are complete, so a file under an output's name is never half written. A
// partial name is hidden and says which process writes it:
//     /videos/.movie.mp4.quorvex-<pid>-<n>.part  for  /videos/movie.mp4
// A program killed while writing leaves its partial files behind; the next start removes
// those whose process is gone.
//
// Threads: any.
#pragma once

#include <map>
#include <set>
#include <string>

namespace qv {

// A new partial name for finalPath, unique in this process.
std::string PartialFileName(const std::string& finalPath);

// Whether a partial file of finalPath exists (of this or another process): the name is
// taken as if the file existed.
bool PartialFileExists(const std::string& finalPath);

// PartialFileExists for many names at once (an add of a thousand files): each folder's
// partial files are listed once, when a name in it is first asked about. Partial files
// that appear later in a folder already listed are not seen. One thread at a time.
class TPartialFileIndex {
public:
    bool Exists(const std::string& finalPath);

private:
    std::map<std::string, std::set<std::string>> beingWritten_; // folder → final names
};

// Removes, in folder (not its subfolders), the partial files whose process no longer
// runs; returns how many were removed.
int RemoveLeftoverPartialFiles(const std::string& folder);

// Gives a complete partial file its final name. With replace, a file under the final name
// is replaced (in one step: readers see the old file or the new one); without, an existing
// file is never touched and the call fails with EEXIST. Returns 0 or an errno value.
int CommitPartialFile(const std::string& partialPath, const std::string& finalPath, bool replace);

} // namespace qv
