// Every target of the catalogue through quorvex-cli --target, as the application adds a
// file when "确定" is pressed without changing anything. What each output must be is
// written out by hand below, from the catalogue's description of the target (its codec,
// extension and preselected list items, and the rules that turn those into a job); the
// output is checked against it with ffprobe, its bit rates measured in the file, and it
// is decoded in full.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace qv;

namespace {

// The source every target converts: 3 s, 320x240 at 25 fps (4:3, square pixels), mono
// AAC at 44100 Hz.
constexpr const char* kSource = "av_h264_aac.mp4";
constexpr const char* kSourceStem = "av_h264_aac";

// ffprobe's format name of the ISO family (.mp4, .m4a, .mov); the brand tells them apart.
constexpr const char* kIso = "mov,mp4,m4a,3gp,3g2,mj2";

struct TExpected {
    int code;
    const char* suffix;    // after the source's stem: the target's extension, or the disc's "_PAL.mpg"
    const char* container; // ffprobe format_name
    const char* brand;     // major_brand for the ISO family, else nullptr
    // Video; video == nullptr for an audio-only target.
    const char* video;     // ffprobe codec_name
    const char* tag;       // codec_tag_string the target fixes, or nullptr
    int width, height;
    double fps;
    double aspect;         // display aspect ratio; 0 where the codec carries none
    int videoKbps;         // the preselected rate; 0: not measured (see the row)
    // Audio.
    const char* audio;
    int sampleRate;
    int channels;
    double audioKbps;      // 0: not measured (see the row)
};

constexpr TExpected Audio(int code, const char* suffix, const char* container, const char* brand,
                          const char* codec, int sampleRate, double kbps)
{
    // Every audio-only target preselects "立体声" but AMR, which has its own row.
    return {code, suffix, container, brand, nullptr, nullptr, 0, 0, 0, 0, 0, codec, sampleRate, 2, kbps};
}

constexpr double k4_3 = 4.0 / 3.0;
constexpr double k16_9 = 16.0 / 9.0;

// The preselected items, read off each target's presets by hand:
//  - "AAC音频编码器" names libfaac; the installed libraries have none, and the project
//    gives its place to the libraries' own AAC encoder (codec aac).
//  - "MPEG4视频压缩器" (no space), which the description leaves without an encoder, is
//    MPEG-4 Part 2 (mpeg4) by the project's decision, as "MPEG4 视频压缩器" is. In .mp4
//    the container's default would be the same codec; in .mkv (107, 16) it would be H.264.
//  - "保持原分辨率" / "保持原帧速率" keep the source's 320x240 and 25 fps.
//  - Channels: "立体声" gives 2 everywhere (the source is mono).
//  - The picture keeps its displayed shape (4:3): a target of any orientation fits it into
//    its frame size (704x480 gives 640x480), whatever the scaling mode; the television
//    targets (113-116, 118, 119, 9) keep their frame and the scaling mode's shape (M2 item
//    0 4:3, item 1 16:9) with bars beside the picture; the discs keep the 4:3 they allow.
//  - Video bit rates are the list item's kbit/s; measured with a wide band (rate control
//    over 3 s of a small synthetic picture overshoots or undershoots by up to ~70%).
const std::vector<TExpected>& Table()
{
    static const std::vector<TExpected> kTable = {
        // Tab 1 "WMA格式及常用格式": audio only; encoder, bit rate (K1), sample rate (H1/H2).
        Audio(300, ".wma", "asf", nullptr, "wmav2", 48000, 128),
        Audio(301, ".wma", "asf", nullptr, "wmav2", 44100, 96),
        Audio(302, ".wma", "asf", nullptr, "wmav2", 48000, 192),
        Audio(303, ".wma", "asf", nullptr, "wmav2", 22050, 64),
        Audio(304, ".mp3", "mp3", nullptr, "mp3", 44100, 128),
        Audio(305, ".mp3", "mp3", nullptr, "mp3", 48000, 192),
        Audio(306, ".mp3", "mp3", nullptr, "mp3", 22050, 64),
        // WAVE: the container's default, 16-bit PCM; the preselected 128 (308: 224) kbit/s
        // mean nothing to PCM, whose rate is 48000 × 16 × 2.
        Audio(307, ".wav", "wav", nullptr, "pcm_s16le", 48000, 1536),
        Audio(308, ".wav", "wav", nullptr, "pcm_s16le", 48000, 1536),
        Audio(309, ".m4a", kIso, "M4A ", "aac", 48000, 128),
        Audio(310, ".m4a", kIso, "M4A ", "aac", 48000, 128),
        // Vorbis takes the rate as an average it need not reach: a sine tone gets far less.
        Audio(311, ".ogg", "ogg", nullptr, "vorbis", 48000, 0),
        // "RM音频编码器": the container's default, which is AC-3 for RealMedia.
        Audio(312, ".ra", "rm", nullptr, "ac3", 48000, 128),
        Audio(313, ".ac3", "ac3", nullptr, "ac3", 48000, 128),
        Audio(314, ".wav", "wav", nullptr, "pcm_s16le", 48000, 1536),
        // MPEG audio files are read by ffprobe's "mp3" format, whatever the layer.
        Audio(315, ".mp2", "mp3", nullptr, "mp2", 44100, 128),
        Audio(316, ".flac", "flac", nullptr, "flac", 48000, 0), // lossless: no rate to hold
        Audio(317, ".m4a", kIso, "M4A ", "aac", 48000, 128),
        Audio(318, ".mp3", "mp3", nullptr, "mp3", 48000, 128),

        // Tab 2 "智能设备常用视频格式".
        // code suffix  container brand  video tag  width height fps aspect kbps  audio rate ch kbps
        {100, ".avi", "avi", nullptr, "mpeg4", "DX50", 320, 240, 25, k4_3, 1000, "aac", 44100, 2, 128},
        {101, ".avi", "avi", nullptr, "h264", nullptr, 320, 240, 25, k4_3, 1600, "aac", 48000, 2, 192},
        {102, ".mp4", kIso, "isom", "mpeg4", nullptr, 640, 480, 25, k4_3, 1000, "mp3", 44100, 2, 128},
        {103, ".avi", "avi", nullptr, "mpeg4", nullptr, 320, 240, 25, k4_3, 1200, "mp3", 44100, 2, 128},
        {104, ".mp4", kIso, "isom", "mpeg4", nullptr, 1024, 768, 25, k4_3, 1200, "aac", 44100, 2, 128},
        {105, ".mp4", kIso, "isom", "mpeg4", nullptr, 1440, 1080, 29.97, k4_3, 1800, "mp3", 44100, 2, 128},
        // "QuickTime视频压缩器": the container's default, H.264 where the H.264 encoder is
        // installed; the forced format "mov" gives the QuickTime brand.
        {106, ".mov", kIso, "qt  ", "h264", nullptr, 320, 240, 25, k4_3, 1000, "aac", 22050, 2, 128},
        {107, ".mkv", "matroska,webm", nullptr, "mpeg4", nullptr, 320, 240, 25, k4_3, 1200, "aac", 22050, 2, 128},
        {108, ".avi", "avi", nullptr, "h264", nullptr, 320, 240, 25, k4_3, 1600, "aac", 44100, 2, 128},
        {109, ".mp4", kIso, "isom", "mpeg4", nullptr, 320, 240, 25, k4_3, 1200, "mp3", 44100, 2, 128},
        {110, ".avi", "avi", nullptr, "mpeg4", "XVID", 1280, 960, 30, k4_3, 1800, "mp3", 44100, 2, 128},
        {111, ".mp4", kIso, "isom", "h264", nullptr, 1024, 768, 25, k4_3, 1200, "aac", 44100, 2, 128},
        {112, ".mp4", kIso, "isom", "mpeg4", nullptr, 1024, 768, 25, k4_3, 1200, "mp3", 44100, 2, 128},
        {113, ".mp4", kIso, "isom", "h264", nullptr, 1920, 1080, 30, k16_9, 1800, "aac", 44100, 2, 128},
        {114, ".avi", "avi", nullptr, "mpeg4", "DX50", 1920, 1080, 29.97, k16_9, 1600, "aac", 44100, 2, 128},
        // 4096x3112 MPEG-4 cannot come down to 1600 kbit/s: at the coarsest quantiser it
        // still writes about 13 Mbit/s (the ffmpeg program too), so the rate is not measured.
        {115, ".avi", "avi", nullptr, "mpeg4", nullptr, 4096, 3112, 29.97, k16_9, 0, "aac", 44100, 2, 128},
        {116, ".mp4", kIso, "isom", "mpeg4", nullptr, 320, 240, 25, k16_9, 1500, "mp3", 44100, 2, 128},
        {117, ".mkv", "matroska,webm", nullptr, "h264", nullptr, 1440, 1080, 25, k4_3, 1600, "aac", 22050, 2, 128},
        // "XviD 视频压缩器1" outside AVI: mpeg4 with its tag dropped, so MP4's own "mp4v".
        {118, ".mp4", kIso, "isom", "mpeg4", "mp4v", 1024, 768, 29.97, k16_9, 1200, "aac", 44100, 2, 128},
        // "XviD 视频压缩器2": the Xvid encoder, which writes MPEG-4 Part 2.
        {119, ".avi", "avi", nullptr, "mpeg4", nullptr, 1280, 1024, 29.97, k16_9, 1600, "mp3", 44100, 2, 128},

        // Tab 3 "更多电脑常用视频格式".
        {1, ".avi", "avi", nullptr, "mpeg4", "DX50", 320, 240, 25, k4_3, 528, "mp3", 44100, 2, 128},
        {2, ".avi", "avi", nullptr, "mpeg4", "DX50", 320, 240, 25, k4_3, 528, "mp3", 44100, 2, 128},
        {3, ".avi", "avi", nullptr, "mpeg4", "DX50", 320, 240, 25, k4_3, 528, "mp3", 44100, 2, 128},
        // The PSP and iPod extension markers change no container: plain MP4.
        {4, ".mp4", kIso, "isom", "mpeg4", nullptr, 320, 240, 29.97, k4_3, 512, "aac", 24000, 2, 128},
        {5, ".mp4", kIso, "isom", "mpeg4", nullptr, 640, 480, 29.97, k4_3, 768, "aac", 48000, 2, 128},
        {6, ".mp4", kIso, "isom", "mpeg4", nullptr, 320, 240, 25, k4_3, 600, "aac", 48000, 2, 128},
        {7, ".mp4", kIso, "isom", "mpeg4", nullptr, 320, 240, 25, k4_3, 600, "aac", 48000, 2, 128},
        {8, ".mp4", kIso, "isom", "mpeg4", nullptr, 320, 240, 25, k4_3, 600, "aac", 48000, 2, 128},
        {9, ".mp4", kIso, "isom", "mpeg4", nullptr, 320, 240, 25, k4_3, 600, "aac", 48000, 2, 128},
        {10, ".mp4", kIso, "isom", "mpeg4", nullptr, 320, 240, 25, k4_3, 600, "mp3", 44100, 2, 128},
        {11, ".mp4", kIso, "isom", "h264", nullptr, 320, 240, 25, k4_3, 600, "mp3", 48000, 2, 128},
        {12, ".mp4", kIso, "isom", "mpeg4", nullptr, 320, 240, 25, k4_3, 600, "mp3", 44100, 2, 128},
        // Flash and FLV: the container's default video, Sorenson H.263, which carries no aspect.
        {13, ".swf", "swf", nullptr, "flv1", nullptr, 320, 240, 25, 0, 528, "mp3", 22050, 2, 128},
        {14, ".flv", "flv", nullptr, "flv1", nullptr, 320, 240, 25, 0, 528, "mp3", 22050, 2, 128},
        // RealVideo 1 (no aspect either); "自动音频编码器" passes no codec, so RealMedia's
        // AC-3, at the source's 44100 Hz ("自动音频采样率") and the encoder's own rate
        // ("自动音频比特率").
        {15, ".rm", "rm", nullptr, "rv10", nullptr, 320, 240, 25, 0, 528, "ac3", 44100, 2, 0},
        {16, ".mkv", "matroska,webm", nullptr, "mpeg4", nullptr, 320, 240, 25, k4_3, 528, "mp3", 22050, 2, 128},
        {17, ".mov", kIso, "qt  ", "h264", nullptr, 320, 240, 25, k4_3, 528, "aac", 22050, 2, 128},
        // "MP2音频编码器": the MPEG program stream's default, MP2.
        {18, ".mpg", "mpeg", nullptr, "mpeg1video", nullptr, 320, 240, 25, k4_3, 528, "mp2", 44100, 2, 128},
        // The disc targets: the PAL profile decides size, rate, codec, bit rates, sample rate
        // and channels; the dialog's aspect is reset, and the profile keeps the source's
        // 4:3. The MP3 encoder preselected is applied after the reset, so the audio is MP3.
        // The single add names the output NAME_PAL.mpg. DVD asks 448 kbit/s, above MP3's
        // highest rate: the MP3 encoder writes 320.
        {19, "_PAL.mpg", "mpeg", nullptr, "mpeg2video", nullptr, 720, 576, 25, k4_3, 6000, "mp3", 48000, 2, 320},
        {20, "_PAL.mpg", "mpeg", nullptr, "mpeg2video", nullptr, 480, 576, 25, k4_3, 2040, "mp3", 44100, 2, 224},
        {21, "_PAL.mpg", "mpeg", nullptr, "mpeg1video", nullptr, 352, 288, 25, k4_3, 1150, "mp3", 44100, 2, 224},
        {22, ".wmv", "asf", nullptr, "wmv2", nullptr, 320, 240, 25, k4_3, 528, "wmav2", 48000, 2, 128},
        // "ASF视频压缩器" is msmpeg4, which ffprobe calls by its version, v3.
        {23, ".asf", "asf", nullptr, "msmpeg4v3", nullptr, 320, 240, 25, k4_3, 528, "wmav2", 48000, 2, 128},
        {24, ".avi", "avi", nullptr, "mjpeg", nullptr, 320, 240, 25, k4_3, 3000, "mp3", 44100, 2, 128},

        // Tab 4 "更多音频格式": audio only.
        Audio(200, ".mp3", "mp3", nullptr, "mp3", 48000, 128),
        Audio(201, ".wma", "asf", nullptr, "wmav2", 48000, 128),
        Audio(202, ".wav", "wav", nullptr, "pcm_s16le", 48000, 1536),
        Audio(203, ".m4a", kIso, "M4A ", "aac", 48000, 128),
        Audio(204, ".ac3", "ac3", nullptr, "ac3", 48000, 128),
        Audio(205, ".ogg", "ogg", nullptr, "vorbis", 48000, 0),
        Audio(206, ".mp2", "mp3", nullptr, "mp2", 44100, 128),
        Audio(207, ".flac", "flac", nullptr, "flac", 48000, 0),
        Audio(208, ".rm", "rm", nullptr, "ac3", 48000, 128),
        // AMR-NB at 7.4 kbit/s, 8000 Hz, "单声道"; refused where the libraries lack the encoder.
        // The 7.4 kbit/s mode's 148 bits per 20 ms are stored as 19 bytes and a header byte:
        // 20 bytes every 20 ms, 8 kbit/s in the file.
        {209, ".amr", "amr", nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, "amr_nb", 8000, 1, 8.0},
    };
    return kTable;
}

std::string Value(const std::map<std::string, std::string>& info, const std::string& key)
{
    const auto found = info.find(key);
    return found == info.end() ? "(none)" : found->second;
}

// "30000/1001" or "16:9" as a number.
double Ratio(const std::string& text)
{
    const size_t slash = text.find_first_of("/:");
    if (slash == std::string::npos)
        return std::atof(text.c_str());
    const double den = std::atof(text.c_str() + slash + 1);
    return den != 0 ? std::atof(text.c_str()) / den : 0;
}

// How far a measured audio rate may stray: the AAC encoder aims at an average (lower at
// 22050 Hz, where it has less to spend it on); the others write a constant rate.
double AudioTolerance(const std::string& codec)
{
    return codec == "aac" ? 0.2 : 0.03;
}

bool HasEncoder(const char* name)
{
    return avcodec_find_encoder_by_name(name) != nullptr;
}

void ConvertTab(int firstCode, int lastCode)
{
    const std::string tabDir = test::ScratchDir("CliTargets" + std::to_string(firstCode));
    const std::string source = test::Fixture(kSource);
    int converted = 0;
    for (const TExpected& want : Table()) {
        if (want.code < firstCode || want.code > lastCode)
            continue;
        SCOPED_TRACE("target " + std::to_string(want.code));
        ++converted;
        const std::string dir = tabDir + "/" + std::to_string(want.code);
        std::filesystem::create_directories(dir);
        const auto result = test::Run({test::CliPath(), "--target", std::to_string(want.code), "-o", dir, source});
        if (want.code == 209 && !HasEncoder("libopencore_amrnb")) {
            // Refused before anything is tried, with the reason in one line; nothing written.
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.errors, "quorvex-cli: target 209 (AMR（手机）音频格式) cannot be made here: the "
                                     "libraries have no encoder libopencore_amrnb\n");
            EXPECT_EQ(result.output, "");
            EXPECT_TRUE(std::filesystem::is_empty(dir));
            continue;
        }
        ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
        const std::string output = dir + "/" + kSourceStem + want.suffix;
        ASSERT_TRUE(std::filesystem::exists(output)) << output;
        const auto info = test::Probe(output);
        ASSERT_FALSE(info.empty()) << output;
        EXPECT_EQ(Value(info, "format.format_name"), want.container);
        if (want.brand) {
            EXPECT_EQ(Value(info, "format.tags.major_brand"), want.brand);
        }

        // The streams by kind, in whatever order the container keeps them (a DVD's
        // navigation packets show as a data stream).
        int videoStream = -1, audioStream = -1, streams = 0;
        for (int n = 0; Value(info, "streams.stream." + std::to_string(n) + ".codec_type") != "(none)"; ++n) {
            const std::string kind = Value(info, "streams.stream." + std::to_string(n) + ".codec_type");
            if (kind == "video" && videoStream < 0)
                videoStream = n;
            if (kind == "audio" && audioStream < 0)
                audioStream = n;
            streams += kind == "video" || kind == "audio" ? 1 : 0;
        }
        EXPECT_EQ(streams, want.video ? 2 : 1);
        ASSERT_GE(audioStream, 0);
        if (want.video) {
            ASSERT_GE(videoStream, 0);
            const std::string key = "streams.stream." + std::to_string(videoStream) + ".";
            EXPECT_EQ(Value(info, key + "codec_name"), want.video);
            if (want.tag) {
                EXPECT_EQ(Value(info, key + "codec_tag_string"), want.tag);
            }
            EXPECT_EQ(Value(info, key + "width"), std::to_string(want.width));
            EXPECT_EQ(Value(info, key + "height"), std::to_string(want.height));
            EXPECT_NEAR(Ratio(Value(info, key + "r_frame_rate")), want.fps, 0.01);
            if (want.aspect > 0) {
                EXPECT_NEAR(Ratio(Value(info, key + "display_aspect_ratio")), want.aspect, want.aspect * 0.01);
            }
            if (want.videoKbps > 0) {
                // Half to twice the preselected rate: wide enough for rate control over
                // 3 s, narrow enough for a rate from the wrong end of the list or none at
                // all at 1000 kbit/s and up. (At 320x240 the MPEG-4 encoder writes about
                // 400 kbit/s with no rate given, so a lost 528 or 600 goes unseen here.)
                const double kbps = test::MeasuredBitRate_kbps(output, "v:0", want.fps);
                EXPECT_GE(kbps, want.videoKbps * 0.5);
                EXPECT_LE(kbps, want.videoKbps * 2.0);
            }
        }
        const std::string key = "streams.stream." + std::to_string(audioStream) + ".";
        EXPECT_EQ(Value(info, key + "codec_name"), want.audio);
        EXPECT_EQ(Value(info, key + "sample_rate"), std::to_string(want.sampleRate));
        EXPECT_EQ(Value(info, key + "channels"), std::to_string(want.channels));
        if (want.audioKbps > 0) {
            const double kbps = test::MeasuredBitRate_kbps(output, "a:0", 0);
            EXPECT_NEAR(kbps, want.audioKbps, want.audioKbps * AudioTolerance(want.audio));
        }
        const std::string duration = Value(info, "format.duration");
        if (duration != "(none)" && duration != "N/A") {
            EXPECT_NEAR(std::atof(duration.c_str()), 3.0, 0.35);
        }
        EXPECT_EQ(test::DecodeErrors(output), "");
    }
    EXPECT_EQ(converted, lastCode - firstCode + 1);
}

} // namespace

