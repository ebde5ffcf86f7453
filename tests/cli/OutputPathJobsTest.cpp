// Re-encoding jobs through quorvex-cli: the audio and video output paths, each output
// checked with ffprobe and decoded with the ffmpeg program.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/options/Presets.h"
#include "support/TestSupport.h"

using namespace qv;
using test::Fixture;
using test::ToDouble;

namespace {

using Info = std::map<std::string, std::string>;

// Takes the arguments by value so that test::CliPath() can be put in front without changing the
// caller's vector. Callers pass only the words that follow the program name.
test::CommandResult Cli(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), test::CliPath());
    return test::Run(arguments);
}

// Uses find rather than operator[] because the map is const. A missing key gives an empty string,
// and an empty string never equals any codec name or number a test expects.
std::string Value(const Info& info, const std::string& key)
{
    const auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
}

// Index of the first stream of a kind ("video", "audio", "subtitle"), or -1.
int StreamOf(const Info& info, const std::string& kind)
{
    // Only stream indexes 0 to 7 are searched, and the lowest matching index wins. A first stream
    // of the kind at index 8 or later reads as absent (-1).
    for (int i = 0; i < 8; ++i) {
        if (Value(info, "streams.stream." + std::to_string(i) + ".codec_type") == kind)
            return i;
    }
    return -1;
}

// Builds keys such as "streams.stream.1.sample_rate". With stream -1 the key is
// "streams.stream.-1.…", which is never present, so the result is empty.
std::string StreamValue(const Info& info, int stream, const std::string& key)
{
    return Value(info, "streams.stream." + std::to_string(stream) + "." + key);
}

// -count_frames makes ffprobe decode the selected stream, and csv=p=0 prints the bare count. The
// default "v:0" counts pictures of the first video stream, while "s:0" counts subtitle events. A
// failed ffprobe gives -1; output that atoi cannot read gives 0.
int CountFrames(const std::string& file, const std::string& stream = "v:0")
{
    const auto result = test::Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                                   "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file});
    return result.exitCode == 0 ? std::atoi(result.output.c_str()) : -1;
}

// The levels ffmpeg's volumedetect measures over a time range of the first audio stream.
struct Levels {
    // NaN by default, so a level that was never found fails every EXPECT_GT, EXPECT_LT or
    // EXPECT_NEAR it meets instead of passing by accident.
    double mean_dB = NAN;
    double max_dB = NAN;
};
// The default range 0 to 1000 s covers the whole of any fixture used here. A narrower range such
// as 0.55 to 1.5 s measures only that stretch.
Levels MeasureLevels(const std::string& file, double from_s = 0.0, double to_s = 1000.0)
{
    std::ostringstream filter;
    // For from_s 0.55 and to_s 1.5 this builds "atrim=0.55:1.5,volumedetect": the trim runs before
    // the measurement, so only that window is measured.
    filter << "atrim=" << from_s << ":" << to_s << ",volumedetect";
    // Output goes to the null muxer, so nothing is written; the measurements are read from the log
    // in result.errors. That is why the log level is info and not error.
    const auto result = test::Run({"ffmpeg", "-nostdin", "-v", "info", "-i", file, "-map", "0:a:0", "-af",
                                   filter.str(), "-f", "null", "-"});
    // Starts as NaN in both fields, so a log without a mean_volume or max_volume line leaves that
    // field NaN.
    Levels levels;
    std::smatch match;
    // Silence reads "-inf dB", or -91 dB for the quietest sample value.
    auto level = [](const std::string& text) { return text == "-inf" ? -1000.0 : ToDouble(text); };
    // The character class accepts "-inf" as well as numbers like "-23.5". regex_search takes the
    // first match in the log.
    if (std::regex_search(result.errors, match, std::regex("mean_volume: (-?[0-9.inf]+) dB")))
        levels.mean_dB = level(match[1]);
    if (std::regex_search(result.errors, match, std::regex("max_volume: (-?[0-9.inf]+) dB")))
        levels.max_dB = level(match[1]);
    return levels;
}

