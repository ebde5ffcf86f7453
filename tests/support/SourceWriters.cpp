/*
 * Writes media files for tests: a copy of a source's first stream into an MP4 that carries a
 * rotation display matrix, and a Matroska file with three timed bitmap subtitle events. The
 * subtitles are either encoded by the library's DVD subtitle encoder or assembled by hand as PGS
 * display sets from big-endian segments. Contexts, packets and codec contexts are held by owning
 * handles, so each early return or failed step still releases them. Each function reports success
 * as a single bool.
 */
#include "support/SourceWriters.h"

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "runtime/LibraryHandles.h"
#include "support/BitmapSubtitle.h"

namespace qv::test {

// Only stream 0 of the source is copied; packets of every other stream are read and dropped.
bool WriteRotated(const std::string& source, const std::string& target, int angle_deg)
{
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, source.c_str(), nullptr, nullptr) < 0)
        return false;
    // The handle takes ownership right after a successful open, so every path below frees the
    // input.
    const TInputFormatPtr owner(opened);
    AVFormatContext* input = opened;
    // ok gates each following step, so the first failure skips the rest and reaches the single
    // return.
    bool ok = avformat_find_stream_info(input, nullptr) >= 0;
    AVFormatContext* output = nullptr;
    ok = ok && avformat_alloc_output_context2(&output, nullptr, "mp4", target.c_str()) >= 0;
    const TOutputFormatPtr muxer(output);
    AVStream* stream = ok ? avformat_new_stream(output, nullptr) : nullptr;
    ok = ok && stream && avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar) >= 0;
    if (ok) {
        // Clearing the tag lets the MP4 muxer choose its own instead of keeping the source
        // container's tag.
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
            // The target time base is read after the header is written, because
            // avformat_write_header may change the stream's time base.
            av_packet_rescale_ts(packet, input->streams[0]->time_base, stream->time_base);
            packet->stream_index = 0;
            ok = av_interleaved_write_frame(output, packet) >= 0;
        }
        // Skipped packets must be released here too; written ones are already left blank by the
        // interleaved write.
        av_packet_unref(packet);
    }
    ok = ok && av_write_trailer(output) >= 0;
    return ok;
}

namespace {

// Writes the low 16 bits big-endian, so 720 becomes 0x02, 0xD0.
void Put16(std::vector<uint8_t>& out, int value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// A segment is its type byte, its body length as a 16-bit value, then the body.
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
    // Index 5 is the second of the three bytes inserted after the two sizes, and it takes the set
    // number truncated to 8 bits.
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
        // Sixteen rows of six bytes give 96, and the four width and height bytes make 100, written
        // in three big-endian bytes as 0, 0, 100.
        const size_t length = lines.size() + 4;
        body.insert(body.end(), {static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                                 static_cast<uint8_t>(length)});
        Put16(body, 64);
        Put16(body, 16);
        body.insert(body.end(), lines.begin(), lines.end());
        Segment(set, 0x15, body); // object
    }
    // The end segment has an empty body, so it is just its type and a zero length.
    Segment(set, 0x80, {}); // end
    return set;
}

} // namespace

// Writes three events at 200, 900 and 1600 ms, each shown for 500 ms; the DVD id uses the real
// encoder, and any other id gets the hand-built PGS sets.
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
        // 720x480 matches the screen size that the PGS composition segment declares.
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
    // Every pixel uses palette index 1, the opaque white entry; the 64 KiB buffer receives one
    // encoded event.
    std::vector<uint8_t> pixels(64 * 16, 1), buffer(1 << 16);
    uint32_t palette[4] = {0x00000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u};
    const TPacketPtr packet(av_packet_alloc());
    for (int n = 0; n < 3; ++n) {
        const int64_t start_ms = 200 + 700 * n;
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> packets;
        if (id == AV_CODEC_ID_DVD_SUBTITLE) {
            TBitmapSubtitle drawn(100, 400, pixels.data(), palette, 500);
            const int size =
                avcodec_encode_subtitle(owner.get(), buffer.data(), static_cast<int>(buffer.size()), &drawn.subtitle);
            if (size <= 0)
                return false;
            packets.push_back({start_ms, std::vector<uint8_t>(buffer.begin(), buffer.begin() + size)});
        } else {
            // Set numbers run 0 to 5, and each shown set is followed 500 ms later by the set that
            // clears it.
            packets.push_back({start_ms, PgsDisplaySet(2 * n, true)});
            packets.push_back({start_ms + 500, PgsDisplaySet(2 * n + 1, false)});
        }
        for (const auto& [time_ms, data] : packets) {
            // av_new_packet gives the reused packet fresh data each time, which works because the
            // previous write left the packet blank.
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

} // namespace qv::test
