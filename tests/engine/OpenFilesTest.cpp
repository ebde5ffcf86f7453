/*
 * Tests of how the engine opens input and output files, run through a subclass that exposes its
 * file tables and its shared option state. Each test opens its inputs before any output, since
 * output streams are built from the inputs and from the option state that opening an input fills
 * in. Fields set before OpenOutputFile, through setters or directly in State(), are consumed or
 * reset by that call, and several tests check that they were. LogLines hooks the global logger for
 * the life of a test so that warnings and verbose lines can be searched afterwards.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/Engine.h"
#include "platform/Exceptions.h"
#include "runtime/FFmpegLogger.h"
#include "support/TestSupport.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

// The engine with its file tables visible to the tests.
class Engine : public TFFmpeg {
public:
    // Each test engine is initialised in its constructor, so the accessors below are usable right
    // after the first open call.
    Engine() : TFFmpeg(20) { InitEngine(); }
    // A mutable reference, so tests can set fields that have no setter and then see which ones an
    // open call consumed.
    TOptionState& State() { return options_; }
    // No bounds check: i must index an opened output. In join mode several indexes return the same
    // context.
    AVFormatContext* Output(int i) const { return outputFiles_[i].context; }
    AVFormatContext* Input(int i) const { return inputFiles_[i].context.get(); }
    AVCodecContext* OutputCodec(int file, int stream) const { return outputFiles_[file].codecs[stream].get(); }
    const TOutputStreamSetup& Setup(int file, int stream) const { return outputFiles_[file].setup[stream]; }
    int64_t InputOffset(int i) const { return inputFiles_[i].tsOffset_us; }
    // Reads the codec slots in order and stops at the first empty one or at MAX_STREAMS, so it
    // assumes streams fill the slots from 0 without gaps; for an mkv input written to mp4 it gives
    // {video, audio}.
    std::vector<AVMediaType> OutputKinds(int i) const
    {
        std::vector<AVMediaType> kinds;
        for (int s = 0; s < MAX_STREAMS && outputFiles_[i].codecs[s]; ++s)
            kinds.push_back(outputFiles_[i].codecs[s]->codec_type);
        return kinds;
    }
};

// Collects the log lines of a test.
struct LogLines {
    std::vector<std::pair<TLogLevel, std::string>> lines;
    // Debug level keeps verbose lines such as the failed seek, which a higher level would drop
    // before OnLog sees them.
    LogLines()
    {
        Logger().SetTriggerEventInMainThread(false);
        Logger().SetLogLevel(llDebug);
        Logger().OnLog = [this](const void*, uint32_t, TLogLevel level, const std::string& text) {
            lines.emplace_back(level, text);
        };
    }
    // The handler captures this, so it is removed here; otherwise the logger would keep calling
    // into a destroyed object.
    ~LogLines() { Logger().OnLog = nullptr; }
    // Matches a fragment of a line at exactly the given level, so a warning is not found by
    // searching at another level.
    bool Contains(TLogLevel level, const std::string& text) const
    {
        for (const auto& [l, t] : lines)
            if (l == level && t.find(text) != std::string::npos)
                return true;
        return false;
    }
};

class OpenFiles : public ::testing::Test {
protected:
    void SetUp() override { test::LoadConverterLibraries(); }
};

} // namespace

TEST_F(OpenFiles, InputPropertiesReachTheOptionStateAndASecondInputOverwritesThem)
{
    Engine engine;
    ASSERT_TRUE(engine.OpenInputFile(test::Fixture("av_h264_aac.mkv"))) << engine.LastError();
    const TOptionState& o = engine.State();
    EXPECT_EQ(o.frameWidth, 320);
    EXPECT_EQ(o.frameHeight, 240);
    // max(den, 1) keeps a zero denominator from dividing by zero; 25/1 gives 25.
    EXPECT_EQ(o.frameRate.num / std::max(o.frameRate.den, 1), 25);
    EXPECT_NEAR(o.frameAspectRatio, 4.0 / 3.0, 1e-4);
    EXPECT_EQ(o.framePixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(o.audioSampleRate, 44100);
    EXPECT_EQ(o.audioChannels, 1);
    EXPECT_GT(engine.TotalDuration_us(), 2900000);

    // The second input overwrites the frame and audio fields in the same option state, while the
    // total duration follows the longer of the two inputs.
    ASSERT_TRUE(engine.OpenInputFile(test::Fixture("av_small_30fps.mp4"))) << engine.LastError();
    EXPECT_EQ(o.frameWidth, 176);
    EXPECT_EQ(o.frameHeight, 144);
    EXPECT_EQ(av_q2d(o.frameRate), 30.0);
    EXPECT_EQ(o.audioSampleRate, 22050);
    EXPECT_EQ(o.audioChannels, 1);
    EXPECT_EQ(engine.InputFileCount(), 2);
    EXPECT_GT(engine.TotalDuration_us(), 2900000) << "the longer input sets the total";
}

TEST_F(OpenFiles, VideoWithoutSizeGetsFourToThreeAndPixelFormatZero)
{
    Engine engine;
    // A stream with no size leaves width and height at 0; the aspect ratio falls back to 4:3 and
    // the pixel format is 0.
    ASSERT_TRUE(engine.OpenInputFile(test::Fixture("no_size_video.ts"))) << engine.LastError();
    EXPECT_EQ(engine.State().frameWidth, 0);
    EXPECT_EQ(engine.State().frameHeight, 0);
    EXPECT_NEAR(engine.State().frameAspectRatio, 4.0 / 3.0, 1e-6);
    EXPECT_EQ(engine.State().framePixFmt, static_cast<AVPixelFormat>(0)) << "an unknown pixel format counts as 0";
}

TEST_F(OpenFiles, InputErrorsLeaveAReasonAndNoInput)
{
    const std::string dir = test::ScratchDir("InputErrors");
    const struct { std::string name; std::string error; } cases[] = {
        {dir + "/missing.mp4", dir + "/missing.mp4: No such file or directory"},
        {test::Fixture("not_media.mp4"), test::Fixture("not_media.mp4") + ": Invalid data found when processing input"},
        {dir, dir + ": "},
    };
    for (const auto& c : cases) {
        Engine engine;
        EXPECT_FALSE(engine.OpenInputFile(c.name));
        // rfind(text, 0) == 0 is a prefix test: the error must start with the expected text. For
        // the directory case only "dir: " is fixed, not the reason after it.
        EXPECT_EQ(engine.LastError().rfind(c.error, 0), 0u) << engine.LastError();
        EXPECT_EQ(engine.InputFileCount(), 0);
    }
    // Unlike the cases above, an unknown forced input format is not reported through a false
    // result but thrown as an FFmpegException.
    Engine engine;
    engine.SetFileFormat("no-such-format");
    try {
        engine.OpenInputFile(test::Fixture("audio.wav"));
        FAIL() << "an unknown forced format raises";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Unknown input format: \"no-such-format\"");
        EXPECT_EQ(e.Kind(), ErrorKind::InvalidOption);
    }
}

TEST_F(OpenFiles, ForcedDecoderLookupAndItsMessages)
{
    // "mp3" names an existing decoder of another media type, so it fails the type check rather
    // than the lookup.
    const struct { const char* videoCodec; const char* error; } cases[] = {
        {"no_such_codec", "Unknown decoder 'no_such_codec'"},
        {"mp3", "Invalid decoder type 'mp3'"},
    };
    for (auto c : cases) {
        Engine engine;
        engine.SetVideoCodecName(c.videoCodec);
        EXPECT_FALSE(engine.OpenInputFile(test::Fixture("av_h264_aac.mkv")));
        EXPECT_EQ(engine.LastError(), c.error);
        // The forced name is cleared even when the lookup fails, so a later open does not reuse
        // it.
        EXPECT_FALSE(engine.State().videoCodecName.has_value()) << "the names are consumed";
    }
    Engine engine;
    engine.SetVideoCodecName("h264");
    ASSERT_TRUE(engine.OpenInputFile(test::Fixture("av_h264_aac.mkv"))) << engine.LastError();
    EXPECT_EQ(engine.Input(0)->video_codec_id, AV_CODEC_ID_H264);
}

TEST_F(OpenFiles, StartPositionSeeksAndBeyondTheEndIsLogged)
{
    LogLines log;
    Engine engine;
    engine.SetVerbose(1);
    engine.SetStartTime(1000000);
    ASSERT_TRUE(engine.OpenInputFile(test::Fixture("av_h264_aac.mkv"))) << engine.LastError();
    // The start time is used by the seek and then set back to 0; the input's offset becomes its
    // negative, -1000000.
    EXPECT_EQ(engine.State().startTime_us, 0) << "the start time is consumed by the seek";
    EXPECT_EQ(engine.InputOffset(0), -1000000);

    Engine beyond;
    beyond.SetVerbose(1);
    // A start an hour past the end does not fail the open; the failed seek is only logged at
    // verbose level.
    beyond.SetStartTime(3600LL * 1000000);
    ASSERT_TRUE(beyond.OpenInputFile(test::Fixture("video.h264"))) << beyond.LastError();
    EXPECT_TRUE(log.Contains(llVerbose, ": could not seek to position 3600.000")) << "seek failure is logged";
}

TEST_F(OpenFiles, OutputStreamsFollowTheContainerAndTheInputs)
{
    const std::string dir = test::ScratchDir("OutputStreams");
    const struct {
        const char* input;
        const char* output;
        const char* audioCodec;
        std::vector<AVMediaType> kinds;
    } cases[] = {
        {"av_h264_aac.mkv", "out.mp4", nullptr, {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
        {"av_h264_aac.mkv", "audio.mp3", nullptr, {AVMEDIA_TYPE_AUDIO}},
        {"av_h264_aac.mkv", "audio.wav", nullptr, {AVMEDIA_TYPE_AUDIO}},
        {"video_only.avi", "noaudio.avi", "mp2", {AVMEDIA_TYPE_VIDEO}},
        {"audio.wav", "sound.mkv", nullptr, {AVMEDIA_TYPE_AUDIO}},
        {"with_subtitle.mkv", "subs.mkv", nullptr, {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}},
    };
    for (const auto& c : cases) {
        Engine engine;
        ASSERT_TRUE(engine.OpenInputFile(test::Fixture(c.input))) << engine.LastError();
        if (c.audioCodec)
            engine.SetAudioCodecName(c.audioCodec);
        ASSERT_EQ(engine.OpenOutputFile(dir + "/" + c.output), 1) << c.output << ": " << engine.LastError();
        EXPECT_EQ(engine.OutputKinds(0), c.kinds) << c.output;
        EXPECT_EQ(engine.Output(0)->nb_streams, c.kinds.size()) << c.output;
    }
}

TEST_F(OpenFiles, NewStreamsTakeTheOptionStateAndResetIt)
{
    const std::string dir = test::ScratchDir("NewStreams");
    Engine engine;
    ASSERT_TRUE(engine.OpenInputFile(test::Fixture("av_h264_aac.mkv"))) << engine.LastError();
    TOptionState& o = engine.State();
    o.videoLanguage = "chi";
    o.audioLanguage = "eng";
    o.streamIdMap[0] = 0x1e0;
    o.streamIdMap[1] = 0x1c0;
    // The tag value is applied as given and checked as the codec tag.
    o.videoCodecTag = 0x30355844; // "DX50"
    o.doPass = 1;
    o.intraOnly = true;
    o.audioSampleRate = 22050;
    // Two entries separated by '/'. The first is frames 0 to 10 at qscale 2. The second is
    // negative, so it becomes qscale 0 with quality factor 50/100 = 0.5.
    o.videoRcOverride = "0,10,2/20,30,-50";
    engine.SetVideoCodecName("mpeg4");
    engine.SetAudioCodecName("libmp3lame");
    ASSERT_EQ(engine.OpenOutputFile(dir + "/out.avi"), 1) << engine.LastError();

    AVFormatContext* output = engine.Output(0);
    ASSERT_EQ(output->nb_streams, 2u);
    AVCodecContext* video = engine.OutputCodec(0, 0);
    AVCodecContext* audio = engine.OutputCodec(0, 1);
    EXPECT_EQ(video->codec_id, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(video->codec_tag, 0x30355844u);
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);
    EXPECT_EQ(video->time_base.num, 1);
    EXPECT_EQ(video->time_base.den, 25);
    // intraOnly gives a GOP size of 0 and doPass 1 sets the first-pass flag.
    EXPECT_EQ(video->gop_size, 0);
    EXPECT_TRUE(video->flags & AV_CODEC_FLAG_PASS1);
    ASSERT_EQ(video->rc_override_count, 2);
    EXPECT_EQ(video->rc_override[0].qscale, 2);
    EXPECT_EQ(video->rc_override[1].qscale, 0);
    EXPECT_FLOAT_EQ(video->rc_override[1].quality_factor, 0.5f);
    EXPECT_EQ(engine.Setup(0, 0).encoderByName, avcodec_find_encoder_by_name("mpeg4"));
    EXPECT_EQ(audio->codec_id, AV_CODEC_ID_MP3);
    EXPECT_EQ(audio->sample_rate, 22050);
    EXPECT_EQ(audio->time_base.den, 22050);
    // The stream id map gives each new output stream, in order, its id.
    EXPECT_EQ(output->streams[0]->id, 0x1e0);
    EXPECT_EQ(output->streams[1]->id, 0x1c0);
    EXPECT_STREQ(av_dict_get(output->streams[0]->metadata, "language", nullptr, 0)->value, "chi");
    EXPECT_STREQ(av_dict_get(output->streams[1]->metadata, "language", nullptr, 0)->value, "eng");

    // The per-kind fields are consumed, the stream id map cleared.
    EXPECT_TRUE(o.videoLanguage.empty());
    EXPECT_TRUE(o.audioLanguage.empty());
    EXPECT_FALSE(o.videoCodecName.has_value());
    EXPECT_FALSE(o.audioCodecName.has_value());
    // The pixel format goes back to NONE rather than keeping the input's value.
    EXPECT_EQ(o.framePixFmt, AV_PIX_FMT_NONE);
    EXPECT_EQ(o.streamIdMap[0], 0);
}

TEST_F(OpenFiles, RateControlOverrideSyntaxError)
{
    Engine engine;
    ASSERT_TRUE(engine.OpenInputFile(test::Fixture("av_h264_aac.mkv")));
    // Only two fields, with no third value, so parsing fails and the whole output open returns -1.
    engine.State().videoRcOverride = "0,10";
    engine.SetVideoCodecName("mpeg4");
    EXPECT_EQ(engine.OpenOutputFile(test::ScratchDir("RcOverride") + "/out.avi"), -1);
    EXPECT_EQ(engine.LastError(), "new_video_stream fail: error parsing rc_override");
}

TEST_F(OpenFiles, SampleRateAndFormatChoices)
{
    LogLines log;
    const std::string dir = test::ScratchDir("SampleRate");
    Engine engine;
    ASSERT_TRUE(engine.OpenInputFile(test::Fixture("audio.wav")));
    engine.State().audioSampleRate = 22050;
    engine.SetAudioCodecName("ac3");
    ASSERT_EQ(engine.OpenOutputFile(dir + "/out.ac3"), 1) << engine.LastError();
    AVCodecContext* audio = engine.OutputCodec(0, 0);
    // 22050 is not in ac3's list, so the closest listed rate is chosen and a warning names it.
    EXPECT_EQ(audio->sample_rate, 32000) << "the closest rate ac3 lists";
    EXPECT_EQ(audio->sample_fmt, AV_SAMPLE_FMT_FLTP) << "s16 input, ac3 takes planar float";
    EXPECT_EQ(audio->time_base.den, 22050) << "the time base keeps the requested rate";
    EXPECT_TRUE(log.Contains(llWarning, "Requested sampling rate unsupported using closest supported (32000)"));

    // An encoder that lists 44100 and 48000 (and higher) takes 44100 for 22050.
    const AVCodec* truehd = avcodec_find_encoder_by_name("truehd");
    ASSERT_NE(truehd, nullptr);
    Engine second;
    ASSERT_TRUE(second.OpenInputFile(test::Fixture("audio.wav")));
    second.State().audioSampleRate = 22050;
    second.SetAudioCodecName("truehd");
    // Whether truehd is experimental depends on the linked library, so the test takes either
    // branch: the open is refused with the strictness message, or 44100 is chosen for 22050.
    if (truehd->capabilities & AV_CODEC_CAP_EXPERIMENTAL) {
        EXPECT_EQ(second.OpenOutputFile(dir + "/out.mka"), -1);
        EXPECT_NE(second.LastError().find("encoder 'truehd' is experimental and might produce bad results.\r\n"
                                          "Add '-strict experimental' if you want to use it."),
                  std::string::npos)
            << second.LastError();
    } else {
        ASSERT_EQ(second.OpenOutputFile(dir + "/out.mka"), 1) << second.LastError();
        EXPECT_EQ(second.OutputCodec(0, 0)->sample_rate, 44100);
    }
}

TEST_F(OpenFiles, OutputErrors)
{
    const std::string dir = test::ScratchDir("OutputErrors");
    std::ofstream(dir + "/plainfile") << "x";
    // Each case fails at a different step: no format found for the extension, an unknown forced
    // format, a muxer that wants a number pattern in the name, a missing folder, and a path that
    // runs through a plain file.
    const struct { std::string name; const char* format; std::string error; } cases[] = {
        {dir + "/out.nosuchext", nullptr, "Unable to find a suitable output format for '" + dir + "/out.nosuchext'"},
        {dir + "/out.mp4", "nosuchformat", "Requested output format 'nosuchformat' is not a suitable output format"},
        {dir + "/feed.ffm", nullptr, "Unable to find a suitable output format for '" + dir + "/feed.ffm'"},
        {dir + "/chunk.webm", "webm_chunk", dir + "/chunk.webm: Number syntax expected in filename"},
        {dir + "/no/such/folder/out.mp4", nullptr, dir + "/no/such/folder/out.mp4: No such file or directory"},
        {dir + "/plainfile/out.mp4", nullptr, dir + "/plainfile/out.mp4: Error number -20 occurred"},
    };
    for (const auto& c : cases) {
        Engine engine;
        ASSERT_TRUE(engine.OpenInputFile(test::Fixture("av_h264_aac.mkv")));
        if (c.format)
            engine.SetFileFormat(c.format);
        EXPECT_EQ(engine.OpenOutputFile(c.name), -1) << c.name;
        EXPECT_EQ(engine.LastError(), c.error);
        // A failed output open leaves no entry in the output table.
        EXPECT_EQ(engine.OutputFileCount(), 0);
    }
    // An encoder that does not exist fails the stream step.
    Engine engine;
    ASSERT_TRUE(engine.OpenInputFile(test::Fixture("av_h264_aac.mkv")));
    engine.SetVideoCodecName("libnothing");
    EXPECT_EQ(engine.OpenOutputFile(dir + "/out.mkv"), -1);
    // The stream step fails before anything is written, so no file is left at the path.
    EXPECT_EQ(engine.LastError(), "new_video_stream fail: Unknown encoder 'libnothing'");
    EXPECT_FALSE(fs::exists(dir + "/out.mkv")) << "a refused output leaves no file";
}

TEST_F(OpenFiles, JoinMakesOneEntryPerInputOfOneFile)
{
    const std::string dir = test::ScratchDir("Join");
    Engine engine;
    // The same file is opened three times, giving three inputs of equal duration.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(engine.OpenInputFile(test::Fixture("av_h264_aac.mkv"))) << engine.LastError();
    // AVFormatContext::duration is in AV_TIME_BASE units, microseconds, so three inputs of about 3
    // s give about 9 s.
    int64_t sum_us = 3 * engine.Input(0)->duration;
    // With join set, one output file yields one entry per input, and the count of entries is
    // returned.
    EXPECT_EQ(engine.OpenOutputFile(dir + "/joined.mkv", true), 3) << engine.LastError();
    EXPECT_TRUE(engine.JoinMode());
    EXPECT_EQ(engine.Output(0), engine.Output(1));
    EXPECT_EQ(engine.Output(1), engine.Output(2));
    EXPECT_EQ(engine.TotalDuration_us(), sum_us);
    // Once joined, any further output is refused.
    EXPECT_EQ(engine.OpenOutputFile(dir + "/second.mkv"), -1);
    EXPECT_EQ(engine.LastError(), "Cannot join more than one output file.");
    // Every entry points at the same context, yet it is closed only once; since no packet was
    // written, the empty file is removed.
    engine.CloseAll(); // the shared context is closed once
    EXPECT_FALSE(fs::exists(dir + "/joined.mkv")) << "nothing was written, the empty file is removed";
}

TEST_F(OpenFiles, StreamCopyStreamsAreMarked)
{
    const std::string dir = test::ScratchDir("StreamCopy");
    Engine engine;
    ASSERT_TRUE(engine.OpenInputFile(test::Fixture("av_h264_aac.mkv")));
    engine.State().videoStreamCopy = true;
    engine.State().audioStreamCopy = true;
    ASSERT_EQ(engine.OpenOutputFile(dir + "/copy.mp4"), 1) << engine.LastError();
    // Both copy flags are moved into the stream setups and cleared from the option state.
    EXPECT_TRUE(engine.Setup(0, 0).streamCopy);
    EXPECT_TRUE(engine.Setup(0, 1).streamCopy);
    EXPECT_FALSE(engine.State().videoStreamCopy);
    EXPECT_FALSE(engine.State().audioStreamCopy);
    // The copied video stream gets a 1:1 sample aspect ratio.
    EXPECT_EQ(engine.OutputCodec(0, 0)->sample_aspect_ratio.num, 1);
    EXPECT_EQ(engine.OutputCodec(0, 0)->sample_aspect_ratio.den, 1);
}

TEST_F(OpenFiles, ChineseNamesWithSpacesPlainAndAsUnicodeUrls)
{
    const std::string dir = test::ScratchDir("ChineseNames");
    const std::string source = dir + "/中文 视频 文件.mkv";
    fs::copy_file(test::Fixture("av_h264_aac.mkv"), source);
    const struct { std::string input, output, written; } cases[] = {
        {source, dir + "/输出 一.mp4", dir + "/输出 一.mp4"},
        {"unicode:utf8:" + source, "unicode:utf8:" + dir + "/输出 二.mp4", dir + "/输出 二.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Engine engine;
        ASSERT_TRUE(engine.OpenInputFile(c.input)) << engine.LastError();
        // Copying both streams keeps the run short, and the probe can then compare codec and
        // duration with the source.
        engine.SetOption("vcodec", "copy");
        engine.SetOption("acodec", "copy");
        ASSERT_EQ(engine.OpenOutputFile(c.output), 1) << engine.LastError();
        engine.StartConvert(false);
        ASSERT_TRUE(engine.Completed()) << engine.ErrorMessage();
        auto info = test::Probe(c.written);
        EXPECT_NEAR(test::ToDouble(info["format.duration"]), 3.0, 0.1);
        EXPECT_EQ(info["streams.stream.0.codec_name"], "h264");
    }
    EXPECT_TRUE(fs::exists(source)) << "the source is untouched";
}
