/*
 * Checks how SetOption turns key and value pairs into the engine's option fields, each run against
 * a freshly initialised OptionEngine that exposes that state. Tables of good values assert the
 * resulting fields, and tables of bad values assert the exact FFmpegException text and the
 * InvalidOption kind. Other tests watch the log through LogCapture for warnings, info lines and
 * format listings. The crop, matrix, metadata and pass tests reuse one engine across several calls
 * to show what a refused call leaves behind. The log-level test changes the shared Logger and puts
 * the earlier level back at its end.
 */
#include <unistd.h>

#include <functional>
#include <regex>

#include "OptionTestSupport.h"
#include "platform/Exceptions.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

using namespace qv;
using namespace qv::test;

namespace {

using TCheck = std::function<void(OptionEngine&)>;

// One row of a key table: the key and value passed to SetOption, and the check run on the engine
// afterwards.
struct KeyCase {
    const char* key;
    const char* value;
    TCheck check;
};

// Runs each row on its own new engine, so no row sees what an earlier row set, and SCOPED_TRACE
// labels any failure with key = "value". ASSERT_NO_THROW is fatal, so a row whose SetOption throws
// returns from RunCases and the rows after it are not run.
void RunCases(const std::vector<KeyCase>& cases)
{
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = \"" + c.value + "\"");
        OptionEngine engine;
        ASSERT_NO_THROW(engine.SetOption(c.key, c.value));
        c.check(engine);
    }
}

// Builds the comma-separated list 1,2,...,count for the matrix keys: Coefficients(3) gives "1,2,3"
// and Coefficients(0) gives the empty string.
std::string Coefficients(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + std::to_string(i + 1);
    return text;
}

} // namespace

