/*
 * Makes and recognizes hidden partial-file names, finds them, clears out dead writers' leftovers
 * and commits finished files. A partial name is "." plus the final name, kMarker, the writer's
 * pid, "-", a per-process counter and kEnding. PartialOwner parses such a name back into its pid
 * and final name, and every lookup and cleanup goes through it. TPartialFileIndex caches one
 * directory scan per folder. CommitPartialFile renames with or without replacing the target.
 */
#include "platform/PartialFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

namespace qv {

namespace {

constexpr const char* kMarker = ".quorvex-";
constexpr const char* kEnding = ".part";

// A bare file name has no parent, so "." lists the working directory and keeps the partial file
// beside its output.
std::filesystem::path FolderOf(const std::filesystem::path& path)
{
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The writer's process id when name is a partial file's name ("." NAME ".quorvex-"
// PID "-" N ".part"), with the final file's name; 0 otherwise.
pid_t PartialOwner(const std::string& name, std::string* finalName = nullptr)
{
    // Example: "." + "movie.mp4" + kMarker + "123-4" + kEnding gives pid 123 and final name
    // "movie.mp4".
    if (name.size() < 2 || name[0] != '.' || !name.ends_with(kEnding))
        return 0;
    // rfind takes the last marker, so a final name that itself contains the marker still parses.
    // marker >= 2 demands at least one character of final name after the leading dot.
    const size_t marker = name.rfind(kMarker);
    if (marker == std::string::npos || marker < 2)
        return 0;
    // The text between the marker and the ending, for example "123-4".
    const std::string numbers = name.substr(marker + std::char_traits<char>::length(kMarker),
                                            name.size() - marker - std::char_traits<char>::length(kMarker) -
                                                std::char_traits<char>::length(kEnding));
    const size_t dash = numbers.find('-');
    // Exactly one dash with digits on both sides. "123-", "-4", "1-2-3" and "12a-4" are all
    // rejected.
    if (dash == std::string::npos || dash == 0 || dash + 1 == numbers.size() ||
        numbers.find_first_not_of("0123456789-") != std::string::npos || numbers.find('-', dash + 1) != std::string::npos)
        return 0;
    if (finalName)
        *finalName = name.substr(1, marker - 1);
    try {
        // stol throws out_of_range on an overlong digit run. That case, like a pid out of range,
        // yields 0, which every caller reads as "not a partial file".
        const long pid = std::stol(numbers.substr(0, dash));
        return pid > 0 && pid <= 0x3fffffff ? static_cast<pid_t>(pid) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

std::string PartialFileName(const std::string& finalPath)
{
    // The atomic counter keeps names unique across threads writing the same path; the pid keeps
    // them apart across processes.
    static std::atomic<unsigned> next{0};
    const std::filesystem::path path(finalPath);
    return (FolderOf(path) / ("." + path.filename().string() + kMarker + std::to_string(::getpid()) + "-" +
                              std::to_string(++next) + kEnding))
        .string();
}

bool PartialFileExists(const std::string& finalPath)
{
    const std::filesystem::path path(finalPath);
    const std::string wanted = path.filename().string();
    std::error_code error;
    // increment(error) reports errors instead of throwing. An unlistable folder ends the scan with
    // false.
    for (std::filesystem::directory_iterator entry(FolderOf(path), error), end; !error && entry != end;
         entry.increment(error)) {
        std::string finalName;
        if (PartialOwner(entry->path().filename().string(), &finalName) != 0 && finalName == wanted)
            return true;
    }
    return false;
}

bool TPartialFileIndex::Exists(const std::string& finalPath)
{
    const std::filesystem::path path(finalPath);
    // Inserts an empty set only for an unseen folder. A folder that could not be listed keeps its
    // empty set and is never rescanned.
    const auto [folder, unlisted] = beingWritten_.try_emplace(FolderOf(path).string());
    if (unlisted) {
        std::error_code error;
        for (std::filesystem::directory_iterator entry(FolderOf(path), error), end; !error && entry != end;
             entry.increment(error)) {
            std::string finalName;
            if (PartialOwner(entry->path().filename().string(), &finalName) != 0)
                folder->second.insert(finalName);
        }
    }
    return folder->second.count(path.filename().string()) > 0;
}

int RemoveLeftoverPartialFiles(const std::string& folder)
{
    int removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const pid_t owner = PartialOwner(entry->path().filename().string());
        // Skips names that do not parse and this process's own files, which may still be in
        // progress.
        if (owner == 0 || owner == ::getpid())
            continue;
        // A process that runs (or that we may not signal) still writes it.
        if (::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        std::error_code removeError;
        // Directories or other entries with a matching name are left alone.
        if (entry->is_regular_file(removeError) && std::filesystem::remove(entry->path(), removeError))
            ++removed;
    }
    return removed;
}

int CommitPartialFile(const std::string& partialPath, const std::string& finalPath, bool replace)
{
    // RENAME_NOREPLACE makes renameat2 fail with EEXIST on an existing name; rename replaces it in
    // one step.
    const int result = replace ? ::rename(partialPath.c_str(), finalPath.c_str())
                               : ::renameat2(AT_FDCWD, partialPath.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE);
    if (result == 0)
        return 0;
    // errno is saved before link or unlink can overwrite it.
    const int failure = errno;
    // A file system without the exclusive rename: a hard link fails on an existing name.
    if (!replace && (failure == EINVAL || failure == ENOSYS)) {
        // The unlink result is not checked: the commit counts as done once the final name links to
        // the data.
        if (::link(partialPath.c_str(), finalPath.c_str()) != 0)
            return errno;
        ::unlink(partialPath.c_str());
        return 0;
    }
    return failure;
}

} // namespace qv
