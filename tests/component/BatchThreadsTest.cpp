// Running a batch: the order tasks start in, terminations and the all-tasks-done signal,
// stop, pause and resume, failures, and ClearTasks from the signal's handler.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "component/Converter.h"
#include "platform/MainThread.h"
#include "runtime/FFmpegLogger.h"
#include "support/TestSupport.h"
#include "support/BatchLog.h"

namespace qv {
namespace {

using test::Fixture;
using test::TBatchLog;
using Clock = std::chrono::steady_clock;

class BatchThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainThreadDispatcher::Instance().BindToCurrentThread();
        test::LoadConverterLibraries();
        dir_ = test::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // A task that reads its input at the pace of the clock: about 3 s (8 s for the long
    // input) whatever the machine.
    void AddPacedTask(TConverter& converter, const std::string& output, const std::string& outputCodecs = "",
                      const char* fixture = "av_h264_aac.mkv")
    {
        TInputOptions input;
        input.ExtOptions = "re=";
        ASSERT_GE(converter.AddTask(Fixture(fixture), &input), 0) << converter.LastErrorMessage();
        TOutputOptions options;
        options.ExtOptions = outputCodecs;
        ASSERT_TRUE(converter.SetOutputFile(converter.TasksCount() - 1, dir_ + "/" + output, &options))
            << converter.LastErrorMessage();
    }
    // A quick audio task; failing: its encoder cannot be opened.
    void AddQuickTask(TConverter& converter, const std::string& output, bool failing = false)
    {
        ASSERT_GE(converter.AddTask(Fixture("audio.wav")), 0) << converter.LastErrorMessage();
        TOutputOptions options;
        if (failing) {
            options.AudioCodec = "mp2";
            options.AudioBitrate = 1000; // a bit rate MP2 does not have: its encoder refuses to open
        }
        ASSERT_TRUE(converter.SetOutputFile(converter.TasksCount() - 1, dir_ + "/" + output, &options))
            << converter.LastErrorMessage();
    }
    void ExpectValid(const std::string& output, double minDuration_s)
    {
        const std::string file = dir_ + "/" + output;
        EXPECT_GE(test::ToDouble(test::Probe(file)["format.duration"]), minDuration_s) << output;
        EXPECT_EQ(test::DecodeErrors(file), "") << output;
    }

    std::string dir_;
};

TEST_F(BatchThreadsTest, TwoAtATimeStartInListOrderAsOthersEnd)
{
    TConverter converter;
    converter.SetProgressInterval(100);
    for (int i = 0; i < 4; ++i)
        AddPacedTask(converter, "out" + std::to_string(i) + ".wav");
    TBatchLog log;
    log.Attach(converter);
    converter.StartTask(2);
    ASSERT_TRUE(log.WaitForSignal(4));
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.ends.size(), 4u);
    EXPECT_EQ(log.signals, 1);
    for (const TTerminateInfo& end : log.ends)
        EXPECT_TRUE(end.Completed && !end.Failed) << end.TaskIndex << ": " << end.ErrorText;
    // 0 and 1 at once; 2 after one of them ended, 3 after another one.
    ASSERT_EQ(log.finalsAtStart.size(), 4u);
    EXPECT_EQ(log.finalsAtStart[0], 0);
    EXPECT_EQ(log.finalsAtStart[1], 0);
    EXPECT_GE(log.finalsAtStart[2], 1);
    EXPECT_GE(log.finalsAtStart[3], 2);
    for (const auto& thread : log.endThreads)
        EXPECT_NE(thread, std::this_thread::get_id());
}

// The codec threads each task's job was given where it runs: its conversion process says so
// in its log (at the debug level), line by line as the component passes it on.
class TThreadsSeen {
public:
    TThreadsSeen() : before_(Logger().LogLevel())
    {
        Logger().SetLogLevel(llDebug);
        Logger().OnLog = [this](const void*, uint32_t, TLogLevel, const std::string& text) {
            int threads = 0;
            if (std::sscanf(text.c_str(), "Codec threads: %d", &threads) == 1) {
                std::lock_guard lock(mutex_);
                seen_.push_back(threads);
            }
        };
    }
    ~TThreadsSeen()
    {
        Logger().OnLog = nullptr;
        Logger().SetLogLevel(before_);
    }
    std::vector<int> Seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    const TLogLevel before_;
    std::mutex mutex_;
    std::vector<int> seen_; // guarded by mutex_
};