// The RGB value of one pixel of the picture shown at a time (the first by default).
struct Rgb {
    // -1 in every channel marks a pixel that could not be read.
    int r = -1, g = -1, b = -1;
};
// time_s goes to -ss before -i, which is a seek on the input; "1.9" returns the first picture
// shown at or after 1.9 s. One frame is decoded as rgb24 to stdout, 3 bytes per pixel, row after
// row.
Rgb PixelOfFrame(const std::string& file, int x, int y, const char* time_s = "0")
{
    const auto result = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-ss", time_s, "-i", file, "-frames:v", "1",
                                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // The row length is taken from ffprobe's width of the file's first video stream, not from the
    // decoded frame itself.
    const Info info = test::Probe(file);
    const int stream = StreamOf(info, "video");
    const int width = std::atoi(StreamValue(info, stream, "width").c_str());
    // Byte offset of the pixel. For width 160, x 80, y 97: (97·160 + 80)·3 = 46800, so the pixel's
    // red, green and blue are bytes 46800, 46801 and 46802.
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    // All three bytes must lie inside the output, that is at + 2 < size. Otherwise, or if ffmpeg
    // failed, the all -1 Rgb is returned.
    if (result.exitCode != 0 || at + 2 >= result.output.size())
        return {};
    // Read as unsigned char so channel values 128 to 255 do not turn negative.
    const auto* p = reinterpret_cast<const unsigned char*>(result.output.data() + at);
    return {p[0], p[1], p[2]};
}

// Replaces OUT in the arguments by the output path (keeping what follows it).
std::vector<std::string> WithOutput(const std::vector<std::string>& arguments, const std::string& output)
{
    // Each argument is copied, so the caller's list stays as written.
    std::vector<std::string> out;
    for (std::string argument : arguments) {
        // rfind from position 0 is a prefix test. With output "/d/out3", "OUT.mp3" becomes
        // "/d/out3.mp3", so the case's extension still picks the container. Every argument that
        // begins with OUT is replaced.
        if (argument.rfind("OUT", 0) == 0)
            argument = output + argument.substr(3);
        out.push_back(argument);
    }
    return out;
}

// The jobs built here always end with the output path, so the last word names the file to probe.
std::string LastArgument(const std::vector<std::string>& arguments)
{
    return arguments.back();
}

// Default-initialised fields let a case write {} for "no video". A null tag means the tag is not
// checked.
struct VideoExpect {
    const char* codec = nullptr;  // nullptr: the output has no video
    int width = 0, height = 0;
    // Compared as ffprobe's r_frame_rate text, for example "25/1" or "30000/1001".
    const char* frameRate = nullptr;
    const char* tag = nullptr;
};
struct AudioExpect {
    const char* codec = nullptr;  // nullptr: the output has no audio
    // Sample rate and channel count are turned into decimal text before they are compared with
    // ffprobe's values.
    int sampleRate = 0;
    int channels = 0;
};

} // namespace

