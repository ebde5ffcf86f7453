// Each task's job runs in a conversion process apart from the program: a real crash there
// (a frame hook module that writes through a bad address or aborts on its fifth picture, a
// process killed from outside) ends that task only, as failed with the cause; the other
// tasks of the batch complete and decode cleanly, and no conversion process is left behind.
// A process takes one task after another, and only a dead one is replaced.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "component/Converter.h"
#include "platform/MainThread.h"
#include "platform/PartialFiles.h"
#include "support/BatchLog.h"
#include "support/TestSupport.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::TBatchLog;

const char kDiedPrefix[] = "The conversion process ended unexpectedly: ";

class CrashContainmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainThreadDispatcher::Instance().BindToCurrentThread();
        test::LoadConverterLibraries();
        dir_ = test::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // A task converting the small video to MPEG-4 and MP3 in AVI; paced ones read their
    // input at the clock's pace (about 3 s).
    void AddTask(TConverter& converter, const std::string& output, const std::string& outputOptions = "",
                 bool paced = false)
    {
        TInputOptions input;
        input.ExtOptions = paced ? "re=" : "";
        ASSERT_GE(converter.AddTask(Fixture("av_h264_aac.mkv"), &input), 0) << converter.LastErrorMessage();
        TOutputOptions options;
        options.VideoCodec = "mpeg4";
        options.AudioCodec = "libmp3lame";
        options.ExtOptions = outputOptions;
        ASSERT_TRUE(converter.SetOutputFile(converter.TasksCount() - 1, output, &options))
            << converter.LastErrorMessage();
    }
    std::string Output(int task) const { return dir_ + "/out" + std::to_string(task) + ".avi"; }

    // The tasks other than failed completed and their outputs decode cleanly; nothing is
    // left of the failed one's output, and no conversion process runs.
    void ExpectOthersCompleted(TBatchLog& log, int tasks, int failed)
    {
        for (int task = 0; task < tasks; ++task) {
            const TTerminateInfo* end = log.End(task);
            ASSERT_TRUE(end) << task;
            if (task == failed)
                continue;
            EXPECT_TRUE(end->Completed && !end->Failed) << task << ": " << end->ErrorText;
            EXPECT_GE(test::ToDouble(test::Probe(Output(task))["format.duration"]), 2.5) << task;
            EXPECT_EQ(test::DecodeErrors(Output(task)), "") << task;
        }
        EXPECT_FALSE(fs::exists(Output(failed)));
        EXPECT_FALSE(PartialFileExists(Output(failed)));
        EXPECT_EQ(test::ConversionProcesses(), std::vector<int>());
    }

    // Serves the main thread until the batch has ended, noting every conversion process
    // seen meanwhile.
    // Serves the main-thread calls until count conversion processes run (at most a minute).
    static bool WaitForProcesses(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (test::ConversionProcesses().size() < count && std::chrono::steady_clock::now() < deadline)
            MainThreadDispatcher::Instance().WaitAndProcess(20);
        return test::ConversionProcesses().size() >= count;
    }
    static bool WaitNotingProcesses(TBatchLog& log, size_t tasks, std::set<int>& seen)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            MainThreadDispatcher::Instance().WaitAndProcess(20);
            for (const int pid : test::ConversionProcesses())
                seen.insert(pid);
            std::lock_guard lock(log.mutex);
            if (log.signals > 0 && log.ends.size() >= tasks)
                return true;
        }
        return false;
    }

    std::string dir_;
};

