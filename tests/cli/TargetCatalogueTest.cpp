// Every target of the catalogue through quorvex-cli --target, as the application adds a
// file when "确定" is pressed without changing anything: the output is checked with
// ffprobe against what the target's preselected choices ask for, and decoded in full.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include "appcore/catalogue/Catalogue.h"
#include "appcore/catalogue/JobMapping.h"
#include "appcore/catalogue/JobRecords.h"
#include "support/TestSupport.h"

using namespace qv;
using namespace qv::app;

namespace {

std::string Value(const std::map<std::string, std::string>& info, const std::string& key)
{
    const auto found = info.find(key);
    return found == info.end() ? "(none)" : found->second;
}

// The ffprobe name of the codec an encoder name writes; the container's default for an
// empty name.
std::string CodecOf(const std::string& encoder, const AVOutputFormat* format, AVMediaType kind)
{
    if (!encoder.empty()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
        return codec ? avcodec_get_name(codec->id) : "(no encoder)";
    }
    const AVCodecID id = kind == AVMEDIA_TYPE_VIDEO ? format->video_codec : format->audio_codec;
    return avcodec_get_name(id);
}

double Rate(const std::string& text)
{
    const size_t slash = text.find('/');
    if (slash == std::string::npos)
        return std::atof(text.c_str());
    const double den = std::atof(text.c_str() + slash + 1);
    return den != 0 ? std::atof(text.c_str()) / den : 0;
}

void ConvertTab(int tab)
{
    const TChooserTab& chooser = ChooserTabs()[tab];
    const std::string tabDir = test::ScratchDir("CliTargets" + std::to_string(tab));
    const std::string source = test::Fixture("av_h264_aac.mp4"); // 3 s, 320x240 25 fps, mono 44100 Hz
    for (int code = chooser.base; code < chooser.base + chooser.count; ++code) {
        const TTarget& target = *FindTarget(code);
        SCOPED_TRACE(std::to_string(code) + " " + target.caption);
        const std::string dir = tabDir + "/" + std::to_string(code);
        std::filesystem::create_directories(dir);
        // What the target asks for: the preselected choices turned into the pending job.
        TPendingJob job;
        job.SourceFile = source;
        const TDialogSetup setup = SetUpDialog(code, dir, job);
        const bool encodersExist =
            ConfirmChoices(PreselectedChoices(setup), setup, 3, dir, job, [](const std::string& name) {
                return avcodec_find_encoder_by_name(name.c_str()) != nullptr;
            }).outcome == TConfirmOutcome::coAccepted;

        const auto result = test::Run({test::CliPath(), "--target", std::to_string(code), "-o", dir, source});
        if (!encodersExist) { // AMR: the libraries have no AMR-NB encoder
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_NE(result.output.find("1 failed"), std::string::npos) << result.output;
            continue;
        }
        ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
        const std::string output = job.OutputFile;
        const auto info = test::Probe(output);
        ASSERT_FALSE(info.empty()) << output;
        const AVOutputFormat* format =
            av_guess_format(job.JobFormat.empty() ? nullptr : job.JobFormat.c_str(), output.c_str(), nullptr);
        ASSERT_NE(format, nullptr);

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
        EXPECT_EQ(streams, target.audioOnly ? 1 : 2);
        ASSERT_GE(audioStream, 0);
        if (!target.audioOnly) {
            ASSERT_GE(videoStream, 0);
            const std::string key = "streams.stream." + std::to_string(videoStream) + ".";
            std::string codec = job.JobDiscTarget.empty() ? CodecOf(job.JobVideoCodec, format, AVMEDIA_TYPE_VIDEO)
                                                           : job.JobDiscTarget == "vcd" ? "mpeg1video"
                                                                                        : "mpeg2video";
            EXPECT_EQ(Value(info, key + "codec_name"), codec);
            if (target.extension == std::string(".avi") && (job.JobVideoTag == "DX50" || job.JobVideoTag == "XVID")) {
                EXPECT_EQ(Value(info, key + "codec_tag_string"), job.JobVideoTag);
            }
            int width = 0, height = 0;
            if (!job.JobDiscTarget.empty()) {
                width = job.JobDiscTarget == "vcd" ? 352 : job.JobDiscTarget == "svcd" ? 480 : 720;
                height = job.JobDiscTarget == "vcd" ? 288 : 576;
            } else if (job.JobFrameSize.empty() || !ParseFrameSize(job.JobFrameSize, width, height)) {
                width = 320;
                height = 240;
            }
            FitFrameSize(EffectiveVideoEncoder(job, output), width, height);
            EXPECT_EQ(Value(info, key + "width"), std::to_string(width));
            EXPECT_EQ(Value(info, key + "height"), std::to_string(height));
            if (!job.JobFrameRate.empty() && job.JobDiscTarget.empty() && format->name != std::string("swf")) {
                EXPECT_NEAR(Rate(Value(info, key + "r_frame_rate")), std::atof(job.JobFrameRate.c_str()), 0.05);
            }
        }
        const std::string key = "streams.stream." + std::to_string(audioStream) + ".";
        EXPECT_EQ(Value(info, key + "codec_name"), CodecOf(job.JobAudioCodec == "AUTO" ? "" : job.JobAudioCodec,
                                                           format, AVMEDIA_TYPE_AUDIO));
        if (!job.JobSampleRate.empty() && job.JobSampleRate != "AUTO") {
            EXPECT_EQ(Value(info, key + "sample_rate"), job.JobSampleRate);
        }
        if (!job.JobChannels.empty()) {
            EXPECT_EQ(Value(info, key + "channels"), job.JobChannels);
        }
        const std::string duration = Value(info, "format.duration");
        if (duration != "(none)" && duration != "N/A") {
            EXPECT_NEAR(std::atof(duration.c_str()), 3.0, 0.35);
        }
        EXPECT_EQ(test::DecodeErrors(output), "");
    }
}

} // namespace

TEST(CliTargets, AudioTargetsOfTabOne) { ConvertTab(0); }
TEST(CliTargets, DeviceVideoTargetsOfTabTwo) { ConvertTab(1); }
TEST(CliTargets, ComputerVideoTargetsOfTabThree) { ConvertTab(2); }
TEST(CliTargets, AudioTargetsOfTabFour) { ConvertTab(3); }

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
    EXPECT_EQ(test::Run({test::CliPath(), "--target", "299", test::Fixture("audio.wav")}).exitCode, 2);
    EXPECT_EQ(test::Run({test::CliPath(), "--target", "300"}).exitCode, 2);
}

TEST(CliTargets, AnOddSizedSourceConvertsToEveryMp4MkvAndMovTarget)
{
    // 720x405: the H.264 encoder takes even sizes only; the mapping brings the size down.
    const std::string source = test::Fixture("odd_720x405.mpg");
    const std::string dir = test::ScratchDir("CliTargetsOdd");
    for (const TTarget& target : Targets()) {
        const std::string extension = target.extension;
        if (extension != ".mp4" && extension != ".mkv" && extension != ".mov")
            continue;
        SCOPED_TRACE(std::to_string(target.code) + " " + target.caption);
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
