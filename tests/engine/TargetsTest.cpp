/*
 * Tests the "target" option and ApplyTarget, which fill an OptionEngine's frame size, rate,
 * format, codec names, codec options and mux settings from a named disc or DV profile. A profile
 * name either carries its norm ("pal-dvd") or lets the engine pick one from the frame rate already
 * set, from the inputs' video streams, or from a default norm. The tests read the results from the
 * engine's option state and its codec, format and muxer option sets. They also cover the error for
 * an unknown type and the case where no norm can be found.
 */
#include "OptionTestSupport.h"
#include "platform/Exceptions.h"

using namespace qv;
using namespace qv::test;

namespace {

// Returns the message of an FFmpegException thrown by call, or an empty string when nothing
// throws.
std::string ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const FFmpegException& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST_F(OptionTest, TargetProfilesSetTheirFormatAndCodecs)
{
    // A rateBefore of {0, 0} is used with names that carry their norm. For bare names, that rate
    // picks the norm: 30000/1001 picks NTSC (720x480 for dvd), and 25/1 picks PAL (352x288 for
    // vcd). With 24000/1001, svcd still ends at 30000/1001 and 480x480, while film-svcd keeps
    // 24000/1001.
    const struct {
        const char* target;       // the "target" key's value
        AVRational rateBefore;    // the frame rate known before (for the automatic norm)
        int width, height;
        AVRational rate;
        const char* format;
        const char* videoCodec;   // nullptr: none set
        const char* audioCodec;
        int64_t gop, videoRate_bps, audioRate_bps;
        AVPixelFormat pixelFormat;
        int sampleRate_Hz;
    } cases[] = {
        {"pal-dvd", {0, 0}, 720, 576, {25, 1}, "dvd", "mpeg2video", "ac3", 15, 6000000, 448000, AV_PIX_FMT_NONE, 48000},
        {"ntsc-vcd", {0, 0}, 352, 240, {30000, 1001}, "vcd", "mpeg1video", "mp2", 18, 1150000, 224000, AV_PIX_FMT_NONE,
         44100},
        {"film-svcd", {0, 0}, 480, 480, {24000, 1001}, "svcd", "mpeg2video", "mp2", 18, 2040000, 224000,
         AV_PIX_FMT_NONE, 44100},
        {"dvd", {30000, 1001}, 720, 480, {30000, 1001}, "dvd", "mpeg2video", "ac3", 18, 6000000, 448000,
         AV_PIX_FMT_NONE, 48000},
        {"vcd", {25, 1}, 352, 288, {25, 1}, "vcd", "mpeg1video", "mp2", 15, 1150000, 224000, AV_PIX_FMT_NONE, 44100},
        {"svcd", {24000, 1001}, 480, 480, {30000, 1001}, "svcd", "mpeg2video", "mp2", 18, 2040000, 224000,
         AV_PIX_FMT_NONE, 44100},
        {"pal-dv", {0, 0}, 720, 576, {25, 1}, "dv", nullptr, nullptr, 0, 0, 0, AV_PIX_FMT_YUV420P, 48000},
        {"ntsc-dv", {0, 0}, 720, 480, {30000, 1001}, "dv", nullptr, nullptr, 0, 0, 0, AV_PIX_FMT_YUV411P, 48000},
        {"pal-dv50", {0, 0}, 720, 576, {25, 1}, "dv", nullptr, nullptr, 0, 0, 0, AV_PIX_FMT_YUV422P, 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        OptionEngine engine;
        engine.options_.frameRate = c.rateBefore;
        // One channel is set beforehand so the check below shows that a target turns mono into
        // stereo.
        engine.options_.audioChannels = 1;
        // The surrounding spaces are trimmed before the name is matched.
        ASSERT_NO_THROW(engine.SetOption("target", std::string(" ") + c.target + " "));
        const TOptionState& o = engine.options_;
        EXPECT_EQ(o.frameWidth, c.width);
        EXPECT_EQ(o.frameHeight, c.height);
        EXPECT_EQ(av_cmp_q(o.frameRate, c.rate), 0) << o.frameRate.num << "/" << o.frameRate.den;
        EXPECT_EQ(o.fileFormat, c.format);
        EXPECT_EQ(o.videoCodecName.value_or(""), c.videoCodec ? c.videoCodec : "");
        EXPECT_EQ(o.audioCodecName.value_or(""), c.audioCodec ? c.audioCodec : "");
        EXPECT_EQ(o.framePixFmt, c.pixelFormat);
        EXPECT_EQ(o.audioSampleRate, c.sampleRate_Hz);
        EXPECT_EQ(o.audioChannels, 2);
        // The DV rows have a gop of 0 and set no codecs, so the codec option checks apply only to
        // the disc rows.
        if (c.gop) {
            EXPECT_EQ(engine.CodecOptionInt(0, "g"), c.gop);
            EXPECT_EQ(engine.CodecOptionInt(0, "b"), c.videoRate_bps);
            EXPECT_EQ(engine.CodecOptionInt(1, "b"), c.audioRate_bps);
        }
    }
}

TEST_F(OptionTest, DiscProfilesKeepTheirMuxAndStreamSettings)
{
    OptionEngine vcd;
    vcd.SetOption("target", "pal-vcd");
    EXPECT_FLOAT_EQ(vcd.options_.muxPreload_s, 0.44f);
    EXPECT_FLOAT_EQ(vcd.options_.frameAspectRatio, 4.0f / 3.0f);
    EXPECT_EQ(vcd.CodecOptionInt(0, "maxrate"), 1150000);
    EXPECT_EQ(vcd.CodecOptionInt(0, "minrate"), 1150000);
    EXPECT_EQ(vcd.CodecOptionInt(0, "bufsize"), 327680);
    int64_t packetSize = 0;
    // packetsize is read directly from the generic format options, not from the option state.
    av_opt_get_int(vcd.genericFormatOptions_.get(), "packetsize", 0, &packetSize);
    EXPECT_EQ(packetSize, 2324);

    // The old format option "muxrate" is the DVD muxer's own now; "scan_offset" moved
    // from the codec flags to the MPEG-2 encoder.
    OptionEngine dvd;
    // The aspect ratio and the six channels are set before the target so the checks show that the
    // profile keeps both.
    dvd.options_.frameAspectRatio = 1.25f;
    dvd.options_.audioChannels = 6;
    dvd.SetOption("target", "ntsc-dvd");
    EXPECT_FLOAT_EQ(dvd.options_.frameAspectRatio, 1.25f) << "a known aspect ratio stays";
    EXPECT_EQ(dvd.options_.audioChannels, 6) << "only mono becomes stereo";
    TDictionary muxerOptions;
    // muxrate reaches the dictionary only when the options are built for the dvd muxer itself.
    dvd.AddMuxerPrivateOptions(av_guess_format("dvd", nullptr, nullptr), muxerOptions.Out());
    const AVDictionaryEntry* muxRate = av_dict_get(muxerOptions.Get(), "muxrate", nullptr, 0);
    EXPECT_STREQ(muxRate ? muxRate->value : "(none)", "10080000");

    OptionEngine svcd;
    svcd.SetOption("target", "pal-svcd");
    const TDictionary privateOptions(svcd.EncoderPrivateOptions(0, avcodec_find_encoder_by_name("mpeg2video")));
    const AVDictionaryEntry* scanOffset = av_dict_get(privateOptions.Get(), "scan_offset", nullptr, 0);
    ASSERT_NE(scanOffset, nullptr);
    EXPECT_STREQ(scanOffset->value, "1");
}

TEST_F(OptionTest, TargetNormIsFoundFromTheRateOrTheInputs)
{
    // An audio-only job has no frame rate to go by.
    {
        OptionEngine engine;
        engine.OpenInputByHand(Fixture("audio.wav"));
        // With only an audio input there is no rate to go by, so the call fails, and fileFormat
        // staying empty shows that nothing of the profile was applied.
        EXPECT_EQ(ErrorOf([&] { engine.SetOption("target", "dvd"); }), "frame_rate is invalid.");
        EXPECT_TRUE(engine.options_.fileFormat.empty());
    }
    // A rate that says nothing: the inputs' video streams decide, then the default norm.
    const struct {
        const char* input;
        const char* defaultNorm;
        int height;
        const char* assumed;
    } cases[] = {
        {"av_h264_aac.mkv", "ntsc", 576, "PAL"}, // 25 frames per second
        {"audio.wav", "ntsc", 480, "NTSC"},
        {"audio.wav", "pal", 576, "PAL"},
        {"audio.wav", "film", 480, "NTSC"},
        {"audio.wav", "", 576, "PAL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + ", default " + c.defaultNorm);
        OptionEngine engine;
        engine.OpenInputByHand(Fixture(c.input));
        // 15 frames per second matches no norm, so the inputs decide. The mkv's 25 fps video picks
        // PAL over the "ntsc" default. audio.wav has no video, so the default norm decides, with
        // "film" giving the NTSC size and an empty default giving PAL.
        engine.options_.frameRate = {15, 1};
        LogCapture log;
        engine.ApplyTarget("dvd", "auto", c.defaultNorm);
        EXPECT_EQ(engine.options_.frameHeight, c.height);
        EXPECT_TRUE(log.Has(llVerbose, std::string("Assuming ") + c.assumed + " for target."));
        EXPECT_TRUE(log.Has(llInfo, "Assuming 16:9 for aspect ratio"));
    }
    // FILM as default norm gives the film rate; no verbosity, no notice.
    OptionEngine engine;
    engine.options_.frameRate = {15, 1};
    // At verbosity 0 the verbose line about the assumed norm is not logged, but the info line
    // about the aspect ratio still is.
    engine.SetVerbose(0);
    LogCapture log;
    engine.ApplyTarget("vcd", "auto", "film");
    // A FILM default gives the film rate, 24000/1001, instead of the NTSC or PAL rate.
    EXPECT_EQ(av_cmp_q(engine.options_.frameRate, AVRational{24000, 1001}), 0);
    EXPECT_FALSE(log.Contains("for target."));
    EXPECT_TRUE(log.Has(llInfo, "Assuming 4:3 for aspect ratio"));
}

TEST_F(OptionTest, UnknownTargetsAreRefused)
{
    OptionEngine engine;
    EXPECT_EQ(ErrorOf([&] { engine.SetOption("target", "pal-bluray"); }), "Unknown target type");
    // The type is matched exactly as written: "DVD" in capitals is refused even with an explicit
    // norm.
    EXPECT_EQ(ErrorOf([&] { engine.ApplyTarget("DVD", "pal", "pal"); }), "Unknown target type");
}
