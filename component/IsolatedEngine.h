// A task's engine when the task runs in a conversion process of its own. Here it only
// describes the job: its inputs are opened (the caller reads them before the batch) and
// its outputs are checked and planned, never created; the calls that set it up are
// recorded. When the task runs, its thread takes a conversion process (a new one, or one
// whose last job has ended), sends it those calls, and turns what the process reports into this engine's progress, log lines and
// termination, as if the job had run here. Pause, resume and stop requests become
// messages to the process. A process that dies ends the task as failed
// (ErrorKind::ProcessDied), with how it ended.
//
// Threads: set up on the main thread like any engine; the conversation runs on the
// task's thread (TranscodeMain); ProcessEnd is read after the termination.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "component/JobCalls.h"
#include "component/WorkerProcess.h"
#include "component/WorkerProtocol.h"
#include "engine/Engine.h"

namespace qv {

class TIsolatedFFmpeg : public TFFmpeg {
public:
    // The task's conversion process comes from workers, and goes back there when its job
    // has ended cleanly.
    TIsolatedFFmpeg(int maxFiles, std::shared_ptr<TWorkerPool> workers);

    // The calls that set the job up, recorded by the component (main thread, before the
    // task runs).
    std::vector<TJobCall>& Calls() { return calls_; }
    const std::vector<TJobCall>& Calls() const { return calls_; }
    // How the conversion process ended when it died (ErrorKind::ProcessDied).
    const TProcessEnd& ProcessEnd() const { return processEnd_; }

protected:
    void TranscodeMain() override;
    void ReleaseCodecs() override {}

private:
    // Hands one message of the process to where it belongs; true for the job's end.
    bool Deliver(TMessageReader& message);

    const std::shared_ptr<TWorkerPool> workers_;
    std::vector<TJobCall> calls_; // main thread until the task runs
    TProcessEnd processEnd_;      // the task's thread while it runs
};

} // namespace qv
