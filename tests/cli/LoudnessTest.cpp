// Loudness normalisation through quorvex-cli, measured independently: the ffmpeg
// program's ebur128 filter (true peak on) reads our outputs. Sources made here: quiet
// speech (-35 LUFS), loud music with peaks near 0 dBFS (-8 LUFS), and quiet speech
// followed by loud music; each with a small picture, for the video target.
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace qv;

namespace {

// The arguments are taken by value so the program path can be put in front without touching the
// caller's list.
test::CommandResult Cli(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), test::CliPath());
    return test::Run(arguments);
}

// The read flag is set only after both the integrated loudness and the peak have been parsed. An
// unread result keeps a peak of 0, which a check for near silence would reject.
struct TLoudness {
    double integrated_lufs = 0;
    double truePeak_dbtp = 0;
    bool read = false;
};

// The codec of a file's first audio stream.
std::string AudioCodec(const std::string& file)
{
    // The copy is not const because operator[] on the map adds an empty entry for a missing key.
    // Only streams 0 to 3 are checked, so a file with no audio among them gives an empty codec.
    auto info = test::Probe(file);
    for (int i = 0; i < 4; ++i) {
        const std::string stream = "streams.stream." + std::to_string(i) + ".";
        if (info[stream + "codec_type"] == "audio")
            return info[stream + "codec_name"];
    }
    return {};
}

// The summary of ebur128=peak=true: "I: -23.0 LUFS" and "Peak: -5.6 dBFS".
TLoudness Measure(const std::string& file)
{
    // ebur128 logs a line for each frame and then a summary on stderr; -nostats keeps progress
    // lines out of that text.
    const auto result = test::Run({"ffmpeg", "-nostdin", "-nostats", "-hide_banner", "-i", file, "-af",
                                   "ebur128=peak=true", "-f", "null", "-"});
    TLoudness loudness;
    std::smatch match;
    const std::string& log = result.errors;
    // The search starts at the last "Summary:", so the per-frame "I:" values before it are never
    // matched.
    const size_t summary = log.rfind("Summary:");
    if (summary == std::string::npos)
        return loudness;
    const std::string tail = log.substr(summary);
    if (std::regex_search(tail, match, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)")))
        loudness.integrated_lufs = std::stod(match[1]);
    else
        return loudness;
    // In the summary, with peak=true, "Peak:" is the true peak. Silence reads "-inf", which
    // becomes -1e9, so a comparison such as < -90 still holds.
    if (std::regex_search(tail, match, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)")))
        loudness.truePeak_dbtp = match[1] == "-inf" ? -1e9 : std::stod(match[1]);
    else
        return loudness;
    loudness.read = true;
    return loudness;
}

// Speech: a voice's harmonics and breath noise in syllables; music: a chord, a bass
// drum every half second and hi-hats, limited to just below full scale.
const char kMakeSources[] = R"(set -e
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i "aevalsrc='(0.5*sin(2*PI*140*t)+0.3*sin(2*PI*280*t)+0.2*sin(2*PI*420*t))*pow(max(0,sin(2*PI*3.3*t)*sin(2*PI*0.7*t+1)),1.5)':s=48000:d=5" \
   -f lavfi -i "anoisesrc=color=pink:amplitude=0.6:duration=5:sample_rate=48000:seed=7" \
   -filter_complex "[1]highpass=f=1000,lowpass=f=5000,volume=0.3[n];[0][n]amix=inputs=2:normalize=0,aformat=channel_layouts=mono" speech.wav
ff -f lavfi -i "aevalsrc='0.25*sin(2*PI*110*t)+0.2*sin(2*PI*164.81*t)+0.18*sin(2*PI*220*t)+0.12*sin(2*PI*329.63*t)+0.08*sin(2*PI*659.26*t)+0.9*sin(2*PI*(50+60*exp(-30*mod(t,0.5)))*t)*exp(-7*mod(t,0.5))|0.25*sin(2*PI*110*t)+0.2*sin(2*PI*164.81*t+1)+0.18*sin(2*PI*220*t)+0.12*sin(2*PI*329.63*t+2)+0.08*sin(2*PI*880*t)+0.9*sin(2*PI*(50+60*exp(-30*mod(t,0.5)))*t)*exp(-7*mod(t,0.5))':s=44100:d=5" \
   -f lavfi -i "anoisesrc=color=pink:amplitude=1:duration=5:sample_rate=44100:seed=3" \
   -filter_complex "[1]highpass=f=5000,lowpass=f=11000,volume='0.5*exp(-25*mod(t,0.25))':eval=frame,aformat=channel_layouts=stereo[h];[0][h]amix=inputs=2:normalize=0" music.wav
picture() { ff -f lavfi -i testsrc2=size=160x120:rate=10:duration=8 -i "$1" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le -shortest "$2"; }
ff -i speech.wav -af volume=-16.2dB quiet.wav
ff -i music.wav -af "volume=-1.5dB,alimiter=limit=0.98:level=0" loud.wav
ff -i speech.wav -i music.wav -filter_complex "[0]volume=-11dB,aresample=44100,aformat=channel_layouts=stereo,atrim=0:4[a];[1]volume=-3dB,atrim=0:4[b];[a][b]concat=n=2:v=0:a=1" mixed.wav
picture quiet.wav quiet.mkv
picture loud.wav loud.mkv
picture mixed.wav mixed.mkv
)";

} // namespace

