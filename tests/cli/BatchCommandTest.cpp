// quorvex-cli --batch end to end, and the rule that no job writes over a file that
// exists (without -y) or over its own input.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;
using test::Fixture;
using test::Probe;
using test::ToDouble;

test::CommandResult Cli(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), test::CliPath());
    return test::Run(arguments);
}

TEST(CliBatch, ConvertsEveryFileIntoTheFolder)
{
    const std::string dir = test::ScratchDir("CliBatchConverts");
    const auto result = Cli({"--batch", "-j", "2", "-o", dir, "--ext", "avi", "-vcodec", "mpeg4", "-acodec",
                             "libmp3lame", "-ab", "96000", Fixture("av_h264_aac.mkv"), Fixture("av_small_30fps.mp4"),
                             Fixture("audio.wav")});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_NE(result.output.find("3 completed, 0 failed, 0 stopped"), std::string::npos) << result.output;
    struct Expected {
        const char* name;
        double duration_s;
        bool video;
    };
    for (const Expected& e : {Expected{"av_h264_aac.avi", 3.0, true}, Expected{"av_small_30fps.avi", 2.0, true},
                              Expected{"audio.avi", 3.0, false}}) {
        SCOPED_TRACE(e.name);
        auto info = Probe(dir + "/" + e.name);
        EXPECT_EQ(info["format.format_name"], "avi");
        EXPECT_NEAR(ToDouble(info["format.duration"]), e.duration_s, 0.2);
        const std::string audio = e.video ? "streams.stream.1." : "streams.stream.0.";
        EXPECT_EQ(info[audio + "codec_name"], "mp3");
        if (e.video) {
            EXPECT_EQ(info["streams.stream.0.codec_name"], "mpeg4");
        }
        EXPECT_EQ(test::DecodeErrors(dir + "/" + e.name), "");
    }
}

