/*
 * Runs the quorvex-cli binary at QUORVEX_CLI through the shell and checks its --info, usage and
 * --play behaviour by exit status, standard output and standard error. RunCli quotes the command
 * and redirects both streams into files in a scratch folder named after the running test. It then
 * reads them back into a Result. The --info output must match, byte for byte, the information text
 * that an in-process TAVProbe gives for the same file.
 */
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "probe/AVProbe.h"
#include "support/TestSupport.h"

using namespace qv;

namespace {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Wraps text in single quotes for sh and turns each quote inside into '\'' (close, escaped quote,
// reopen). So it's becomes 'it'\''s', and names with spaces or non-ASCII characters pass as one
// word.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string, because the stream iterator starts at
    // its end.
    return {std::istreambuf_iterator<char>(in), {}};
}

Result RunCli(const std::string& arguments)
{
    // One folder per test: tests run in parallel.
    const std::string dir = test::ScratchDir(std::string("CliRun-") +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The arguments are pasted in unquoted, so callers quote any path themselves. The >
    // redirections truncate both files, so repeated calls within one test see only their own run's
    // output.
    const std::string command =
        Quote(QUORVEX_CLI) + " " + arguments + " >" + Quote(dir + "/out") + " 2>" + Quote(dir + "/err");
    const int status = std::system(command.c_str());
    Result result;
    // A process ended by a signal is reported as -1, which no case expects.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(dir + "/out");
    result.err = ReadFile(dir + "/err");
    return result;
}

} // namespace

// --info prints exactly the probe's information text of the file.
TEST(CliInfo, PrintsTheProbesText)
{
    test::LoadConverterLibraries();
    for (const char* fixture : {"av_mpeg2_mp2.ts", "tagged.mp3"}) {
        const std::string file = test::Fixture(fixture);
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(file)) << probe.LastError();
        const Result result = RunCli("--info " + Quote(file));
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, probe.InfoText());
        EXPECT_EQ(result.err, "");
    }
}

TEST(CliInfo, FailuresAndUsage)
{
    const std::string kUsage =
        "Usage: quorvex-cli [options] -i INPUT [[options] -i INPUT ...] [options] OUTPUT [...]\n"
        "       quorvex-cli --batch [-j N] -o FOLDER --ext EXT [output options] FILE...\n"
        "                                  convert each FILE to FOLDER/NAME.EXT, N at a time\n"
        "       quorvex-cli --target CODE [-o FOLDER] [-j N] FILE...\n"
        "                                  convert each FILE to a target of the catalogue\n"
        "       quorvex-cli --list-targets print the catalogue's targets: code, caption, extension\n"
        "       quorvex-cli --info FILE    print the media information of FILE\n"
        "       quorvex-cli --play FILE    play FILE in a window until its end\n"
        "       quorvex-cli -h | --help    show this help\n";
    // A missing path with a space and non-ASCII characters checks both the quoting and that the
    // error message repeats the path unchanged.
    const std::string missing = test::ScratchDir("CliMissing") + "/没有 这个.mp4";
    const std::string notMedia = test::Fixture("not_media.mp4");
    const struct {
        std::string arguments;
        int exitCode;
        std::string out;
        std::string err;
    } cases[] = {
        {"--info " + Quote(missing), 1, "", missing + ": No such file or directory\n"},
        {"--info " + Quote(notMedia), 1, "", notMedia + ": Invalid data found when processing input\n"},
        {"--info", 2, "", kUsage},
        {"", 2, "", kUsage},
    };
    // Usage errors exit with 2 and write the usage text to standard error. The -h and --help runs
    // below exit with 0 and print to standard output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result result = RunCli(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    for (const char* help : {"-h", "--help"}) {
        const Result result = RunCli(help);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_NE(result.out.find("--info FILE"), std::string::npos) << result.out;
    }
}

// --play where no display can be opened says so and fails instead of playing into memory.
TEST(CliPlay, WithoutADisplayItSaysWhyAndFails)
{
    const std::string file = Quote(test::Fixture("av_h264_aac.mp4"));
    // No display named; an X display named that does not answer.
    for (const char* display : {"env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER",
                                "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:987"}) {
        const std::string dir = test::ScratchDir("CliPlayNoDisplay");
        const std::string command = std::string(display) + " " + Quote(QUORVEX_CLI) + " --play " + file + " 2>" + Quote(dir + "/err");
        // Only standard error is redirected, so the message is read from the err file.
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status)) << display;
        EXPECT_EQ(WEXITSTATUS(status), 1) << display;
        EXPECT_NE(ReadFile(dir + "/err").find("no display to play on"), std::string::npos) << ReadFile(dir + "/err");
    }
}