// Each row runs on its own engine, so any field a row does not set is at the engine's default;
// "ar" 0 leaves 44100 and "ac" -1 leaves 2 for that reason. Numeric rows cover a leading space ("
// 1"), a negative id, and a file size of 5000000000, which is above the 32-bit range.
TEST_F(OptionTest, KeysSetTheirFields)
{
    // Tag rows pack four characters with the first in the lowest byte. "XVID" is 'X' 0x58, 'V'
    // 0x56, 'I' 0x49, 'D' 0x44, which read from the high byte down gives 0x44495658. "streamid"
    // "3:256" puts 256 at index 3 of streamIdMap, and "itsscale" "1:1.5" sets the scale of stream
    // 1 in the first input slot.
    RunCases({
        // Flags: only "0" turns them off; an empty value turns them on.
        {"shortest", "", [](OptionEngine& e) { EXPECT_TRUE(e.options_.optShortest); }},
        {"an", "1", [](OptionEngine& e) { EXPECT_TRUE(e.options_.audioDisable); }},
        {"deinterlace", "yes", [](OptionEngine& e) { EXPECT_TRUE(e.options_.doDeinterlace); }},
        {"vn", "0", [](OptionEngine& e) { EXPECT_FALSE(e.options_.videoDisable); }},
        {"dump", "1", [](OptionEngine& e) { EXPECT_TRUE(e.options_.doPktDump); }},
        {"hex", "1", [](OptionEngine& e) { EXPECT_TRUE(e.options_.doHexDump); }},
        {"re", "1", [](OptionEngine& e) { EXPECT_TRUE(e.options_.rateEmu); }},
        {"isync", "1", [](OptionEngine& e) { EXPECT_TRUE(e.options_.inputSync); }},
        // Always on, whatever the value.
        {"copyts", "0", [](OptionEngine& e) { EXPECT_TRUE(e.options_.copyTs); }},
        {"xerror", "0", [](OptionEngine& e) { EXPECT_TRUE(e.options_.exitOnError); }},
        // Integers and floats.
        {"vsync", "2", [](OptionEngine& e) { EXPECT_EQ(e.options_.videoSyncMethod, 2); }},
        {"async", " 1", [](OptionEngine& e) { EXPECT_EQ(e.options_.audioSyncMethod, 1); }},
        {"programid", "-3", [](OptionEngine& e) { EXPECT_EQ(e.options_.optProgramId, -3); }},
        {"vol", "512", [](OptionEngine& e) { EXPECT_EQ(e.options_.audioVolume, 512); }},
        {"dc", "10", [](OptionEngine& e) { EXPECT_EQ(e.options_.intraDcPrecision, 10); }},
        {"top", "1", [](OptionEngine& e) { EXPECT_EQ(e.options_.topFieldFirst, 1); }},
        {"vc", "3", [](OptionEngine& e) { EXPECT_EQ(e.options_.videoChannel, 3); }},
        {"muxdelay", "1.25", [](OptionEngine& e) { EXPECT_FLOAT_EQ(e.options_.muxMaxDelay_s, 1.25f); }},
        {"aq", "4", [](OptionEngine& e) { EXPECT_FLOAT_EQ(e.options_.audioQScale, 4.0f); }},
        {"dts_delta_threshold", "2.5", [](OptionEngine& e) { EXPECT_FLOAT_EQ(e.options_.dtsDeltaThreshold_s, 2.5f); }},
        {"fs", "5000000000", [](OptionEngine& e) { EXPECT_EQ(e.options_.limitFileSize_bytes, 5000000000LL); }},
        {"vframes", "100", [](OptionEngine& e) { EXPECT_EQ(e.options_.maxFrames[0], 100); }},
        {"aframes", "7", [](OptionEngine& e) { EXPECT_EQ(e.options_.maxFrames[1], 7); }},
        {"dframes", "9", [](OptionEngine& e) { EXPECT_EQ(e.options_.maxFrames[2], 9); }},
        {"v", "3", [](OptionEngine& e) { EXPECT_EQ(e.options_.verbose, 3); }},
        {"qscale", "255", [](OptionEngine& e) { EXPECT_FLOAT_EQ(e.options_.videoQScale, 255.0f); }},
        {"pass", "2", [](OptionEngine& e) { EXPECT_EQ(e.options_.doPass, 2); }},
        {"threads", "3", [](OptionEngine& e) { EXPECT_EQ(e.options_.threadCount, 3); }},
        {"threads", "0", [](OptionEngine& e) { EXPECT_EQ(e.options_.threadCount, 0); }},
        // Sample rate and channels ignore values <= 0.
        {"ar", "0", [](OptionEngine& e) { EXPECT_EQ(e.options_.audioSampleRate, 44100); }},
        {"ar", "22050", [](OptionEngine& e) { EXPECT_EQ(e.options_.audioSampleRate, 22050); }},
        {"ac", "-1", [](OptionEngine& e) { EXPECT_EQ(e.options_.audioChannels, 2); }},
        // Texts.
        {"passlogfile", "stats", [](OptionEngine& e) { EXPECT_EQ(e.options_.passLogFileName, "stats"); }},
        {"rc_override", "0,100,50", [](OptionEngine& e) { EXPECT_EQ(e.options_.videoRcOverride, "0,100,50"); }},
        {"tvstd", "pal", [](OptionEngine& e) { EXPECT_EQ(e.options_.videoStandard, "pal"); }},
        {"vstats_file", "/tmp/v.log", [](OptionEngine& e) { EXPECT_EQ(e.options_.vstatsFileName, "/tmp/v.log"); }},
        {"alang", "eng", [](OptionEngine& e) { EXPECT_EQ(e.options_.audioLanguage, "eng"); }},
        {"slang", "chi", [](OptionEngine& e) { EXPECT_EQ(e.options_.subtitleLanguage, "chi"); }},
        {"vf", "scale=320:240", [](OptionEngine& e) { EXPECT_EQ(e.options_.vfilters, "scale=320:240"); }},
        {"vfilters", "", [](OptionEngine& e) { EXPECT_EQ(e.options_.vfilters, ""); }},
        {"f", "mp4", [](OptionEngine& e) { EXPECT_EQ(e.options_.fileFormat, "mp4"); }},
        {"f", "pgmyuv", [](OptionEngine& e) {
             // "pgmyuv" is not kept as given: the format becomes image2, and usingPgmyuv records
             // that pgmyuv was asked for.
             EXPECT_EQ(e.options_.fileFormat, "image2");
             EXPECT_TRUE(e.options_.usingPgmyuv);
         }},
        // Codec names, "copy", and the empty value that changes nothing.
        {"vcodec", "mpeg4", [](OptionEngine& e) { EXPECT_EQ(e.options_.videoCodecName, "mpeg4"); }},
        {"acodec", "copy", [](OptionEngine& e) {
             // "copy" sets the stream-copy flag instead of a codec name, so the name stays empty.
             EXPECT_TRUE(e.options_.audioStreamCopy);
             EXPECT_FALSE(e.options_.audioCodecName.has_value());
         }},
        {"scodec", "", [](OptionEngine& e) { EXPECT_FALSE(e.options_.subtitleCodecName.has_value()); }},
        // Frame size, rate, aspect, pixel and sample formats.
        {"s", "640x480", [](OptionEngine& e) {
             // A WxH size fills both dimensions; the "vga" row is expected to give the same 640
             // width.
             EXPECT_EQ(e.options_.frameWidth, 640);
             EXPECT_EQ(e.options_.frameHeight, 480);
         }},
        {"s", "vga", [](OptionEngine& e) { EXPECT_EQ(e.options_.frameWidth, 640); }},
        {"r", "30000/1001", [](OptionEngine& e) {
             // The rate is kept as an exact fraction, 30000/1001 for about 29.97 fps, not as a
             // rounded float; "ntsc" is expected to give the same numerator.
             EXPECT_EQ(e.options_.frameRate.num, 30000);
             EXPECT_EQ(e.options_.frameRate.den, 1001);
         }},
        {"r", "ntsc", [](OptionEngine& e) { EXPECT_EQ(e.options_.frameRate.num, 30000); }},
        {"aspect", "16:9", [](OptionEngine& e) { EXPECT_FLOAT_EQ(e.options_.frameAspectRatio, 16.0f / 9.0f); }},
        {"aspect", "1.5", [](OptionEngine& e) { EXPECT_FLOAT_EQ(e.options_.frameAspectRatio, 1.5f); }},
        {"pix_fmt", "yuv422p", [](OptionEngine& e) { EXPECT_EQ(e.options_.framePixFmt, AV_PIX_FMT_YUV422P); }},
        {"sample_fmt", "s16", [](OptionEngine& e) { EXPECT_EQ(e.options_.audioSampleFmt, AV_SAMPLE_FMT_S16); }},
        {"sample_fmt", "nosuch", [](OptionEngine& e) { EXPECT_EQ(e.options_.audioSampleFmt, AV_SAMPLE_FMT_NONE); }},
        // Durations and dates through the libraries' parser.
        {"t", "1:02:03.5", [](OptionEngine& e) {
             // 1 h 2 min 3.5 s is 3600 + 120 + 3.5 = 3723.5 s, which is 3723500000 microseconds.
             EXPECT_EQ(e.options_.recordingTime_us, 3723500000LL);
             // On a fresh engine, TotalDuration_us is expected to equal the recording time just
             // set.
             EXPECT_EQ(e.TotalDuration_us(), 3723500000LL);
         }},
        {"ss", "90", [](OptionEngine& e) { EXPECT_EQ(e.options_.startTime_us, 90000000); }},
        {"itsoffset", "-0.5", [](OptionEngine& e) { EXPECT_EQ(e.options_.inputTsOffset_us, -500000); }},
        {"timestamp", "2010-05-06T10:20:30.6Z", [](OptionEngine& e) {
             EXPECT_EQ(e.options_.recordingTimestamp_s, 1273141231); // rounded up from .6
         }},
        {"itsscale", "1:1.5", [](OptionEngine& e) { EXPECT_DOUBLE_EQ(e.inputFiles_[0].tsScale[1], 1.5); }},
        {"metadata", "title=a=b", [](OptionEngine& e) {
             // Only the first "=" splits the key from the value, so "title=a=b" keeps "a=b" as the
             // value.
             ASSERT_EQ(e.options_.metadata.size(), 1u);
             EXPECT_EQ(e.options_.metadata[0].first, "title");
             EXPECT_EQ(e.options_.metadata[0].second, "a=b");
         }},
        // Stream and metadata maps, numbers as C reads them.
        {"map", "0.1:0.0", [](OptionEngine& e) {
             // "0.1:0.0" reads as file 0 stream 1, synced to file 0 stream 0.
             ASSERT_EQ(e.streamMaps_.size(), 1u);
             const TStreamMap m = e.streamMaps_[0];
             EXPECT_EQ(m.fileIndex, 0); EXPECT_EQ(m.streamIndex, 1);
             EXPECT_EQ(m.syncFileIndex, 0); EXPECT_EQ(m.syncStreamIndex, 0);
         }},
        {"map", "1:2", [](OptionEngine& e) {
             // With no dot in either part, the expected result puts 1 and 2 into the sync indices.
             const TStreamMap m = e.streamMaps_.at(0);
             EXPECT_EQ(m.syncFileIndex, 1); EXPECT_EQ(m.syncStreamIndex, 2);
         }},
        {"map", "0x1.010", [](OptionEngine& e) {
             // Each part is parsed as a C integer with an automatic base: "0x1" is hexadecimal 1,
             // and "010" after the dot, with its leading zero, is octal 8.
             EXPECT_EQ(e.streamMaps_.at(0).fileIndex, 1);
             EXPECT_EQ(e.streamMaps_.at(0).streamIndex, 8);
         }},
        {"map_meta_data", "1:0", [](OptionEngine& e) {
             // In "1:0" the first number is the output file and the second is the input file.
             ASSERT_EQ(e.metaDataMaps_.size(), 1u);
             EXPECT_EQ(e.metaDataMaps_[0].outFile, 1);
             EXPECT_EQ(e.metaDataMaps_[0].inFile, 0);
         }},
        {"streamid", "3:256", [](OptionEngine& e) { EXPECT_EQ(e.options_.streamIdMap[3], 256); }},
        // Tags: four characters, the first in the lowest byte; empty changes nothing.
        {"vtag", "XVID", [](OptionEngine& e) { EXPECT_EQ(e.options_.videoCodecTag, 0x44495658u); }},
        {"atag", "", [](OptionEngine& e) { EXPECT_EQ(e.options_.audioCodecTag, 0u); }},
        {"stag", "mp4s", [](OptionEngine& e) { EXPECT_EQ(e.options_.subtitleCodecTag, MKTAG('m', 'p', '4', 's')); }},
        // Bitstream filters join the chain of their kind; "=" alone is ignored.
        {"vbsf", "h264_mp4toannexb", [](OptionEngine& e) {
             // The name becomes the only entry of a fresh video chain.
             EXPECT_EQ(e.options_.videoBitstreamFilters, std::vector<std::string>{"h264_mp4toannexb"});
         }},
        {"absf", "aac_adtstoasc=x", [](OptionEngine& e) {
             // Text after "=" is dropped, so only the filter name enters the audio chain; the
             // "sbsf" row shows that an empty name before "=" adds nothing.
             EXPECT_EQ(e.options_.audioBitstreamFilters, std::vector<std::string>{"aac_adtstoasc"});
         }},
        {"sbsf", "=null", [](OptionEngine& e) { EXPECT_TRUE(e.options_.subtitleBitstreamFilters.empty()); }},
        // Matrices: 64 coefficients.
        {"intra_matrix", Coefficients(64).c_str(), [](OptionEngine& e) {
             // The value comes from a temporary string, and its c_str() stays valid because the
             // temporary lives until the whole RunCases call returns. The check expects 1 in the
             // first entry and 64 in the last of the 64.
             ASSERT_TRUE(e.options_.intraMatrix.has_value());
             EXPECT_EQ((*e.options_.intraMatrix)[0], 1);
             EXPECT_EQ((*e.options_.intraMatrix)[63], 64);
         }},
        // Keys are case-sensitive: this one goes to the libraries' tables and is ignored.
        {"VCODEC", "mpeg4", [](OptionEngine& e) { EXPECT_FALSE(e.options_.videoCodecName.has_value()); }},
    });
}