// The catalogue of re-encoding jobs from a 3 s clip (320x240, 25 fps; mono 44100 Hz AAC).
TEST(CliOutputPaths, CatalogueJobsProduceTheExpectedStreams)
{
    // Every case writes into this one directory, told apart by the counter below.
    const std::string dir = test::ScratchDir("CliOutputCatalogue");
    const std::string clip = Fixture("av_h264_aac.mkv");
    // The expected duration is the fixture's own probed duration. The assertion makes sure it
    // really is the clip of about 3 s before anything is compared with it.
    const double clip_s = ToDouble(Value(test::Probe(clip), "format.duration"));
    ASSERT_GT(clip_s, 2.9);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* format;
        VideoExpect video;
        AudioExpect audio;
        // Defaults to true, so only rows that give a sixth value (the swf row) skip the duration
        // check.
        bool checkDuration = true;
    } cases[] = {
        {"mp3", {"-acodec", "libmp3lame", "-ab", "128000", "-ar", "44100", "-ac", "2", "OUT.mp3"}, "mp3", {}, {"mp3", 44100, 2}},
        {"wma", {"-vn", "-acodec", "wmav2", "-ab", "96000", "-ar", "44100", "OUT.wma"}, "asf", {}, {"wmav2", 44100, 1}},
        {"m4a", {"-vn", "-acodec", "aac", "-ab", "128000", "-ar", "48000", "OUT.m4a"}, "mov,mp4,m4a,3gp,3g2,mj2", {}, {"aac", 48000, 1}},
        {"ogg", {"-vn", "-acodec", "libvorbis", "-ab", "128000", "OUT.ogg"}, "ogg", {}, {"vorbis", 44100, 1}},
        {"ac3", {"-ar", "48000", "OUT.ac3"}, "ac3", {}, {"ac3", 48000, 1}},
        {"mp2", {"-ar", "48000", "OUT.mp2"}, "mp3", {}, {"mp2", 48000, 1}},
        {"flac", {"-ar", "48000", "OUT.flac"}, "flac", {}, {"flac", 48000, 1}},
        {"wav", {"-ar", "48000", "OUT.wav"}, "wav", {}, {"pcm_s16le", 48000, 1}},
        {"rm audio", {"-vn", "OUT.rm"}, "rm", {}, {"ac3", 44100, 1}},
        {"avi DX50", {"-vcodec", "mpeg4", "-vtag", "DX50", "-acodec", "libmp3lame", "OUT.avi"}, "avi",
         {"mpeg4", 320, 240, "25/1", "DX50"}, {"mp3", 44100, 1}},
        {"avi xvid", {"-vcodec", "libxvid", "-acodec", "libmp3lame", "OUT.avi"}, "avi", {"mpeg4", 320, 240, "25/1"},
         {"mp3", 44100, 1}},
        {"mp4 x264", {"-vcodec", "libx264", "-vpre", "libx264-default", "-acodec", "aac", "OUT.mp4"},
         "mov,mp4,m4a,3gp,3g2,mj2", {"h264", 320, 240, "25/1"}, {"aac", 44100, 1}},
        {"flv", {"OUT.flv"}, "flv", {"flv1", 320, 240, "25/1"}, {"mp3", 44100, 1}},
        // A Flash file carries no duration.
        {"swf", {"OUT.swf"}, "swf", {"flv1", 320, 240, "25/1"}, {"mp3", 44100, 1}, false},
        {"mkv default", {"OUT.mkv"}, "matroska,webm", {"h264", 320, 240, "25/1"}, {"vorbis", 44100, 1}},
        {"mov default", {"OUT.mov"}, "mov,mp4,m4a,3gp,3g2,mj2", {"h264", 320, 240, "25/1"}, {"aac", 44100, 1}},
        {"mkv x264", {"-vcodec", "libx264", "-vpre", "libx264-default", "OUT.mkv"}, "matroska,webm",
         {"h264", 320, 240, "25/1"}, {"vorbis", 44100, 1}},
        {"wmv", {"-vcodec", "wmv2", "-acodec", "wmav2", "OUT.wmv"}, "asf", {"wmv2", 320, 240, "25/1"}, {"wmav2", 44100, 1}},
        {"asf", {"-vcodec", "wmv2", "-acodec", "wmav2", "OUT.asf"}, "asf", {"wmv2", 320, 240, "25/1"}, {"wmav2", 44100, 1}},
        {"forced asf", {"-f", "asf", "-vcodec", "msmpeg4", "OUT.bin"}, "asf", {"msmpeg4v3", 320, 240, "25/1"},
         {"wmav2", 44100, 1}},
        {"mpeg-1", {"-vcodec", "mpeg1video", "OUT.mpg"}, "mpeg", {"mpeg1video", 320, 240, "25/1"}, {"mp2", 44100, 1}},
        {"pal-vcd", {"-target", "pal-vcd", "OUT.mpg"}, "mpeg", {"mpeg1video", 352, 288, "25/1"}, {"mp2", 44100, 2}},
        {"pal-svcd", {"-target", "pal-svcd", "OUT.mpg"}, "mpeg", {"mpeg2video", 480, 576, "25/1"}, {"mp2", 44100, 2}},
        {"pal-dvd", {"-target", "pal-dvd", "OUT.mpg"}, "mpeg", {"mpeg2video", 720, 576, "25/1"}, {"ac3", 48000, 2}},
        {"ntsc-dvd", {"-target", "ntsc-dvd", "OUT.mpg"}, "mpeg", {"mpeg2video", 720, 480, "30000/1001"},
         {"ac3", 48000, 2}},
        {"rm rv10", {"-vcodec", "rv10", "OUT.rm"}, "rm", {"rv10", 320, 240, "25/1"}, {"ac3", 44100, 1}},
        {"avi mjpeg", {"-vcodec", "mjpeg", "OUT.avi"}, "avi", {"mjpeg", 320, 240, "25/1"}, {"mp3", 44100, 1}},
    };
    // Gives the output base names out0, out1 and so on in case order, so no two cases share a
    // file.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"-i", clip};
        // Replaces "OUT.ext" in the case's words with "<dir>/outN.ext". The words that follow -i
        // and the clip are the job's own.
        const std::vector<std::string> job = WithOutput(c.arguments, dir + "/out" + std::to_string(n++));
        arguments.insert(arguments.end(), job.begin(), job.end());
        const auto result = Cli(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        const std::string file = LastArgument(arguments);
        const Info info = test::Probe(file);
        // ffprobe names the demuxer with its comma list, which is why mp4, m4a and mov outputs all
        // expect "mov,mp4,m4a,3gp,3g2,mj2".
        EXPECT_EQ(Value(info, "format.format_name"), c.format);

        const int video = StreamOf(info, "video");
        if (c.video.codec == nullptr) {
            // An audio-only job must not carry a video stream anywhere in the first eight streams.
            EXPECT_EQ(video, -1);
        } else {
            // ASSERT stops the case here, so StreamValue is never asked for stream -1.
            ASSERT_GE(video, 0);
            EXPECT_EQ(StreamValue(info, video, "codec_name"), c.video.codec);
            EXPECT_EQ(StreamValue(info, video, "width"), std::to_string(c.video.width));
            EXPECT_EQ(StreamValue(info, video, "height"), std::to_string(c.video.height));
            EXPECT_EQ(StreamValue(info, video, "r_frame_rate"), c.video.frameRate);
            // Only the avi DX50 row sets a tag, so only that output has its codec tag checked.
            if (c.video.tag) {
                EXPECT_EQ(StreamValue(info, video, "codec_tag_string"), c.video.tag);
            }
        }
        const int audio = StreamOf(info, "audio");
        if (c.audio.codec == nullptr) {
            EXPECT_EQ(audio, -1);
        } else {
            // Every row in the table expects audio, so a missing audio stream ends the case.
            ASSERT_GE(audio, 0);
            EXPECT_EQ(StreamValue(info, audio, "codec_name"), c.audio.codec);
            EXPECT_EQ(StreamValue(info, audio, "sample_rate"), std::to_string(c.audio.sampleRate));
            EXPECT_EQ(StreamValue(info, audio, "channels"), std::to_string(c.audio.channels));
        }
        // 50 ms, plus one codec frame (the audio encoders' frames here are at most 50 ms).
        if (c.checkDuration) {
            EXPECT_NEAR(ToDouble(Value(info, "format.duration")), clip_s, 0.1);
        } else if (video >= 0) {
            // 3 s at 25 fps is 75 pictures, with one picture of slack either way.
            EXPECT_NEAR(CountFrames(file), 75, 1);
        }
        // Each output must also decode without any error text.
        EXPECT_EQ(test::DecodeErrors(file), "");
    }
}