TEST(CliTargets, AudioTargetsOfTabOne) { ConvertTab(300, 318); }
TEST(CliTargets, DeviceVideoTargetsOfTabTwo) { ConvertTab(100, 119); }
TEST(CliTargets, ComputerVideoTargetsOfTabThree) { ConvertTab(1, 24); }
TEST(CliTargets, AudioTargetsOfTabFour) { ConvertTab(200, 209); }

TEST(CliTargets, TheTableCoversExactlyTheCataloguesTargets)
{
    // --list-targets prints "code<TAB>caption<TAB>extension" for each target (and a fourth
    // column for a target the libraries cannot make).
    const auto list = test::Run({test::CliPath(), "--list-targets"});
    ASSERT_EQ(list.exitCode, 0);
    std::set<int> listed;
    std::istringstream lines(list.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const size_t extensionTab = line.find('\t', tab + 1);
        ASSERT_NE(extensionTab, std::string::npos) << line;
        const int code = std::atoi(line.c_str());
        EXPECT_TRUE(listed.insert(code).second) << "listed twice: " << code;
        const std::string extension = line.substr(extensionTab + 1, line.find('\t', extensionTab + 1) - extensionTab - 1);
        bool found = false;
        for (const TExpected& want : Table()) {
            if (want.code != code)
                continue;
            found = true;
            const std::string suffix = want.suffix;
            EXPECT_EQ(suffix.substr(suffix.rfind('.')), extension) << line;
        }
        EXPECT_TRUE(found) << "not in the table: " << line;
    }
    std::set<int> table;
    for (const TExpected& want : Table())
        EXPECT_TRUE(table.insert(want.code).second) << "twice in the table: " << want.code;
    EXPECT_EQ(listed, table);
    EXPECT_EQ(table.size(), 73u);
}

