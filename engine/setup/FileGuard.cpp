// What an output file may be: never one of the job's own inputs, and never a file that
// exists unless the job says "y". Checked before anything is opened for writing. A local
// output is written to a partial file and takes its name only when it is complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/setup/JobFiles.h"
#include "platform/Exceptions.h"
#include "platform/PartialFiles.h"
#include "runtime/LibraryErrors.h"
#include "runtime/UnicodeProtocol.h"

namespace qv {

namespace {

// The local file behind a name or library URL; empty when it names no local file
// (another protocol, a pipe).
std::string LocalFilePath(const std::string& name)
{
    if (IsUnicodeURL(name))
        return LibraryURLToName(name);
    const char* protocol = avio_find_protocol_name(name.c_str());
    if (protocol == nullptr || std::strcmp(protocol, "file") != 0)
        return {};
    if (name.rfind("file:", 0) == 0)
        return name.substr(5);
    return name;
}

// The same file: the same device and inode when both exist, else the same resolved path.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat infoA {};
    struct stat infoB {};
    if (::stat(a.c_str(), &infoA) == 0 && ::stat(b.c_str(), &infoB) == 0)
        return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
    std::error_code errorA, errorB;
    const auto pathA = std::filesystem::weakly_canonical(a, errorA);
    const auto pathB = std::filesystem::weakly_canonical(b, errorB);
    return !errorA && !errorB && pathA == pathB;
}

} // namespace

TFileIdentity TJobFiles::IdentifyFile(const std::string& fileName)
{
    TFileIdentity identity;
    const std::string path = LocalFilePath(NameToLibraryURL(fileName));
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return identity;
    identity.known = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size_bytes = info.st_size;
    identity.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}

void TJobFiles::CheckFilesKept() const
{
    const int outputs = joinMode_ ? std::min(nbOutputFiles_, 1) : nbOutputFiles_;
    for (int i = 0; i < outputs; ++i) {
        const TFileIdentity& then = outputFiles_[i].identity;
        if (!then.known)
            continue;
        const TFileIdentity now =
            IdentifyFile(outputFiles_[i].partial.empty() ? outputFiles_[i].name : outputFiles_[i].partial);
        if (!now.known || now.device != then.device || now.inode != then.inode)
            throw FFmpegException("Output file '" + outputFiles_[i].name + "' was removed while it was written", ErrorKind::OutputUnwritable);
    }
    for (int i = 0; i < nbInputFiles_; ++i) {
        const TFileIdentity& then = inputFiles_[i].identity;
        if (!then.known)
            continue;
        // A source removed, or replaced by another file, was read to its end all the same:
        // only a change of the file itself spoils what was read.
        const TFileIdentity now = IdentifyFile(LibraryURLToName(inputFiles_[i].context->url));
        if (now.known && now.device == then.device && now.inode == then.inode &&
            (now.size_bytes != then.size_bytes || now.modified_ns != then.modified_ns))
            throw FFmpegException("Input file '" + LibraryURLToName(inputFiles_[i].context->url) +
                                  "' changed while it was read", ErrorKind::SourceChanged);
    }
}

bool TJobFiles::WritesFile(const std::string& fileName) const
{
    const std::string path = LocalFilePath(NameToLibraryURL(fileName));
    if (path.empty())
        return false;
    for (int i = 0; i < nbOutputFiles_; ++i) {
        const std::string outputPath = LocalFilePath(NameToLibraryURL(outputFiles_[i].name));
        if (!outputPath.empty() && SameFile(path, outputPath))
            return true;
    }
    return false;
}

bool TJobFiles::GuardOutputFile(const std::string& fileName, bool& created, std::string& partial)
{
    created = false;
    partial.clear();
    const std::string path = LocalFilePath(NameToLibraryURL(fileName));
    if (path.empty())
        return true;
    for (int i = 0; i < nbInputFiles_; ++i) {
        const AVFormatContext* input = inputFiles_[i].context.get();
        const std::string inputPath = input && input->url ? LocalFilePath(input->url) : std::string();
        if (!inputPath.empty() && SameFile(path, inputPath)) {
            SetLastError(ErrorKind::OutputSameAsInput, "Output file '" + fileName +
                                                           "' is the same file as input file '" +
                                                           LibraryURLToName(input->url) + "'; it would destroy the input");
            return false;
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        // Devices and pipes lose nothing by being written to; files and folders do.
        const bool keepsData = S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
        if (keepsData && !options_.State().overwriteOutputs) {
            SetLastError(ErrorKind::OutputExists, "File '" + fileName + "' already exists; not overwriting it (use -y to allow)");
            return false;
        }
        // Devices and pipes are written as they are; a folder fails to open.
        if (!S_ISREG(info.st_mode))
            return true;
    }
    if (outputsPlanned_) {
        // Nothing is made here: the folder must be able to take the file, as the open in
        // the engine that writes it will find.
        const std::string folder = std::filesystem::path(path).parent_path().string();
        if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0) {
            SetLastError(ErrorKind::OutputUnwritable, LibraryErrorText(fileName, AVERROR(errno)));
            return false;
        }
        return true;
    }
    // The output is written to a partial file of its own, created here exclusively, and
    // takes its name only once complete (CommitOutputs).
    partial = PartialFileName(path);
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int failure = errno;
        partial.clear();
        // Not even a file can be made there (no folder, no permission): the open that
        // follows reports it under the output's own name.
        if (failure == ENOENT || failure == EACCES || failure == EROFS || failure == ENOTDIR)
            return true;
        SetLastError(ErrorKind::OutputUnwritable, "Output file '" + fileName + "' cannot be created: " + std::strerror(failure));
        return false;
    }
    ::close(fd);
    created = true;
    return true;
}

void TJobFiles::CommitOutputs(bool complete)
{
    for (int i = 0; i < nbOutputFiles_; ++i) {
        TOutputFile& file = outputFiles_[i];
        if (file.partial.empty())
            continue;
        file.muxer.reset(); // the file is closed, its trailer written
        file.context = nullptr;
        const std::string partial = std::exchange(file.partial, std::string());
        if (!complete) {
            ::unlink(partial.c_str());
            continue;
        }
        const int failure = CommitPartialFile(partial, LocalFilePath(NameToLibraryURL(file.name)), options_.State().overwriteOutputs);
        if (failure == 0)
            continue;
        // Nothing under the output's name is touched; the complete output stays where it is.
        if (failure == EEXIST)
            throw FFmpegException("File '" + file.name + "' was created by another program while this output was written; "
                                  "not overwriting it. The output is kept as '" + partial + "'", ErrorKind::OutputUnwritable);
        throw FFmpegException("Output file '" + file.name + "' cannot take its name (" + std::strerror(failure) +
                                  "); the output is kept as '" + partial + "'", ErrorKind::OutputUnwritable);
    }
}

} // namespace qv
