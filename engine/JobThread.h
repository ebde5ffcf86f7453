// The engine's worker thread: one piece of a job's work on a thread of its own.
#pragma once

#include "platform/Event.h"
#include "platform/Thread.h"

namespace qv {

class TCustomFFmpeg;

// Runs one step of the job on the engine: the conversion (DoConvert) on the worker the
// job starts suspended, or the termination of a job that never ran (DoTerminate). The
// step's done event is reset when the thread is made (so that a wait never sees a stale
// "done") and on entry, and set on exit, also on error; past it the thread touches the
// engine no more. The engine owns the thread: it waits for the done event, joins the
// thread and frees it (engine/Engine.h says when), never the thread itself.
class TJobThread : public TThread {
public:
    using TStep = void (TCustomFFmpeg::*)();
    TJobThread(TCustomFFmpeg* engine, TStep step, TEvent& done, TThreadPriority priority = tpNormal);
    TEvent& Done() const { return done_; }

protected:
    void Execute() override;

private:
    TCustomFFmpeg* engine_;
    TStep step_;
    TEvent& done_;
};

} // namespace qv