TEST(CliLoudness, OutputsMeetTheTargetMeasuredByTheFfmpegProgram)
{
    const std::string dir = test::ScratchDir("CliLoudness");
    // The script runs in the scratch folder, so its relative file names land there. set -e makes
    // the first failing ffmpeg command end the script with a nonzero exit code.
    const auto made = test::Run({"bash", "-c", "cd '" + dir + "' && " + kMakeSources});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    // The sources are what they claim to be.
    const struct {
        const char* name;
        double lufs;
        double peakAtLeast_dbtp;
    } sources[] = {{"quiet", -35.0, -30.0}, {"loud", -8.0, -1.0}, {"mixed", -9.6, -6.0}};
    for (const auto& source : sources) {
        const TLoudness measured = Measure(dir + "/" + source.name + ".mkv");
        ASSERT_TRUE(measured.read) << source.name;
        EXPECT_NEAR(measured.integrated_lufs, source.lufs, 0.5) << source.name;
        EXPECT_GE(measured.truePeak_dbtp, source.peakAtLeast_dbtp) << source.name;
    }

    // An audio target (MP3, 304) and a video target (MPEG-4 video with AAC in MP4, 104).
    const struct {
        const char* code;
        const char* extension;
        const char* audioCodec;
    } targets[] = {{"304", ".mp3", "mp3"}, {"104", ".mp4", "aac"}};
    std::printf("%-6s %-4s %5s  %10s %10s\n", "source", "out", "LUFS", "integrated", "true peak");
    for (const auto& source : sources) {
        for (const auto& target : targets) {
            for (const char* lufs : {"-23", "-16", "-14"}) {
                // The folder is named after the source and the loudness, e.g. "quiet-23". Both
                // targets write there and are told apart only by extension.
                const std::string out = dir + "/" + source.name + lufs;
                std::filesystem::create_directories(out);
                const auto result =
                    Cli({"--target", target.code, "-o", out, "--loudness", lufs, "--quiet", dir + "/" + source.name + ".mkv"});
                ASSERT_EQ(result.exitCode, 0) << source.name << " " << target.code << " " << lufs << "\n" << result.errors;
                const std::string file = out + "/" + source.name + target.extension;
                EXPECT_EQ(AudioCodec(file), target.audioCodec) << file;
                const TLoudness measured = Measure(file);
                ASSERT_TRUE(measured.read) << file;
                // Skipping the first character drops the dot, so ".mp3" prints as "mp3".
                std::printf("%-6s %-4s %5s  %6.1f LUFS %5.1f dBTP\n", source.name, target.extension + 1, lufs,
                            measured.integrated_lufs, measured.truePeak_dbtp);
                // Each output must be within 0.5 LU of the requested loudness, with its true peak
                // at or below -1 dBTP.
                EXPECT_NEAR(measured.integrated_lufs, std::stod(lufs), 0.5) << file;
                EXPECT_LE(measured.truePeak_dbtp, -1.0) << file;
            }
        }
    }
    std::fflush(stdout);
}

