// The information dialog's texts from the probe's records: no display needed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "appcore/info/MediaInfo.h"
#include "probe/AVProbe.h"
#include "support/TestSupport.h"

using namespace qv::app;

// Reads four generated fixtures and one oddly named copy through a single probe, reusing one texts
// record for every call. Each field is checked against fixed figures, or against what ffprobe
// itself reads from the same file.
TEST(MediaInfo, TextsOfGeneratedFiles)
{
    qv::test::LoadConverterLibraries();
    qv::TAVProbe probe;
    TMediaInfoTexts texts;
    ASSERT_TRUE(ReadMediaInfo(probe, qv::test::Fixture("av_h264_aac.mp4"), texts));
    EXPECT_EQ(texts.width + "*" + texts.height, "320*240");
    EXPECT_EQ(texts.frameRate, "25.00");
    EXPECT_EQ(ChannelsText(texts.channels), "单声道");
    EXPECT_EQ(texts.sampleRate, "44100");
    // The figure texts carry a leading space, as FiguresOfTheRecords below shows for every
    // duration and rate.
    EXPECT_EQ(texts.durationText, " 00:00:03");
    // rfind with position 0 matches only at the start, so this checks that the stream text begins
    // with "Video: h264". The stream text must not hold StartTime, which belongs only to the whole
    // file's description.
    EXPECT_EQ(texts.videoDescription.rfind("Video: h264", 0), 0u) << texts.videoDescription;
    EXPECT_EQ(texts.audioDescription.rfind("Audio: aac", 0), 0u) << texts.audioDescription;
    EXPECT_EQ(texts.videoDescription.find("StartTime"), std::string::npos);
    EXPECT_NE(texts.sizeText.find("KB"), std::string::npos) << texts.sizeText;
    // The figures are the probe's records, the same the description prints and ffprobe reads.
    const std::string fixture = qv::test::Fixture("av_h264_aac.mp4");
    auto probed = qv::test::Probe(fixture);
    // The expected text is ffprobe's format.bit_rate in bit/s, integer-divided by 1000. For
    // example, 131072 gives " 131 kb/s".
    EXPECT_EQ(texts.bitRateText, " " + std::to_string(std::stoll(probed["format.bit_rate"]) / 1000) + " kb/s");
    EXPECT_EQ(texts.sizeText, " " + qv::FileSizeText(static_cast<int64_t>(std::filesystem::file_size(fixture))));
    EXPECT_NE(texts.description.find("Bit Rate:" + texts.bitRateText), std::string::npos) << texts.description;
    // The video stream's text appears inside the full description between ": " and ", StartTime:",
    // so it is a slice of that description.
    EXPECT_NE(texts.description.find(": " + texts.videoDescription + ", StartTime:"), std::string::npos);

    ASSERT_TRUE(ReadMediaInfo(probe, qv::test::Fixture("tagged.mp3"), texts)); // 64 kbit/s mono, no video
    EXPECT_TRUE(texts.videoDescription.empty());
    EXPECT_EQ(texts.bitRateText,
              " " + std::to_string(std::stoll(qv::test::Probe(qv::test::Fixture("tagged.mp3"))["format.bit_rate"]) / 1000) +
                  " kb/s");
    // With no video stream, the fields hold fixed defaults rather than blanks: width "-1", video
    // rate "0" and frame rate "1.00".
    EXPECT_EQ(texts.width, "-1");
    EXPECT_EQ(texts.videoBitRate, "0");
    EXPECT_EQ(texts.frameRate, "1.00");
    EXPECT_EQ(texts.audioBitRate, "64");

    ASSERT_TRUE(ReadMediaInfo(probe, qv::test::Fixture("stereo44.wav"), texts));
    // Two channels read as the stereo text and one as the mono text; six channels fall back to the
    // bare count.
    EXPECT_EQ(ChannelsText(texts.channels), "立体声");
    ASSERT_TRUE(ReadMediaInfo(probe, qv::test::Fixture("surround51.wav"), texts));
    EXPECT_EQ(ChannelsText(texts.channels), "6");
    ASSERT_TRUE(ReadMediaInfo(probe, qv::test::Fixture("video_only.avi"), texts));
    // A file with no audio mirrors the no-video case: sample rate "-1" and audio rate "0".
    EXPECT_EQ(texts.sampleRate, "-1");
    EXPECT_EQ(texts.audioBitRate, "0");

    // A file name that reads like the description's markers changes nothing.
    const std::string dir = qv::test::ScratchDir("MediaInfoNames");
    // The name contains the "Video:", "Duration:" and "Audio:" markers and is printed inside the
    // description. A text found by searching for those markers could land on the name instead, and
    // these checks show it does not.
    const std::string odd = dir + "/Video: Duration: Audio: clip.mp4";
    std::filesystem::copy_file(qv::test::Fixture("av_h264_aac.mp4"), odd);
    ASSERT_TRUE(ReadMediaInfo(probe, odd, texts));
    EXPECT_EQ(texts.videoDescription.rfind("Video: h264", 0), 0u) << texts.videoDescription;
    EXPECT_EQ(texts.durationText, " 00:00:03");
    EXPECT_FALSE(ReadMediaInfo(probe, qv::test::Fixture("not_media.mp4"), texts));
}