int FrameCount(const std::string& file)
{
    const test::CommandResult probe = test::Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file});
    return std::atoi(probe.output.c_str());
}

// A task alone on the machine lets its codecs take every core (frame threads in the H.264
// decoder hold pictures back: none may be lost at the end); tasks running side by side share
// the cores. Either way the output has every picture of the source.
TEST_F(BatchThreadsTest, CodecsTakeTheCoresNoOtherTaskUses)
{
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int sourceFrames = FrameCount(Fixture("av_h264_aac.mkv"));
    ASSERT_GT(sourceFrames, 0);
    struct Case {
        int tasks, atATime, chosen, expected;
    } cases[] = {
        {1, 1, 0, 0},                               // alone: the codecs choose
        {2, 0, 0, 0},                               // one after another on the caller
        {2, 2, 0, cores >= 4 ? cores / 2 : 1},      // side by side: a share each
        {1, 1, 3, 3},                               // a count chosen for the batch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tasks << " task(s), " << c.atATime << " at a time, " << c.chosen
                                        << " chosen");
        TThreadsSeen threads;
        TConverter converter;
        converter.SetProgressInterval(100);
        converter.SetCodecThreads(c.chosen);
        std::vector<std::string> outputs;
        for (int i = 0; i < c.tasks; ++i) {
            outputs.push_back("threads" + std::to_string(c.atATime) + "_" + std::to_string(c.chosen) + "_" +
                              std::to_string(i) + ".avi");
            ASSERT_GE(converter.AddTask(Fixture("av_h264_aac.mkv")), 0) << converter.LastErrorMessage();
            TOutputOptions options;
            options.VideoCodec = "mpeg4";
            options.AudioCodec = "libmp3lame";
            ASSERT_TRUE(converter.SetOutputFile(i, dir_ + "/" + outputs.back(), &options))
                << converter.LastErrorMessage();
        }
        TBatchLog log;
        log.Attach(converter);
        converter.StartTask(c.atATime);
        ASSERT_TRUE(log.WaitForSignal(c.tasks));
        const std::vector<int> seen = threads.Seen();
        ASSERT_EQ(seen.size(), static_cast<size_t>(c.tasks)) << "each job's process says what it was given";
        for (const int given : seen)
            EXPECT_EQ(given, c.expected);
        for (const std::string& output : outputs)
            EXPECT_EQ(FrameCount(dir_ + "/" + output), sourceFrames) << output;
    }
}

TEST_F(BatchThreadsTest, AThreadCountAboveTheListStartsEveryTaskAtOnce)
{
    TConverter converter;
    converter.SetProgressInterval(100);
    for (int i = 0; i < 3; ++i)
        AddPacedTask(converter, "out" + std::to_string(i) + ".wav");
    TBatchLog log;
    log.Attach(converter);
    converter.StartTask(8);
    ASSERT_TRUE(log.WaitForSignal(3));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.ends.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(log.finalsAtStart[i], 0) << i;
}

TEST_F(BatchThreadsTest, WithoutThreadsTasksRunOnTheCallerAndTheSignalComesLast)
{
    TConverter converter;
    for (int i = 0; i < 3; ++i)
        AddQuickTask(converter, "out" + std::to_string(i) + ".wav", i == 1);
    TBatchLog log;
    log.Attach(converter);
    converter.StartTask(0);
    // Everything has happened by the time StartTask returns, on this thread, in order.
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.ends.size(), 3u);
    EXPECT_EQ(log.signals, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(log.ends[i].TaskIndex, i);
    for (const auto& thread : log.endThreads)
        EXPECT_EQ(thread, std::this_thread::get_id());
    // The failing task says why, and the batch went on.
    EXPECT_TRUE(log.ends[1].Failed);
    EXPECT_FALSE(log.ends[1].Completed);
    EXPECT_NE(log.ends[1].ErrorText.find("Error while opening encoder"), std::string::npos) << log.ends[1].ErrorText;
    EXPECT_TRUE(log.ends[2].Completed && !log.ends[2].Failed);
    ExpectValid("out2.wav", 2.9);
}

