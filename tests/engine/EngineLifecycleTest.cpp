/*
 * These tests cover the lifecycle of the TFFmpeg engine: the bounds on its file count, option
 * defaults and setters, starting with missing files, starting twice, stopping and terminating, and
 * removing empty outputs when files are closed. LoopingEngine replaces the transcode with a loop
 * that posts to the main thread until a stop is requested, and it fills the engine's protected
 * file arrays so the start checks pass without real media. A test starts the worker with
 * StartConvert(true), resumes the TThread it returns, and pumps MainThreadDispatcher until the
 * loop shows progress; only then does it stop, pause or terminate the worker. Termination counts
 * calls to the terminate callback through its void* user pointer.
 */
#include <atomic>
#include <filesystem>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "platform/Exceptions.h"
#include "platform/MainThread.h"
#include "runtime/FFmpegLogger.h"
#include "support/TestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace qv;
using namespace std::chrono_literals;

namespace {

// An engine whose transcode is a loop that hands a call to the main thread on every
// turn until it is asked to stop, the way a job's progress events do. Its one input
// and one output are placeholder contexts, enough for the start checks.
class LoopingEngine : public TFFmpeg {
public:
    // InitEngine runs before the file arrays are filled; a requested input is an empty context and
    // a requested output uses the "null" muxer with no file name, which is enough for the start
    // checks.
    explicit LoopingEngine(bool withInput = true, bool withOutput = true) : TFFmpeg(20)
    {
        InitEngine();
        if (withInput)
            inputFiles_[nbInputFiles_++].context.reset(avformat_alloc_context());
        if (withOutput) {
            AVFormatContext* output = nullptr;
            avformat_alloc_output_context2(&output, nullptr, "null", nullptr);
            outputFiles_[nbOutputFiles_++].TakeMuxer(TOutputFormatPtr(output));
        }
    }
    // Both counters are atomic because the worker and the main-thread lambdas write them while the
    // test thread reads them; mainThreadCalls grows only when the test thread processes the
    // dispatcher.
    std::atomic<int> mainThreadCalls{0};
    std::atomic<bool> looping{false};

protected:
    void TranscodeMain() override
    {
        looping = true;
        while (!StopRequested()) {
            // The loop passes through a pause point on every turn, which is where PauseWorker can
            // hold it in StopResumesAPausedWorker.
            TThread::PausePoint();
            RunInMainThread([this] { ++mainThreadCalls; });
            std::this_thread::sleep_for(1ms);
        }
    }
};

struct Termination {
    std::atomic<int> count{0};
    // The static callback casts the user pointer back to the Termination it was registered with
    // and counts one call.
    static void Callback(void* user, TCustomFFmpeg*) { ++static_cast<Termination*>(user)->count; }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::LoadConverterLibraries();
        MainThreadDispatcher::Instance().BindToCurrentThread();
    }
};

} // namespace

TEST(Engine, MaxFilesMustBeOneTo512)
{
    // The file count must lie between 1 and 512 inclusive; 0 and 513 throw AssertionFailure, while
    // both limits are accepted.
    EXPECT_THROW(TFFmpeg(0), AssertionFailure);
    EXPECT_THROW(TFFmpeg(513), AssertionFailure);
    EXPECT_NO_THROW(TFFmpeg(1));
    EXPECT_NO_THROW(TFFmpeg(512));
}

TEST_F(EngineTest, ResetOptionsRestoresEveryDefault)
{
    TFFmpeg engine(20);
    engine.InitEngine();
    // The defaults are copied here so that the setters used below cannot change the values this
    // test checks.
    const TOptionState defaults = engine.Options();
    EXPECT_EQ(defaults.audioSampleRate, 44100);
    EXPECT_EQ(defaults.audioChannels, 2);
    EXPECT_EQ(defaults.audioVolume, 256);
    EXPECT_EQ(defaults.framePixFmt, AV_PIX_FMT_NONE);
    EXPECT_EQ(defaults.maxFrames[0], 2147483647);
    EXPECT_EQ(defaults.recordingTime_us, INT64_MAX);
    EXPECT_EQ(defaults.topFieldFirst, -1);
    EXPECT_EQ(defaults.intraDcPrecision, 8);
    EXPECT_EQ(defaults.videoSyncMethod, -1);
    EXPECT_FLOAT_EQ(defaults.muxPreload_s, 0.5f);
    EXPECT_FLOAT_EQ(defaults.muxMaxDelay_s, 0.7f);
    EXPECT_FLOAT_EQ(defaults.audioQScale, -99999.0f);
    EXPECT_FLOAT_EQ(defaults.dtsDeltaThreshold_s, 10.0f);
    EXPECT_EQ(defaults.swsFlags, 4);
    EXPECT_EQ(defaults.bitBufferSize_bytes, 262144);
    // The total duration is -1 while no recording time is set; setting a recording time of 3000000
    // makes it 3000000, as the next test shows.
    EXPECT_EQ(engine.TotalDuration_us(), -1);

    engine.SetStartTime(5000000);
    engine.SetRecordingTime(2000000);
    engine.SetAudioVolume(128);
    engine.SetMuxPreload(1.5f);
    engine.SetVideoCodecName("mpeg4");
    engine.SetFileFormat("avi");
    engine.SetAudioSyncMethod(1);
    // ResetOptions returns every field changed above to its default, including clearing the
    // optional video codec name and the file format.
    engine.ResetOptions();
    const TOptionState& after = engine.Options();
    EXPECT_EQ(after.startTime_us, 0);
    EXPECT_EQ(after.recordingTime_us, INT64_MAX);
    EXPECT_EQ(after.audioVolume, 256);
    EXPECT_FLOAT_EQ(after.muxPreload_s, 0.5f);
    EXPECT_FALSE(after.videoCodecName.has_value());
    EXPECT_TRUE(after.fileFormat.empty());
    EXPECT_EQ(after.audioSyncMethod, 0);
}