// Channel count, rate and sample format conversions.
TEST(CliOutputPaths, AudioConversionsKeepTheSoundAndTheLength)
{
    const std::string dir = test::ScratchDir("CliAudioConversions");
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> arguments;
        const char* codec;
        int sampleRate, channels;
    } cases[] = {
        {"stereo 44100 to mono 22050", Fixture("stereo44.wav"), {"-ac", "1", "-ar", "22050", "OUT.wav"}, "pcm_s16le", 22050, 1},
        {"5.1 to stereo", Fixture("surround51.wav"), {"-ac", "2", "OUT.wav"}, "pcm_s16le", 48000, 2},
        {"5.1 to stereo planar float", Fixture("surround51.wav"), {"-ac", "2", "-acodec", "libvorbis", "OUT.ogg"}, "vorbis", 48000, 2},
        {"s16 to planar float, same layout", Fixture("stereo44.wav"), {"-acodec", "aac", "OUT.m4a"}, "aac", 44100, 2},
        {"mono to stereo mp3", Fixture("av_h264_aac.mkv"), {"-vn", "-ac", "2", "-acodec", "libmp3lame", "OUT.mp3"}, "mp3", 44100, 2},
    };
    // The same output naming as in the catalogue test: out0, out1 and so on in the one directory.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"-i", c.input};
        const auto job = WithOutput(c.arguments, dir + "/out" + std::to_string(n++));
        arguments.insert(arguments.end(), job.begin(), job.end());
        const auto result = Cli(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        const std::string file = LastArgument(arguments);
        const Info info = test::Probe(file);
        const int audio = StreamOf(info, "audio");
        ASSERT_GE(audio, 0);
        EXPECT_EQ(StreamValue(info, audio, "codec_name"), c.codec);
        EXPECT_EQ(StreamValue(info, audio, "sample_rate"), std::to_string(c.sampleRate));
        EXPECT_EQ(StreamValue(info, audio, "channels"), std::to_string(c.channels));
        // The output length is compared with the duration of that case's own input, not with a
        // fixed value.
        EXPECT_NEAR(ToDouble(Value(info, "format.duration")), ToDouble(Value(test::Probe(c.input), "format.duration")),
                    0.1);
        EXPECT_EQ(test::DecodeErrors(file), "");
        // The tones come through (a downmix may add channels up): nothing lost to silence.
        const Levels in = MeasureLevels(c.input), out = MeasureLevels(file);
        // 6.5 dB leaves room for a little more than halving the amplitude, since 20·log10(0.5) ≈
        // -6.02 dB.
        EXPECT_GT(out.mean_dB, in.mean_dB - 6.5);
    }
}