// Every bad value must throw an FFmpegException with exactly this text and the InvalidOption kind.
// qscale accepts the range (0, 255], so 0 and 255.5 fail while 255 passed earlier. "itsscale"
// index 20 is past the MAX_STREAMS slots. "vol" 99999999999 is too large for the integer parse,
// and "muxpreload" "1,5" fails because a comma is not a decimal point.
TEST_F(OptionTest, FailingKeysRaiseTheirMessage)
{
    // 63 coefficients is one short of a full matrix, and the expected message names coefficient
    // 62, the last one given; the empty "inter_matrix" value fails at coefficient 0.
    const std::string matrix63 = Coefficients(63);
    const struct {
        const char* key;
        std::string value;
        std::string message;
    } cases[] = {
        {"threads", "-1", "Invalid thread count '-1': 0 or more"},
        {"threads", "two", "'two' is not a valid integer value"},
        {"padtop", "8", "Please use vfilters=pad"},
        {"padcolor", "000000", "Please use vfilters=pad"},
        {"qscale", "0", "qscale must be > 0.0 and <= 255"},
        {"qscale", "255.5", "qscale must be > 0.0 and <= 255"},
        {"pass", "3", "pass number can be only 1 or 2"},
        {"r", "fast", "Incorrect frame rate"},
        {"s", "huge", "Incorrect frame size"},
        {"aspect", "16:0", "Incorrect aspect ratio specification."},
        {"aspect", "wide", "Incorrect aspect ratio specification."},
        {"pix_fmt", "nosuch", "Unknown pixel format requested: nosuch"},
        {"metadata", "title", "Missing ="},
        {"t", "soon", "Invalid duration specification for t: soon"},
        {"itsoffset", "x", "Invalid duration specification for itsoffset: x"},
        {"timestamp", "yesterday", "Invalid date specification for timestamp: yesterday"},
        {"itsscale", "20:2", "stream index over MAX_STREAMS(20)"},
        {"streamid", "1:", "Invalid value \"1:\" for option \"streamid\", required syntax is \"index:value\""},
        {"streamid", ":4", "Invalid value \":4\" for option \"streamid\", required syntax is \"index:value\""},
        {"streamid", "4", "Invalid value \"4\" for option \"streamid\", required syntax is \"index:value\""},
        {"intra_matrix", matrix63, "Syntax error in matrix \"" + std::string(matrix63) + "\" at coeff 62"},
        {"inter_matrix", "", "Syntax error in matrix \"\" at coeff 0"},
        {"vbsf", " nosuch_filter ", "Unknown bitstream filter nosuch_filter"},
        {"vhook", "/nonexistent/hook.so -x 1", "Failed to add video hook function: /nonexistent/hook.so -x 1"},
        {"newvideo", "", "At least one output file must be specified"},
        {"newaudio", "", "At least one output file must be specified"},
        {"newsubtitle", "", "At least one output file must be specified"},
        {"vframes", "many", "'many' is not a valid integer value"},
        {"vol", "99999999999", "'99999999999' is not a valid integer value"},
        {"muxpreload", "1,5", "'1,5' is not a valid floating point value"},
        {"loglevel", "loud", "'loud' is not a valid integer value"},
        {"fpre", "/nonexistent/x.ffpreset", "Preset \"/nonexistent/x.ffpreset\" not found"},
    };
    // Each case gets a fresh engine. Only FFmpegException is caught, so any other exception type
    // escapes and fails the whole test rather than a single case.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = \"" + c.value + "\"");
        OptionEngine engine;
        try {
            engine.SetOption(c.key, c.value);
            // Reached only when SetOption returns normally.
            ADD_FAILURE() << "no exception";
        } catch (const FFmpegException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.Kind(), ErrorKind::InvalidOption);
        }
    }
}

