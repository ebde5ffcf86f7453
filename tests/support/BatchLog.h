// What a batch reported, as its handlers saw it; shared by the component's tests.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component/Converter.h"
#include "platform/MainThread.h"

namespace qv::test {

// What a batch reported, as seen by its handlers.
struct TBatchLog {
    std::mutex mutex;
    std::vector<TTerminateInfo> ends;        // task terminations, in delivery order
    int signals = 0;                         // all-tasks-done signals
    std::vector<std::thread::id> endThreads; // thread of each OnTerminate call
    // Main thread only (OnProgress runs there): per task, the number of tasks that had
    // given their final report when it first reported.
    std::map<int, int> finalsAtStart;
    int finals = 0;
    int progressEvents = 0;

    void Attach(TConverter& converter, bool postToMainThread = false)
    {
        converter.OnProgress = [this](TCustomConverter*, PProgressInfo info) {
            EXPECT_TRUE(MainThreadDispatcher::Instance().IsMainThread());
            ++progressEvents;
            finalsAtStart.try_emplace(info->TaskIndex, finals);
            if (info->FileIndex == -1)
                ++finals;
        };
        converter.OnTerminate = [this, postToMainThread](TCustomConverter*, const TTerminateInfo& info) {
            const std::thread::id thread = std::this_thread::get_id();
            if (postToMainThread) {
                // As the application does: hand it over without waiting.
                MainThreadDispatcher::Instance().Post([this, info, thread] { Record(info, thread); });
            } else {
                Record(info, thread);
            }
        };
    }
    void Record(const TTerminateInfo& info, std::thread::id thread)
    {
        std::lock_guard lock(mutex);
        endThreads.push_back(thread);
        if (info.TaskIndex < 0)
            ++signals;
        else
            ends.push_back(info);
    }
    // Serves the main-thread calls until the signal and the tasks' terminations have
    // arrived (at most a minute): with threads they are delivered in any order.
    bool WaitForSignal(size_t tasks)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            MainThreadDispatcher::Instance().WaitAndProcess(20);
            std::lock_guard lock(mutex);
            if (signals > 0 && ends.size() >= tasks)
                return true;
        }
        return false;
    }
    const TTerminateInfo* End(int task)
    {
        for (const TTerminateInfo& info : ends) {
            if (info.TaskIndex == task)
                return &info;
        }
        return nullptr;
    }
};

} // namespace qv::test
