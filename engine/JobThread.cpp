#include "engine/JobThread.h"

#include "engine/Engine.h"

namespace qv {

TJobThread::TJobThread(TCustomFFmpeg* engine, TStep step, TEvent& done, TThreadPriority priority)
    : TThread(true), engine_(engine), step_(step), done_(done)
{
    SetPriority(priority);
    done_.ResetEvent();
}

void TJobThread::Execute()
{
    done_.ResetEvent();
    try {
        (engine_->*step_)();
    } catch (...) {
    }
    done_.SetEvent(); // the engine may join this thread and free it from here on
}

} // namespace qv