// Tag values of any length other than four raise AssertionFailure, not FFmpegException. The test
// only requires the message to start with the expected text and to mention "line" somewhere.
TEST_F(OptionTest, TagsOfOtherLengthsFailAnAssertion)
{
    const struct {
        const char* key;
        const char* value;
        const char* message;
    } cases[] = {
        {"vtag", "XVID5", "video tag parameter must be 4 chars"},
        {"atag", "mp3", "audio tag parameter must be 4 chars"},
        {"stag", "s", "subtitle tag parameter must be 4 chars"},
    };
    for (const auto& c : cases) {
        OptionEngine engine;
        try {
            engine.SetOption(c.key, c.value);
            ADD_FAILURE() << c.key << " accepted " << c.value;
        } catch (const AssertionFailure& e) {
            const std::string message = e.what();
            // rfind(text, 0) == 0 is a starts-with test, because it searches only at position 0.
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
            EXPECT_NE(message.find("line"), std::string::npos) << message;
        }
    }
}

// Bands shrink the frame: from 320x240, croptop 16 gives a height of 240 - 16 = 224, and cropright
// 20 gives a width of 320 - 20 = 300.
TEST_F(OptionTest, CropReducesTheFrameWithinItsLimits)
{
    OptionEngine engine;
    engine.SetOption("s", "320x240");
    // The capture starts after "s" has been set, so only the crop calls' log lines are counted.
    LogCapture log;
    engine.SetOption("croptop", "0");
    engine.SetOption("cropbottom", "-4");
    EXPECT_EQ(engine.options_.frameHeight, 240) << "0 and negative bands change nothing";
    EXPECT_TRUE(log.lines.empty());

    engine.SetOption("croptop", "16");
    engine.SetOption("cropright", "20");
    EXPECT_EQ(engine.options_.frameTopBand, 16);
    EXPECT_EQ(engine.options_.frameRightBand, 20);
    EXPECT_EQ(engine.options_.frameHeight, 224);
    EXPECT_EQ(engine.options_.frameWidth, 300);
    EXPECT_TRUE(log.Has(llWarning, "CropXXX is deprecated in favor of the crop avfilter"));

    // A band as large as what is left of the frame is refused and changes nothing.
    EXPECT_THROW(
        {
            try {
                // cropbottom 224 equals the whole remaining height of 224 and is refused. The
                // catch checks the two-line text and rethrows, so EXPECT_THROW still sees an
                // FFmpegException.
                engine.SetOption("cropbottom", "224");
            } catch (const FFmpegException& e) {
                EXPECT_STREQ(e.what(), "Vertical crop dimensions are outside the range of the original image.\n"
                                       "Remember to crop first and scale second.");
                throw;
            }
        },
        FFmpegException);
    EXPECT_THROW(
        {
            try {
                // cropleft 300 equals the remaining width of 300, so it is refused like the
                // vertical band.
                engine.SetOption("cropleft", "300");
            } catch (const FFmpegException& e) {
                EXPECT_STREQ(e.what(), "Horizontal crop dimensions are outside the range of the original image.\n"
                                       "Remember to crop first and scale second.");
                throw;
            }
        },
        FFmpegException);
    // Both refused bands stay at 0 and the height stays at 224, so a refused crop leaves the frame
    // as it was.
    EXPECT_EQ(engine.options_.frameBottomBand, 0);
    EXPECT_EQ(engine.options_.frameLeftBand, 0);
    EXPECT_EQ(engine.options_.frameHeight, 224);
    // One less than the remaining height is accepted and leaves a single line: 224 - 223 = 1.
    EXPECT_NO_THROW(engine.SetOption("cropbottom", "223"));
    EXPECT_EQ(engine.options_.frameHeight, 1);
}