TEST(CliBatch, OutputsAreNamedByTheTemplateAndKeepTheSourceTree)
{
    namespace fs = std::filesystem;
    const std::string dir = test::ScratchDir("CliBatchNamed");
    const std::string tree = dir + "/tree", out = dir + "/out";
    fs::create_directories(tree + "/live");
    fs::create_directories(out);
    fs::copy_file(Fixture("audio.wav"), tree + "/a.wav");
    fs::copy_file(Fixture("audio.wav"), tree + "/live/a.wav"); // the same name one folder down
    fs::copy_file(Fixture("av_h264_aac.mp4"), tree + "/live/clip.mp4");
    // --batch: the tree below what the sources share; the source's picture size, none for sound.
    auto result = Cli({"--batch", "--quiet", "-o", out, "--ext", "mkv", "--name", "{name}_{width}x{height}",
                       "--keep-tree", tree + "/a.wav", tree + "/live/a.wav", tree + "/live/clip.mp4"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    for (const char* name : {"a.mkv", "live/a.mkv", "live/clip_320x240.mkv"})
        EXPECT_EQ(test::DecodeErrors(out + "/" + name), "") << name;
    // --target: the target's name; without the tree, the collision rule keeps the two a's apart.
    result = Cli({"--target", "304", "--quiet", "-o", out, "--name", "{name}_{target}", tree + "/a.wav",
                  tree + "/live/a.wav"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    for (const char* name : {"a_标准MP3格式音频.mp3", "a_标准MP3格式音频(New_1).mp3"})
        EXPECT_EQ(Probe(out + "/" + name)["streams.stream.0.codec_name"], "mp3") << name;
}

TEST(CliBatch, UnfinishedOutputsOfAKilledRunAreRemoved)
{
    namespace fs = std::filesystem;
    const std::string dir = test::ScratchDir("CliBatchLeftovers");
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string left = dir + "/.audio.mp3.quorvex-" + std::to_string(gone) + "-1.part";
    for (const char* mode : {"--batch", "--target"}) {
        std::ofstream(left) << "half a file";
        const auto result = std::string(mode) == "--batch"
                                ? Cli({"--batch", "--quiet", "-y", "-o", dir, "--ext", "mp3", Fixture("audio.wav")})
                                : Cli({"--target", "304", "--quiet", "-o", dir, Fixture("audio.wav")});
        ASSERT_EQ(result.exitCode, 0) << mode << result.errors;
        EXPECT_FALSE(fs::exists(left)) << mode;
        EXPECT_NE(result.errors.find("removed 1 unfinished output of an earlier run"), std::string::npos)
            << mode << result.errors;
    }
}

TEST(CliBatch, AFailingFileIsReportedAndTheOthersConverted)
{
    const std::string dir = test::ScratchDir("CliBatchFailing");
    const auto result = Cli({"--batch", "-j", "1", "-o", dir, "--ext", "wav", Fixture("not_media.mp4"),
                             Fixture("audio.wav"), Fixture("audio_stereo48.flac")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("2 completed, 1 failed, 0 stopped"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("failed: " + Fixture("not_media.mp4") + ": "), std::string::npos) << result.output;
    EXPECT_NEAR(ToDouble(Probe(dir + "/audio_stereo48.wav")["format.duration"]), 3.0, 0.1);
    EXPECT_FALSE(fs::exists(dir + "/not_media.wav"));
}

// A disk that fills while a batch writes: a 512 KiB tmpfs mounted in a namespace of the test's
// own where the system lets it, else a file size limit on the process (writes then fail with
// EFBIG, as a full disk fails them with ENOSPC). The small file, converted first, is whole;
// the big one fills the disk, fails and says why; neither source changes.
TEST(CliBatch, AFullDiskFailsTheFileItStopsAndNotTheOthers)
{
    const std::string dir = test::ScratchDir("CliBatchFullDisk");
    fs::create_directory(dir + "/out");
    const std::string big = Fixture("long_h264_aac.mkv"), small = Fixture("audio.wav");
    const std::string bigBefore = test::FileContents(big), smallBefore = test::FileContents(small);
    std::string batch = test::CliPath() + " --batch -j 1 --quiet -o " + dir + "/out --ext avi -vcodec mpeg4 -b 20000000 " +
                        "-acodec libmp3lame " + small + " " + big;
    // The small output is checked before the namespace (and its tmpfs) goes.
    const std::string check = "; status=$?; ffprobe -v error -show_entries format=duration -of csv=p=0 " + dir +
                              "/out/audio.avi; exit $status";
    const bool tmpfs = test::Run({"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=16k none " + dir + "/out"})
                           .exitCode == 0;
    const std::string script = tmpfs ? "mount -t tmpfs -o size=512k none " + dir + "/out && " + batch + check
                                     : "trap '' XFSZ; ulimit -f 500; " + batch + check;
    std::vector<std::string> command = {"bash", "-c", script};
    if (tmpfs)
        command.insert(command.begin(), {"unshare", "-rm"});
    const auto result = test::Run(command);
    std::cout << "[ full disk ] " << (tmpfs ? "a 512 KiB tmpfs" : "a 500 KiB file size limit") << "\n";
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_NE(result.output.find("1 completed, 1 failed, 0 stopped"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(std::string("failed: long_h264_aac.mkv: av_interleaved_write_frame(): ") +
                                 (tmpfs ? "No space left on device" : "File too large")),
              std::string::npos)
        << result.output;
    // The small file's duration, printed by the check.
    EXPECT_NE(result.output.find("\n3.0"), std::string::npos) << result.output;
    EXPECT_EQ(test::FileContents(big), bigBefore);
    EXPECT_EQ(test::FileContents(small), smallBefore);
}

// A file size limit on the program (as a shell's ulimit -f sets it, and the conversion
// processes inherit it; they start with the default signal dispositions whatever the
// program's are): on every machine, the file that reaches the limit fails with "File too
// large" in its own process, which is neither killed by the limit's signal nor taken for
// crashed, and the file before it is whole.
TEST(CliBatch, AFileSizeLimitFailsTheFileThatReachesItInItsConversionProcess)
{
    const std::string dir = test::ScratchDir("CliBatchFileSizeLimit");
    fs::create_directory(dir + "/out");
    const std::string big = Fixture("long_h264_aac.mkv"), small = Fixture("audio.wav");
    const std::string batch = test::CliPath() + " --batch -j 1 --quiet -o " + dir +
                              "/out --ext avi -vcodec mpeg4 -b 20000000 -acodec libmp3lame " + small + " " + big;
    const auto result = test::Run({"bash", "-c", "ulimit -f 500; " + batch});
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_NE(result.output.find("1 completed, 1 failed, 0 stopped"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("failed: long_h264_aac.mkv: av_interleaved_write_frame(): File too large"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("ended unexpectedly"), std::string::npos) << result.output;
    EXPECT_NEAR(ToDouble(Probe(dir + "/out/audio.avi")["format.duration"]), 3.0, 0.1);
    EXPECT_FALSE(fs::exists(dir + "/out/long_h264_aac.avi"));
}

TEST(CliBatch, UsageErrors)
{
    const std::string dir = test::ScratchDir("CliBatchUsage");
    const std::string wav = Fixture("audio.wav");
    const std::string incomplete = "a batch needs -o FOLDER, --ext EXT and at least one FILE";
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--batch", "-o", dir, wav}, incomplete},
        {{"--batch", "--ext", "wav", wav}, incomplete},
        {{"--batch", "-o", dir, "--ext", "wav"}, incomplete},
        {{"--batch", "-j", "0", "-o", dir, "--ext", "wav", wav}, "-j needs a number of tasks from 1 to 64"},
        {{"--batch", "-o", dir + "/missing", "--ext", "wav", wav},
         "output folder '" + dir + "/missing' does not exist"},
        {{"--batch", "-o", dir, "--ext", "wav", "-i", wav},
         "-i has no place in a batch: every FILE is one task's input"},
        {{"--batch", "-o", dir, "--ext", "wav", wav, wav}, "two inputs would both be written to '" + dir + "/audio.wav'"},
        {{"--batch", "-o", dir, "--ext", "wav", "--name", "{name}_{title}", wav},
         "--name: unknown field {title}; the fields are {name}, {target}, {width} and {height}"},
        {{"--batch", "-o", dir, "--ext", "wav", "--name", "x/{name}", wav}, "--name: a template cannot contain '/'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = Cli(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << result.errors;
        EXPECT_EQ(result.errors, "quorvex-cli: " + c.message + "\n");
        EXPECT_TRUE(fs::is_empty(dir));
    }
}

// Without -y an existing output stays as it was; with -y it is replaced.
TEST(CliBatch, AnExistingOutputIsOnlyReplacedWithY)
{
    const std::string dir = test::ScratchDir("CliBatchExisting");
    std::ofstream(dir + "/audio.wav") << "keep me";
    auto result = Cli({"--batch", "-o", dir, "--ext", "wav", Fixture("audio.wav")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("already exists"), std::string::npos) << result.output;
    EXPECT_EQ(test::FileContents(dir + "/audio.wav"), "keep me");

    result = Cli({"--batch", "-o", dir, "--ext", "wav", "-y", Fixture("audio.wav")});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_NEAR(ToDouble(Probe(dir + "/audio.wav")["format.duration"]), 3.0, 0.1);
}

// Ctrl-C: the running tasks finish their files, the waiting one never starts.
TEST(CliBatch, InterruptStopsTheBatchWithValidFilesAndExitsWith130)
{
    const std::string dir = test::ScratchDir("CliBatchInterrupt");
    for (const char* name : {"a.mkv", "b.mkv", "c.mkv"})
        fs::copy_file(Fixture("long_h264_aac.mkv"), dir + "/" + name);
    fs::create_directory(dir + "/out");
    const std::string summary = dir + "/summary.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(summary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        // "-re": at the pace of the clock, so each 8 s input takes 8 s.
        ::execl(test::CliPath().c_str(), "quorvex-cli", "--batch", "-j", "2", "-o", (dir + "/out").c_str(), "--ext",
                "mkv", "-re", "-vcodec", "copy", "-acodec", "copy", (dir + "/a.mkv").c_str(), (dir + "/b.mkv").c_str(),
                (dir + "/c.mkv").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Ctrl-C once both running files have written more than half a second of media
    // (about 25 KB of this input); the third is still waiting then.
    auto writtenOutputs = [&] {
        int written = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir + "/out", error))
            written += entry.is_regular_file(error) && entry.file_size(error) > 60'000 ? 1 : 0;
        return written;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (writtenOutputs() < 2 && std::chrono::steady_clock::now() < deadline)
        ::usleep(20 * 1000);
    EXPECT_EQ(writtenOutputs(), 2);
    ::kill(child, SIGINT);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string printed = test::FileContents(summary);
    EXPECT_NE(printed.find("0 completed, 0 failed, 3 stopped"), std::string::npos) << printed;
    for (const char* name : {"a.mkv", "b.mkv"}) {
        const std::string out = dir + "/out/" + name;
        const double duration_s = ToDouble(Probe(out)["format.duration"]);
        EXPECT_GT(duration_s, 0.5) << name;
        EXPECT_LT(duration_s, 7.0) << name;
        EXPECT_EQ(test::DecodeErrors(out), "") << name;
    }
    EXPECT_FALSE(fs::exists(dir + "/out/c.mkv"));
}

// The everyday slip "quorvex-cli movie.mkv" (no -i) and an output that is the input:
// refused, the file byte for byte as it was.
TEST(CliSingleJob, NeverWritesOverAnExistingFileOrItsInput)
{
    const std::string dir = test::ScratchDir("CliSingleJobNoOverwrite");
    const std::string movie = dir + "/movie.mkv";
    fs::copy_file(Fixture("av_h264_aac.mkv"), movie);
    fs::create_symlink(movie, dir + "/link.mkv");
    const std::string original = test::FileContents(movie);
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    for (const Case& c : {Case{{movie}, "already exists"},
                          Case{{"-i", movie, movie}, "same file as input"},
                          Case{{"-i", movie, "-y", dir + "/./movie.mkv"}, "same file as input"},
                          Case{{"-i", movie, "-y", dir + "/link.mkv"}, "same file as input"}}) {
        const auto result = Cli(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << c.message;
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
        EXPECT_EQ(test::FileContents(movie), original) << c.message;
    }
}

} // namespace