// Files that store no bit rate for their streams (Matroska, WebM): the rates measured from
// the packets, as the packets ffprobe lists add up.
TEST(MediaInfo, RatesTheFileDoesNotStoreAreMeasured)
{
    qv::test::LoadConverterLibraries();
    // ffprobe's packets of a stream: bytes over the time from the first to the end of the last.
    auto packetRate_kbps = [](const std::string& file, const char* stream) {
        const auto listed = qv::test::Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                           "packet=size,pts_time,duration_time", "-of", "csv=p=0", file});
        double bytes = 0, first = 1e18, end = -1e18;
        std::istringstream lines(listed.output);
        for (std::string line; std::getline(lines, line);) {
            double pts = 0, duration = 0, size = 0;
            // Lines that do not parse as three numbers, such as those with an "N/A" field, add
            // nothing to the totals.
            if (std::sscanf(line.c_str(), "%lf,%lf,%lf", &pts, &duration, &size) != 3)
                continue;
            bytes += size;
            first = std::min(first, pts);
            end = std::max(end, pts + duration);
        }
        // With no parsed packets, first stays 1e18 and end stays -1e18, so this returns 0. The
        // ASSERT_GT below then fails, and no division by zero happens.
        return end > first ? bytes * 8 / (end - first) / 1000 : 0.0;
    };
    qv::TAVProbe probe;
    TMediaInfoTexts texts;
    for (const char* fixture : {"av_h264_aac.mkv", "av_vp8_vorbis.webm"}) {
        SCOPED_TRACE(fixture);
        const std::string file = qv::test::Fixture(fixture);
        ASSERT_EQ(qv::test::Probe(file)["streams.stream.0.bit_rate"], "N/A") << "the file stores no rate";
        ASSERT_TRUE(ReadMediaInfo(probe, file, texts));
        for (const auto& [shown, stream] : {std::pair{texts.videoBitRate, "v:0"}, std::pair{texts.audioBitRate, "a:0"}}) {
            const double expected_kbps = packetRate_kbps(file, stream);
            ASSERT_GT(expected_kbps, 0) << stream;
            ASSERT_NE(shown, kUnknownRate) << stream;
            // The tolerance is 5% plus 1 kb/s; an expected 128 accepts 120.6 to 135.4.
            EXPECT_NEAR(std::stod(shown), expected_kbps, expected_kbps * 0.05 + 1) << stream;
        }
    }
}

TEST(MediaInfo, FiguresOfTheRecords)
{
    struct Case {
        int64_t duration_us, bitRate;
        const char* duration;
        const char* rate;
    };
    // 3723.5 s shows as 01:02:03, so the fraction is dropped. 999 bit/s divides down to 0 kb/s,
    // and a bit rate of 0 or a duration of -1 reads " N/A". 123456 kb/s is cut to ten characters.
    const Case cases[] = {
        {3'000'000, 128'000, " 00:00:03", " 128 kb/s"},
        {3'723'500'000, 999, " 01:02:03", " 0 kb/s"},
        {-1, 0, " N/A", " N/A"},
        {0, 123'456'789, " 00:00:00", " 123456 kb"}, // the dialog has always shown ten characters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DurationFigure(c.duration_us), c.duration) << c.duration_us;
        EXPECT_EQ(BitRateFigure(c.bitRate), c.rate) << c.bitRate;
    }
    // 2048 bytes over 1024 gives 2.00 KB with two decimals.
    EXPECT_EQ(SizeFigure(2048), " 2.00 KB");
}