// A failing call can leave part of its work done: the three given coefficients 9, 8, 7 are written
// before the short list is rejected. By contrast, metadata without "=" and pass 3 store nothing.
TEST_F(OptionTest, AFailingKeyKeepsWhatItSetBeforeItsCheck)
{
    OptionEngine engine;
    engine.SetOption("intra_matrix", Coefficients(64));
    EXPECT_THROW(engine.SetOption("intra_matrix", "9,8,7"), FFmpegException);
    ASSERT_TRUE(engine.options_.intraMatrix.has_value());
    const TMatrix& matrix = *engine.options_.intraMatrix;
    EXPECT_EQ(matrix[0], 9);
    EXPECT_EQ(matrix[2], 7);
    EXPECT_EQ(matrix[3], 0) << "the matrix is zeroed before it is read again";
    EXPECT_EQ(matrix[63], 0);

    EXPECT_THROW(engine.SetOption("metadata", "no separator"), FFmpegException);
    EXPECT_TRUE(engine.options_.metadata.empty());
    EXPECT_THROW(engine.SetOption("pass", "3"), FFmpegException);
    EXPECT_EQ(engine.options_.doPass, 0);
}

// Keys that are accepted but not acted on log "Do nothing: option - " followed by the key at info
// level, whatever their value.
TEST_F(OptionTest, LoggingKeysLogTheirTexts)
{
    OptionEngine engine;
    LogCapture log;
    for (const char* key : {"L", "h", "version", "formats", "codecs", "bsfs", "protocols", "filters", "i",
                            "benchmark"}) {
        engine.SetOption(key, "x");
        EXPECT_TRUE(log.Has(llInfo, std::string("Do nothing: option - ") + key)) << key;
    }
    // "y" with an empty value is expected to turn overwriteOutputs on from its false default.
    EXPECT_FALSE(engine.options_.overwriteOutputs);
    engine.SetOption("y", "");
    EXPECT_TRUE(engine.options_.overwriteOutputs);
    engine.SetOption("timelimit", "10");
    EXPECT_TRUE(log.Has(llWarning, "Warning: -timelimit not implemented on Windows"));
    engine.SetOption("f", "pgmyuv");
    EXPECT_TRUE(log.Has(llInfo, "pgmyuv format is deprecated, use image2"));
}

