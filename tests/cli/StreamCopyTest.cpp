// Stream-copy jobs through quorvex-cli, each output checked with ffprobe.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace qv;
using test::Fixture;
using test::Probe;
using test::ToDouble;

namespace {

// Puts the CLI's path in front of the given arguments. The vector is taken by value, so the
// caller's list is left unchanged.
test::CommandResult Cli(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), test::CliPath());
    return test::Run(arguments);
}

double Duration(const std::map<std::string, std::string>& info)
{
    return ToDouble(info.count("format.duration") ? info.at("format.duration") : "");
}

// Counts the packets ffprobe reads from the selected stream (video 0 by default) rather than
// decoding pictures. Returns -1 when ffprobe fails, so a broken file never matches an expected
// count.
int Frames(const std::string& file, const std::string& stream = "v:0")
{
    const auto result = test::Run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", stream,
                                   "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", file});
    return result.exitCode == 0 ? std::atoi(result.output.c_str()) : -1;
}

} // namespace

// Each case runs the CLI on a fixture and then checks the output's container name, its codecs in
// stream order, that no stream is left over, its duration and that it decodes cleanly.
TEST(CliStreamCopy, JobsProduceTheExpectedFiles)
{
    const std::string dir = test::ScratchDir("CliStreamCopy");
    const struct {
        const char* name;
        std::vector<std::string> arguments; // with OUT for the output
        const char* format;                 // ffprobe's format name
        std::vector<std::string> codecs;    // stream codecs in order
        double duration_s;                  // expected
        // A copy from a start position begins at a key frame, which the demuxer's seek
        // chooses: the expected duration is then that of the ffmpeg program's copy of the
        // same window, within 50 ms, and duration_s only bounds it from below.
        bool asTheFfmpegProgram = false;
    } cases[] = {
        {"remux", {"-i", Fixture("av_h264_aac.mkv"), "-vcodec", "copy", "-acodec", "copy", "OUT.mp4"},
         "mov,mp4,m4a,3gp,3g2,mj2", {"h264", "aac"}, 3.0},
        {"audio into another container", {"-i", Fixture("av_mpeg4_mp3.avi"), "-vn", "-acodec", "copy", "OUT.mka"},
         "matroska,webm", {"mp3"}, 3.0},
        {"window", {"-ss", "2", "-i", Fixture("long_h264_aac.mkv"), "-t", "3", "-vcodec", "copy", "-acodec", "copy",
                    "OUT.mkv"},
         "matroska,webm", {"h264", "aac"}, 3.0, true},
        {"window between key frames", {"-ss", "2.5", "-i", Fixture("long_h264_aac.mkv"), "-t", "3", "-vcodec", "copy",
                                       "-acodec", "copy", "OUT.mkv"},
         "matroska,webm", {"h264", "aac"}, 3.0, true},
        {"shortest", {"-i", Fixture("long_h264_aac.mkv"), "-i", Fixture("audio.wav"), "-map", "0.0", "-map", "1.0",
                      "-shortest", "-vcodec", "copy", "-acodec", "copy", "OUT.mkv"},
         "matroska,webm", {"h264", "pcm_s16le"}, 3.0},
        {"second audio by map", {"-i", Fixture("two_audio.mkv"), "-map", "0:0", "-map", "0:2", "-vcodec", "copy",
                                 "-acodec", "copy", "OUT.mkv"},
         "matroska,webm", {"h264", "aac"}, 3.0},
        {"join", {"-i", Fixture("av_h264_aac.mkv"), "-i", Fixture("av_h264_aac.mkv"), "-vcodec", "copy", "-acodec",
                  "copy", "-join", "OUT.mkv"},
         "matroska,webm", {"h264", "aac"}, 6.0},
        {"timestamp jump", {"-i", Fixture("ts_jump.ts"), "-vcodec", "copy", "-acodec", "copy", "OUT.mkv"},
         "matroska,webm", {"mpeg2video", "mp2"}, 4.0},
    };
    // Gives each case its own output stem (out0, out1, ...), so no case overwrites or reads
    // another's file.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = dir + "/out" + std::to_string(n++);
        std::vector<std::string> arguments;
        // Only an argument that starts with OUT is rewritten, keeping its extension: "OUT.mp4" in
        // the first case becomes dir + "/out0.mp4". The loop variable is a copy, so the case table
        // stays intact.
        for (std::string argument : c.arguments) {
            if (argument.rfind("OUT", 0) == 0)
                argument = output + argument.substr(3);
            arguments.push_back(argument);
        }
        const auto result = Cli(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        // Every case puts its output last, so the final argument is the file to probe.
        const std::string file = arguments.back();
        const auto info = Probe(file);
        EXPECT_EQ(info.count("format.format_name") ? info.at("format.format_name") : "", c.format);
        for (size_t s = 0; s < c.codecs.size(); ++s) {
            const std::string key = "streams.stream." + std::to_string(s) + ".codec_name";
            EXPECT_EQ(info.count(key) ? info.at(key) : "(none)", c.codecs[s]) << key;
        }
        // The stream index one past the expected codecs must be absent. For {"h264", "aac"},
        // streams.stream.2 must not exist.
        EXPECT_EQ(info.count("streams.stream." + std::to_string(c.codecs.size()) + ".codec_name"), 0u)
            << "no extra stream";
        // Lower bound with 0.15 s slack: a 3.0 s case needs at least 2.85 s, and the 6.0 s join
        // needs at least 5.85 s.
        EXPECT_GE(Duration(info), c.duration_s - 0.15);
        // For windows cut from a start position, the reference is the ffmpeg program run with the
        // same arguments minus the output, writing to output + "_ffmpeg.mkv". Both outputs must
        // then agree within 50 ms.
        if (c.asTheFfmpegProgram) {
            const std::string reference = output + "_ffmpeg.mkv";
            std::vector<std::string> ffmpeg{"ffmpeg", "-nostdin", "-v", "error"};
            ffmpeg.insert(ffmpeg.end(), arguments.begin(), arguments.end() - 1);
            ffmpeg.push_back(reference);
            ASSERT_EQ(test::Run(ffmpeg).exitCode, 0);
            EXPECT_NEAR(Duration(info), Duration(Probe(reference)), 0.05);
        } else {
            // The upper bound applies only to cases without a start position, whose key frame
            // choice cannot lengthen the result.
            EXPECT_LE(Duration(info), c.duration_s + 0.15);
        }
        EXPECT_EQ(test::DecodeErrors(file), "");
    }
}

