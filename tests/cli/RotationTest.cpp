// Videos shown turned (a display matrix, as phones write it) are converted upright when
// re-encoded, and keep their rotation when copied.
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <gtest/gtest.h>

#include "runtime/LibraryHandles.h"
#include "support/TestSupport.h"

using namespace qv;

namespace {

// Copies the source into an MP4 whose video stream carries a display matrix of the angle.
bool WriteRotated(const std::string& source, const std::string& target, int angle_deg)
{
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, source.c_str(), nullptr, nullptr) < 0)
        return false;
    const TInputFormatPtr owner(opened);
    AVFormatContext* input = opened;
    bool ok = avformat_find_stream_info(input, nullptr) >= 0;
    AVFormatContext* output = nullptr;
    ok = ok && avformat_alloc_output_context2(&output, nullptr, "mp4", target.c_str()) >= 0;
    const TOutputFormatPtr muxer(output);
    AVStream* stream = ok ? avformat_new_stream(output, nullptr) : nullptr;
    ok = ok && stream && avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar) >= 0;
    if (ok) {
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->streams[0]->time_base;
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        ok = matrix != nullptr;
        if (ok)
            av_display_rotation_set(matrix, angle_deg);
    }
    ok = ok && avio_open(&output->pb, target.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(output, nullptr) >= 0;
    const TPacketPtr owned(av_packet_alloc());
    AVPacket* packet = owned.get();
    while (ok && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == 0) {
            av_packet_rescale_ts(packet, input->streams[0]->time_base, stream->time_base);
            packet->stream_index = 0;
            ok = av_interleaved_write_frame(output, packet) >= 0;
        }
        av_packet_unref(packet);
    }
    ok = ok && av_write_trailer(output) >= 0;
    return ok;
}

// The colour of one pixel of the first picture as the ffmpeg program decodes it: as shown
// (turned by its display matrix) or as stored.
std::string Pixel(const std::string& file, int x, int y, bool asShown = false)
{
    std::vector<std::string> command{"ffmpeg", "-v", "error"};
    if (!asShown)
        command.push_back("-noautorotate");
    const std::vector<std::string> rest{"-i", file, "-frames:v", "1", "-vf",
                                        "format=rgb24,crop=1:1:" + std::to_string(x) + ":" + std::to_string(y), "-f",
                                        "rawvideo", "-"};
    command.insert(command.end(), rest.begin(), rest.end());
    const auto result = test::Run(command);
    if (result.output.size() != 3)
        return "none";
    const auto r = static_cast<uint8_t>(result.output[0]), b = static_cast<uint8_t>(result.output[2]);
    return r > 200 && b < 60 ? "red" : b > 200 && r < 60 ? "blue" : "other";
}

std::string Rotation(const std::string& file)
{
    const auto result = test::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "stream_side_data=rotation", "-of", "csv=p=0", file});
    return result.output.substr(0, result.output.find_first_of("\r\n"));
}

} // namespace

TEST(CliRotation, TurnedVideosBecomeUprightAndCopiesKeepTheirRotation)
{
    const std::string dir = test::ScratchDir("CliRotation");
    const std::string source = test::Fixture("red_corner.mp4"); // 320x240, red top-left corner
    ASSERT_EQ(Pixel(source, 5, 5), "red");
    for (const int angle : {90, 180, 270}) {
        SCOPED_TRACE(angle);
        const std::string rotated = dir + "/turned" + std::to_string(angle) + ".mp4";
        ASSERT_TRUE(WriteRotated(source, rotated, angle));
        ASSERT_FALSE(Rotation(rotated).empty()) << "the fixture carries its rotation";
        const bool quarter = angle != 180;
        const int width = quarter ? 240 : 320, height = quarter ? 320 : 240;
        // The four corners of the picture as the ffmpeg program shows the rotated file.
        const int corners[4][2] = {{10, 10}, {width - 11, 10}, {10, height - 11}, {width - 11, height - 11}};
        std::string shown[4];
        int red = 0;
        for (int i = 0; i < 4; ++i) {
            shown[i] = Pixel(rotated, corners[i][0], corners[i][1], true);
            red += shown[i] == "red" ? 1 : 0;
        }
        ASSERT_EQ(red, 1) << "one corner is red";
        for (const char* extension : {".avi", ".mp4"}) {
            SCOPED_TRACE(extension);
            const std::string output = dir + "/upright" + std::to_string(angle) + extension;
            const auto result = test::Run({test::CliPath(), "-i", rotated, "-vcodec", "mpeg4", "-qscale", "2", output});
            ASSERT_EQ(result.exitCode, 0) << result.errors;
            EXPECT_NE(result.errors.find("converted upright"), std::string::npos);
            const auto info = test::Probe(output);
            EXPECT_EQ(info.at("streams.stream.0.width"), std::to_string(width));
            EXPECT_EQ(info.at("streams.stream.0.height"), std::to_string(height));
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(Pixel(output, corners[i][0], corners[i][1]), shown[i]) << "corner " << i;
            EXPECT_EQ(Rotation(output), "") << "an upright picture carries no rotation";
            EXPECT_EQ(test::DecodeErrors(output), "");
        }
        const std::string copied = dir + "/copied" + std::to_string(angle) + ".mp4";
        const auto result = test::Run({test::CliPath(), "-i", rotated, "-vcodec", "copy", copied});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(Rotation(copied), Rotation(rotated)) << "a copy keeps the rotation";
        EXPECT_EQ(test::Probe(copied).at("streams.stream.0.width"), "320");
    }
}
