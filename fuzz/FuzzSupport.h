// What the fuzzing harnesses share: the one-time set-up of the libraries and the log,
// the fuzz input as a file the libraries can open by name, and a scratch folder.
//
// Every harness exports LLVMFuzzerTestOneInput; built with -fsanitize=fuzzer it runs
// under libFuzzer, built with ReplayMain.cpp it replays kept inputs (the regression
// tests). Threads: a harness runs on one thread, which it binds as the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::fuzz {

// Loads the converter's libraries, routes the log (ours and the libraries') to nothing,
// binds the calling thread as the main thread. Aborts when the libraries cannot load.
void InitOnce();
// Back to the log level InitOnce set, after a run whose input may have changed it
// ("loglevel"), so that one run's level does not slow or change the next.
void RestoreLogLevel();

// An anonymous in-memory file (memfd) named by a /proc/self/fd path, so that code
// which opens files by name reads the fuzz input without touching the disk.
class TMemoryFile {
public:
    explicit TMemoryFile(const char* name);
    ~TMemoryFile();
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;

    // Replaces the contents.
    void Write(const uint8_t* data, size_t size_bytes);
    const std::string& Path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// A folder of this process for output files, made on first use and removed at exit
// (with what is left in it).
const std::string& ScratchDir();

} // namespace qv::fuzz