TEST(CliStreamCopy, SecondAudioStreamIsTheOneMapped)
{
    // two_audio.mkv holds a 440 Hz track at 44100 Hz and a 1000 Hz track at 48000 Hz.
    const std::string out = test::ScratchDir("MapSecondAudio") + "/second.mka";
    // Stream 0:2 is the second audio track. A sample rate of 48000 tells it apart from the 44100
    // Hz first track.
    const auto result = Cli({"-i", Fixture("two_audio.mkv"), "-map", "0:2", "-acodec", "copy", "-vn", out});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const auto info = Probe(out);
    EXPECT_EQ(info.count("streams.stream.0.sample_rate") ? info.at("streams.stream.0.sample_rate") : "", "48000");
}

TEST(CliStreamCopy, FrameLimitStopsAtTheHundredthFrame)
{
    const std::string out = test::ScratchDir("FrameLimit") + "/first100.mkv";
    const auto result = Cli({"-i", Fixture("long_h264_aac.mkv"), "-vframes", "100", "-vcodec", "copy", "-an", out});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // Checks the packets in the video stream of the copied file, which must stop at exactly the
    // frame limit given.
    EXPECT_EQ(Frames(out), 100);
}

TEST(CliStreamCopy, RecordingTimeHoldsWhenAPictureLiesFarAhead)
{
    // A damaged AVI whose last picture is stamped hours ahead: at a constant rate the
    // gap would be filled with copies of it, but "-t 2" at 5 fps allows 10 pictures.
    const std::string out = test::ScratchDir("RecordingTimeGap") + "/gap.avi";
    const auto result = Cli({"-i", std::string(QUORVEX_SOURCE_DIR) + "/tests/fuzz-regressions/job/avi-timestamp-far-ahead.avi",
                             "-t", "2", "-vcodec", "mpeg4", "-s", "32x24", "-r", "5", "-an", out});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // 10 pictures is 2 s at 5 fps, so copies filling the gap before the far-ahead picture must not
    // appear.
    EXPECT_EQ(Frames(out), 10);
    EXPECT_LE(Duration(Probe(out)), 2.0);
}

