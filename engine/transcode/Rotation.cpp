/*
 * Gets decoded video pictures ready for the rest of the video path. DisplayRotation reads a
 * stream's display matrix as a clockwise quarter turn, and PreparedPixelFormat reports the format
 * the pictures will have afterwards. PrepareDecodedPicture sends each picture through a filter
 * graph of buffer source, optional tone-mapping chain, turn and buffer sink. That graph, its two
 * end points and the size and format it was built for live in the TInputStream, so it is built
 * again only when the decoded pictures change. The prepared picture replaces the decoded one in
 * the same AVFrame.
 */
#include "engine/transcode/Rotation.h"

#include <cmath>
#include <cstdio>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/display.h>
}

#include "engine/transcode/TranscodeState.h"

namespace qv {

int DisplayRotation(const AVStream* stream)
{
    size_t size = 0;
    // The display matrix is 3×3 32-bit values; side data shorter than nine entries is treated as
    // absent.
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix == nullptr || size < 9 * sizeof(int32_t))
        return 0;
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(counterClockwise))
        return 0;
    // Quarter turns only; the matrix's angle is counter-clockwise.
    int clockwise = static_cast<int>(std::lround(-counterClockwise / 90.0)) * 90 % 360;
    // The library's angle is counter-clockwise, so 90 becomes -1 × 90 = -90 and then 270 here; -90
    // becomes 90, and 180 stays 180.
    if (clockwise < 0)
        clockwise += 360;
    return clockwise;
}

bool IsHdrTransfer(AVColorTransferCharacteristic transfer)
{
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

AVPixelFormat PreparedPixelFormat(const TInputStream& ist)
{
    // The tone-mapping chain ends in format=yuv420p. With only a turn, the decoder's own format is
    // reported.
    return ist.toneMap ? AV_PIX_FMT_YUV420P : ist.dec->pix_fmt;
}

bool PrepareDecodedPicture(TInputStream& ist, AVFrame* picture)
{
    // Neither a turn nor tone mapping: the picture and the stream's graph are left untouched.
    if (ist.rotation_deg == 0 && !ist.toneMap)
        return true;
    // A graph per stream, made again when the decoded size or format changes.
    if (!ist.turnGraph.get() || ist.turnWidth != picture->width || ist.turnHeight != picture->height ||
        ist.turnFormat != picture->format) {
        // The old graph is freed first, and the source and sink pointers into it are cleared with
        // it.
        ist.turnGraph.reset();
        ist.turnSource = ist.turnSink = nullptr;
        ist.turnGraph.reset(avfilter_graph_alloc());
        if (ist.turnGraph.get() == nullptr)
            return false;
        char arguments[160];
        // A sample aspect of 0 is given as 1/1. The time base here does not matter, because the
        // timing is put back after filtering.
        std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d",
                      picture->width, picture->height, picture->format, AV_TIME_BASE,
                      picture->sample_aspect_ratio.num > 0 ? picture->sample_aspect_ratio.num : 1,
                      picture->sample_aspect_ratio.num > 0 ? picture->sample_aspect_ratio.den : 1);
        // HDR to SDR first: to linear light (100 nits the reference white), BT.709
        // primaries, the Hable curve, back to BT.709 limited range; then the turn.
        std::string chain = ist.toneMap ? "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                                          "tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p"
                                        : "";
        // With tone mapping the turn is appended after a comma. 90 uses transpose=clock, 270 uses
        // transpose=cclock, and 180 uses both flips.
        if (ist.rotation_deg != 0) {
            chain += chain.empty() ? "" : ",";
            chain += ist.rotation_deg == 90 ? "transpose=clock" : ist.rotation_deg == 270 ? "transpose=cclock"
                                                                                          : "hflip,vflip";
        }
        const char* turn = chain.c_str();
        TFilterInOutPtr outputs(avfilter_inout_alloc());
        TFilterInOutPtr inputs(avfilter_inout_alloc());
        int result = outputs && inputs ? 0 : AVERROR(ENOMEM);
        if (result >= 0)
            result = avfilter_graph_create_filter(&ist.turnSource, avfilter_get_by_name("buffer"), "in", arguments,
                                                  nullptr, ist.turnGraph.get());
        if (result >= 0)
            result = avfilter_graph_create_filter(&ist.turnSink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                                  nullptr, ist.turnGraph.get());
        if (result >= 0) {
            outputs->name = av_strdup("in");
            outputs->filter_ctx = ist.turnSource;
            inputs->name = av_strdup("out");
            inputs->filter_ctx = ist.turnSink;
            result = ParseFilterGraph(ist.turnGraph.get(), turn, inputs, outputs);
        }
        if (result >= 0)
            result = avfilter_graph_config(ist.turnGraph.get(), nullptr);
        // On any failure the graph is dropped but the size and format are not recorded, so the
        // next picture tries to build it again.
        if (result < 0) {
            ist.turnGraph.reset();
            return false;
        }
        // These three values are the key that decides whether the next picture can reuse the
        // graph.
        ist.turnWidth = picture->width;
        ist.turnHeight = picture->height;
        ist.turnFormat = picture->format;
    }
    TFramePtr owned(av_frame_alloc());
    AVFrame* turned = owned.get();
    if (turned == nullptr)
        return false;
    // With KEEP_REF the graph takes its own reference, and the caller's picture stays valid until
    // it is replaced below.
    int result = av_buffersrc_add_frame_flags(ist.turnSource, picture, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (result >= 0)
        result = av_buffersink_get_frame(ist.turnSink, turned);
    if (result >= 0) {
        // The picture keeps its own timing and properties; only its planes turn.
        const int64_t pts = picture->pts;
        const int64_t bestEffort = picture->best_effort_timestamp;
        const int64_t duration = picture->pkt_duration;
        // After the move, turned is empty, and owned frees only the empty frame.
        av_frame_unref(picture);
        av_frame_move_ref(picture, turned);
        picture->pts = pts;
        picture->best_effort_timestamp = bestEffort;
        picture->pkt_duration = duration;
    }
    return result >= 0;
}

} // namespace qv