TEST_F(BatchThreadsTest, AFailingTaskOnAWorkerLetsTheBatchGoOn)
{
    TConverter converter;
    AddQuickTask(converter, "bad.mp2", true);
    AddQuickTask(converter, "good.wav");
    TBatchLog log;
    log.Attach(converter);
    converter.StartTask(1);
    ASSERT_TRUE(log.WaitForSignal(2));
    std::lock_guard lock(log.mutex);
    ASSERT_NE(log.End(0), nullptr);
    ASSERT_NE(log.End(1), nullptr);
    EXPECT_TRUE(log.End(0)->Failed);
    EXPECT_FALSE(log.End(0)->ErrorText.empty());
    EXPECT_TRUE(log.End(1)->Completed);
    ExpectValid("good.wav", 2.9);
}

// Two running and two waiting: four terminations, none completed, the waiting two not
// failed either; the running two finish their files. The handler posts to the main
// thread without waiting, as the application does.
TEST_F(BatchThreadsTest, StopWithWaitEndsRunningAndWaitingTasksThenSignals)
{
    TConverter converter;
    converter.SetProgressInterval(100);
    for (int i = 0; i < 4; ++i)
        AddPacedTask(converter, "out" + std::to_string(i) + ".wav");
    TBatchLog log;
    log.Attach(converter, true);
    converter.StartTask(2);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (log.finalsAtStart.size() < 2 && Clock::now() < deadline)
        MainThreadDispatcher::Instance().WaitAndProcess(20);
    ASSERT_EQ(log.finalsAtStart.size(), 2u);
    converter.Stop(true);
    ASSERT_TRUE(log.WaitForSignal(4));
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.ends.size(), 4u);
    EXPECT_EQ(log.signals, 1);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(log.End(i), nullptr) << i;
        EXPECT_FALSE(log.End(i)->Completed) << i;
    }
    EXPECT_FALSE(log.End(2)->Failed);
    EXPECT_FALSE(log.End(3)->Failed);
    EXPECT_EQ(log.finalsAtStart.count(2), 0u);
    EXPECT_EQ(log.finalsAtStart.count(3), 0u);
    ExpectValid("out0.wav", 0.01);
    ExpectValid("out1.wav", 0.01);
}

TEST_F(BatchThreadsTest, PauseAndResumeTwoRunningTasksManyTimes)
{
    TConverter converter;
    converter.SetProgressInterval(100);
    // Long enough that neither ends before the checks below, even on a loaded machine.
    AddPacedTask(converter, "a.avi", "vcodec=mpeg4\nacodec=mp2", "long_h264_aac.mkv");
    AddPacedTask(converter, "b.avi", "vcodec=mpeg4\nacodec=mp2", "long_h264_aac.mkv");
    TBatchLog log;
    log.Attach(converter);
    converter.StartTask(2);
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::Instance();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (log.finalsAtStart.size() < 2 && Clock::now() < deadline)
        dispatcher.WaitAndProcess(20);
    ASSERT_EQ(log.finalsAtStart.size(), 2u);
    for (int cycle = 0; cycle < 100; ++cycle) {
        converter.Pause();
        dispatcher.WaitAndProcess(1);
        converter.Resume();
        dispatcher.WaitAndProcess(1);
    }
    // While paused nothing moves. A round of the loop already under way when the pause
    // came still reports (a slow build takes a while over one): wait until the reports
    // have stopped, then watch.
    converter.Pause();
    int settled = -1;
    for (int wait = 0; wait < 50 && settled != log.progressEvents; ++wait) {
        settled = log.progressEvents;
        dispatcher.WaitAndProcess(300);
        dispatcher.ProcessPending();
    }
    const int before = log.progressEvents;
    dispatcher.WaitAndProcess(600);
    EXPECT_EQ(log.progressEvents, before);
    EXPECT_EQ(log.finals, 0);
    converter.Resume();
    ASSERT_TRUE(log.WaitForSignal(2));
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.ends.size(), 2u);
    for (const TTerminateInfo& end : log.ends)
        EXPECT_TRUE(end.Completed) << end.ErrorText;
    ExpectValid("a.avi", 7.9);
    ExpectValid("b.avi", 7.9);
}

