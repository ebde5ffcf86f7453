// The component under load: a batch of fifty files four at a time, and a hundred batches
// paused, resumed and stopped while their tasks run. Nothing may hang (every wait here is
// bounded), crash or leak (the sanitizer builds), and a batch's memory goes back when its
// tasks are cleared.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "component/Converter.h"
#include "platform/MainThread.h"
#include "support/BatchLog.h"
#include "support/TestSupport.h"

namespace qv {
namespace {

using test::Fixture;
using test::TBatchLog;

// Resident memory of this process in MiB.
double ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainThreadDispatcher::Instance().BindToCurrentThread();
        test::LoadConverterLibraries();
        dir_ = test::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // One batch of count audio tasks (WAV to MP3), threads at a time; every task must
    // complete.
    void RunAudioBatch(int count, int threads, const std::string& prefix)
    {
        TConverter converter;
        converter.SetProgressInterval(100);
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(converter.AddTask(Fixture("audio.wav")), i) << converter.LastErrorMessage();
            TOutputOptions options;
            options.AudioCodec = "libmp3lame";
            ASSERT_TRUE(converter.SetOutputFile(i, dir_ + "/" + prefix + std::to_string(i) + ".mp3", &options))
                << converter.LastErrorMessage();
        }
        TBatchLog log;
        log.Attach(converter);
        converter.StartTask(threads);
        ASSERT_TRUE(log.WaitForSignal(static_cast<size_t>(count)));
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.signals, 1);
        ASSERT_EQ(log.ends.size(), static_cast<size_t>(count));
        for (const TTerminateInfo& end : log.ends)
            EXPECT_TRUE(end.Completed && !end.Failed) << end.TaskIndex << ": " << end.ErrorText;
        converter.ClearTasks();
    }

    std::string dir_;
};

TEST_F(LoadTest, FiftyFilesFourAtATimeGiveTheirMemoryBack)
{
    // A first, small batch loads what stays loaded (codec tables, the libraries' own state).
    RunAudioBatch(4, 4, "warm");
    ::malloc_trim(0);
    const double before = ResidentMiB();
    RunAudioBatch(50, 4, "file");
    ::malloc_trim(0);
    const double after = ResidentMiB();
    std::cout << "[ memory   ] resident before the 50-file batch " << before << " MiB, after it " << after
              << " MiB\n";
    for (int i : {0, 24, 49}) {
        const std::string output = dir_ + "/file" + std::to_string(i) + ".mp3";
        EXPECT_NEAR(test::ToDouble(test::Probe(output)["format.duration"]), 3.0, 0.1) << output;
    }
#ifndef QUORVEX_SANITIZED_BUILD
    EXPECT_LE(after - before, 10.0);
#endif
}

// Each cycle: four tasks that read at the pace of the clock, two at a time, paused and
// resumed, then stopped: while running, while paused, with and without waiting. Every cycle
// ends with four terminations and the signal; stopped outputs are finished files.
TEST_F(LoadTest, AHundredCyclesOfPauseResumeAndStop)
{
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::Instance();
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        TConverter converter;
        converter.SetProgressInterval(100);
        std::vector<std::string> outputs;
        for (int i = 0; i < 4; ++i) {
            TInputOptions input;
            input.ExtOptions = "re=";
            ASSERT_EQ(converter.AddTask(Fixture("av_h264_aac.mkv"), &input), i) << converter.LastErrorMessage();
            TOutputOptions options;
            options.VideoCodec = "mpeg4";
            options.AudioCodec = "mp2";
            outputs.push_back(dir_ + "/cycle" + std::to_string(cycle) + "_" + std::to_string(i) + ".avi");
            ASSERT_TRUE(converter.SetOutputFile(i, outputs.back(), &options)) << converter.LastErrorMessage();
        }
        TBatchLog log;
        log.Attach(converter);
        converter.StartTask(2);
        dispatcher.WaitAndProcess(cycle % 7 * 10);
        converter.Pause();
        dispatcher.WaitAndProcess(cycle % 3 * 10);
        converter.Resume();
        dispatcher.WaitAndProcess(cycle % 5 * 10);
        if (cycle % 2)
            converter.Pause(); // stopped while paused
        converter.Stop(cycle % 4 < 2);
        ASSERT_TRUE(log.WaitForSignal(4));
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.signals, 1);
        ASSERT_EQ(log.ends.size(), 4u);
        for (const TTerminateInfo& end : log.ends) {
            EXPECT_FALSE(end.Completed) << end.TaskIndex;
            EXPECT_FALSE(end.Failed) << end.TaskIndex << ": " << end.ErrorText;
        }
        // The two that ran left finished files, however little they held when stopped.
        for (int i : {0, 1}) {
            const std::string& output = outputs[static_cast<size_t>(i)];
            auto info = test::Probe(output);
            EXPECT_EQ(info["format.format_name"], "avi") << output;
            // A stop can come before a stream's first packet: that stream is then empty,
            // and only files whose streams all hold something are decoded.
            const bool everyStreamHasFrames = test::ToDouble(info["streams.stream.0.nb_frames"]) > 0 &&
                                              test::ToDouble(info["streams.stream.1.nb_frames"]) > 0;
            if (everyStreamHasFrames) {
                EXPECT_EQ(test::DecodeErrors(output), "") << output;
            }
        }
    }
}

} // namespace
} // namespace qv
