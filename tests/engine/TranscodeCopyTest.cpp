// The transcode loop on stream-copy jobs, driven through the engine itself: stopping,
// and the progress report's figures and lines.
#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "platform/MainThread.h"
#include "runtime/FFmpegLogger.h"
#include "support/TestSupport.h"
#include "ProgressReports.h"

using namespace qv;

namespace {

using Reports = test::ProgressReports;

class TranscodeCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::LoadConverterLibraries();
        // Binds the dispatcher to the test thread, so that the stop test can process main-thread
        // work here with WaitAndProcess while it waits for progress reports.
        MainThreadDispatcher::Instance().BindToCurrentThread();
        Logger().SetTriggerEventInMainThread(false);
    }
    // The logger outlives each test, and the video-report test installs a handler that captures a
    // local vector by reference; clearing OnLog here keeps that handler from running after the
    // test has returned.
    void TearDown() override { Logger().OnLog = nullptr; }
};

} // namespace

TEST_F(TranscodeCopy, AStoppedJobLeavesAValidFileWithItsTrailer)
{
    const std::string out = test::ScratchDir("StopCopy") + "/stopped.mkv";
    TFFmpeg engine(20);
    engine.InitEngine();
    Reports reports;
    engine.SetProgressCallback(&Reports::Callback, &reports);
    // With a report every 0.1 s and the input read at clock pace, the five reports awaited below
    // cover about half a second of the 8 s input, so the stop arrives well before the end.
    engine.ProgressInterval_us = 100000;
    engine.SetOption("re", ""); // read at the pace of the clock, so the stop lands mid-way
    ASSERT_TRUE(engine.OpenInputFile(test::Fixture("long_h264_aac.mkv"))) << engine.LastError();
    engine.SetOption("vcodec", "copy");
    engine.SetOption("acodec", "copy");
    ASSERT_EQ(engine.OpenOutputFile(out), 1) << engine.LastError();
    // With true, StartConvert returns a worker thread that only runs once Resume is called. With
    // false, as in the other tests, it returns after the job has ended, so Completed can be
    // checked at once.
    TThread* worker = engine.StartConvert(true);
    ASSERT_NE(worker, nullptr);
    worker->Resume();
    // The 20 s deadline bounds the wait: if a job never reaches five reports, the loop still ends
    // and the stop and checks below run, rather than the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reports.Count() < 5 && std::chrono::steady_clock::now() < deadline)
        MainThreadDispatcher::Instance().WaitAndProcess(20);
    // The checks below run directly after this call, so they rely on the job having finished by
    // the time StopConvert(true) returns.
    engine.StopConvert(true);

    EXPECT_TRUE(engine.Finished());
    // Finished and Completed differ here: the job has ended, but it did not reach the end of its
    // input.
    EXPECT_FALSE(engine.Completed()) << "a stopped job is not complete";
    EXPECT_FALSE(engine.ErrorOccurred()) << engine.ErrorMessage();
    auto info = test::Probe(out);
    const double duration_s = test::ToDouble(info["format.duration"]);
    // The lower bound follows from the five reports at 0.1 s each, about 0.5 s of output; 0.2 s
    // leaves room for timing slack.
    EXPECT_GT(duration_s, 0.2);
    EXPECT_LT(duration_s, 7.0) << "stopped before the end of the 8 s input";
    // An empty string from DecodeErrors means the stopped file decodes cleanly, which needs the
    // trailer.
    EXPECT_EQ(test::DecodeErrors(out), "") << "the trailer was written";
}

TEST_F(TranscodeCopy, AnAudioOnlyJobReportsNoVideoFigures)
{
    const std::string out = test::ScratchDir("AudioReport") + "/audio.mka";
    TFFmpeg engine(20);
    engine.InitEngine();
    Reports reports;
    engine.SetProgressCallback(&Reports::Callback, &reports);
    ASSERT_TRUE(engine.OpenInputFile(test::Fixture("audio.mp3"))) << engine.LastError();
    engine.SetOption("acodec", "copy");
    ASSERT_EQ(engine.OpenOutputFile(out), 1) << engine.LastError();
    engine.StartConvert(false);
    ASSERT_TRUE(engine.Completed()) << engine.ErrorMessage();
    ASSERT_FALSE(reports.figures.empty());
    const TProgressFigures& last = reports.figures.back();
    // A fileIndex of -1 marks the last report. The frame, fps and quality figures are also -1,
    // because the input has no video stream.
    EXPECT_EQ(last.fileIndex, -1) << "the final report";
    EXPECT_EQ(last.frameNumber, -1);
    EXPECT_EQ(last.fps, -1);
    EXPECT_FLOAT_EQ(last.quality, -1.0f);
    EXPECT_GT(last.totalSize_bytes, 40000);
    EXPECT_NEAR(last.time_us / 1e6, 3.0, 0.1);
    // The bitrate is checked against bytes × 8 / seconds / 1000. For example, 45000 bytes over 3.0
    // s gives 120 kbit/s, and the reported figure must be within 1 kbit/s of that.
    EXPECT_NEAR(last.bitrate_kbps, last.totalSize_bytes * 8 / (last.time_us / 1e6) / 1000, 1.0);
    EXPECT_GT(last.totalDuration_us, 2900000);
}

