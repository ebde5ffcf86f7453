// quorvex-cli's batches run each file in a conversion process of its own: a file whose
// conversion crashes fails alone and the summary says which and why; a killed quorvex-cli
// leaves no conversion process behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;
using test::Fixture;

TEST(CliBatch, AFileWhoseConversionCrashesFailsAloneAndTheSummaryNamesIt)
{
    const std::string dir = test::ScratchDir("CliBatchCrash");
    // Every file gets the hook; it crashes on the fifth picture 176 pixels wide, which only
    // the small video has.
    const auto result = test::Run({test::CliPath(), "--batch", "-j", "2", "--quiet", "-o", dir, "--ext", "avi",
                                   "-vcodec", "mpeg4", "-acodec", "libmp3lame", "-vhook",
                                   std::string(QV_HOOK_CRASH) + " segv 5 176", Fixture("av_h264_aac.mkv"),
                                   Fixture("av_small_30fps.mp4"), Fixture("av_vp8_vorbis.webm"),
                                   Fixture("av_mpeg4_mp3.avi")});
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_NE(result.output.find("3 completed, 1 failed, 0 stopped"), std::string::npos) << result.output;
#ifdef QUORVEX_SANITIZED_BUILD
    // The sanitizer reports the crash and ends the process its own way.
    EXPECT_NE(result.output.find("failed: av_small_30fps.mp4: The conversion process ended unexpectedly: "),
              std::string::npos)
        << result.output;
#else
    EXPECT_NE(result.output.find("failed: av_small_30fps.mp4: The conversion process ended unexpectedly: "
                                 "Segmentation fault (signal 11)"),
              std::string::npos)
        << result.output;
#endif
    for (const char* name : {"av_h264_aac.avi", "av_vp8_vorbis.avi", "av_mpeg4_mp3.avi"}) {
        EXPECT_GE(test::ToDouble(test::Probe(dir + "/" + name)["format.duration"]), 2.9) << name;
        EXPECT_EQ(test::DecodeErrors(dir + "/" + name), "") << name;
    }
    EXPECT_FALSE(fs::exists(dir + "/av_small_30fps.avi"));
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".quorvex-"), std::string::npos) << entry.path();
}

TEST(CliBatch, AKilledProgramLeavesNoConversionProcess)
{
    const std::string dir = test::ScratchDir("CliBatchKilled");
    // Marks quorvex-cli and the processes it starts, which inherit its environment.
    const std::string mark = "QUORVEX_TEST_MARK=" + std::to_string(::getpid()) + "-killed";
    const pid_t cli = ::fork();
    if (cli == 0) {
        ::putenv(const_cast<char*>(mark.c_str()));
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // "-re": at the pace of the clock, so each 8 s input takes 8 s.
        ::execl(test::CliPath().c_str(), "quorvex-cli", "--batch", "-j", "2", "-o", dir.c_str(), "--ext", "mkv", "-re",
                "-vcodec", "copy", "-acodec", "copy", Fixture("long_h264_aac.mkv").c_str(),
                Fixture("av_h264_aac.mkv").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(cli, 0);
    // Both files running, each in its conversion process beside quorvex-cli.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (test::ProcessesWithEnvironment(mark).size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(test::ProcessesWithEnvironment(mark).size(), 3u);
    ::kill(cli, SIGKILL);
    int status = 0;
    ::waitpid(cli, &status, 0);
    const auto killed = std::chrono::steady_clock::now();
    while (!test::ProcessesWithEnvironment(mark).empty() &&
           std::chrono::steady_clock::now() - killed < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(test::ProcessesWithEnvironment(mark), std::vector<int>());
    // The kernel closes their links with the killed program and they end at once: seconds
    // only on a machine loaded far beyond the usual. Never the length of their inputs (8 s).
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(6));
}

} // namespace
