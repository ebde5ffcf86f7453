/*
 * A process-wide dispatcher that lets worker threads run calls on one main thread. Synchronize and
 * Post wrap each call in a shared Pending record. Enqueue appends the record under mutex_ and then
 * wakes both the arrived_ condition and the optional wake handler. Only the main thread drains the
 * queue, in ProcessPending, running each call outside the lock and storing any exception in its
 * record. A Synchronize caller then wakes on that record's own condition and rethrows the
 * exception. WaitServingMainThread lets a main-thread wait keep draining, so a worker it waits for
 * can still hand it calls.
 */
#include "platform/MainThread.h"

#include "platform/Event.h"

#include <chrono>
#include <exception>

namespace qv {

// Shared between the waiting caller and the main thread through shared_ptr. error and done are
// both read by the waiter only after it sees done under this record's mutex.
struct MainThreadDispatcher::Pending {
    std::function<void()> call;
    std::exception_ptr error;
    bool done = false;
    std::mutex mutex;
    std::condition_variable finished;
};

// Instance constructs the dispatcher on its first use, so that thread counts as main until
// BindToCurrentThread rebinds it.
MainThreadDispatcher::MainThreadDispatcher() : mainThread_(std::this_thread::get_id()) {}

MainThreadDispatcher& MainThreadDispatcher::Instance()
{
    static MainThreadDispatcher dispatcher;
    return dispatcher;
}

void MainThreadDispatcher::BindToCurrentThread()
{
    std::lock_guard lock(mutex_);
    mainThread_ = std::this_thread::get_id();
}

bool MainThreadDispatcher::IsMainThread() const
{
    std::lock_guard lock(mutex_);
    return mainThread_ == std::this_thread::get_id();
}

void MainThreadDispatcher::SetWakeHandler(std::function<void()> wake)
{
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void MainThreadDispatcher::Synchronize(const std::function<void()>& call)
{
    // Queueing here would deadlock, because the waiter itself is the only thread that drains.
    if (IsMainThread()) {
        call();
        return;
    }
    auto pending = std::make_shared<Pending>();
    pending->call = call;
    Enqueue(pending);
    {
        std::unique_lock lock(pending->mutex);
        // The predicate covers a notify that came before the wait began, and spurious wakeups.
        pending->finished.wait(lock, [&] { return pending->done; });
    }
    if (pending->error)
        std::rethrow_exception(pending->error);
}

void MainThreadDispatcher::Post(std::function<void()> call)
{
    auto pending = std::make_shared<Pending>();
    pending->call = std::move(call);
    Enqueue(pending);
}

void MainThreadDispatcher::Enqueue(const std::shared_ptr<Pending>& pending)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(pending);
        // The handler is copied under the lock and called outside it, so a handler that queues or
        // rebinds does not block on mutex_.
        wake = wake_;
    }
    arrived_.notify_all();
    if (wake)
        wake();
}

int MainThreadDispatcher::ProcessPending()
{
    if (!IsMainThread())
        return 0;
    int ran = 0;
    for (;;) {
        std::shared_ptr<Pending> next;
        {
            // Records are taken one at a time with mutex_ released while each runs, so calls
            // queued by a running call are drained in the same loop.
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                break;
            next = queue_.front();
            queue_.pop_front();
        }
        try {
            next->call();
        } catch (...) {
            next->error = std::current_exception();
        }
        {
            // done is set under the record's mutex after error is written, so the waiter sees both
            // or neither.
            std::lock_guard lock(next->mutex);
            next->done = true;
        }
        next->finished.notify_all();
        ++ran;
    }
    return ran;
}

int MainThreadDispatcher::WaitAndProcess(int timeout_ms)
{
    if (!IsMainThread())
        return 0;
    {
        std::unique_lock lock(mutex_);
        // Returns early when a call arrives and falls through on timeout; ProcessPending then
        // returns 0 if nothing came.
        arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !queue_.empty(); });
    }
    return ProcessPending();
}

void RunInMainThread(const std::function<void()>& call)
{
    MainThreadDispatcher::Instance().Synchronize(call);
}

bool WaitServingMainThread(const TEvent& event, uint32_t slice_ms, const std::function<bool()>& keepWaiting)
{
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::Instance();
    // Off the main thread the loop only waits and asks keepWaiting.
    const bool onMainThread = dispatcher.IsMainThread();
    while (!event.WaitFor(slice_ms)) {
        if (onMainThread)
            dispatcher.ProcessPending();
        if (keepWaiting && !keepWaiting())
            return false;
    }
    return true;
}

} // namespace qv