TEST(CliStreamCopy, FailuresExitWithTheEngineMessage)
{
    const std::string dir = test::ScratchDir("CliFailures");
    // Every case must exit with status 1 and print its message somewhere in stderr. Matching a
    // substring leaves room for other text around it.
    const struct { std::vector<std::string> arguments; std::string message; } cases[] = {
        {{"-i", Fixture("av_h264_aac.mkv")}, "At least one output file must be specified"},
        {{dir + "/no-input.mkv"}, "At least one input file must be specified"},
        {{"-i", dir + "/missing.mkv", dir + "/x.mkv"}, dir + "/missing.mkv: No such file or directory"},
        {{"-i", Fixture("av_h264_aac.mkv"), "-map", "0:7", "-vcodec", "copy", "-an", dir + "/badmap.mkv"},
         "Could not find input stream #0.7"},
        {{"-i", Fixture("av_h264_aac.mkv"), "-vcodec", "nosuchencoder", dir + "/enc.mkv"},
         "new_video_stream fail: Unknown encoder 'nosuchencoder'"},
        // A stream header whose sides' product overflows int: refused by the encoder, and
        // no arithmetic on the way there overflows (the sanitizer build checks).
        {{"-i", std::string(QUORVEX_SOURCE_DIR) + "/tests/fuzz-regressions/job/avi-size-product-overflow.avi", "-an",
          dir + "/huge.avi"},
         "Error while opening encoder for output stream #0.0 (Video)"},
    };
    // This loop has no SCOPED_TRACE, so each expectation streams the message, and the stderr text
    // it searched, to identify the failing case.
    for (const auto& c : cases) {
        const auto result = Cli(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << c.message;
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    }
}

TEST(CliStreamCopy, UsageOnHelp)
{
    const auto result = Cli({"-h"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("Usage: quorvex-cli"), std::string::npos);
}

TEST(CliStreamCopy, InterruptFinishesTheOutputAndExitsWith130)
{
    const std::string dir = test::ScratchDir("CliInterrupt");
    const std::string out = dir + "/interrupted.mkv";
    const std::string log = dir + "/log.txt";
    // The child sends its stderr to log.txt so the CLI's output stays out of the test's own
    // output, then replaces itself with the CLI. _exit(127) runs only if execl fails.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        // "-re" reads at the pace of the clock, so the 8 s input takes 8 s.
        ::execl(test::CliPath().c_str(), "quorvex-cli", "-re", "-i", Fixture("long_h264_aac.mkv").c_str(), "-vcodec",
                "copy", "-acodec", "copy", out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::usleep(1500 * 1000);
    ::kill(child, SIGINT);
    // The parent waits 1.5 s, so the real-time-paced copy has written part of the 8 s input, then
    // sends SIGINT and reaps the child.
    int status = 0;
    ::waitpid(child, &status, 0);
    // The CLI must exit normally after the signal rather than be killed by it. WIFEXITED is false
    // for a process terminated by SIGINT.
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is the usual 128 + SIGINT (2) status for a program that stops on an interrupt.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const auto info = Probe(out);
    const double duration_s = Duration(info);
    // After about 1.5 s of real-time reading the output should hold some seconds of media: more
    // than 0.5 s shows packets were written, and less than 6 s shows the job stopped before the
    // input's end.
    EXPECT_GT(duration_s, 0.5);
    EXPECT_LT(duration_s, 6.0);
    // A file that decodes without errors and has a duration shows the container was closed
    // properly after the interrupt.
    EXPECT_EQ(test::DecodeErrors(out), "") << "the trailer was written";
}