TEST(CliOutputPaths, VolumeScalesTheDecodedSamples)
{
    const std::string dir = test::ScratchDir("CliVolume");
    const std::string input = Fixture("stereo44.wav");
    const Levels original = MeasureLevels(input);
    const struct {
        const char* volume;
        // 256 is unity gain. 128 halves every sample, 20·log10(128/256) = -6.02 dB, and 64
        // quarters it, -12.04 dB.
        double change_dB;
    } cases[] = {{"128", -6.02}, {"64", -12.04}, {"256", 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        const std::string file = dir + "/vol" + c.volume + ".wav";
        const auto result = Cli({"-i", input, "-vol", c.volume, "-acodec", "pcm_s16le", file});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        const Levels scaled = MeasureLevels(file);
        // Scaling multiplies every sample, so both the mean and the peak level move by the same
        // number of decibels, within 0.2 dB.
        EXPECT_NEAR(scaled.mean_dB - original.mean_dB, c.change_dB, 0.2);
        EXPECT_NEAR(scaled.max_dB - original.max_dB, c.change_dB, 0.2);
    }
    // Loud enough to clip: the peak stays at full scale.
    const std::string loud = dir + "/loud.wav";
    // 2048 is eight times unity, +18.06 dB, far more than the peaks can take.
    ASSERT_EQ(Cli({"-i", input, "-vol", "2048", "-acodec", "pcm_s16le", loud}).exitCode, 0);
    // Samples held at the limit put the peak at full scale, 0 dB.
    EXPECT_NEAR(MeasureLevels(loud).max_dB, 0.0, 0.1);
}

// The audio of late_audio.mkv starts 0.5 s after its picture.
TEST(CliOutputPaths, AudioSyncPadsALateStartWithSilence)
{
    const std::string dir = test::ScratchDir("CliAsync");
    const struct {
        const char* async;
        double audioStart_s;
        bool silentLead;
        const char* logLine;
    } cases[] = {
        {"1", 0.0, true, "adding 22050 audio samples of silence"},
        {"0", 0.5, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("async ") + c.async);
        const std::string file = dir + "/async" + c.async + ".mkv";
        // -v 3 raises the log level so that the padding message can appear.
        const auto result = Cli({"-v", "3", "-i", Fixture("late_audio.mkv"), "-async", c.async, "-vcodec", "mpeg4",
                                 "-acodec", "pcm_s16le", file});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        const Info info = test::Probe(file);
        const int audio = StreamOf(info, "audio");
        ASSERT_GE(audio, 0);
        // Padding moves the audio start to 0 s; with async 0 it stays at 0.5 s. The tolerance is
        // 30 ms.
        EXPECT_NEAR(ToDouble(StreamValue(info, audio, "start_time")), c.audioStart_s, 0.03);
        if (c.silentLead) {
            // The lead up to 0.45 s must be near silence and the stretch from 0.55 s must carry
            // sound. The 0.1 s around the 0.5 s edge is left out so the exact edge does not
            // matter.
            EXPECT_LT(MeasureLevels(file, 0.0, 0.45).max_dB, -80.0);
            EXPECT_GT(MeasureLevels(file, 0.55, 1.5).max_dB, -30.0);
        }
        // stdout and stderr are searched together, so the test does not depend on which stream the
        // message is written to.
        const std::string log = result.output + result.errors;
        if (c.logLine) {
            EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        } else {
            // With async 0 no padding message of any size may appear.
            EXPECT_EQ(log.find("audio samples of silence"), std::string::npos);
        }
        EXPECT_EQ(test::DecodeErrors(file), "");
    }
}

// ts_gap.mkv: 75 pictures at 25 fps whose timestamps skip three frame durations at 1 s.
TEST(CliOutputPaths, VideoSyncDuplicatesAcrossAGapOnlyForConstantRateOutputs)
{
    const std::string dir = test::ScratchDir("CliVsync");
    const struct {
        const char* name;
        const char* vsync;
        const char* output;
        int frames;
        // Skipping three frame durations leaves two empty picture slots, so filling them gives 75
        // + 2 = 77 pictures. -vsync -1 fills only for avi in these rows, while vsync 1 fills even
        // in mkv.
        bool dupLine;
    } cases[] = {
        {"constant rate container", "-1", "gap.avi", 77, true},
        {"variable rate container", "-1", "gap.mkv", 75, false},
        {"vsync 0", "0", "gap0.mkv", 75, false},
        {"vsync 1 in a variable rate container", "1", "gap1.mkv", 77, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/" + c.output;
        const auto result = Cli({"-v", "3", "-i", Fixture("ts_gap.mkv"), "-vsync", c.vsync, "-vcodec", "mpeg4", file});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        // Exactly the expected count: 77 when the gap is filled, 75 when timestamps are kept.
        EXPECT_EQ(CountFrames(file), c.frames);
        const std::string log = result.output + result.errors;
        // The per-frame "*** 2 dup!" line and the closing "dup=2 drop=0" must both be present
        // exactly when duplicates are expected.
        EXPECT_EQ(log.find("*** 2 dup!") != std::string::npos, c.dupLine) << log;
        EXPECT_EQ(log.find("dup=2 drop=0") != std::string::npos, c.dupLine);
        EXPECT_EQ(test::DecodeErrors(file), "");
    }
}

TEST(CliOutputPaths, VframesLimitsTheVideoFrames)
{
    const std::string file = test::ScratchDir("CliVframes") + "/ten.avi";
    const auto result = Cli({"-i", Fixture("av_h264_aac.mkv"), "-vframes", "10", "-vcodec", "mpeg4", "-an", file});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // The encoder must stop after ten pictures even though the clip has 75.
    EXPECT_EQ(CountFrames(file), 10);
}

// size_change.ts: 320x240 for 25 pictures, then 160x120.
TEST(CliOutputPaths, ASizeChangeMidStreamIsFollowedOnlyWhenScaling)
{
    const std::string dir = test::ScratchDir("CliSizeChange");
    // Both the scaled and the unscaled job must log this line when the input changes size.
    const std::string changeLine = "Input Stream #0.0 frame size changed to 160x120, yuv420p";

    const std::string scaled = dir + "/scaled.avi";
    auto result = Cli({"-i", Fixture("size_change.ts"), "-s", "200x150", "-vcodec", "mpeg4", scaled});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_NE((result.output + result.errors).find(changeLine), std::string::npos);
    const Info info = test::Probe(scaled);
    // Stream 0 is read directly, since the job writes only a video stream here and -s 200x150
    // fixes its size for both halves.
    EXPECT_EQ(StreamValue(info, 0, "width"), "200");
    EXPECT_EQ(StreamValue(info, 0, "height"), "150");
    EXPECT_GE(CountFrames(scaled), 48);
    EXPECT_EQ(test::DecodeErrors(scaled), "");
    // The second half is the small picture brought up to size, as the ffmpeg program
    // scales it when converting the same file.
    const std::string reference = dir + "/reference.avi";
    // The reference is made by the ffmpeg program with -q:v 2, so its pictures compared below are
    // close to the source.
    ASSERT_EQ(test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", Fixture("size_change.ts"), "-s", "200x150",
                         "-c:v", "mpeg4", "-q:v", "2", reference})
                  .exitCode,
              0);
    // Both tools must keep the same number of pictures across the size change.
    EXPECT_EQ(CountFrames(scaled), CountFrames(reference));
    // Three points of the picture shown at 1.9 s are compared. A tolerance of 50 per channel
    // absorbs the differences between the two encodes.
    for (const auto& [x, y] : {std::pair{20, 20}, std::pair{180, 130}, std::pair{100, 75}}) {
        const Rgb got = PixelOfFrame(scaled, x, y, "1.9");
        const Rgb want = PixelOfFrame(reference, x, y, "1.9");
        EXPECT_NEAR(got.r, want.r, 50) << x << "," << y;
        EXPECT_NEAR(got.g, want.g, 50) << x << "," << y;
        EXPECT_NEAR(got.b, want.b, 50) << x << "," << y;
    }

    // Without a scaler the job cannot follow the new size.
    result = Cli({"-i", Fixture("size_change.ts"), "-vcodec", "mpeg4", dir + "/unscaled.avi"});
    // Without -s the job must fail, and its error output must name an assertion failure.
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.errors.find("Assertion failure"), std::string::npos) << result.errors;
    EXPECT_NE((result.output + result.errors).find(changeLine), std::string::npos);
}