// The handler of the signal clears the list: on its own thread, posted to the main thread
// (also while Stop(true) waits there and serves posted calls), and on the caller's thread
// without worker threads (while the last task is still on the stack). Sanitizer builds
// catch a task freed too early.
TEST_F(BatchThreadsTest, TheSignalsHandlerMayClearTheTasks)
{
    enum TWay { wDirect, wPosted, wCaller, wPostedDuringStop };
    for (TWay way : {wDirect, wPosted, wCaller, wPostedDuringStop}) {
        SCOPED_TRACE(way);
        TConverter converter;
        for (int i = 0; i < 3; ++i)
            AddQuickTask(converter, "out" + std::to_string(way) + std::to_string(i) + ".wav");
        std::mutex mutex;
        bool cleared = false;
        std::string error;
        auto clear = [&] {
            try {
                converter.ClearTasks();
            } catch (const std::exception& e) {
                error = e.what();
            }
            std::lock_guard lock(mutex);
            cleared = true;
        };
        converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) {
            if (info.TaskIndex != -1)
                return;
            if (way == wPosted || way == wPostedDuringStop)
                MainThreadDispatcher::Instance().Post(clear);
            else
                clear();
        };
        converter.StartTask(way == wCaller ? 0 : way == wPostedDuringStop ? 1 : 2);
        if (way == wPostedDuringStop)
            converter.Stop(true);
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (cleared || Clock::now() > deadline)
                    break;
            }
            MainThreadDispatcher::Instance().WaitAndProcess(20);
        }
        ASSERT_TRUE(cleared);
        EXPECT_EQ(error, "");
        EXPECT_EQ(converter.TasksCount(), 0);
        EXPECT_GE(converter.AddTask(Fixture("audio.wav")), 0);
    }
}

// Each event on its thread: the hook always on the worker (it may stop itself); preview
// bitmaps and progress on the worker too once TriggerEventInMainThread is off.
TEST_F(BatchThreadsTest, HookPreviewAndProgressEventsArriveOnTheirThreads)
{
    TConverter converter;
    converter.SetPreviewBitmap(true);
    converter.SetTriggerEventInMainThread(false);
    ASSERT_EQ(converter.AddTask(Fixture("av_h264_aac.mkv")), 0);
    TOutputOptions options;
    options.CustomHook = true;
    options.VideoCodec = "mpeg4";
    ASSERT_TRUE(converter.SetOutputFile(0, dir_ + "/hooked.avi", &options)) << converter.LastErrorMessage();
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<int> hooks{0}, previews{0}, progress{0}, wrongThread{0};
    converter.OnCustomHook = [&](TCustomConverter*, PHookInfo info) {
        wrongThread += std::this_thread::get_id() == mainThread;
        EXPECT_EQ(info->FrameNumber, hooks + 1);
        EXPECT_TRUE(info->Update);
        if (++hooks == 5)
            info->StopHook = true;
    };
    converter.OnPreviewBitmap = [&](TCustomConverter*, const TPreviewInfo& info) {
        wrongThread += std::this_thread::get_id() == mainThread;
        EXPECT_EQ(info.Bitmap->Width(), 320);
        ++previews;
    };
    converter.OnProgress = [&](TCustomConverter*, PProgressInfo) {
        wrongThread += std::this_thread::get_id() == mainThread;
        ++progress;
    };
    TBatchLog log;
    converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) { log.Record(info, {}); };
    converter.StartTask(1);
    ASSERT_TRUE(log.WaitForSignal(1));
    EXPECT_TRUE(log.ends[0].Completed) << log.ends[0].ErrorText;
    EXPECT_EQ(hooks, 5);
    EXPECT_GE(previews, 1);
    EXPECT_GE(progress, 1);
    EXPECT_EQ(wrongThread, 0);
}

// The converter goes away while a batch runs: every task is stopped and waited for.
TEST_F(BatchThreadsTest, DestroyingARunningConverterStopsItsTasks)
{
    TBatchLog log;
    {
        TConverter converter;
        converter.SetProgressInterval(100);
        AddPacedTask(converter, "a.wav");
        AddPacedTask(converter, "b.wav");
        log.Attach(converter, true);
        converter.StartTask(1);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (log.finalsAtStart.empty() && Clock::now() < deadline)
            MainThreadDispatcher::Instance().WaitAndProcess(20);
    }
    MainThreadDispatcher::Instance().ProcessPending();
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.ends.size(), 2u);
    EXPECT_EQ(log.signals, 1);
    ExpectValid("a.wav", 0.01);
}

} // namespace
} // namespace qv