TEST(CliLoudness, RefusesATargetOutsideTheRangeInEveryMode)
{
    const std::string dir = test::ScratchDir("CliLoudnessRange");
    const std::string source = test::Fixture("audio.wav");
    // One command for each mode: -3 is above -5 and "loud" is no number in plain jobs, -41 is
    // below -40 in batch mode, and in the target job the source path is taken as the value of
    // --loudness.
    const std::vector<std::vector<std::string>> commands = {
        {"-i", source, "--loudness", "-3", dir + "/a.mp3"},
        {"-i", source, "--loudness", "loud", dir + "/b.mp3"},
        {"--batch", "-o", dir, "--ext", "mp3", "--loudness", "-41", source},
        {"--target", "304", "-o", dir, "--loudness", source},
    };
    for (const auto& command : commands) {
        const auto result = Cli(command);
        // The trace shows the mode's first argument and the second to last, which is the bad
        // value: "-3", "loud", "-41", or "--loudness" itself.
        EXPECT_EQ(result.exitCode, 2) << command[0] << " " << command[command.size() - 2];
        EXPECT_NE(result.errors.find("--loudness needs a target loudness from -40 to -5"), std::string::npos)
            << result.errors;
    }
    // Since exit code 2 is expected before any work starts, none of the four commands may leave a
    // file in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "nothing is written";
}

TEST(CliLoudness, SilenceAndPicturesWithoutSoundKeepTheirLevelWithoutFailing)
{
    const std::string dir = test::ScratchDir("CliLoudnessSilence");
    const std::string silent = dir + "/silent.wav";
    // Three seconds of stereo digital silence at 44100 Hz.
    ASSERT_EQ(test::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo",
                         "-t", "3", silent})
                  .exitCode,
              0);
    const struct {
        std::string source, output, logged;
    } cases[] = {
        {silent, dir + "/silent.mp3", "Loudness: the audio is silent"},
        {test::Fixture("video_only.avi"), dir + "/picture.mp4", "Loudness: the output encodes no audio"},
    };
    for (const auto& c : cases) {
        // Neither case may fail, and each must log why no gain was applied.
        const auto result = Cli({"-i", c.source, "--loudness", "-16", c.output});
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_NE(result.errors.find(c.logged), std::string::npos) << result.errors;
        EXPECT_EQ(test::DecodeErrors(c.output), "") << c.output;
    }
    // The silence stays silence: no gain lifted its (zero) level.
    EXPECT_LT(Measure(dir + "/silent.mp3").truePeak_dbtp, -90.0);

    // A source from a pipe cannot be read twice: converted whole, at its own level.
    const std::string piped = dir + "/piped.mp3";
    // bash pipes the WAV into the CLI's standard input, which only allows one pass through the
    // data.
    const auto result = test::Run({"bash", "-c", "cat '" + test::Fixture("audio.wav") + "' | '" + test::CliPath() +
                                                     "' -f wav -i pipe:0 --loudness -16 '" + piped + "'"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_NE(result.errors.find("cannot be read twice"), std::string::npos) << result.errors;
    // A duration of about 3 s shows the whole input was converted, and matching the source's
    // loudness within 0.5 LU shows no gain was applied.
    EXPECT_NEAR(test::ToDouble(test::Probe(piped)["format.duration"]), 3.0, 0.1);
    EXPECT_NEAR(Measure(piped).integrated_lufs, Measure(test::Fixture("audio.wav")).integrated_lufs, 0.5);
}