TEST_F(EngineTest, DirectSettersIgnoreNoValueAndSignRules)
{
    TFFmpeg engine(20);
    engine.InitEngine();
    // NO_TIME_US is ignored: the start time stays at 0 and the recording time at INT64_MAX.
    // Likewise a negative program id gives 0, while a negative volume, a zero delay and a negative
    // preload leave their defaults.
    engine.SetStartTime(NO_TIME_US);
    EXPECT_EQ(engine.Options().startTime_us, 0);
    engine.SetRecordingTime(NO_TIME_US);
    EXPECT_EQ(engine.Options().recordingTime_us, INT64_MAX);
    engine.SetRecordingTime(3000000);
    EXPECT_EQ(engine.TotalDuration_us(), 3000000) << "the recording time is the total duration";
    engine.SetProgramId(-1);
    EXPECT_EQ(engine.Options().optProgramId, 0);
    engine.SetAudioVolume(-5);
    EXPECT_EQ(engine.Options().audioVolume, 256);
    engine.SetMuxMaxDelay(0.0f);
    engine.SetMuxPreload(-1.0f);
    EXPECT_FLOAT_EQ(engine.Options().muxMaxDelay_s, 0.7f);
    EXPECT_FLOAT_EQ(engine.Options().muxPreload_s, 0.5f);
}

TEST_F(EngineTest, StartWithoutFilesFailsAndStillTerminates)
{
    // With neither file present, the output message is the one reported, so the output check comes
    // before the input check.
    const struct { bool input, output; const char* message; } cases[] = {
        {true, false, "At least one output file must be specified"},
        {false, true, "At least one input file must be specified"},
        {false, false, "At least one output file must be specified"},
    };
    for (auto c : cases) {
        LoopingEngine engine(c.input, c.output);
        Termination termination;
        engine.SetTerminateCallback(&Termination::Callback, &termination);
        std::vector<std::string> logged;
        // Logging is kept off the main-thread queue so that OnLog sees the failure during the
        // StartConvert call.
        Logger().SetTriggerEventInMainThread(false);
        Logger().OnLog = [&](const void*, uint32_t, TLogLevel level, const std::string& text) {
            // The start failure is logged exactly once, at llQuiet, with the same text as
            // ErrorMessage.
            if (level == llQuiet)
                logged.push_back(text);
        };
        // A refused start returns nullptr, but it still fires the terminate callback once and
        // closes the placeholder files, leaving both counts at 0.
        EXPECT_EQ(engine.StartConvert(true), nullptr);
        // OnLog is cleared before `logged` goes out of scope, because the handler holds it by
        // reference.
        Logger().OnLog = nullptr;
        EXPECT_EQ(termination.count.load(), 1);
        EXPECT_TRUE(engine.ErrorOccurred());
        EXPECT_EQ(engine.ErrorMessage(), c.message);
        EXPECT_TRUE(engine.Finished());
        EXPECT_FALSE(engine.Running());
        EXPECT_EQ(engine.InputFileCount(), 0) << "the files are closed";
        EXPECT_EQ(engine.OutputFileCount(), 0);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0], c.message);
    }
}