TEST(CliTargets, ListAndUsage)
{
    const auto list = test::Run({test::CliPath(), "--list-targets"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.output.find("300\t标准WMA格式音频\t.wma\n"), std::string::npos);
    EXPECT_NE(list.output.find("4\tSony(索尼) PSP MP4视频\t.mp4\n"), std::string::npos);
    size_t lines = 0;
    for (char c : list.output)
        lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 73u);
    // The AMR target, and only it, is marked where the libraries lack its encoder.
    const std::string amr = "209\tAMR（手机）音频格式\t.amr";
    const std::string mark = "\tunavailable: the libraries have no encoder libopencore_amrnb\n";
    EXPECT_NE(list.output.find(amr + (HasEncoder("libopencore_amrnb") ? "\n" : mark)), std::string::npos) << list.output;
    EXPECT_EQ(list.output.find("unavailable"), list.output.rfind("unavailable"));
    EXPECT_EQ(test::Run({test::CliPath(), "--target", "299", test::Fixture("audio.wav")}).exitCode, 2);
    EXPECT_EQ(test::Run({test::CliPath(), "--target", "300"}).exitCode, 2);
}

// --target takes batch mode's settings: quiet, progress interval, codec threads, tasks at a time.
TEST(CliTargets, TakesTheSettingsOfBatchMode)
{
    const std::string dir = test::ScratchDir("CliTargetsSettings");
    const auto quiet = test::Run({test::CliPath(), "--target", "304", "--quiet", "--progress-ms", "50",
                                  "--codec-threads", "1", "-j", "2", "-o", dir, test::Fixture("audio.wav")});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.errors;
    EXPECT_EQ(quiet.errors.find('%'), std::string::npos) << "no progress lines: " << quiet.errors;
    EXPECT_EQ(test::Probe(dir + "/audio.mp3")["streams.stream.0.codec_name"], "mp3");
    const struct {
        std::vector<std::string> settings;
        const char* message;
    } refusals[] = {
        {{"--progress-ms", "soon"}, "--progress-ms needs a number of milliseconds"},
        {{"--codec-threads", "65"}, "--codec-threads needs a number of threads from 0 (the spare cores) to 64"},
        {{"-j", "0"}, "-j needs a number of tasks from 1 to 64"},
    };
    for (const auto& r : refusals) {
        std::vector<std::string> command{test::CliPath(), "--target", "304", "-o", dir};
        command.insert(command.end(), r.settings.begin(), r.settings.end());
        command.push_back(test::Fixture("stereo44.wav"));
        const auto result = test::Run(command);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.errors, std::string("quorvex-cli: ") + r.message + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/stereo44.mp3"));
}

TEST(CliTargets, AnOddSizedSourceConvertsToEveryMp4MkvAndMovTarget)
{
    // 720x405: the H.264 encoder takes even sizes only; the mapping brings the size down.
    const std::string source = test::Fixture("odd_720x405.mpg");
    const std::string dir = test::ScratchDir("CliTargetsOdd");
    for (const TExpected& target : Table()) {
        const std::string extension = target.suffix;
        if (extension != ".mp4" && extension != ".mkv" && extension != ".mov")
            continue;
        SCOPED_TRACE("target " + std::to_string(target.code));
        const std::string folder = dir + "/" + std::to_string(target.code);
        std::filesystem::create_directories(folder);
        const auto result = test::Run({test::CliPath(), "--target", std::to_string(target.code), "-o", folder, source});
        ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
        const std::string output = folder + "/odd_720x405" + extension;
        const auto info = test::Probe(output);
        for (int n = 0; n < 2; ++n) {
            const std::string key = "streams.stream." + std::to_string(n) + ".";
            if (Value(info, key + "codec_type") == "video" && Value(info, key + "codec_name") == "h264") {
                EXPECT_EQ(std::atoi(Value(info, key + "width").c_str()) % 2, 0);
                EXPECT_EQ(std::atoi(Value(info, key + "height").c_str()) % 2, 0);
                EXPECT_EQ(Value(info, key + "pix_fmt"), "yuv420p");
            }
        }
        EXPECT_EQ(test::DecodeErrors(output), "");
    }
}
