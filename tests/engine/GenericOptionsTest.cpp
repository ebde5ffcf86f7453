/*
 * These tests cover generic options: SetGenericOption finds which option set takes a key (the
 * per-kind codec sets, the format set or the scaler set), stores the value there and records the
 * option's name, or refuses it and logs why. ApplyGenericOptions then copies from one set into a
 * codec or format context, limited by a mask. Private options are held back and handed out only to
 * a video encoder or a muxer whose own option table has the key, and ResetOptions drops them. The
 * OptionEngine fixture exposes the engine's sets directly, so each test reads a stored value back
 * through the library's option API.
 */
#include <memory>

#include "OptionTestSupport.h"
#include "runtime/LibraryHandles.h"

extern "C" {
#include <libswscale/swscale.h>
}

using namespace qv;
using namespace qv::test;

namespace {

// A missing key gives an empty string, the same as an empty value.
std::string DictionaryValue(const AVDictionary* dictionary, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
    return entry ? entry->value : "";
}

} // namespace

TEST_F(OptionTest, GenericOptionsFollowTheLookupOrder)
{
    // VIDEO, AUDIO and SUBTITLE are indices into genericCodecOptions_; FORMAT and SCALER only
    // select the other two sets.
    enum Set { VIDEO = 0, AUDIO = 1, SUBTITLE = 3, FORMAT = 10, SCALER = 11 };
    const struct {
        const char* key;
        const char* value;
        Set set;             // where the option lands
        const char* name;    // its name there
        int64_t expected;
        // The recorded name need not match the key: "vb" is recorded as "b" and "abt" as "bt", yet
        // "ab" is recorded as "ab" even though it lands on the audio "b".
        const char* recorded; // name added to the list of generic options
    } cases[] = {
        {"g", "30", VIDEO, "g", 30, "g"},
        {"b", "500000", VIDEO, "b", 500000, "b"},
        {"b", "500000", AUDIO, "b", 128000, "b"},      // the library marks "b" for audio too; it stays video's
        {"ab", "96000", AUDIO, "b", 96000, "ab"},
        {"vb", "700000", VIDEO, "b", 700000, "b"},     // first letter names the kind
        {"abt", "12000", AUDIO, "bt", 12000, "bt"},
        {" trellis ", " 2 ", VIDEO, "trellis", 2, "trellis"},
        {"packetsize", "2324", FORMAT, "packetsize", 2324, "packetsize"},
        {"sws_flags", "bilinear", SCALER, "sws_flags", SWS_BILINEAR, "sws_flags"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        OptionEngine engine;
        ASSERT_TRUE(engine.SetGenericOption(c.key, c.value));
        // The row's set is chosen as the object for av_opt_get_int to read the named option from.
        void* set = c.set == FORMAT   ? static_cast<void*>(engine.genericFormatOptions_.get())
                    : c.set == SCALER ? static_cast<void*>(engine.genericScalerOptions_.get())
                                      : static_cast<void*>(engine.genericCodecOptions_[c.set].get());
        int64_t value = 0;
        ASSERT_GE(av_opt_get_int(set, c.name, 0, &value), 0);
        EXPECT_EQ(value, c.expected);
        // A fresh engine per row ensures that exactly one name is recorded.
        ASSERT_EQ(engine.genericOptionNames_.size(), 1u);
        EXPECT_EQ(engine.genericOptionNames_[0], c.recorded);
    }

    OptionEngine engine;
    engine.SetGenericOption("vb", "700000");
    EXPECT_NE(engine.CodecOptionInt(1, "b"), 700000) << "the prefix rule reaches only its own kind";
    engine.SetGenericOption("g", "30");
    EXPECT_NE(engine.CodecOptionInt(1, "g"), 30) << "a video-only option stays out of the audio set";
    engine.SetGenericOption("b", "500000");
    EXPECT_NE(engine.CodecOptionInt(3, "b"), 500000) << "\"b\" is no subtitle option";
}

TEST_F(OptionTest, GenericOptionsRefuseWhatNoTableTakes)
{
    OptionEngine engine;
    LogCapture log;
    EXPECT_FALSE(engine.SetGenericOption("nosuchoption", "1"));
    // An empty value and a blank key are refused without an "Invalid value" log; a value that does
    // not parse is refused and logged at llError, naming both the value and the key.
    EXPECT_FALSE(engine.SetGenericOption("g", ""));
    EXPECT_FALSE(engine.SetGenericOption(" ", "1"));
    EXPECT_FALSE(log.Contains("Invalid value"));
    EXPECT_FALSE(engine.SetGenericOption("g", "many"));
    EXPECT_TRUE(log.Has(llError, "Invalid value \"many\" for option \"g\""));
    EXPECT_FALSE(engine.SetGenericOption("crf", "lots")) << "private tables check values too";
    EXPECT_TRUE(log.Has(llError, "Invalid value \"lots\" for option \"crf\""));
    // No name is recorded when a set fails.
    EXPECT_TRUE(engine.genericOptionNames_.empty());
    EXPECT_NO_THROW(engine.SetOption("nosuchoption", "1")) << "the dispatcher ignores unknown keys";
}

TEST_F(OptionTest, DebugOptionsRaiseTheLogLevel)
{
    const TLogLevel before = Logger().LogLevel();
    // Both debug and fdebug raise the log level to llDebug; any other option leaves it alone, and
    // the level that was in force before is put back at the end.
    for (const char* key : {"debug", "fdebug"}) {
        Logger().SetLogLevel(llInfo);
        OptionEngine engine;
        ASSERT_TRUE(engine.SetGenericOption(key, key == std::string("debug") ? "pict" : "ts"));
        EXPECT_EQ(Logger().LogLevel(), llDebug) << key;
    }
    Logger().SetLogLevel(llInfo);
    OptionEngine engine;
    engine.SetGenericOption("g", "12");
    EXPECT_EQ(Logger().LogLevel(), llInfo);
    Logger().SetLogLevel(before);
}

TEST_F(OptionTest, ApplyGenericOptionsCopiesWhatTheMaskSelects)
{
    OptionEngine engine;
    ASSERT_TRUE(engine.SetGenericOption("b", "300000"));   // encoding, video (the audio rate is "ab")
    ASSERT_TRUE(engine.SetGenericOption("g", "40"));       // encoding, video
    ASSERT_TRUE(engine.SetGenericOption("lowres", "1"));   // decoding, video and audio
    ASSERT_TRUE(engine.SetGenericOption("packetsize", "4096"));

    // A context allocated without a codec starts at the library's defaults, so only the copied
    // options change it.
    TCodecContextPtr encoder(avcodec_alloc_context3(nullptr));
    // The encode-video mask copies the encoding options b and g but not lowres, which the
    // decode-video mask copies without b.
    engine.ApplyGenericOptions(encoder.get(), engine.genericCodecOptions_[0].get(), gmEncodeVideo);
    EXPECT_EQ(encoder->bit_rate, 300000);
    EXPECT_EQ(encoder->gop_size, 40);
    EXPECT_EQ(encoder->lowres, 0);

    TCodecContextPtr decoder(avcodec_alloc_context3(nullptr));
    engine.ApplyGenericOptions(decoder.get(), engine.genericCodecOptions_[0].get(), gmDecodeVideo);
    EXPECT_EQ(decoder->lowres, 1);
    EXPECT_NE(decoder->bit_rate, 300000);

    TCodecContextPtr audio(avcodec_alloc_context3(nullptr));
    // The audio set never received b or g, which went to the video set, so the audio context keeps
    // its own values.
    engine.ApplyGenericOptions(audio.get(), engine.genericCodecOptions_[1].get(), gmEncodeAudio);
    EXPECT_NE(audio->bit_rate, 300000);
    EXPECT_NE(audio->gop_size, 40);

    const TFormatContextPtr output(avformat_alloc_context());
    // The output-format mask copies packetsize, while the input-format mask leaves it at 0.
    engine.ApplyGenericOptions(output.get(), engine.genericFormatOptions_.get(), gmOutputFormat);
    EXPECT_EQ(output->packet_size, 4096u);
    const TFormatContextPtr input(avformat_alloc_context());
    engine.ApplyGenericOptions(input.get(), engine.genericFormatOptions_.get(), gmInputFormat);
    EXPECT_EQ(input->packet_size, 0u);
}

TEST_F(OptionTest, PrivateOptionsReachOnlyTheEncodersThatKnowThem)
{
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    const AVCodec* mpeg4 = avcodec_find_encoder_by_name("mpeg4");
    ASSERT_NE(x264, nullptr);
    ASSERT_NE(mpeg4, nullptr);

    OptionEngine engine;
    ASSERT_TRUE(engine.SetGenericOption("crf", "20"));
    ASSERT_TRUE(engine.SetGenericOption("tune", "film"));
    // crf and tune are kept only for libx264: mpeg4 does not know them, and kind 1, audio, gets
    // nothing even for libx264, so both of those calls return no dictionary.
    TDictionary forX264(engine.EncoderPrivateOptions(0, x264));
    ASSERT_NE(forX264.Get(), nullptr);
    EXPECT_EQ(DictionaryValue(forX264.Get(), "crf"), "20");
    EXPECT_EQ(DictionaryValue(forX264.Get(), "tune"), "film");
    EXPECT_EQ(TDictionary(engine.EncoderPrivateOptions(0, mpeg4)).Get(), nullptr);
    EXPECT_EQ(TDictionary(engine.EncoderPrivateOptions(1, x264)).Get(), nullptr) << "kept for video encoders";

    // A legacy name whose successor differs per encoder: checked against the one named.
    engine.SetOption("vcodec", "mpeg4");
    ASSERT_TRUE(engine.SetGenericOption("me_method", "epzs"));
    TDictionary forMpeg4(engine.EncoderPrivateOptions(0, mpeg4));
    EXPECT_EQ(DictionaryValue(forMpeg4.Get(), "motion_est"), "epzs");

    engine.ResetOptions();
    // ResetOptions drops the stored private options together with the rest.
    EXPECT_EQ(TDictionary(engine.EncoderPrivateOptions(0, x264)).Get(), nullptr) << "forgotten with the options";
}

TEST_F(OptionTest, MuxerPrivateOptionsGoWithTheHeaderOfMuxersThatHaveThem)
{
    // The muxer's private part exists only once its header is written, so its own
    // options travel with the header's options; a muxer without the option gets none.
    OptionEngine engine;
    // The muxrate value is held until a muxer is given, and then only the dvd muxer, which has the
    // option, receives it.
    ASSERT_TRUE(engine.SetGenericOption("muxrate", "10080000"));
    TDictionary dvd;
    engine.AddMuxerPrivateOptions(av_guess_format("dvd", nullptr, nullptr), dvd.Out());
    const AVDictionaryEntry* muxRate = av_dict_get(dvd.Get(), "muxrate", nullptr, 0);
    // Using "(none)" in place of a missing entry makes the failure show a readable value.
    EXPECT_STREQ(muxRate ? muxRate->value : "(none)", "10080000");
    TDictionary matroska;
    engine.AddMuxerPrivateOptions(av_guess_format("matroska", nullptr, nullptr), matroska.Out());
    EXPECT_EQ(av_dict_count(matroska.Get()), 0);
}
