// The conversion processes as the work sees them: one process taking job after job keeps
// its memory, carries nothing of one job into the next, and converts as a job in this
// process does.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/Converter.h"
#include "support/BatchLog.h"
#include "support/TestSupport.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::TBatchLog;

// This test program's conversion processes (its children running the worker program).
std::vector<pid_t> ConversionProcesses()
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        const size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(quorvex-worker)") == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
            found.push_back(pid);
    }
    if (proc)
        ::closedir(proc);
    return found;
}

// The most memory the process has held resident so far: what it needs for a job, plus
// whatever earlier jobs left behind. (The resident size itself rises and falls with where
// in a job the process is when it is read.)
long PeakResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The decoded pictures and sound of a file, frame by frame, as the ffmpeg program hashes them.
std::string FrameHashes(const std::string& file)
{
    const auto hashed = test::Run({"ffmpeg", "-v", "error", "-i", file, "-map", "0", "-f", "framemd5", "-"});
    std::string frames;
    std::istringstream lines(hashed.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#')
            frames += line + "\n";
    }
    return frames;
}

class ConversionProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::LoadConverterLibraries();
        dir_ = test::ScratchDir(std::string("ConversionProcess-") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // Adds a task; true when the component took it.
    static bool Add(TConverter& converter, const std::string& source, const TOutputOptions& options)
    {
        const int task = converter.AddTask(source);
        TOutputOptions given = options;
        return task >= 0 && converter.SetOutputFile(task, options.FileName, &given);
    }
    std::string dir_;
};

// Fifty jobs one after another through one conversion process: the process that took the
// first takes the last, and needs no more memory for the last than for the first.
TEST_F(ConversionProcessTest, FiftyJobsThroughOneProcessKeepItsMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep freed memory on purpose";
#endif
    constexpr int kJobs = 50;
    TConverter converter;
    for (int job = 0; job < kJobs; ++job) {
        TOutputOptions output;
        output.FileName = dir_ + "/out" + std::to_string(job) + ".mp4";
        output.VideoCodec = "mpeg4";
        output.AudioCodec = "aac";
        output.RecordingTime = 1'000'000;
        ASSERT_TRUE(Add(converter, test::Fixture("av_h264_aac.mp4"), output)) << converter.LastErrorMessage();
    }
    pid_t firstProcess = -1, lastProcess = -1;
    long afterFirst_kib = -1, afterLast_kib = -1;
    TBatchLog log;
    log.Attach(converter);
    auto onEnd = converter.OnTerminate;
    converter.OnTerminate = [&](TCustomConverter* sender, const TTerminateInfo& info) {
        // After the second job (the first has set up what stays for the process's life)
        // and after the last but one (the last ends the batch, and the process with it).
        if (info.TaskIndex == 1 || info.TaskIndex == kJobs - 2) {
            const std::vector<pid_t> processes = ConversionProcesses();
            if (processes.size() == 1) {
                (info.TaskIndex == 1 ? firstProcess : lastProcess) = processes[0];
                (info.TaskIndex == 1 ? afterFirst_kib : afterLast_kib) = PeakResidentKiB(processes[0]);
            }
        }
        onEnd(sender, info);
    };
    converter.StartTask(1);
    ASSERT_TRUE(log.WaitForSignal(kJobs));
    for (const TTerminateInfo& end : log.ends)
        ASSERT_TRUE(end.Completed) << end.TaskIndex << ": " << end.ErrorText;
    ASSERT_GT(firstProcess, 0);
    EXPECT_EQ(lastProcess, firstProcess) << "one process took every job";
    ASSERT_GT(afterFirst_kib, 0);
    std::printf("conversion process: at most %ld KiB resident by job 2, %ld KiB by job %d\n", afterFirst_kib,
                afterLast_kib, kJobs - 1);
    EXPECT_LE(afterLast_kib - afterFirst_kib, 2048) << "resident memory grew from job 2 to job " << kJobs - 1;
}

