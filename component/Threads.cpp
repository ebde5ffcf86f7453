// Running the tasks: the order they start in, their terminations, pause, resume, stop.
#include <malloc.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <thread>

#include "component/Converter.h"
#include "component/ConverterInternal.h"
#include "component/IsolatedEngine.h"
#include "platform/MainThread.h"

namespace qv {

namespace {
constexpr auto WAIT_SLICE = std::chrono::milliseconds(10);
} // namespace

namespace {

// Codec threads for each of atOnce tasks: 0 (the codec's own choice) for a task that has
// the machine to itself, its share of the cores otherwise; chosen overrides both.
int CodecThreadsFor(int atOnce, int chosen)
{
    if (chosen > 0)
        return chosen;
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int share = cores / std::max(atOnce, 1);
    return share >= cores ? 0 : std::max(share, 1);
}

} // namespace

void TCustomConverter::StartTask(int threadCount)
{
    CheckNotWorking("StartTask");
    ReleaseEndedDeliveries();
    std::unique_lock lock(terminationLock_);
    finishedCount_ = 0;
    nextTask_ = 0;
    waitingCount_ = tasks_.Count();
    allDone_ = false;
    threadMode_ = threadCount > 0;
    batchThreads_ = std::max(threadCount, 1);
    working_ = true;
    if (threadMode_) {
        // Held while the first tasks start, so that one ending at once starts its
        // successor only after this loop.
        while (waitingCount_ > 0) {
            StartNextTask();
            if (--threadCount == 0)
                break;
        }
        return;
    }
    // One after another on this thread; the terminations take the lock themselves.
    lock.unlock();
    EnterBusy();
    for (;;) {
        {
            std::lock_guard guard(terminationLock_);
            if (waitingCount_ <= 0)
                break;
        }
        StartNextTask();
    }
    LeaveBusy();
}

void TCustomConverter::StartNextTask()
{
    TFFmpeg* engine;
    bool threaded;
    {
        std::lock_guard lock(terminationLock_);
        if (waitingCount_ <= 0)
            return;
        --waitingCount_;
        const int othersRunning = nextTask_ - finishedCount_;
        // Counted before the start: a task that fails its start checks terminates inside
        // StartConvert, and that termination may start the next task from here.
        const int index = nextTask_++;
        engine = tasks_.Item(index).Engine.get();
        engine->ProgressInterval_us = static_cast<int64_t>(progressInterval_ms_.load()) * 1000;
        // The machine's cores are shared among the tasks that run at once; a task alone
        // on the machine lets its codecs take them all.
        const int atOnce = threadMode_ ? std::min(batchThreads_, othersRunning + 1 + waitingCount_) : 1;
        engine->SetCodecThreads(CodecThreadsFor(atOnce, codecThreads_));
        threaded = threadMode_;
    }
    if (threaded) {
        // Called with the termination lock held (StartTask, TerminateCallback).
        if (TThread* worker = engine->StartConvert(true, threadPriority_))
            worker->Resume();
    } else {
        engine->StartConvert(false, threadPriority_);
    }
}

void TCustomConverter::DeliverTermination(const TTerminateInfo& info)
{
    if (!threadMode_) {
        OnTerminate(this, info);
        return;
    }
    ReleaseEndedDeliveries();
    auto thread = std::make_unique<TTerminationDeliveryThread>(this, OnTerminate, info);
    TTerminationDeliveryThread* started = thread.get();
    {
        std::lock_guard lock(deliveriesMutex_);
        ++deliveries_;
        deliveryThreads_.push_back(std::move(thread));
    }
    started->Resume();
}

void TCustomConverter::ReleaseEndedDeliveries()
{
    std::vector<std::unique_ptr<TTerminationDeliveryThread>> ended;
    {
        std::lock_guard lock(deliveriesMutex_);
        auto running = std::stable_partition(deliveryThreads_.begin(), deliveryThreads_.end(),
                                             [](const auto& thread) { return !thread->Ended(); });
        std::move(running, deliveryThreads_.end(), std::back_inserter(ended));
        deliveryThreads_.erase(running, deliveryThreads_.end());
    }
    // Past its handler a thread only leaves: the joins below wait for no other thread.
    for (auto& thread : ended)
        thread->WaitFor();
}

void TCustomConverter::TerminateCallback(TCustomFFmpeg* engine)
{
    std::lock_guard lock(terminationLock_);
    if (engine == nullptr) {
        AllTasksDone();
        return;
    }
    // A handler's exception on this thread still lets the task count, so the batch ends;
    // the engine then gets it as the error of its last step.
    std::exception_ptr handlerError;
    if (OnTerminate) {
        terminateInfo_.TaskIndex = tasks_.IndexOf(engine);
        terminateInfo_.Completed = engine->Completed();
        terminateInfo_.Failed = engine->ErrorOccurred();
        terminateInfo_.ErrorText = engine->ErrorMessage();
        terminateInfo_.Kind = engine->FailureKind();
        const auto* isolated = dynamic_cast<const TIsolatedFFmpeg*>(engine);
        const bool died = isolated && terminateInfo_.Kind == ErrorKind::ProcessDied;
        terminateInfo_.ProcessSignal = died ? isolated->ProcessEnd().signal : 0;
        terminateInfo_.ProcessExitStatus = died ? isolated->ProcessEnd().exitStatus : 0;
        try {
            DeliverTermination(terminateInfo_);
        } catch (...) {
            handlerError = std::current_exception();
        }
    }
    ++finishedCount_;
    // The task's engine has closed its files and codecs. Each task runs on a new thread,
    // whose allocator arena keeps what it freed; hand that back to the system, or the
    // memory of a batch grows with its number of files.
    ::malloc_trim(0);
    if (waitingCount_ > 0) {
        if (threadMode_)
            StartNextTask();
    } else if (finishedCount_ >= tasks_.Count()) {
        AllTasksDone();
    }
    if (handlerError)
        std::rethrow_exception(handlerError);
}

void TCustomConverter::AllTasksDone()
{
    std::lock_guard lock(terminationLock_);
    // Every task has given its conversion process back: none waits past its batch.
    workers_->Close();
    allDone_ = true;
    if (!OnTerminate)
        return;
    terminateInfo_.TaskIndex = -1;
    terminateInfo_.Completed = true;
    terminateInfo_.Failed = false;
    terminateInfo_.ErrorText.clear();
    terminateInfo_.Kind = ErrorKind::Failure;
    terminateInfo_.ProcessSignal = 0;
    terminateInfo_.ProcessExitStatus = 0;
    DeliverTermination(terminateInfo_);
}

void TCustomConverter::Pause()
{
    std::lock_guard lock(terminationLock_);
    for (int i = 0; i < tasks_.Count(); ++i)
        tasks_.Item(i).Engine->PauseWorker();
}

void TCustomConverter::Resume()
{
    std::lock_guard lock(terminationLock_);
    for (int i = 0; i < tasks_.Count(); ++i)
        tasks_.Item(i).Engine->ResumeWorker();
}

void TCustomConverter::Stop(bool wait)
{
    EnterBusy(); // the engines below stay alive until we are done with them
    std::vector<TFFmpeg*> engines;
    {
        std::lock_guard lock(terminationLock_);
        waitingCount_ = 0;
        for (int i = 0; i < tasks_.Count(); ++i)
            engines.push_back(tasks_.Item(i).Engine.get());
    }
    // Without the lock: the tasks' terminations need it while we wait for them.
    try {
        for (TFFmpeg* engine : engines)
            engine->TerminateConvert(wait);
    } catch (...) {
        LeaveBusy();
        throw;
    }
    LeaveBusy();
}

void TCustomConverter::WaitForDeliveries()
{
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::Instance();
    const bool onMainThread = dispatcher.IsMainThread();
    std::unique_lock lock(deliveriesMutex_);
    while (deliveries_ > 0) {
        if (onMainThread) {
            lock.unlock();
            dispatcher.ProcessPending();
            lock.lock();
        }
        deliveriesEnded_.wait_for(lock, WAIT_SLICE, [this] { return deliveries_ == 0; });
    }
    lock.unlock();
    ReleaseEndedDeliveries();
}

} // namespace qv