// kind indexes the engine's generic codec option sets, with 0 for video and 1 for audio, and "b"
// is read back from that set; "b" is expected to land in the video set like "vb". Values such as
// 800, 64 and 128 trigger the warning that the unit is bits/s, while 900000 and 128000 do not.
TEST_F(OptionTest, LowBitRatesWarn)
{
    const char* warning = "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
    const struct {
        const char* key;
        const char* value;
        int kind;
        int64_t rate;
        bool warns;
    } cases[] = {
        {"b", "800", 0, 800, true},
        {"vb", "900000", 0, 900000, false},
        {"vb", "64", 0, 64, true},
        {"ab", "128", 1, 128, true},
        {"ab", "128000", 1, 128000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        OptionEngine engine;
        LogCapture log;
        engine.SetOption(c.key, c.value);
        EXPECT_EQ(engine.CodecOptionInt(c.kind, "b"), c.rate);
        EXPECT_EQ(log.Has(llWarning, warning), c.warns);
    }
    // An empty value and a non-numeric value are expected not to throw and to set no rate, so no
    // warning appears.
    OptionEngine engine;
    LogCapture log;
    engine.SetOption("vb", "");
    engine.SetOption("ab", "nonsense");
    EXPECT_FALSE(log.Has(llWarning, warning)) << "nothing set, nothing read back";
}

// The pixel format listing is expected to hold one header line plus one line per descriptor.
// Descriptors are counted by asking for formats 0, 1, 2 and so on until av_pix_fmt_desc_get
// returns null.
TEST_F(OptionTest, FormatListsLogEveryInstalledFormat)
{
    OptionEngine engine;
    LogCapture log;
    engine.SetOption("pix_fmt", "list");
    int formats = 0;
    while (av_pix_fmt_desc_get(static_cast<AVPixelFormat>(formats)))
        ++formats;
    ASSERT_EQ(log.lines.size(), static_cast<size_t>(formats) + 1);
    EXPECT_EQ(log.lines.front().second.rfind("name", 0), 0u) << "a header first";
    // The yuv420p line carries its name, 3 components and 12 bits per pixel, separated by spaces.
    EXPECT_TRUE(std::regex_match(log.lines[1].second, std::regex("yuv420p +3 +12"))) << log.lines[1].second;
    EXPECT_EQ(engine.options_.framePixFmt, AV_PIX_FMT_NONE) << "listing sets nothing";

    log.lines.clear();
    engine.SetOption("sample_fmt", "list");
    // The sample format listing has AV_SAMPLE_FMT_NB entries plus the header; lines[2] is the
    // second entry, s16, at 16 bits.
    ASSERT_EQ(log.lines.size(), static_cast<size_t>(AV_SAMPLE_FMT_NB) + 1);
    EXPECT_TRUE(std::regex_match(log.lines[2].second, std::regex("s16 +16"))) << log.lines[2].second;
    // Every line of the listing, header included, is logged at info level.
    for (const auto& [level, line] : log.lines)
        EXPECT_EQ(level, llInfo);
}

TEST_F(OptionTest, VstatsIsNamedAfterTheClockBesideTheExecutable)
{
    char path[4096];
    // readlink does not null-terminate its result, so the string is built from the returned
    // length; dropping the last path component leaves the folder of the test executable.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(length, 0);
    std::string folder(path, static_cast<size_t>(length));
    folder.erase(folder.rfind('/'));

    OptionEngine engine;
    engine.SetOption("vstats", "");
    ASSERT_TRUE(engine.options_.vstatsFileName.has_value());
    const std::string name = *engine.options_.vstatsFileName;
    ASSERT_EQ(name.rfind(folder + "/vstats_", 0), 0u) << name;
    // folder.size() + 8 skips "/vstats_" (8 characters) to reach the six-digit clock, read as
    // HHMMSS.
    const std::string clock = name.substr(folder.size() + 8, 6);
    EXPECT_TRUE(std::regex_match(name.substr(folder.size()), std::regex("/vstats_[0-9]{6}\\.log"))) << name;
    // An hour below 24 and a minute below 60 show that the digits are a time of day.
    EXPECT_LT(std::stoi(clock.substr(0, 2)), 24);
    EXPECT_LT(std::stoi(clock.substr(2, 2)), 60);
}

// "loglevel" accepts a level name or a number: "error" gives llError and 40 gives llVerbose. The
// Logger is shared by every test, so the level found at the start is restored at the end.
TEST_F(OptionTest, LogLevelKeySetsTheCaptureLevel)
{
    OptionEngine engine;
    const TLogLevel before = Logger().LogLevel();
    engine.SetOption("loglevel", "error");
    EXPECT_EQ(Logger().LogLevel(), llError);
    engine.SetOption("loglevel", "40");
    EXPECT_EQ(Logger().LogLevel(), llVerbose);
    Logger().SetLogLevel(before);
}