TEST_F(TranscodeCopy, AVideoJobReportsFramesAndTheFinalLine)
{
    const std::string out = test::ScratchDir("VideoReport") + "/video.mkv";
    std::vector<std::string> lines;
    // At Info level the handler still keeps only verbose-level lines; the report, totals and
    // mapping lines checked below are expected among them.
    Logger().SetLogLevel(llInfo);
    Logger().OnLog = [&](const void*, uint32_t, TLogLevel level, const std::string& text) {
        if (level == llVerbose)
            lines.push_back(text);
    };
    TFFmpeg engine(20);
    engine.InitEngine();
    engine.SetVerbose(1);
    ASSERT_TRUE(engine.OpenInputFile(test::Fixture("av_h264_aac.mkv"))) << engine.LastError();
    engine.SetOption("vcodec", "copy");
    engine.SetOption("acodec", "copy");
    ASSERT_EQ(engine.OpenOutputFile(out), 1) << engine.LastError();
    engine.StartConvert(false);
    ASSERT_TRUE(engine.Completed()) << engine.ErrorMessage();
    // The handler is removed before the loops read lines, so nothing appends to the vector while
    // it is being walked.
    Logger().OnLog = nullptr;

    // Without a callback the report is a log line; the final one is marked "L".
    std::string final, totals;
    // rfind(text, 0) only matches at position 0, so it tests for a prefix. When several lines
    // match, the last one wins.
    for (const std::string& line : lines) {
        if (line.rfind("frame=", 0) == 0 && line.find('L') != std::string::npos)
            final = line;
        if (line.rfind("video:", 0) == 0)
            totals = line;
    }
    // 75 frames comes from the fixture's 3 s of pictures at 25 per second.
    EXPECT_EQ(final.rfind("frame=   75 fps=", 0), 0u) << final;
    // q=-1.0 appears because a copied stream has no encoder quality to report.
    EXPECT_NE(final.find("q=-1.0 Lsize="), std::string::npos) << final;
    EXPECT_NE(final.find(" time=3.0"), std::string::npos) << final;
    EXPECT_NE(final.find("kbits/s"), std::string::npos) << final;
    EXPECT_EQ(totals.rfind("video:", 0), 0u);
    EXPECT_NE(totals.find("muxing overhead"), std::string::npos) << totals;

    bool mapping = false;
    for (const std::string& line : lines)
        mapping = mapping || line == "  Stream #0.0 -> #0.0 (Video)";
    EXPECT_TRUE(mapping) << "the stream mapping is reported";
}

TEST_F(TranscodeCopy, SetUpFailuresEndTheJobWithTheirMessage)
{
    const std::string dir = test::ScratchDir("CopyFailures");
    struct Case {
        const char* name;
        std::function<void(TFFmpeg&)> configure;
        const char* message;
    };
    // Each case conflicts with stream copy in its own way. In every case OpenOutputFile still
    // succeeds, and the failure only shows when StartConvert sets up the transcode.
    const Case cases[] = {
        {"map count", [](TFFmpeg& e) { e.SetOption("map", "0.0"); },
         "Number of stream maps must match number of output streams"},
        {"vol with audio copy", [](TFFmpeg& e) { e.SetOption("vol", "128"); },
         "-acodec copy and -vol are incompatible (frames are not decoded)"},
        {"preview with video copy", [](TFFmpeg& e) { e.SetPreviewFlags(pfWindow); },
         "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFFmpeg engine(20);
        engine.InitEngine();
        ASSERT_TRUE(engine.OpenInputFile(test::Fixture("av_h264_aac.mkv")));
        engine.SetOption("vcodec", "copy");
        engine.SetOption("acodec", "copy");
        // The configure step runs after the copy options and before OpenOutputFile, so its option
        // applies to this output.
        c.configure(engine);
        ASSERT_EQ(engine.OpenOutputFile(dir + "/" + c.name + ".mkv"), 1) << engine.LastError();
        engine.StartConvert(false);
        EXPECT_TRUE(engine.ErrorOccurred());
        EXPECT_EQ(engine.ErrorMessage(), c.message);
        EXPECT_FALSE(engine.Completed());
    }
}