// Crashes of the libraries' kind, raised by a frame hook module in one task of four.
TEST_F(CrashContainmentTest, ACrashEndsItsOwnTaskOnly)
{
    const struct {
        const char* how;
        int signal;
        const char* cause;
    } cases[] = {
        {"segv", SIGSEGV, "Segmentation fault (signal 11)"},
        {"abort", SIGABRT, "Aborted (signal 6)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        for (int task = 0; task < 4; ++task)
            fs::remove(Output(task));
        TConverter converter;
        for (int task = 0; task < 4; ++task)
            AddTask(converter, Output(task), task == 1 ? std::string("vhook=") + QV_HOOK_CRASH + " " + c.how + " 5" : "");
        TBatchLog log;
        log.Attach(converter);
        converter.StartTask(2);
        ASSERT_TRUE(log.WaitForSignal(4));
        const TTerminateInfo* crashed = log.End(1);
        ASSERT_TRUE(crashed);
        EXPECT_TRUE(crashed->Failed && !crashed->Completed);
        EXPECT_EQ(crashed->Kind, ErrorKind::ProcessDied);
        EXPECT_EQ(crashed->ErrorText.rfind(kDiedPrefix, 0), 0u) << crashed->ErrorText;
#ifdef QUORVEX_SANITIZED_BUILD
        // A sanitizer catches the crash itself: it reports it and ends the process, by
        // an exit status or by abort() as its options say.
        EXPECT_TRUE(crashed->ProcessSignal == c.signal || crashed->ProcessSignal == SIGABRT ||
                    (crashed->ProcessSignal == 0 && crashed->ProcessExitStatus != 0))
            << crashed->ErrorText;
#else
        EXPECT_EQ(crashed->ProcessSignal, c.signal);
        EXPECT_EQ(crashed->ErrorText, std::string(kDiedPrefix) + c.cause);
#endif
        ExpectOthersCompleted(log, 4, 1);
    }
}

// A conversion process killed while it converts: its task fails within a second, saying
// so; the others, one running beside it and two waiting, complete. The process that lives
// takes the next task when its own ends; the killed one is replaced: three processes in all.
TEST_F(CrashContainmentTest, AProcessKilledFromOutside)
{
    TConverter converter;
    for (int task = 0; task < 4; ++task)
        AddTask(converter, Output(task), "", true);
    TBatchLog log;
    log.Attach(converter);
    std::mutex mutex;
    std::chrono::steady_clock::time_point failedAt{}; // guarded by mutex
    converter.OnTerminate = [record = converter.OnTerminate, &mutex, &failedAt](TCustomConverter* sender,
                                                                               const TTerminateInfo& info) {
        if (info.Failed) {
            std::lock_guard lock(mutex);
            failedAt = std::chrono::steady_clock::now();
        }
        record(sender, info);
    };
    converter.StartTask(2);
    ASSERT_TRUE(WaitForProcesses(2)) << "two tasks at a time, each in a process of its own";
    const std::vector<int> running = test::ConversionProcesses();
    ASSERT_EQ(running.size(), 2u);
    ASSERT_EQ(::kill(running[0], SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    std::set<int> seen(running.begin(), running.end());
    ASSERT_TRUE(WaitNotingProcesses(log, 4, seen));
    EXPECT_EQ(seen.size(), 3u);

    int failedTask = -1;
    for (const TTerminateInfo& end : log.ends) {
        if (!end.Failed)
            continue;
        EXPECT_EQ(failedTask, -1) << "one task failed only";
        failedTask = end.TaskIndex;
        EXPECT_EQ(end.Kind, ErrorKind::ProcessDied);
        EXPECT_EQ(end.ProcessSignal, SIGKILL);
        EXPECT_EQ(end.ErrorText, std::string(kDiedPrefix) + "Killed (signal 9)");
    }
    ASSERT_GE(failedTask, 0);
    // The kernel closes the dead process's link at once and the task's thread sees it at
    // its next look: seconds only on a machine loaded far beyond the usual.
    std::lock_guard lock(mutex);
    EXPECT_LT(failedAt - killed, std::chrono::seconds(10));
    ExpectOthersCompleted(log, 4, failedTask);
}

// Until it runs, an isolated task writes nothing: its output is checked and refused as in
// this process, but neither the file nor its partial file is made. In this process, chosen
// explicitly, the task reserves its partial file at once and runs without a process.
TEST_F(CrashContainmentTest, WhereATaskRunsIsTheCallersChoice)
{
    for (const TaskIsolation isolation : {TaskIsolation::ChildProcess, TaskIsolation::InProcess}) {
        const bool inProcess = isolation == TaskIsolation::InProcess;
        SCOPED_TRACE(inProcess ? "in process" : "child process");
        fs::remove(Output(0));
        TConverter converter;
        EXPECT_EQ(converter.Isolation(), TaskIsolation::ChildProcess) << "the default";
        converter.SetIsolation(isolation);
        AddTask(converter, Output(0), "", true);
        EXPECT_FALSE(fs::exists(Output(0)));
        EXPECT_EQ(PartialFileExists(Output(0)), inProcess);
        // The same refusal, with its kind, either way.
        ASSERT_EQ(converter.AddTask(Fixture("audio.wav")), 1);
        EXPECT_FALSE(converter.SetOutputFile(1, dir_ + "/no-such-folder/a.mp3"));
        EXPECT_EQ(converter.LastError().Kind, ErrorKind::OutputUnwritable);
        EXPECT_EQ(converter.LastErrorMessage(), dir_ + "/no-such-folder/a.mp3: No such file or directory");
        converter.RemoveTask(1);

        TBatchLog log;
        log.Attach(converter);
        converter.StartTask(1);
        // Once the task converts (its first report of converted media), it does so in a
        // process of its own or without one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (log.progressEvents == 0 && std::chrono::steady_clock::now() < deadline)
            MainThreadDispatcher::Instance().WaitAndProcess(20);
        ASSERT_GT(log.progressEvents, 0);
        EXPECT_EQ(test::ConversionProcesses().size(), inProcess ? 0u : 1u);
        ASSERT_TRUE(log.WaitForSignal(1));
        ASSERT_TRUE(log.End(0));
        EXPECT_TRUE(log.End(0)->Completed) << log.End(0)->ErrorText;
        EXPECT_GT(log.progressEvents, 0);
        EXPECT_EQ(test::DecodeErrors(Output(0)), "");
        EXPECT_EQ(test::ConversionProcesses(), std::vector<int>());
    }
}

} // namespace
} // namespace qv
