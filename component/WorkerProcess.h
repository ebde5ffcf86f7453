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
#include <string>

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

private:
    pid_t pid_ = -1;
    int link_ = -1;
};

} // namespace qv
