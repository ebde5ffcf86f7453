/*
 * Sets up the harnesses. InitOnce runs the library load, main-thread binding and log routing once
 * per process through a function-local static, and aborts when the libraries fail to load.
 * TMemoryFile wraps a memfd whose /proc/self/fd path lets code that opens by name read the fuzz
 * input, and Write replaces its contents. ScratchDir makes one temporary folder on first call, and
 * a static object's destructor removes it at process exit.
 */
#include "fuzz/FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/MainThread.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"

namespace qv::fuzz {

void InitOnce()
{
    // The lambda runs on the first call only, because a function-local static is initialised once.
    static const bool ready = [] {
        if (!FFLoader().LoadLibraries(CONVERTER_LIBRARIES)) {
            std::fprintf(stderr, "fuzz: %s\n", FFLoader().LastError().c_str());
            std::abort();
        }
        MainThreadDispatcher::Instance().BindToCurrentThread();
        // Messages are formatted (that code runs too) and dropped; warnings and worse
        // only, so the decoders' chatter does not slow every run.
        Logger().SetTriggerEventInMainThread(false);
        Logger().OnLog = [](const void*, uint32_t, TLogLevel, const std::string&) {};
        Logger().InstallLibraryCallback();
        // The level set here is the one RestoreLogLevel brings back after each run.
        RestoreLogLevel();
        return true;
    }();
    (void)ready;
}

void RestoreLogLevel()
{
    Logger().SetLogLevelText("warning");
}

TMemoryFile::TMemoryFile(const char* name)
{
    fd_ = memfd_create(name, MFD_CLOEXEC);
    if (fd_ < 0) {
        std::perror("fuzz: memfd_create");
        std::abort();
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

TMemoryFile::~TMemoryFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TMemoryFile::Write(const uint8_t* data, size_t size_bytes)
{
    // Truncating first keeps a shorter input from leaving the tail of the previous one: 10 bytes
    // written after 100 leave a 10-byte file.
    if (::ftruncate(fd_, 0) != 0) {
        std::perror("fuzz: ftruncate");
        std::abort();
    }
    size_t done = 0;
    // pwrite may write fewer bytes than asked, so the loop resumes at offset done; a result of 0
    // or less aborts, so the loop cannot spin.
    while (done < size_bytes) {
        const ssize_t written = ::pwrite(fd_, data + done, size_bytes - done, static_cast<off_t>(done));
        if (written <= 0) {
            std::perror("fuzz: pwrite");
            std::abort();
        }
        done += static_cast<size_t>(written);
    }
}

const std::string& ScratchDir()
{
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-fuzz-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place inside pattern's buffer, so pattern then holds the
        // folder's real name.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    // cleanup is constructed after dir, and statics are destroyed in reverse order, so dir still
    // exists when remove_all reads it.
    static const struct Cleanup {
        ~Cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } cleanup;
    return dir;
}

} // namespace qv::fuzz
