// Subtitles never fail a conversion: bitmap subtitles (Blu-ray PGS, DVD VobSub) are
// copied where the container holds them and left out, with a log line, where it does not;
// text subtitles become the container's text format. The bitmap subtitles are made here,
// since the ffmpeg program cannot draw them.
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include "runtime/LibraryHandles.h"
#include "support/BitmapSubtitle.h"
#include "support/TestSupport.h"

using namespace qv;

namespace {

void Put16(std::vector<uint8_t>& out, int value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void Segment(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& body)
{
    out.push_back(type);
    Put16(out, static_cast<int>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// One PGS display set: a 64x16 white box at (100, 400) of a 720x480 screen, or (shown
// false) the set that clears the screen.
std::vector<uint8_t> PgsDisplaySet(int number, bool shown)
{
    std::vector<uint8_t> set, body;
    Put16(body, 720);
    Put16(body, 480);
    body.insert(body.end(), {0x10, 0, 0});
    body[5] = static_cast<uint8_t>(number);
    body.insert(body.end(), {0x80, 0, 0, static_cast<uint8_t>(shown ? 1 : 0)});
    if (shown) {
        body.insert(body.end(), {0, 0, 0, 0});
        Put16(body, 100);
        Put16(body, 400);
    }
    Segment(set, 0x16, body); // presentation composition
    body = {1, 0};
    Put16(body, 100);
    Put16(body, 400);
    Put16(body, 64);
    Put16(body, 16);
    Segment(set, 0x17, body); // window
    if (shown) {
        Segment(set, 0x14, {0, 0, 1, 235, 128, 128, 255}); // palette: entry 1 white, opaque
        std::vector<uint8_t> lines;
        for (int y = 0; y < 16; ++y)
            lines.insert(lines.end(), {0x00, 0xC0, 64, 0x01, 0x00, 0x00}); // 64 of colour 1, end of line
        body = {0, 0, 0, 0xC0};
        const size_t length = lines.size() + 4;
        body.insert(body.end(), {static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                                 static_cast<uint8_t>(length)});
        Put16(body, 64);
        Put16(body, 16);
        body.insert(body.end(), lines.begin(), lines.end());
        Segment(set, 0x15, body); // object
    }
    Segment(set, 0x80, {}); // end
    return set;
}

// A Matroska file of subtitles alone: three PGS subtitles, or three VobSub ones drawn by
// the library's DVD subtitle encoder, each shown 0.5 s from 0.2 s, 0.9 s and 1.6 s.
bool WriteBitmapSubtitles(const std::string& file, AVCodecID id)
{
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, "matroska", file.c_str()) < 0)
        return false;
    const TOutputFormatPtr muxer(output);
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (stream == nullptr)
        return false;
    stream->time_base = AVRational{1, 1000};
    TCodecContextPtr owner;
    if (id == AV_CODEC_ID_DVD_SUBTITLE) {
        const AVCodec* encoder = avcodec_find_encoder(id);
        owner.reset(encoder ? avcodec_alloc_context3(encoder) : nullptr);
        if (!owner)
            return false;
        owner->width = 720;
        owner->height = 480;
        owner->time_base = AVRational{1, 1000};
        if (avcodec_open2(owner.get(), encoder, nullptr) < 0 ||
            avcodec_parameters_from_context(stream->codecpar, owner.get()) < 0)
            return false;
    } else {
        stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        stream->codecpar->codec_id = id;
    }
    if (avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(output, nullptr) < 0)
        return false;
    std::vector<uint8_t> pixels(64 * 16, 1), buffer(1 << 16);
    uint32_t palette[4] = {0x00000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u};
    const TPacketPtr packet(av_packet_alloc());
    for (int n = 0; n < 3; ++n) {
        const int64_t start_ms = 200 + 700 * n;
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> packets;
        if (id == AV_CODEC_ID_DVD_SUBTITLE) {
            test::TBitmapSubtitle drawn(100, 400, pixels.data(), palette, 500);
            const int size =
                avcodec_encode_subtitle(owner.get(), buffer.data(), static_cast<int>(buffer.size()), &drawn.subtitle);
            if (size <= 0)
                return false;
            packets.push_back({start_ms, std::vector<uint8_t>(buffer.begin(), buffer.begin() + size)});
        } else {
            packets.push_back({start_ms, PgsDisplaySet(2 * n, true)});
            packets.push_back({start_ms + 500, PgsDisplaySet(2 * n + 1, false)});
        }
        for (const auto& [time_ms, data] : packets) {
            if (av_new_packet(packet.get(), static_cast<int>(data.size())) < 0)
                return false;
            std::copy(data.begin(), data.end(), packet->data);
            packet->pts = packet->dts = time_ms;
            packet->duration = 500;
            packet->stream_index = 0;
            packet->flags |= AV_PKT_FLAG_KEY;
            if (av_interleaved_write_frame(output, packet.get()) < 0)
                return false;
        }
    }
    return av_write_trailer(output) >= 0;
}

std::string SubtitleCodec(const std::string& file)
{
    const auto result = test::Run({"ffprobe", "-v", "error", "-select_streams", "s", "-show_entries",
                                   "stream=codec_name", "-of", "csv=p=0", file});
    return result.output.substr(0, result.output.find_first_of("\r\n"));
}

std::string FfmpegMade(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = test::Run(command);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return arguments.back();
}

} // namespace

TEST(CliSubtitles, BitmapSubtitlesAreCopiedOrLeftOutAndTextBecomesTheContainersOwn)
{
    const std::string dir = test::ScratchDir("CliSubtitleKinds");
    const std::string av = FfmpegMade({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-f", "lavfi", "-i",
                                       "sine=d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                       "-c:a", "aac", dir + "/av.mkv"});
    ASSERT_TRUE(WriteBitmapSubtitles(dir + "/pgs_only.mkv", AV_CODEC_ID_HDMV_PGS_SUBTITLE));
    ASSERT_TRUE(WriteBitmapSubtitles(dir + "/vobsub_only.mkv", AV_CODEC_ID_DVD_SUBTITLE));
    auto join = [&](const std::string& subtitles, const std::string& name) {
        return FfmpegMade({"-i", av, "-i", subtitles, "-map", "0", "-map", "1", "-c", "copy", dir + "/" + name});
    };
    const struct {
        std::string file;
        const char* codec;
    } sources[] = {
        {join(dir + "/pgs_only.mkv", "pgs.mkv"), "hdmv_pgs_subtitle"},
        {join(dir + "/vobsub_only.mkv", "vobsub.mkv"), "dvd_subtitle"},
        {join(dir + "/vobsub_only.mkv", "vobsub.mp4"), "dvd_subtitle"},
        {test::Fixture("with_subtitle.mkv"), "subrip"},
    };
    for (const auto& source : sources) {
        ASSERT_EQ(SubtitleCodec(source.file), source.codec) << source.file;
        const std::string name = std::filesystem::path(source.file).filename().string();
        SCOPED_TRACE(name);
        // "-c copy" keeps every stream, the subtitles as they are.
        const std::string copied = dir + "/copy_" + name + ".mkv";
        auto result = test::Run({test::CliPath(), "-i", source.file, "-c", "copy", copied});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(SubtitleCodec(copied), source.codec);
        EXPECT_EQ(test::DecodeErrors(copied), "");
        // Re-encoded into MKV: kept as they are; into MP4: text becomes mov_text, PGS (which
        // MP4 cannot hold) is left out with a log line.
        const bool text = std::string(source.codec) == "subrip";
        const bool pgs = std::string(source.codec) == "hdmv_pgs_subtitle";
        const struct {
            const char* extension;
            std::string codec;
        } outputs[] = {{".mkv", source.codec}, {".mp4", text ? "mov_text" : pgs ? "" : source.codec}};
        for (const auto& output : outputs) {
            const std::string converted = dir + "/x264_" + name + output.extension;
            result = test::Run({test::CliPath(), "-i", source.file, "-c:v", "libx264", "-c:a", "aac", converted});
            ASSERT_EQ(result.exitCode, 0) << output.extension << ": " << result.errors;
            EXPECT_EQ(SubtitleCodec(converted), output.codec) << output.extension;
            if (output.codec.empty()) {
                EXPECT_NE(result.errors.find("cannot hold hdmv_pgs_subtitle subtitles"), std::string::npos)
                    << result.errors;
            }
            EXPECT_EQ(test::DecodeErrors(converted), "") << output.extension;
        }
    }
    // The catalogue's MP4 phone target converts the PGS file without its subtitles.
    const std::string folder = dir + "/target";
    std::filesystem::create_directories(folder);
    const auto result = test::Run({test::CliPath(), "--target", "104", "-o", folder, sources[0].file});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(SubtitleCodec(folder + "/pgs.mp4"), "");
    EXPECT_EQ(test::DecodeErrors(folder + "/pgs.mp4"), "");
}
