/*
 * Turns a probe's records into the strings the information dialog shows. ReadMediaInfo loads the
 * file and copies the container's figures, then the figures of the first audio stream and the
 * first video stream, formatting them through the Figure helpers. Streams that store no bit rate
 * are measured last by MeasuredBitRates, which reads packets through the probe's own format
 * context and so moves it on, after every stored record has been copied.
 */
#include "appcore/info/MediaInfo.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "probe/AVProbe.h"
#include "runtime/LibraryHandles.h"

namespace qv::app {

namespace {

// How much of a file is read to measure the bit rates it does not store: enough media for
// a steady figure, never the whole of a long film.
constexpr int64_t kMeasuredSpan_us = 30'000'000;
// Reading stops at whichever comes first: every requested stream spans 30 seconds, 64 MiB of
// packets from any stream have been read, or av_read_frame fails or reaches the end of a short
// file.
constexpr int64_t kMeasuredRead_bytes = 64 << 20;

// The bit rates of the streams (bits per second) from their packets: their bytes over the
// time they span. A stream whose packets span no time is left out.
std::map<int, int64_t> MeasuredBitRates(AVFormatContext* context, const std::vector<int>& streams)
{
    // Per stream: the bytes counted so far, the earliest timestamp and the latest
    // timestamp-plus-duration, both in the stream's time base; AV_NOPTS_VALUE means no timestamp
    // has been seen yet.
    struct TSpan {
        int64_t bytes = 0, first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
    };
    std::map<int, TSpan> spans;
    // Every requested stream gets an entry up front, so the lookup below counts only their packets
    // and spanned_us never meets a missing entry.
    for (int stream : streams)
        spans[stream];
    auto spanned_us = [&](int stream) {
        const TSpan& span = spans[stream];
        if (span.first == AV_NOPTS_VALUE || span.end <= span.first)
            return int64_t{0};
        // A stream with no timestamp, or whose end is not past its start, spans 0, so it never
        // counts as enough and is left out of the result.
        return av_rescale_q(span.end - span.first, context->streams[stream]->time_base, AV_TIME_BASE_Q);
    };
    // If the packet cannot be allocated the loop never runs and no rate is returned.
    TPacketPtr packet(av_packet_alloc());
    int64_t read_bytes = 0;
    while (packet && read_bytes < kMeasuredRead_bytes && av_read_frame(context, packet.get()) >= 0) {
        // Every packet counts toward the cap, requested or not, so interleaved streams cannot make
        // the read unbounded.
        read_bytes += packet->size;
        const auto found = spans.find(packet->stream_index);
        if (found != spans.end()) {
            TSpan& span = found->second;
            span.bytes += packet->size;
            // pts is preferred and dts used when pts is missing; a packet with neither adds bytes
            // but no span.
            const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (at != AV_NOPTS_VALUE) {
                span.first = span.first == AV_NOPTS_VALUE ? at : std::min(span.first, at);
                // A negative duration counts as 0; pts 1000 with duration 40 in a 1/1000 time base
                // ends the span at 1040.
                span.end = std::max(span.end == AV_NOPTS_VALUE ? at : span.end, at + std::max<int64_t>(packet->duration, 0));
            }
        }
        av_packet_unref(packet.get());
        bool enough = true;
        for (int stream : streams)
            enough = enough && spanned_us(stream) >= kMeasuredSpan_us;
        if (enough)
            break;
    }
    std::map<int, int64_t> rates;
    for (int stream : streams) {
        // Multiplying before dividing keeps precision: 3,750,000 bytes over 30,000,000 µs give
        // 3,750,000·8·1,000,000/30,000,000 = 1,000,000 bit/s; bytes near the 64 MiB cap keep the
        // product near 5.4e14, inside int64.
        if (const int64_t span_us = spanned_us(stream); span_us > 0)
            rates[stream] = spans[stream].bytes * 8 * 1'000'000 / span_us;
    }
    return rates;
}

} // namespace

std::string SizeFigure(int64_t size_bytes)
{
    return " " + FileSizeText(size_bytes);
}

std::string DurationFigure(int64_t duration_us)
{
    if (duration_us < 0)
        return " N/A";
    // "hh:mm:ss" without the fraction of a second.
    const std::string text = DurationText(duration_us);
    // Cuts at the first '.', so "01:02:03.45" becomes "01:02:03"; with no '.' substr keeps the
    // whole text.
    return " " + text.substr(0, text.find('.'));
}

std::string BitRateFigure(int64_t bitRate)
{
    if (bitRate < 1)
        return " N/A";
    char text[48];
    // Whole kb/s by integer division: 128,400 bit/s gives " 128 kb/s".
    std::snprintf(text, sizeof text, " %lld kb/s", static_cast<long long>(bitRate / 1000));
    return std::string(text).substr(0, 10);
}

std::string ChannelsText(const std::string& channels)
{
    if (channels == "1")
        return "单声道";
    if (channels == "2")
        return "立体声";
    return channels;
}

bool ReadMediaInfo(TCustomAVProbe& probe, const std::string& fileName, TMediaInfoTexts& texts)
{
    // The reset makes a failed load return empty texts, with nothing left over from an earlier
    // call.
    texts = TMediaInfoTexts();
    if (!probe.LoadFile(fileName))
        return false;
    texts.fileName = probe.FileName();
    texts.format = probe.FormatName();
    texts.formatLongName = probe.FormatLongName();
    texts.description = probe.InfoText();

    TFileStreamInfo file;
    probe.GetFileStreamInfo(file);
    texts.sizeText = SizeFigure(probe.FileSize());
    texts.durationText = DurationFigure(file.Duration);
    texts.bitRateText = BitRateFigure(file.BitRate);

    TAudioStreamInfo audio;
    texts.hasAudio = probe.AudioStreamCount() > 0;
    if (texts.hasAudio) {
        probe.GetAudioStreamInfo(probe.FirstAudioStream(), audio);
        texts.audioDescription = probe.StreamCodecText(probe.FirstAudioStream());
    }
    // These are written even without an audio stream, from the default-constructed record.
    texts.sampleRate = std::to_string(audio.SampleRate);
    texts.channels = std::to_string(audio.Channels);
    // A stored rate of zero or less gives "0" here; the measuring step below may replace it.
    texts.audioBitRate = std::to_string(audio.BitRate > 0 ? audio.BitRate / 1000 : 0);

    TVideoStreamInfo video;
    texts.hasVideo = probe.VideoStreamCount() > 0;
    if (texts.hasVideo) {
        probe.GetVideoStreamInfo(probe.FirstVideoStream(), video);
        texts.videoDescription = probe.StreamCodecText(probe.FirstVideoStream());
    }
    texts.videoBitRate = std::to_string(video.BitRate > 0 ? video.BitRate / 1000 : 0);
    texts.width = std::to_string(video.Width);
    texts.height = std::to_string(video.Height);
    char rate[32];
    const double fps = video.FrameRateDen != 0 ? static_cast<double>(video.FrameRateNum) / video.FrameRateDen : 0.0;
    // Without video the text is "1.00"; 30000/1001 gives "29.97"; a zero denominator gives "0.00".
    std::snprintf(rate, sizeof rate, "%.2f", texts.hasVideo ? fps : 1.0);
    texts.frameRate = rate;

    // Many files (Matroska, WebM ...) store no bit rate for their streams: it is measured
    // from the packets, and said to be unknown where even that tells nothing.
    std::vector<int> unstored;
    if (texts.hasVideo && video.BitRate <= 0)
        unstored.push_back(probe.FirstVideoStream());
    if (texts.hasAudio && audio.BitRate <= 0)
        unstored.push_back(probe.FirstAudioStream());
    // Measuring needs the probe's context; without one, the "0" texts set above remain.
    if (!unstored.empty() && probe.Context() != nullptr) {
        const std::map<int, int64_t> measured = MeasuredBitRates(probe.Context(), unstored);
        auto rateText = [&](int stream) {
            const auto found = measured.find(stream);
            // A measured 1,000,000 bit/s shows as "1000"; a stream absent from the result, or
            // measured at zero, shows kUnknownRate.
            return found != measured.end() && found->second > 0 ? std::to_string(found->second / 1000)
                                                                 : std::string(kUnknownRate);
        };
        if (texts.hasVideo && video.BitRate <= 0)
            texts.videoBitRate = rateText(probe.FirstVideoStream());
        if (texts.hasAudio && audio.BitRate <= 0)
            texts.audioBitRate = rateText(probe.FirstAudioStream());
    }
    return true;
}

} // namespace qv::app