// red_top.avi: red above row 40, blue below. red_left.avi: red left half, blue right.
TEST(CliOutputPaths, CropScaleAndFiltersGiveTheExpectedPicture)
{
    const std::string dir = test::ScratchDir("CliCropScale");
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> arguments;
        int width, height;
        // Shadows the name test::Probe only inside this struct; the calls below spell test::Probe
        // out in full.
        struct Probe {
            int x, y;
            Rgb colour;
        } probes[2];
    } cases[] = {
        {"crop then scale", Fixture("red_top.avi"), {"-croptop", "40", "-s", "160x100"}, 160, 100,
         {{80, 2, {0, 0, 255}}, {80, 97, {0, 0, 255}}}},
        {"crop then scale in the filter graph", Fixture("red_top.avi"), {"-croptop", "40", "-s", "160x100", "-vf", "null"},
         160, 100, {{80, 2, {0, 0, 255}}, {80, 97, {0, 0, 255}}}},
        {"crop alone", Fixture("red_top.avi"), {"-croptop", "40"}, 320, 200, {{160, 1, {0, 0, 255}}, {160, 198, {0, 0, 255}}}},
        {"scale alone", Fixture("red_top.avi"), {"-s", "160x120"}, 160, 120, {{80, 5, {255, 0, 0}}, {80, 100, {0, 0, 255}}}},
        {"hflip,vflip,negate", Fixture("red_left.avi"), {"-vf", "hflip,vflip,negate"}, 320, 240,
         {{40, 120, {255, 255, 0}}, {280, 120, {0, 255, 255}}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"-i", c.input};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const std::string file = dir + "/out" + std::to_string(n++) + ".avi";
        // -qscale 2 keeps quantisation fine, so the flat colours stay within the tolerance of 40
        // per channel.
        arguments.insert(arguments.end(), {"-vcodec", "mpeg4", "-qscale", "2", file});
        const auto result = Cli(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        const Info info = test::Probe(file);
        EXPECT_EQ(StreamValue(info, 0, "width"), std::to_string(c.width));
        EXPECT_EQ(StreamValue(info, 0, "height"), std::to_string(c.height));
        for (const auto& probe : c.probes) {
            const Rgb got = PixelOfFrame(file, probe.x, probe.y);
            EXPECT_NEAR(got.r, probe.colour.r, 40) << "at " << probe.x << "," << probe.y;
            EXPECT_NEAR(got.g, probe.colour.g, 40) << "at " << probe.x << "," << probe.y;
            EXPECT_NEAR(got.b, probe.colour.b, 40) << "at " << probe.x << "," << probe.y;
        }
        EXPECT_EQ(test::DecodeErrors(file), "");
    }
}

// Text subtitles re-encoded: the transcode opens a subtitle stream's decoder before its
// encoder, because the text subtitle encoders of this library generation need the
// decoder's subtitle header when they are opened.
TEST(CliOutputPaths, SubtitlesAreReencoded)
{
    const std::string dir = test::ScratchDir("CliSubtitles");
    const std::string file = dir + "/subs.mkv";
    const auto result = Cli({"-i", Fixture("with_subtitle.mkv"), "-vcodec", "mpeg4", "-an", "-scodec", "srt", file});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const Info info = test::Probe(file);
    const int subtitle = StreamOf(info, "subtitle");
    ASSERT_GE(subtitle, 0);
    EXPECT_EQ(StreamValue(info, subtitle, "codec_name"), "subrip");
    // The fixture's subtitle stream is expected to carry two events, counted like pictures.
    EXPECT_EQ(CountFrames(file, "s:0"), 2);
    // The texts with their times, as the ffmpeg program reads them back from the input
    // and from the output.
    auto extract = [&](const std::string& from, const std::string& to) {
        // The failure is recorded but the lambda still returns whatever text the file then holds.
        // -y lets the same name be written again.
        EXPECT_EQ(test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", from, "-map", "0:s:0", to}).exitCode, 0);
        std::ifstream in(to);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string ours = extract(file, dir + "/ours.srt");
    EXPECT_NE(ours.find("Hello"), std::string::npos);
    EXPECT_NE(ours.find("World"), std::string::npos);
    // Texts and times read back from our output must match those read from the input, byte for
    // byte.
    EXPECT_EQ(ours, extract(Fixture("with_subtitle.mkv"), dir + "/theirs.srt"));
}

TEST(CliOutputPaths, TwoPassEncodingWritesThenReadsItsStatistics)
{
    const std::string dir = test::ScratchDir("CliTwoPass");
    const std::string prefix = dir + "/stats";
    const std::string first = dir + "/pass1.avi", second = dir + "/pass2.avi";
    // Both passes share these options; the statistics file depends on -passlogfile.
    const std::vector<std::string> common{"-i", Fixture("av_h264_aac.mkv"), "-an", "-vcodec", "mpeg4", "-b", "300000",
                                          "-passlogfile", prefix};
    std::vector<std::string> pass1 = common;
    pass1.insert(pass1.end(), {"-pass", "1", first});
    auto result = Cli(pass1);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // The test reads the statistics from the -passlogfile prefix followed by "-0.log".
    std::ifstream log(prefix + "-0.log");
    ASSERT_TRUE(log.good());
    int lines = 0;
    for (std::string line; std::getline(log, line);)
        lines += line.rfind("in:", 0) == 0 ? 1 : 0;
    EXPECT_EQ(lines, 75);  // one statistics line per picture

    std::vector<std::string> pass2 = common;
    // The second pass reads the statistics that the first pass wrote, so the order of the two runs
    // matters.
    pass2.insert(pass2.end(), {"-pass", "2", second});
    result = Cli(pass2);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(CountFrames(second), 75);
    EXPECT_EQ(test::DecodeErrors(second), "");
    // The second pass aims at the bit rate.
    const double bitrate = ToDouble(Value(test::Probe(second), "format.bit_rate"));
    // The window of 150 to 600 kbit/s runs from half to double the requested 300000 bit/s.
    EXPECT_GT(bitrate, 150000);
    EXPECT_LT(bitrate, 600000);
}

TEST(CliOutputPaths, EveryBuiltInPresetEncodesOneSecondWithLibx264)
{
    const std::string dir = test::ScratchDir("CliPresets");
    const auto presets = BuiltInPresets();
    // The exact count is checked, so adding or removing a built-in preset means changing this
    // number.
    ASSERT_EQ(presets.size(), 36u);
    // Each preset on its own; the profile presets show their profile in the stream.
    const std::map<std::string, std::string> profiles{{"libx264-baseline", "Constrained Baseline"},
                                                      {"libx264-main", "Main"},
                                                      {"libx264-ipod320", "Constrained Baseline"},
                                                      {"libx264-ipod640", "Constrained Baseline"}};
    for (const TOptionsPreset& preset : presets) {
        SCOPED_TRACE(preset.name);
        const std::string file = dir + "/" + preset.name + ".mkv";
        std::vector<std::string> arguments{"-i", Fixture("one_second.avi"), "-vcodec", "libx264"};
        const auto profile = profiles.find(preset.name);
        arguments.insert(arguments.end(), {"-vpre", preset.name, file});
        const auto result = Cli(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        const Info info = test::Probe(file);
        EXPECT_EQ(StreamValue(info, 0, "codec_name"), "h264");
        // Presets not in the map skip the profile check.
        if (profile != profiles.end()) {
            EXPECT_EQ(StreamValue(info, 0, "profile"), profile->second);
        }
        // one_second.avi is expected to give 25 pictures.
        EXPECT_EQ(CountFrames(file), 25);
        EXPECT_EQ(test::DecodeErrors(file), "");
    }
}

TEST(CliOutputPaths, DeinterlaceAndVideoStatistics)
{
    const std::string dir = test::ScratchDir("CliVstats");
    const std::string file = dir + "/deint.avi", stats = dir + "/vstats.log";
    const auto result = Cli({"-i", Fixture("av_h264_aac.mkv"), "-deinterlace", "-vstats_file", stats, "-an",
                             "-vcodec", "mpeg4", file});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(CountFrames(file), 75);
    EXPECT_EQ(result.errors.find("Deinterlacing failed."), std::string::npos);
    std::ifstream in(stats);
    // Each line of the statistics file must match this layout in full: frame number, quantiser,
    // sizes, time, bit rates and picture type.
    const std::regex line(R"(frame= +\d+ q= +[0-9.]+ f_size= +\d+ s_size= +\d+kB time= [0-9.]+ br= +[0-9.]+kbits/s )"
                          R"(avg_br= +[0-9.]+kbits/s type= [IPB])");
    int lines = 0, last = 0;
    for (std::string text; std::getline(in, text); ++lines) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        // "frame=" is six characters long, and atoi skips the padding spaces, so this reads the
        // picture number.
        last = std::atoi(text.c_str() + 6);
    }
    EXPECT_GE(lines, 70);
    // The last line must report picture 75, so statistics run to the end of the clip.
    EXPECT_EQ(last, 75);
}