TEST_F(EngineTest, StartOnARunningOrFinishedEngineChangesNothing)
{
    LoopingEngine engine;
    Termination termination;
    engine.SetTerminateCallback(&Termination::Callback, &termination);
    TThread* worker = engine.StartConvert(true);
    ASSERT_NE(worker, nullptr);
    worker->Resume();
    // The test waits for the looping flag so the worker is inside TranscodeMain before the second
    // start is tried.
    while (!engine.looping)
        MainThreadDispatcher::Instance().WaitAndProcess(5);
    EXPECT_EQ(engine.StartConvert(true), nullptr) << "running";
    EXPECT_TRUE(engine.Running());
    engine.StopConvert(true);
    EXPECT_TRUE(engine.Finished());
    EXPECT_EQ(termination.count.load(), 1);
    // A start on a finished engine is also refused and does not fire the terminate callback again.
    EXPECT_EQ(engine.StartConvert(true), nullptr) << "finished";
    EXPECT_EQ(termination.count.load(), 1);
    EXPECT_TRUE(engine.Finished());
}

TEST_F(EngineTest, StopWaitsWithoutDeadlockWhileTheWorkerCallsTheMainThread)
{
    LoopingEngine engine;
    TThread* worker = engine.StartConvert(true);
    ASSERT_NE(worker, nullptr);
    worker->Resume();
    while (engine.mainThreadCalls < 5)
        MainThreadDispatcher::Instance().WaitAndProcess(5);
    engine.StopConvert(true); // must drain the worker's calls while it waits
    // The thread-done event is set once the worker has left TranscodeMain, and a stop requested
    // through StopConvert does not count as an error.
    EXPECT_TRUE(engine.ConvertThreadDone().IsSet());
    EXPECT_TRUE(engine.Finished());
    EXPECT_FALSE(engine.ErrorOccurred()) << engine.ErrorMessage();
}

TEST_F(EngineTest, StopResumesAPausedWorker)
{
    LoopingEngine engine;
    TThread* worker = engine.StartConvert(true);
    ASSERT_NE(worker, nullptr);
    worker->Resume();
    while (engine.mainThreadCalls < 2)
        MainThreadDispatcher::Instance().WaitAndProcess(5);
    // The worker is held at its pause point, and TerminateConvert still has to bring it to an end.
    engine.PauseWorker();
    EXPECT_TRUE(engine.WorkerSuspended());
    engine.TerminateConvert(true);
    EXPECT_TRUE(engine.Finished());
}

TEST_F(EngineTest, TerminateOfAJobThatNeverRanDeliversItsTermination)
{
    LoopingEngine engine;
    std::atomic<int> onMainThread{0};
    struct Receiver {
        std::atomic<int>* count;
        static void Callback(void* user, TCustomFFmpeg*)
        {
            // The receiver hands the event to the main thread, as the component does.
            RunInMainThread([user] { ++*static_cast<Receiver*>(user)->count; });
        }
    } receiver{&onMainThread};
    engine.SetTerminateCallback(&Receiver::Callback, &receiver);
    // The callback fires even though the job never ran; onMainThread already being 1 when this
    // call returns shows that the call the receiver posted to the main thread has run by then.
    engine.TerminateConvert(true);
    EXPECT_EQ(onMainThread.load(), 1);
    EXPECT_TRUE(engine.Finished());
    // A terminated job is finished but neither completed nor in error.
    EXPECT_FALSE(engine.Completed());
    EXPECT_FALSE(engine.ErrorOccurred());
    engine.TerminateConvert(true); // already finished: nothing more
    EXPECT_EQ(onMainThread.load(), 1);
}

TEST_F(EngineTest, CloseAllRemovesZeroByteOutputs)
{
    const std::string dir = test::ScratchDir("CloseAllRemovesZeroByteOutputs");
    // The test engine adds wav outputs that are opened directly, setting name and created itself;
    // created false marks a file that existed before the job.
    struct Engine : TFFmpeg {
        Engine() : TFFmpeg(20) { InitEngine(); }
        void AddOutput(const std::string& name, bool write, bool created = true)
        {
            AVFormatContext* output = nullptr;
            ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "wav", name.c_str()), 0);
            ASSERT_GE(avio_open(&output->pb, name.c_str(), AVIO_FLAG_WRITE), 0);
            // Only written.wav gets bytes (4), so empty.wav and existed.wav are both left empty.
            if (write)
                avio_write(output->pb, reinterpret_cast<const unsigned char*>("data"), 4);
            outputFiles_[nbOutputFiles_].name = name;
            outputFiles_[nbOutputFiles_].created = created;
            outputFiles_[nbOutputFiles_++].TakeMuxer(TOutputFormatPtr(output));
        }
    } engine;
    engine.AddOutput(dir + "/empty.wav", false);
    engine.AddOutput(dir + "/written.wav", true);
    // A file that was there before the job is never removed, even when left empty.
    engine.AddOutput(dir + "/existed.wav", false, false);
    // CloseAll removes the empty file the job created, keeps the written one and the one that
    // existed before, and empties the output list.
    engine.CloseAll();
    EXPECT_FALSE(std::filesystem::exists(dir + "/empty.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/written.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/existed.wav"));
    EXPECT_EQ(engine.OutputFileCount(), 0);
}