// A job that sets what a process keeps for its life (the log level, loudness, a time
// window, metadata, filters, an encoder option) followed by a plain one in the same
// process: the plain one comes out as it does alone in a fresh process. One encoder thread
// everywhere, so that equal settings give equal pictures.
TEST_F(ConversionProcessTest, NothingOfOneJobReachesTheNext)
{
    const std::string source = test::Fixture("av_h264_aac.mp4");
    TOutputOptions plain;
    plain.VideoCodec = "mpeg4";
    plain.AudioCodec = "libmp3lame";
    struct Case {
        const char* what;
        std::function<void(TOutputOptions&)> first;
        TLogLevel logLevel;
    } cases[] = {
        {"loudness", [](TOutputOptions& o) { o.AudioLoudness = -16; }, llInfo},
        {"time window and metadata", [](TOutputOptions& o) {
             o.StartTime = 1'000'000;
             o.RecordingTime = 1'000'000;
             o.Info.Title = "first";
         }, llInfo},
        {"log level", [](TOutputOptions&) {}, llDebug},
        {"filters and an encoder option", [](TOutputOptions& o) {
             o.VideoFilters = "hflip";
             o.ExtOptions = "qscale=2";
         }, llInfo},
    };
    TOutputOptions alone = plain;
    alone.FileName = dir_ + "/alone.avi";
    {
        TConverter converter;
        converter.SetCodecThreads(1);
        ASSERT_TRUE(Add(converter, source, alone)) << converter.LastErrorMessage();
        TBatchLog log;
        log.Attach(converter);
        converter.StartTask(1);
        ASSERT_TRUE(log.WaitForSignal(1));
        ASSERT_TRUE(log.ends[0].Completed) << log.ends[0].ErrorText;
    }
    const std::string expected = FrameHashes(alone.FileName);
    ASSERT_FALSE(expected.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TConverter converter;
        TOutputOptions first = plain;
        first.FileName = dir_ + "/first-" + std::to_string(&c - cases) + ".avi";
        c.first(first);
        TOutputOptions second = plain;
        second.FileName = dir_ + "/second-" + std::to_string(&c - cases) + ".avi";
        ASSERT_TRUE(Add(converter, source, first)) << converter.LastErrorMessage();
        ASSERT_TRUE(Add(converter, source, second)) << converter.LastErrorMessage();
        converter.SetCodecThreads(1);
        const TLogLevel before = Logger().LogLevel();
        Logger().SetLogLevel(c.logLevel);
        TBatchLog log;
        log.Attach(converter);
        converter.StartTask(1); // one process, the two jobs one after the other
        ASSERT_TRUE(log.WaitForSignal(2));
        Logger().SetLogLevel(before);
        for (const TTerminateInfo& end : log.ends)
            ASSERT_TRUE(end.Completed) << end.ErrorText;
        EXPECT_TRUE(FrameHashes(second.FileName) == expected) << "the second job's frames differ from the job alone";
    }
}

// The same jobs in a conversion process and in this process give the same outputs.
TEST_F(ConversionProcessTest, AJobConvertsTheSameInAProcessAndInThisOne)
{
    struct Case {
        const char* fixture;
        const char* extension;
        const char* videoCodec;
        const char* audioCodec;
        const char* frameSize;
    } cases[] = {
        {"av_h264_aac.mp4", ".avi", "mpeg4", "libmp3lame", "160x120"},
        {"stereo44.wav", ".ogg", "", "libvorbis", ""},
        {"av_mpeg2_mp2.ts", ".mkv", "libx264", "aac", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string outputs[2];
        for (int isolated = 0; isolated < 2; ++isolated) {
            TConverter converter;
            converter.SetIsolation(isolated ? TaskIsolation::ChildProcess : TaskIsolation::InProcess);
            TOutputOptions output;
            output.FileName = dir_ + "/" + (isolated ? "isolated-" : "here-") + fs::path(c.fixture).stem().string() +
                              c.extension;
            output.VideoCodec = c.videoCodec;
            output.AudioCodec = c.audioCodec;
            output.FrameSize = c.frameSize;
            output.ExtOptions = "threads=1"; // the same encoder threads both ways: same bytes
            ASSERT_TRUE(Add(converter, test::Fixture(c.fixture), output)) << converter.LastErrorMessage();
            converter.SetCodecThreads(1);
            TBatchLog log;
            log.Attach(converter);
            converter.StartTask(1);
            ASSERT_TRUE(log.WaitForSignal(1));
            ASSERT_TRUE(log.ends[0].Completed) << log.ends[0].ErrorText;
            outputs[isolated] = FrameHashes(output.FileName);
        }
        EXPECT_FALSE(outputs[0].empty());
        EXPECT_TRUE(outputs[0] == outputs[1]) << "the frames differ";
    }
}

} // namespace
} // namespace qv
