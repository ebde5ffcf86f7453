// A conversion process: the worker program (component/worker/) started for the
// component's tasks, with the link to it. No network: a socket pair whose other end the
// process finds as WORKER_LINK_FD.
//
// The process ends on its own when its link closes, whatever it is doing: when the
// parent closes it (Finish) or the parent dies (the kernel closes it). So no conversion
// process outlives the program, also one that is killed; its partial output files are
// then left to the next start's clean-up, as those of a killed program are.
//
// Threads: an object belongs to the thread that uses it (a task's thread); starting
// processes is safe from several threads at once.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// How a process ended.
struct TProcessEnd {
    int signal = 0;     // the signal that ended it; 0 when it exited
    int exitStatus = 0; // its exit status when it exited
    // "Segmentation fault (signal 11)", "exit status 1".
    std::string Describe() const;
};

// The worker program: beside the running executable, else where the package installs
// it. Empty when neither is there.
std::string FindWorkerProgram();

class TWorkerProcess {
public:
    // Starts the program; raises FFmpegException when it cannot.
    explicit TWorkerProcess(const std::string& program);
    // A process still running has its link closed and is waited for (killed when it
    // does not end within a few seconds).
    ~TWorkerProcess();
    TWorkerProcess(const TWorkerProcess&) = delete;
    TWorkerProcess& operator=(const TWorkerProcess&) = delete;

    int Link() const { return link_; }
    pid_t Pid() const { return pid_; }

    // Closes the link and waits until the process has ended.
    TProcessEnd Finish();
    // Hands the link over to the caller, who closes it (the process then ends); the
    // destructor still waits for the process.
    int ReleaseLink() { return std::exchange(link_, -1); }

private:
    pid_t pid_ = -1;
    int link_ = -1;
};

// The conversion processes of one component. A process that has ended its job cleanly
// waits here for the next task's job, so that a batch of many short files does not pay a
// process start per file; one that died is never given back, the next task gets a new one.
// Close ends the waiting ones (the component does so when a batch ends).
//
// Threads: any; a lock guards the waiting processes.
class TWorkerPool {
public:
    explicit TWorkerPool(std::string program) : program_(std::move(program)) {}
    ~TWorkerPool() { Close(); }
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // A waiting process that still lives, or a new one; raises FFmpegException when none
    // can start.
    std::unique_ptr<TWorkerProcess> Take();
    // A process whose job has ended and that waits for the next.
    void Give(std::unique_ptr<TWorkerProcess> process);
    // Ends the waiting processes and waits until they have ended.
    void Close();

private:
    const std::string program_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<TWorkerProcess>> waiting_; // guarded by mutex_
};

} // namespace qv
