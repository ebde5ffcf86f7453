// DVB subtitles: each subtitle is written as two packets, one that shows it and one that
// clears it. The input is made here, since the ffmpeg program cannot draw bitmap subtitles.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/Engine.h"
#include "runtime/LibraryHandles.h"
#include "support/BitmapSubtitle.h"
#include "support/TestSupport.h"

using namespace qv;

namespace {

// Writes a transport stream with `count` DVB subtitles, `spacing_s` apart, each a small
// two-colour bitmap. (The library's DVB encoder gives every page a 30 s time-out.)
bool WriteDvbSubtitles(const std::string& file, int count, int spacing_s)
{
    // The transport-stream muxer and the DVB encoder are set up at 720x576 with a 90 kHz time
    // base; the chain of && stops at the first failing step, and a false ok skips the subtitle
    // loop and the trailer.
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_DVB_SUBTITLE);
    AVFormatContext* output = nullptr;
    if (!encoder || avformat_alloc_output_context2(&output, nullptr, "mpegts", file.c_str()) < 0)
        return false;
    const TOutputFormatPtr muxer(output);
    AVStream* stream = avformat_new_stream(output, nullptr);
    const TCodecContextPtr owner(avcodec_alloc_context3(encoder));
    AVCodecContext* codec = owner.get();
    codec->width = 720;
    codec->height = 576;
    codec->time_base = AVRational{1, 90000};
    bool ok = avcodec_open2(codec, encoder, nullptr) >= 0 &&
              avcodec_parameters_from_context(stream->codecpar, codec) >= 0 &&
              avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(output, nullptr) >= 0;
    // The bitmap is 64x16 palette indices in stripes 8 pixels wide, because (i / 8) % 2 gives 0
    // for i = 0..7 and 1 for i = 8..15.
    std::vector<uint8_t> pixels(64 * 16), buffer(1 << 16);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (i / 8) % 2;
    uint32_t palette[4] = {0x00000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u};
    for (int n = 0; ok && n < count; ++n) {
        // A fresh bitmap subtitle is built on each turn, so every page is encoded from the same
        // picture.
        test::TBitmapSubtitle drawn(100, 500, pixels.data(), palette, 800);
        AVSubtitle& subtitle = drawn.subtitle;
        // The times are in microseconds: subtitle n starts at 1 + n × spacing seconds, so a
        // spacing of 40 gives 1, 41 and 81 s.
        subtitle.pts = (1 + n * spacing_s) * 1000000LL;
        // The whole encoded page has to fit in the 64 KiB buffer, and a size of zero or less ends
        // the loop with ok false.
        const int size = avcodec_encode_subtitle(codec, buffer.data(), static_cast<int>(buffer.size()), &subtitle);
        const TPacketPtr owned(av_packet_alloc());
        AVPacket* packet = owned.get();
        ok = size > 0 && av_new_packet(packet, size) >= 0;
        if (ok) {
            std::memcpy(packet->data, buffer.data(), size);
            // The time is rescaled from the microsecond base to the stream's own time base, and
            // dts is set equal to pts.
            packet->pts = packet->dts = av_rescale_q(subtitle.pts, AV_TIME_BASE_Q, stream->time_base);
            packet->stream_index = 0;
            ok = av_interleaved_write_frame(output, packet) >= 0;
        }
    }
    // The trailer is written only if every step before it succeeded, and its result becomes the
    // function's result.
    ok = ok && av_write_trailer(output) >= 0;
    return ok;
}

// The count is taken from ffprobe's csv line "dvb_subtitle,N" for the first subtitle stream; -1 is
// returned when ffprobe fails or that stream is not a DVB subtitle, and rfind(..., 0) == 0 tests
// for the prefix.
int CountPackets(const std::string& file)
{
    const auto result = test::Run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "s:0",
                                   "-show_entries", "stream=codec_name,nb_read_packets", "-of", "csv=p=0", file});
    if (result.exitCode != 0 || result.output.rfind("dvb_subtitle,", 0) != 0)
        return -1;
    return std::atoi(result.output.c_str() + std::strlen("dvb_subtitle,"));
}

} // namespace

TEST(DvbSubtitles, EachSubtitleIsShownAndClearedUnlessTheNextReplacesIt)
{
    test::LoadConverterLibraries();
    const std::string dir = test::ScratchDir("DvbSubtitles");
    // With 40 s between pages, each of the three pages is shown and then cleared 30 s later, which
    // makes 6 packets; with 1 s between them, three shows and one final clear make 4.
    const struct { int spacing_s; int packets; const char* why; } cases[] = {
        {40, 6, "each page is shown and cleared 30 s later, before the next one"},
        {1, 4, "a page still on screen is replaced by the next; only the last one is cleared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string input = dir + "/input" + std::to_string(c.spacing_s) + ".ts";
        const std::string output = dir + "/output" + std::to_string(c.spacing_s) + ".ts";
        ASSERT_TRUE(WriteDvbSubtitles(input, 3, c.spacing_s));
        // Before conversion the input holds exactly one packet per subtitle, so any extra packets
        // in the output come from the engine.
        ASSERT_EQ(CountPackets(input), 3);

        TFFmpeg engine(20);
        engine.InitEngine();
        ASSERT_TRUE(engine.OpenInputFile(input)) << engine.LastError();
        // Setting the subtitle codec to dvbsub makes the engine re-encode the pages, and the show
        // and clear packets come from that re-encoding.
        engine.SetOption("scodec", "dvbsub");
        // OpenOutputFile is expected to return 1 here.
        ASSERT_EQ(engine.OpenOutputFile(output), 1) << engine.LastError();
        engine.StartConvert(false);
        ASSERT_TRUE(engine.Completed()) << engine.ErrorMessage();
        EXPECT_EQ(CountPackets(output), c.packets);
        auto info = test::Probe(output);
        // The last page starts at 2 x spacing and is cleared 30 s later.
        EXPECT_NEAR(test::ToDouble(info["format.duration"]), c.spacing_s * 2 + 30, 1.0)
            << "the pages keep their times";
    }
}
