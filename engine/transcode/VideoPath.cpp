// The video output path: what happens to a decoded picture between the decoder and the
// muxer. Pre-processing (deinterlacing, the custom hook, "vhook" modules), frame-rate
// synchronisation by dropping and duplicating, cropping, scaling (re-made when the input
// size changes) or the filter graph, encoding; the preview of encoded pictures and the
// video statistics file.
//
// Threads: runs on the job's thread. The preview flags are shared with the component
// under PreviewLock(); the preview window paints on the main thread.
#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include "runtime/LibraryErrors.h"
#include "engine/Engine.h"
#include "engine/transcode/OutputSync.h"
#include "engine/transcode/PictureFit.h"
#include "engine/transcode/Rotation.h"
#include "platform/TextFormat.h"
#include "engine/transcode/TranscodeSession.h"
#include "engine/transcode/TranscodeState.h"
#include "engine/transcode/VideoPath.h"
#include "platform/Exceptions.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/FrameHook.h"
#include "runtime/PreviewWindow.h"

namespace qv {

namespace {

// Scaler flags for every conversion between a picture and the BGR24 bitmap that the custom hook
// and the preview use, in both directions.
constexpr int RGB_SCALER_FLAGS = SWS_BICUBIC;
// Divisor that turns the encoder's coded quality into the q value printed in the video statistics
// file.
constexpr float QP_TO_LAMBDA = 118.0f;

// Allocates an empty frame and throws an out-of-memory error instead of returning null, so callers
// can use the result without a check.
TFramePtr NewFrame()
{
    TFramePtr frame(av_frame_alloc());
    if (!frame)
        throw FFmpegException("Out of memory", ErrorKind::OutOfMemory);
    return frame;
}

// Holds a bitmap's drawing surface while the engine reads or writes its rows.
class TSurfaceLock {
public:
    // Locks the bitmap on construction and unlocks it on destruction, so every early return in the
    // conversions below still unlocks it.
    explicit TSurfaceLock(TBitmap& bitmap) : bitmap_(bitmap) { bitmap_.Lock(); }
    ~TSurfaceLock() { bitmap_.Unlock(); }
    TSurfaceLock(const TSurfaceLock&) = delete;
    TSurfaceLock& operator=(const TSurfaceLock&) = delete;

private:
    TBitmap& bitmap_;
};

// Copies a rectangle row by row, because the two buffers may have different strides; rowBytes is
// the width actually copied, never the stride.
void CopyRows(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int rowBytes, int rows)
{
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + static_cast<ptrdiff_t>(r) * dstStride, src + static_cast<ptrdiff_t>(r) * srcStride,
                    static_cast<size_t>(rowBytes));
}

} // namespace

// ---- picture helpers ---------------------------------------------------------------

TRgbPicture::~TRgbPicture() = default;

// Makes the frame hold a writable buffer of exactly this format and size. A matching buffer that
// no one else references is kept as it is; otherwise the frame is emptied and gets a fresh buffer.
// Returns false only if that allocation fails.
bool ReadyPicture(AVFrame* frame, int format, int width, int height)
{
    // The writability test matters when an encoder still holds a reference to the old buffer: a
    // shared buffer is never written over, a new one is allocated instead.
    if (frame->buf[0] && frame->format == format && frame->width == width && frame->height == height &&
        av_frame_is_writable(frame))
        return true;
    av_frame_unref(frame);
    frame->format = format;
    frame->width = width;
    frame->height = height;
    return av_frame_get_buffer(frame, 0) >= 0;
}

// Fills the state's bitmap with the picture as BGR24, resizing the bitmap first if needed. It
// records in state.direct which path it took, and BitmapToPicture relies on that to write back the
// same way.
bool PictureToBitmap(TRgbPicture& state, const AVFrame* picture)
{
    const int width = picture->width;
    const int height = picture->height;
    const auto format = static_cast<AVPixelFormat>(picture->format);
    TBitmap& bitmap = state.bitmap;
    if (bitmap.Width() != width || bitmap.Height() != height)
        bitmap.SetSize(width, height);
    TSurfaceLock surface(bitmap);

    // Rows are copied straight across only when the picture is already BGR24, both sides are even
    // and the strides match; every other picture goes through the scaler into the intermediate
    // state.rgb frame.
    state.direct = format == AV_PIX_FMT_BGR24 && width % 2 == 0 && height % 2 == 0 &&
                   picture->linesize[0] == bitmap.Stride();
    if (state.direct) {
        CopyRows(bitmap.Bits(), bitmap.Stride(), picture->data[0], picture->linesize[0], width * 3, height);
        return true;
    }
    // The intermediate frame and the scaler are created once and reused for later pictures of the
    // same size and format.
    if (!state.rgb)
        state.rgb.reset(av_frame_alloc());
    if (!state.rgb || !ReadyPicture(state.rgb.get(), AV_PIX_FMT_BGR24, width, height))
        return false;
    // sws_getCachedContext takes the cached scaler over: it returns it, or frees it.
    state.toRgb.reset(sws_getCachedContext(state.toRgb.release(), width, height, format, width, height, AV_PIX_FMT_BGR24,
                                       RGB_SCALER_FLAGS, nullptr, nullptr, nullptr));
    if (state.toRgb == nullptr)
        return false;
    sws_scale(state.toRgb.get(), picture->data, picture->linesize, 0, height, state.rgb->data, state.rgb->linesize);
    CopyRows(bitmap.Bits(), bitmap.Stride(), state.rgb->data[0], state.rgb->linesize[0], width * 3, height);
    return true;
}

// Writes the bitmap back into the picture, reversing the path PictureToBitmap chose. It refuses a
// bitmap whose size no longer matches the picture, for example one the hook resized, and a state
// that never went through PictureToBitmap.
bool BitmapToPicture(TRgbPicture& state, AVFrame* picture)
{
    const int width = picture->width;
    const int height = picture->height;
    const auto format = static_cast<AVPixelFormat>(picture->format);
    TBitmap& bitmap = state.bitmap;
    if (bitmap.Width() != width || bitmap.Height() != height)
        return false;
    TSurfaceLock surface(bitmap);
    if (state.direct) {
        CopyRows(picture->data[0], picture->linesize[0], bitmap.Bits(), bitmap.Stride(), width * 3, height);
        return true;
    }
    if (!state.rgb)
        return false;
    CopyRows(state.rgb->data[0], state.rgb->linesize[0], bitmap.Bits(), bitmap.Stride(), width * 3, height);
    // A BGR24 picture that missed the direct path, because it has an odd size or a different
    // stride, needs no scaler: the intermediate copy is copied plane for plane into it.
    if (format == AV_PIX_FMT_BGR24) {
        av_image_copy(picture->data, picture->linesize, const_cast<const uint8_t**>(state.rgb->data),
                      state.rgb->linesize, format, width, height);
        return true;
    }
    // sws_getCachedContext takes the cached scaler over: it returns it, or frees it.
    state.fromRgb.reset(sws_getCachedContext(state.fromRgb.release(), width, height, AV_PIX_FMT_BGR24, width, height, format,
                                         RGB_SCALER_FLAGS, nullptr, nullptr, nullptr));
    if (state.fromRgb == nullptr)
        return false;
    sws_scale(state.fromRgb.get(), state.rgb->data, state.rgb->linesize, 0, height, picture->data, picture->linesize);
    return true;
}

// Deinterlaces in place of a copy. Even rows are kept and odd rows are rebuilt with a five-tap
// vertical filter. It works only on planar 8-bit formats with a destination frame of the same
// format and size, and returns false otherwise.
bool DeinterlacePicture(AVFrame* dst, const AVFrame* src)
{
    static const AVPixelFormat kSupported[] = {AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P,
                                               AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUVJ444P,
                                               AV_PIX_FMT_YUV411P,  AV_PIX_FMT_YUV440P,  AV_PIX_FMT_GRAY8};
    const auto format = static_cast<AVPixelFormat>(src->format);
    if (std::find(std::begin(kSupported), std::end(kSupported), format) == std::end(kSupported))
        return false;
    if (dst->format != src->format || dst->width != src->width || dst->height != src->height)
        return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // Plane 0 has the full size; planes 1 and 2 are chroma, shrunk by the format's subsampling and
    // rounded up. For 4:2:0 at 721x577 that gives 361x289. Widths are bytes, since every supported
    // format has one byte per sample.
    const int planes = av_pix_fmt_count_planes(format);
    for (int p = 0; p < planes; ++p) {
        const bool chroma = p == 1 || p == 2;
        const int width = chroma ? AV_CEIL_RSHIFT(src->width, desc->log2_chroma_w) : src->width;
        const int height = chroma ? AV_CEIL_RSHIFT(src->height, desc->log2_chroma_h) : src->height;
        const int srcStride = src->linesize[p];
        // The row index is clamped, so no tap ever reads outside the plane.
        auto row = [&](int y) { return src->data[p] + static_cast<ptrdiff_t>(std::clamp(y, 0, height - 1)) * srcStride; };
        for (int y = 0; y < height; ++y) {
            uint8_t* out = dst->data[p] + static_cast<ptrdiff_t>(y) * dst->linesize[p];
            if (y % 2 == 0) {
                // The top field stays; the bottom field is rebuilt from its neighbours.
                std::memcpy(out, row(y), static_cast<size_t>(width));
                continue;
            }
            // At the edges a missing line is taken from the same field.
            const uint8_t* m2 = row(y >= 2 ? y - 2 : y);
            const uint8_t* m1 = row(y - 1);
            const uint8_t* c0 = row(y);
            const uint8_t* p1 = row(y + 1 < height ? y + 1 : y - 1);
            const uint8_t* p2 = row(y + 2 < height ? y + 2 : y);
            for (int x = 0; x < width; ++x) {
                // The taps -1, 4, 2, 4, -1 add up to 8, so after the rounding shift a flat area
                // keeps its value: five rows of 100 give (800 + 4) >> 3 = 100.
                const int sum = -m2[x] + 4 * m1[x] + 2 * c0[x] + 4 * p1[x] - p2[x];
                out[x] = static_cast<uint8_t>(std::clamp((sum + 4) >> 3, 0, 255));
            }
        }
    }
    return true;
}

TVideoPathState::TVideoPathState() = default;
TVideoPathState::~TVideoPathState() = default;


// Creates the path's state on first use, so a session without video never allocates it.
TVideoPathState& TTranscodeSession::VideoPath()
{
    if (!videoPath_)
        videoPath_.reset(new TVideoPathState);
    return *videoPath_;
}

// ---- set-up ------------------------------------------------------------------------

// The encoded frame's size and pixels' shape: the picture fitted into the asked size as
// the "fit" key says, then brought to a size the encoder takes.
void TTranscodeSession::PlacePicture(const TInputStream& ist, TOutputStream& ost, int shownWidth, int shownHeight)
{
    AVCodecContext* enc = ost.enc;
    const TOptionState& o = engine_.options_;
    const AVCodec* encoder = ost.setup ? ost.setup->encoder : nullptr;
    const std::string encoderName = encoder ? encoder->name : "";
    const TSizeStep step = EncoderSizeStep(encoderName, enc->pix_fmt);

    // The stream's pixel shape is preferred over the decoder's; an unknown or invalid one counts
    // as square.
    AVRational pixel = ist.st->sample_aspect_ratio.num > 0 ? ist.st->sample_aspect_ratio : ist.dec->sample_aspect_ratio;
    if (pixel.num <= 0 || pixel.den <= 0)
        pixel = AVRational{1, 1};
    // For a picture turned by 90 or 270 degrees the pixel shape is inverted, because width and
    // height trade places.
    if (ist.rotation_deg % 180 == 90)
        pixel = av_inv_q(pixel);
    if (o.pictureFit != TPictureFit::pfStretch && shownWidth > 0 && shownHeight > 0) {
        // The picture's displayed width over its height. For example, 720x576 with 16/15 pixels
        // gives 720 x 1.0667 / 576, which is about 1.333.
        const double shownAspect = static_cast<double>(shownWidth) * av_q2d(pixel) / shownHeight;
        // Bars go into a frame of the shape asked for ("aspect", else the source's own),
        // or for a disc the shape it allows nearest to the picture's.
        AVRational boxPixel = enc->sample_aspect_ratio;
        if (!o.standardFrameAspects.empty()) {
            double nearest = o.standardFrameAspects.front();
            for (const float shape : o.standardFrameAspects) {
                // Distance is compared as the absolute log of the ratio, so a shape twice as wide
                // and one twice as narrow count as equally far away.
                if (std::fabs(std::log(shape / shownAspect)) < std::fabs(std::log(nearest / shownAspect)))
                    nearest = shape;
            }
            // The pixel shape that makes the encoder frame show the chosen aspect. A 720x576 frame
            // shown at 16/9 needs 576 x 1.778 / 720, about 1.42, which is kept as a fraction with
            // terms of at most 255.
            boxPixel = av_d2q(static_cast<double>(enc->height) * nearest / enc->width, 255);
        }
        const TFittedPicture placed = FitPicture(o.pictureFit, shownAspect, enc->width, enc->height, boxPixel, step);
        // The picture is smaller than the frame exactly when black bars are needed. Only then do
        // pictureWidth and pictureHeight get set, and ConfigureFilters reads a positive value
        // there as the request to pad.
        const bool padded = placed.pictureWidth != placed.frameWidth || placed.pictureHeight != placed.frameHeight;
        Logger().LogFmt(&engine_, llInfo, "Output stream #%d.%d: the picture (shown %.4g:1) goes into %dx%d as %dx%d%s",
                        ost.fileIndex, ost.index, shownAspect, enc->width, enc->height, placed.pictureWidth,
                        placed.pictureHeight, padded ? FormatText(" inside %dx%d with black bars", placed.frameWidth,
                                                                  placed.frameHeight).c_str()
                                                     : "");
        enc->width = placed.frameWidth;
        enc->height = placed.frameHeight;
        enc->sample_aspect_ratio = placed.sampleAspect;
        ost.st->sample_aspect_ratio = placed.sampleAspect;
        if (padded) {
            ost.pictureWidth = placed.pictureWidth;
            ost.pictureHeight = placed.pictureHeight;
        }
    }
    // FitToSizeStep adjusts the size to one the encoder accepts and returns true if it had to
    // change it; the pixel shape set above is not recomputed for the new size.
    int width = enc->width, height = enc->height;
    if (FitToSizeStep(step, width, height)) {
        Logger().LogFmt(&engine_, llWarning, "Output stream #%d.%d: %s takes no frame size of %dx%d: encoding %dx%d",
                        ost.fileIndex, ost.index, encoderName.c_str(), enc->width, enc->height, width, height);
        enc->width = width;
        enc->height = height;
    }
}

// Decides, before the first picture, whether the stream scales or filters and builds what that
// needs. Crop bands, rotation and the fitted size come first, because both the scaler test and the
// scaler's input size depend on them. It throws on any set-up failure.
void TTranscodeSession::SetUpVideoEncoding(TTranscodeRun&, TInputStream& ist, TOutputStream& ost)
{
    AVCodecContext* enc = ost.enc;
    const AVCodecContext* dec = ist.dec;
    TOptionState& o = engine_.options_;
    // Without a known encoder pixel format no scaler or sink format can be chosen.
    if (enc->pix_fmt == AV_PIX_FMT_NONE)
        throw FFmpegException("Video pixel format is unknown, stream cannot be encoded", ErrorKind::StreamConversionFailed);
    // The MJPEG encoder takes limited-range YUV only under unofficial compliance; it
    // otherwise gets the full-range format, which the scaler converts to.
    if (enc->codec_id == AV_CODEC_ID_MJPEG && enc->strict_std_compliance > FF_COMPLIANCE_UNOFFICIAL &&
        enc->color_range != AVCOL_RANGE_JPEG) {
        static const std::pair<AVPixelFormat, AVPixelFormat> kFullRange[] = {
            {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P},
            {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P},
            {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ444P},
        };
        for (const auto& [limited, full] : kFullRange) {
            if (enc->pix_fmt == limited)
                enc->pix_fmt = full;
        }
    }

    // The original bands are kept unchanged, so that FollowInputSize can scale them again from the
    // declared input size whenever the input size changes.
    ost.topBand = ost.originalTopBand = o.frameTopBand;
    ost.bottomBand = ost.originalBottomBand = o.frameBottomBand;
    ost.leftBand = ost.originalLeftBand = o.frameLeftBand;
    ost.rightBand = ost.originalRightBand = o.frameRightBand;
    ost.videoCrop = o.frameTopBand != 0 || o.frameBottomBand != 0 || o.frameLeftBand != 0 || o.frameRightBand != 0;

    // HDR pictures become SDR (BT.709) before anything else, and the output says so.
    if (IsHdrTransfer(dec->color_trc)) {
        ist.toneMap = true;
        enc->color_primaries = AVCOL_PRI_BT709;
        enc->color_trc = AVCOL_TRC_BT709;
        enc->colorspace = AVCOL_SPC_BT709;
        enc->color_range = AVCOL_RANGE_MPEG;
        Logger().LogFmt(&engine_, llInfo, "Input stream #%d.%d is HDR (%s): tone-mapped to BT.709 SDR", ist.fileIndex,
                        ist.streamIndex, av_color_transfer_name(dec->color_trc));
    }
    // Computed after the tone-mapping decision, since that decision is part of how the decoded
    // picture is prepared.
    const AVPixelFormat decodedFormat = PreparedPixelFormat(ist);

    // The decoded pictures as the path sees them: turned upright first.
    int inputWidth = dec->width, inputHeight = dec->height;
    if (ist.rotation_deg != 0) {
        if (ist.rotation_deg % 180 == 90)
            std::swap(inputWidth, inputHeight);
        Logger().LogFmt(&engine_, llInfo, "Input stream #%d.%d is shown turned by %d degrees: converted upright",
                        ist.fileIndex, ist.streamIndex, ist.rotation_deg);
    }
    // Both PlacePicture and the scaler see the picture after rotation and cropping; a 1920x1080
    // input turned by 90 degrees with 20-pixel left and right bands counts as 1040x1920.
    PlacePicture(ist, ost, inputWidth - ost.leftBand - ost.rightBand, inputHeight - ost.topBand - ost.bottomBand);
    const int croppedWidth = inputWidth - ost.leftBand - ost.rightBand;
    const int croppedHeight = inputHeight - ost.topBand - ost.bottomBand;
    // A scaler is needed whenever the cropped size or the pixel format differs from what the
    // encoder takes, even if only one of them differs.
    ost.videoResample = croppedWidth != enc->width || croppedHeight != enc->height || decodedFormat != enc->pix_fmt;
    ost.originalWidth = inputWidth;
    ost.originalHeight = inputHeight;
    if (ost.videoResample) {
        ost.tmpFrame.reset(av_frame_alloc());
        if (ost.tmpFrame.get() == nullptr || !ReadyPicture(ost.tmpFrame.get(), enc->pix_fmt, enc->width, enc->height))
            throw FFmpegException("Cannot allocate temp picture, check pix fmt");
        int64_t flags = 0;
        // Scaler flags set through the generic scaler options override the session's flags before
        // the scaler is made.
        if (engine_.genericScalerOptions_ && av_opt_get_int(engine_.genericScalerOptions_.get(), "sws_flags", 0, &flags) >= 0)
            o.swsFlags = static_cast<int32_t>(flags);
        ost.sws.reset();
        // A declared size that no picture can have (a damaged header) gets no scaler yet:
        // made for it, the scaler's tables could take gigabytes. The decoder never
        // delivers such a picture, so the first one has another size and brings its own
        // scaler (FollowInputSize). A size without area stays an error.
        const bool declaredSizeUsable = croppedWidth <= 0 || croppedHeight <= 0 ||
                                        av_image_check_size(croppedWidth, croppedHeight, 0, nullptr) >= 0;
        if (declaredSizeUsable) {
            ost.sws.reset(sws_getContext(croppedWidth, croppedHeight, decodedFormat, enc->width, enc->height,
                                     enc->pix_fmt, o.swsFlags, nullptr, nullptr, nullptr));
            if (ost.sws.get() == nullptr)
                throw FFmpegException("Cannot get resampling context", ErrorKind::StreamConversionFailed);
        }
        // The scaled pictures no longer report the decoder's raw sample depth to the encoder.
        enc->bits_per_raw_sample = 0;
    }
    ost.resampleHeight = croppedHeight;
    ost.resampleWidth = croppedWidth;
    ost.resamplePixFmt = decodedFormat;
    ist.decodingNeeded = true;
    ost.encodingNeeded = true;

    // A graph is built when the user gave filters, or when PlacePicture asked for black bars,
    // which only the pad filter provides. The encoder then takes its size from the graph's output.
    if (!o.vfilters.empty() || ost.pictureWidth > 0) {
        engine_.lastError_.clear();
        if (!ConfigureFilters(ist, ost)) {
            throw FFmpegException(engine_.lastError_.empty() ? std::string("Error opening filters!")
                                                     : "Error opening filters: " + engine_.lastError_,
                                  ErrorKind::StreamConversionFailed);
        }
        enc->width = av_buffersink_get_w(ost.filterSink);
        enc->height = av_buffersink_get_h(ost.filterSink);
    }
}

// Source "buffer" -> [crop] -> [scale] -> the user's filters -> "buffersink" restricted to
// the encoder's pixel format. The graph works on the input size of the moment.
bool TTranscodeSession::ConfigureFilters(TInputStream& ist, TOutputStream& ost)
{
    const AVCodecContext* enc = ost.enc;
    const AVCodecContext* dec = ist.dec;
    ost.filterGraph.reset();
    ost.filterSource = ost.filterSink = nullptr;
    ost.filterGraph.reset(avfilter_graph_alloc());
    if (ost.filterGraph.get() == nullptr)
        return false;
    AVFilterGraph* graph = ost.filterGraph.get();

    // The source gets the uncropped input size: the resample size plus the bands that the crop
    // filter then removes.
    const int width = ost.resampleWidth + ost.leftBand + ost.rightBand;
    const int height = ost.resampleHeight + ost.topBand + ost.bottomBand;
    // Timestamps are fed in microseconds, matching the input pts that EmitVideoFrame sets; an
    // unknown pixel shape is passed as 0/1.
    const AVRational aspect = dec->sample_aspect_ratio.num > 0 ? dec->sample_aspect_ratio : AVRational{0, 1};
    const std::string sourceArgs = FormatText("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", width,
                                              height, static_cast<int>(ost.resamplePixFmt), AV_TIME_BASE,
                                              aspect.num, aspect.den);
    int result = avfilter_graph_create_filter(&ost.filterSource, avfilter_get_by_name("buffer"), "src",
                                              sourceArgs.c_str(), nullptr, graph);
    if (result < 0)
        return false;
    // The sink is allocated and its pixel format list set before it is initialised, so the graph
    // has to end in the encoder's format.
    ost.filterSink = avfilter_graph_alloc_filter(graph, avfilter_get_by_name("buffersink"), "out");
    if (ost.filterSink == nullptr)
        return false;
    const AVPixelFormat sinkFormats[] = {enc->pix_fmt, AV_PIX_FMT_NONE};
    if (av_opt_set_int_list(ost.filterSink, "pix_fmts", sinkFormats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0 ||
        avfilter_init_str(ost.filterSink, nullptr) < 0)
        return false;

    AVFilterContext* last = ost.filterSource;
    const int flags = engine_.options_.swsFlags;
    if (ost.videoCrop) {
        AVFilterContext* crop = nullptr;
        const std::string args = FormatText("w=%d:h=%d:x=%d:y=%d", ost.resampleWidth, ost.resampleHeight,
                                            ost.leftBand, ost.topBand);
        if (avfilter_graph_create_filter(&crop, avfilter_get_by_name("crop"), "crop", args.c_str(), nullptr, graph) < 0 ||
            avfilter_link(last, 0, crop, 0) < 0)
            return false;
        last = crop;
    }
    // The picture's own size inside the frame, when black bars fill the rest.
    const int pictureWidth = ost.pictureWidth > 0 ? ost.pictureWidth : enc->width;
    const int pictureHeight = ost.pictureHeight > 0 ? ost.pictureHeight : enc->height;
    auto append = [&](const char* filter, const std::string& args) {
        AVFilterContext* made = nullptr;
        if (avfilter_graph_create_filter(&made, avfilter_get_by_name(filter), filter, args.c_str(), nullptr, graph) < 0 ||
            avfilter_link(last, 0, made, 0) < 0)
            return false;
        last = made;
        return true;
    };
    // The scaler is added only when the picture's size inside the frame differs from the cropped
    // input size.
    if ((pictureWidth != ost.resampleWidth || pictureHeight != ost.resampleHeight) &&
        !append("scale", FormatText("w=%d:h=%d:flags=0x%X", pictureWidth, pictureHeight, flags)))
        return false;
    if (ost.pictureWidth > 0 &&
        (!append("pad", FormatText("w=%d:h=%d:x=%d:y=%d:color=black", enc->width, enc->height,
                                   (enc->width - pictureWidth) / 2 / 2 * 2, (enc->height - pictureHeight) / 2 / 2 * 2)) ||
         !append("setsar", FormatText("sar=%d/%d", enc->sample_aspect_ratio.num, enc->sample_aspect_ratio.den))))
        return false;
    // The graph owns its scaler options string: the old one goes as it is replaced.
    av_freep(&graph->scale_sws_opts);
    graph->scale_sws_opts = av_strdup(FormatText("flags=0x%X", flags).c_str());

    // The user's filter chain is spliced in between the last built filter, under the label "in",
    // and the sink, under the label "out"; "null" passes pictures through unchanged when there is
    // no chain.
    TFilterInOutPtr outputs(avfilter_inout_alloc());
    TFilterInOutPtr inputs(avfilter_inout_alloc());
    if (outputs == nullptr || inputs == nullptr)
        return false;
    outputs->name = av_strdup("in");
    outputs->filter_ctx = last;
    outputs->pad_idx = 0;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = ost.filterSink;
    inputs->pad_idx = 0;
    result = ParseFilterGraph(graph, engine_.options_.vfilters.empty() ? "null" : engine_.options_.vfilters.c_str(),
                              inputs, outputs);
    if (result < 0)
        return false;
    result = avfilter_graph_config(graph, nullptr);
    if (result < 0) {
        engine_.lastError_ = LibraryErrorText(result);
        return false;
    }
    return true;
}

// ---- pre-processing ----------------------------------------------------------------

void TTranscodeSession::RunCustomHook(AVFrame* picture, int64_t pts_us)
{
    // Gives the custom hook callback the picture as a bitmap and writes the bitmap back unless the
    // callback clears update. If the callback throws, the picture stays as it was, and hooking
    // goes on for later pictures.
    TVideoPathState& v = VideoPath();
    bool update = true;
    bool stopHook = false;
    if (!PictureToBitmap(v.hookRgb, picture)) {
        Logger().Log(&engine_, llError, "Cannot initialize the toRGB conversion context");
        stopHook = true;
    } else {
        try {
            engine_.customHookCallback_(engine_.customHookUser_, &engine_, &v.hookRgb.bitmap, v.frameCounter, pts_us, update, stopHook);
        } catch (const std::exception& e) {
            Logger().Log(&engine_, llError, std::string("Error occurs OnCustomHook: ") + e.what());
            update = false;
        } catch (...) {
            Logger().Log(&engine_, llError, "Error occurs OnCustomHook: unknown exception");
            update = false;
        }
        if (update && !BitmapToPicture(v.hookRgb, picture)) {
            Logger().Log(&engine_, llError, "Cannot initialize the fromRGB conversion context");
            stopHook = true;
        }
    }
    // Only a failed conversion, or the callback itself setting stopHook, turns hooking off for the
    // rest of the job.
    if (stopHook) {
        // No further pictures of this job are hooked.
        engine_.customHookCallback_ = nullptr;
        engine_.customHookUser_ = nullptr;
        engine_.options_.usingVhook = false;
    }
}

void TTranscodeSession::PreProcessVideoFrame(TTranscodeRun&, TInputStream& ist, AVFrame* picture)
{
    TVideoPathState& v = VideoPath();
    // The counter goes up for every decoded picture, processed or not; the hook callback and the
    // preview both report it.
    ++v.frameCounter;
    const bool hooks = engine_.customHookCallback_ != nullptr || engine_.options_.usingVhook;
    // With neither deinterlacing nor a hook the decoded picture goes on untouched and no work copy
    // is made.
    if (!engine_.options_.doDeinterlace && !hooks)
        return;

    if (!v.hookPicture)
        v.hookPicture.reset(av_frame_alloc());
    AVFrame* work = v.hookPicture.get();
    // If the work copy cannot be allocated, the unprocessed picture is encoded instead.
    if (work == nullptr || !ReadyPicture(work, picture->format, picture->width, picture->height)) {
        Logger().Log(&engine_, llError, "hook buf malloc error.");
        return;
    }
    bool processed = false;
    if (engine_.options_.doDeinterlace) {
        processed = DeinterlacePicture(work, picture);
        if (!processed)
            Logger().Log(&engine_, llError, "Deinterlacing failed.");
    }
    // A deinterlace failure, for example an unsupported format, leaves the picture unchanged when
    // no hook runs; with a hook, the hook gets a plain copy.
    if (!hooks && !processed)
        return;
    if (!processed)
        av_frame_copy(work, picture);

    // A custom hook callback takes precedence over the vhook modules: for a given picture only one
    // of the two runs.
    if (engine_.customHookCallback_) {
        RunCustomHook(work, ist.pts_us);
    } else if (engine_.options_.usingVhook) {
        QvHookPicture hooked{};
        for (int i = 0; i < 4; ++i) {
            hooked.data[i] = work->data[i];
            hooked.linesize[i] = work->linesize[i];
        }
        ProcessHooks(engine_.hookChain_, &hooked, work->format, work->width, work->height, ist.pts_us);
        // A module may answer with planes of its own instead of changing ours.
        if (std::memcmp(hooked.data, work->data, sizeof hooked.data) != 0)
            av_image_copy(work->data, work->linesize, const_cast<const uint8_t**>(hooked.data), hooked.linesize,
                          static_cast<AVPixelFormat>(work->format), work->width, work->height);
    }

    // The picture now shows the processed copy; the copy is referenced, not lent, so that
    // an encoder that keeps pictures never sees the next one written over it.
    av_frame_copy_props(work, picture);
    // Once the picture holds a reference to the work buffer, that buffer is no longer writable.
    // ReadyPicture then allocates a new one for the next picture whenever an encoder still keeps
    // this one.
    av_frame_unref(picture);
    av_frame_ref(picture, work);
}

// ---- encoding ----------------------------------------------------------------------

bool TTranscodeSession::FollowInputSize(const TInputStream& ist, TOutputStream& ost, const AVFrame* picture)
{
    const int croppedWidth = picture->width - ost.leftBand - ost.rightBand;
    const int croppedHeight = picture->height - ost.topBand - ost.bottomBand;
    if (croppedWidth == ost.resampleWidth && croppedHeight == ost.resampleHeight &&
        picture->format == ost.resamplePixFmt)
        return false;
    const char* formatName = av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format));
    Logger().LogFmt(&engine_, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s", ist.fileIndex,
                    ist.streamIndex, picture->width, picture->height, formatName ? formatName : "none");
    // Only a stream that scales can follow a new size.
    Assert(ost.videoResample, "FFmpeg");
    const TCropBands initial{ost.originalTopBand, ost.originalBottomBand, ost.originalLeftBand,
                             ost.originalRightBand};
    const TCropBands bands =
        ScaleCropBands(initial, ost.originalWidth, ost.originalHeight, picture->width, picture->height);
    ost.topBand = bands.top;
    ost.bottomBand = bands.bottom;
    ost.leftBand = bands.left;
    ost.rightBand = bands.right;
    ost.resampleWidth = picture->width - ost.leftBand - ost.rightBand;
    ost.resampleHeight = picture->height - ost.topBand - ost.bottomBand;
    ost.resamplePixFmt = static_cast<AVPixelFormat>(picture->format);
    return true;
}

// Writes one picture out zero or more times, as frame-rate synchronisation decides, after cropping
// and scaling it if no graph has done that. frameSize gets the last nonzero size the encoder
// reported.
void TTranscodeSession::EmitOnePicture(TTranscodeRun& run, TOutputStream& ost, TInputStream& ist, AVFrame* picture,
                                   int& frameSize)
{
    AVCodecContext* enc = ost.enc;
    const TOptionState& o = engine_.options_;
    TVideoPathState& v = VideoPath();

    // A picture timed before the output's start is not written: after an input's start
    // position the decoder runs up from the key frame before it, and the output begins
    // with the picture at the start position itself, not with one of the run-up.
    if (ist.pts_us != NO_TIME_US && ist.pts_us < o.startTime_us)
        return;

    // Frame-rate synchronisation against the sync input's timestamps.
    const TInputStream& syncInput = run.inputs[ost.syncIndex >= 0 ? ost.syncIndex : ost.sourceIndex];
    // The sync input's time since the output's start, counted in encoder frames: a picture 2 s
    // after the start at a 1/25 time base is at 50.
    const double syncTime =
        static_cast<double>(syncInput.pts_us - o.startTime_us) / 1000000.0 / av_q2d(enc->time_base);
    // Whether the muxer takes a variable frame rate is passed to the sync decision, so that
    // decision can depend on it.
    const bool variableRate = ost.muxer && ost.muxer->oformat && (ost.muxer->oformat->flags & AVFMT_VARIABLE_FPS);
    const TVideoSyncDecision decision = DecideVideoSync(o.videoSyncMethod, variableRate, syncTime, ost.syncOpts);
    ost.syncOpts = decision.syncPosition;
    int frameCount = decision.frameCount;
    // Nothing at or past the recording time ("t"): a picture whose timestamp lies far
    // ahead would otherwise be repeated up to it, hours of output for a request of
    // seconds. Joined outputs apply the recording time to each input in turn, not here.
    if (o.recordingTime_us != INT64_MAX && !engine_.joinMode_) {
        // The end is rounded up into the encoder's time base: 10 s at 1/25 gives 250, so with the
        // position at 248 a picture meant to go out 5 times goes out twice.
        const int64_t end = av_rescale_q_rnd(o.recordingTime_us, AV_TIME_BASE_Q, enc->time_base, AV_ROUND_UP);
        if (ost.syncOpts >= end)
            return;
        frameCount = static_cast<int>(std::min<int64_t>(frameCount, end - ost.syncOpts));
    }
    // A drop or a duplication only raises the counters and marks a notice as due here.
    if (frameCount == 0) {
        ++engine_.counters_.dropFrames;
        engine_.counters_.dupDropNoticePending = true;
        if (o.verbose > 2)
            Logger().Log(&engine_, llVerbose, "*** drop!");
    } else if (frameCount > 1) {
        engine_.counters_.dupFrames += frameCount - 1;
        engine_.counters_.dupDropNoticePending = true;
        if (o.verbose > 2)
            Logger().LogFmt(&engine_, llVerbose, "*** %d dup!", frameCount - 1);
    }
    // The frame limit of the first output caps the count, so the last picture never takes the
    // stream past it.
    frameCount = std::min(frameCount, o.maxFrames[0] - ost.frameNumber);
    if (frameCount <= 0)
        return;

    // Crop and scale (without filters; the graph has done both).
    const AVFrame* image = picture;
    if (!ost.filterGraph.get()) {
        // A new input size: bands carried over proportionally, a new scaler (also the
        // first one, when the declared size could not have one).
        if (FollowInputSize(ist, ost, picture) || (ost.videoResample && ost.sws.get() == nullptr)) {
            int64_t flags = 0;
            if (engine_.genericScalerOptions_ && av_opt_get_int(engine_.genericScalerOptions_.get(), "sws_flags", 0, &flags) >= 0)
                engine_.options_.swsFlags = static_cast<int32_t>(flags);
            ost.sws.reset(sws_getContext(ost.resampleWidth, ost.resampleHeight, ost.resamplePixFmt, enc->width,
                                     enc->height, enc->pix_fmt, engine_.options_.swsFlags, nullptr, nullptr, nullptr));
            if (ost.sws.get() == nullptr)
                throw FFmpegException("Cannot get resampling context", ErrorKind::StreamConversionFailed);
        }
        if (ost.videoCrop) {
            if (!v.cropFrame)
                v.cropFrame = NewFrame();
            // Cropping takes a new reference with the band fields set, so the decoded pixels are
            // neither copied nor changed; the unaligned mode keeps the exact left band instead of
            // rounding it for alignment.
            AVFrame* view = v.cropFrame.get();
            av_frame_unref(view);
            int result = av_frame_ref(view, picture);
            if (result >= 0) {
                view->crop_top = static_cast<size_t>(ost.topBand);
                view->crop_bottom = static_cast<size_t>(ost.bottomBand);
                view->crop_left = static_cast<size_t>(ost.leftBand);
                view->crop_right = static_cast<size_t>(ost.rightBand);
                result = av_frame_apply_cropping(view, AV_FRAME_CROP_UNALIGNED);
            }
            if (result < 0) {
                if (o.exitOnError)
                    throw FFmpegException("error cropping picture", ErrorKind::StreamConversionFailed);
                Logger().Log(&engine_, llError, "error cropping picture");
                return;
            }
            image = view;
        }
        if (ost.videoResample) {
            if (!ReadyPicture(ost.tmpFrame.get(), enc->pix_fmt, enc->width, enc->height))
                throw FFmpegException("Cannot allocate temp picture, check pix fmt");
            // The source height passed is the cropped height, which after cropping is also the
            // height of the view.
            sws_scale(ost.sws.get(), image->data, image->linesize, 0, ost.resampleHeight, ost.tmpFrame->data,
                      ost.tmpFrame->linesize);
            image = ost.tmpFrame.get();
        }
    }

    if (!v.encodeFrame)
        v.encodeFrame = NewFrame();
    // The encoder gets its own reference, so setting pts, quality and picture type here never
    // changes the picture or the scaled frame.
    AVFrame* frame = v.encodeFrame.get();
    av_frame_unref(frame);
    if (av_frame_ref(frame, image) < 0)
        throw FFmpegException("Video encoding failed", ErrorKind::EncodingFailed);
    frame->interlaced_frame = picture->interlaced_frame;
    // The field order is set only when the encoder codes interlaced; -1 in the options means the
    // order the decoded picture has.
    if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
        frame->top_field_first = o.topFieldFirst == -1 ? picture->top_field_first : o.topFieldFirst;
    const float quality = o.sameQuality ? ist.quality : (ost.setup ? ost.setup->quality : 0.0f);
    frame->quality = static_cast<int>(std::lround(quality));
    // The decoded picture type is passed on only when the motion estimation threshold is nonzero;
    // otherwise the encoder chooses it.
    frame->pict_type = o.meThreshold != 0 ? picture->pict_type : AV_PICTURE_TYPE_NONE;

    // Each copy gets the next output position as its pts, so a picture sent 3 times from position
    // 100 is stamped 100, 101 and 102. A stop request ends the loop between copies.
    for (int i = 0; i < frameCount && !engine_.StopRequested(); ++i) {
        frame->pts = ost.syncOpts;
        const int64_t written = EncodeAndWrite(run, ost, frame);
        if (written > 0)
            frameSize = static_cast<int>(written);
        if (engine_.PreviewFlags() != 0)
            PreviewFrame(frame, ost);
        ++ost.syncOpts;
        ++ost.frameNumber;
    }
    av_frame_unref(frame);
}

// Entry point for each decoded picture. Without a graph it goes straight to EmitOnePicture. With
// one it is fed into the graph, which is rebuilt first when the input size changes, and every
// picture the graph releases is emitted in turn.
void TTranscodeSession::EmitVideoFrame(TTranscodeRun& run, TOutputStream& ost, TInputStream& ist, AVFrame* picture,
                                   int& frameSize)
{
    frameSize = 0;
    TVideoPathState& v = VideoPath();
    // Runs for every picture, so a preview window switched off from outside is closed before the
    // next picture.
    ClosePreviewIfOff();
    if (!ost.filterGraph.get()) {
        EmitOnePicture(run, ost, ist, picture, frameSize);
        return;
    }

    // A new input size: the graph is made again for it (crop bands carried over).
    if (FollowInputSize(ist, ost, picture)) {
        engine_.lastError_.clear();
        if (!ConfigureFilters(ist, ost))
            throw FFmpegException(engine_.lastError_.empty() ? std::string("Error opening filters!")
                                                     : "Error opening filters: " + engine_.lastError_,
                                  ErrorKind::StreamConversionFailed);
    }

    if (!v.filterInput)
        v.filterInput = NewFrame();
    if (!v.filtered)
        v.filtered = NewFrame();
    AVFrame* input = v.filterInput.get();
    av_frame_unref(input);
    if (av_frame_ref(input, picture) < 0)
        throw FFmpegException("Video encoding failed", ErrorKind::EncodingFailed);
    // Microseconds, matching the 1/AV_TIME_BASE time base the source was configured with.
    input->pts = ist.pts_us;
    // If the graph refuses the picture, it is dropped with an error and the job goes on.
    if (av_buffersrc_add_frame_flags(ost.filterSource, input, 0) < 0) {
        av_frame_unref(input);
        Logger().Log(&engine_, llError, "Error while feeding the filter graph");
        return;
    }
    AVFrame* filtered = v.filtered.get();
    while (av_buffersink_get_frame(ost.filterSink, filtered) >= 0) {
        // The graph's own pixel shape, set for example by setsar, overrides the encoder's whenever
        // it is known.
        if (filtered->sample_aspect_ratio.num > 0)
            ost.enc->sample_aspect_ratio = filtered->sample_aspect_ratio;
        int size = 0;
        EmitOnePicture(run, ost, ist, filtered, size);
        if (size > 0)
            frameSize = size;
        av_frame_unref(filtered);
    }
}

// Ends the stream: an empty frame tells the graph's source that input is over, the pictures still
// held inside are written, and EncodeAndWrite is then called with no frame.
void TTranscodeSession::FlushVideo(TTranscodeRun& run, TOutputStream& ost)
{
    if (ost.filterGraph.get() && ost.filterSource) {
        TVideoPathState& v = VideoPath();
        if (!v.filtered)
            v.filtered = NewFrame();
        // Pictures the graph still releases at the end are written like any others; the reported
        // sizes are not passed on to a caller.
        if (av_buffersrc_add_frame_flags(ost.filterSource, nullptr, 0) >= 0) {
            TInputStream& ist = run.inputs[ost.sourceIndex];
            AVFrame* filtered = v.filtered.get();
            while (av_buffersink_get_frame(ost.filterSink, filtered) >= 0) {
                int size = 0;
                EmitOnePicture(run, ost, ist, filtered, size);
                av_frame_unref(filtered);
            }
        }
        ost.filterSource = nullptr;  // the source has seen its end
    }
    EncodeAndWrite(run, ost, nullptr);
}

// ---- preview -----------------------------------------------------------------------

void TTranscodeSession::ClosePreviewIfOff()
{
    // Keeps the window while the window flag is set, and does nothing when no window exists.
    if (!videoPath_ || !videoPath_->previewer || (engine_.PreviewFlags() & pfWindow))
        return;
    videoPath_->previewer.reset();
}

// Shows encoded pictures at most once per preview interval. The bitmap callback takes precedence
// over the window. A conversion or display failure clears only its own flag, under the preview
// lock, and closes the window if the window flag is cleared.
void TTranscodeSession::PreviewFrame(const AVFrame* picture, TOutputStream& ost)
{
    TVideoPathState& v = VideoPath();
    uint8_t flags = engine_.PreviewFlags();
    const int64_t now_us = av_gettime_relative();
    // INT64_MIN means nothing has been shown yet, so the first picture always passes.
    if (v.lastPreview_us != INT64_MIN && now_us - v.lastPreview_us <= engine_.PreviewInterval_us)
        return;
    // The pts is given in microseconds; a picture without one is reported at 0.
    const int64_t pts_us = picture->pts == AV_NOPTS_VALUE
                               ? 0
                               : av_rescale_q(picture->pts, ost.enc->time_base, AVRational{1, AV_TIME_BASE});

    // The callbacks and the window run without the preview lock: the window paints on
    // the main thread, which may itself be waiting for that lock in SetPreviewFlags.
    uint8_t cleared = 0;
    if ((flags & pfBitmap) && engine_.previewBitmapCallback_) {
        if (PictureToBitmap(v.previewRgb, picture)) {
            engine_.previewBitmapCallback_(engine_.previewBitmapUser_, &engine_, &v.previewRgb.bitmap, v.frameCounter, pts_us);
        } else {
            Logger().Log(&engine_, llError, "Cannot initialize the toRGB conversion context");
            cleared = pfBitmap;
        }
        // The time is stamped even after a failure, so a failing attempt is also limited to once
        // per interval.
        v.lastPreview_us = now_us;
    } else if (flags & pfWindow) {
        if (PictureToBitmap(v.previewRgb, picture)) {
            if (!v.previewer)
                v.previewer = MakePreviewWindow();
            if (!v.previewer || !v.previewer->ShowFrame(v.previewRgb.bitmap, v.frameCounter, pts_us))
                cleared = pfWindow;
        } else {
            Logger().Log(&engine_, llError, "Cannot initialize the toRGB conversion context");
            cleared = pfWindow;
        }
        v.lastPreview_us = now_us;
    }
    if (cleared != 0) {
        {
            std::lock_guard lock(PreviewLock());
            // Clearing a flag is the only write the path makes to the shared preview flags, and it
            // happens only under the lock.
            engine_.previewFlags_ &= static_cast<uint8_t>(~cleared);
        }
        ClosePreviewIfOff();
    }
}

// ---- video statistics ----------------------------------------------------------------

void TTranscodeSession::WriteVideoStats(TOutputStream& ost, int frameSize)
{
    // The file is opened, and truncated, on the first call that needs it. A failure to open it is
    // fatal to the job, even before the stream type is checked.
    if (!engine_.options_.vstatsFileName)
        return;
    TVideoPathState& v = VideoPath();
    if (!v.vstatsFile) {
        v.vstatsFile.reset(std::fopen(engine_.options_.vstatsFileName->c_str(), "w"));
        if (!v.vstatsFile)
            throw FFmpegException("fopen fail: " + *engine_.options_.vstatsFileName, ErrorKind::OutputUnwritable);
    }
    const AVCodecContext* enc = ost.enc;
    if (enc->codec_type != AVMEDIA_TYPE_VIDEO)
        return;
    FILE* file = v.vstatsFile.get();
    const double quality = ost.codedQuality >= 0 ? ost.codedQuality / QP_TO_LAMBDA : 0.0;
    std::fprintf(file, "frame= %5d q= %2.1f ", ost.frameNumber, quality);
    if (enc->flags & AV_CODEC_FLAG_PSNR) {
        // psnrError[0] is divided by the frame area times 255 squared, and the result is printed
        // as -10 log10 of that: an error of 0.0001 gives 40 dB.
        const double error = static_cast<double>(ost.psnrError[0]) /
                             (static_cast<double>(enc->width) * enc->height * 255.0 * 255.0);
        std::fprintf(file, "PSNR= %6.2f ", -10.0 * std::log10(error));
    }
    std::fprintf(file, "f_size= %6d ", frameSize);
    const double timeBase = av_q2d(enc->time_base);
    double time_s = static_cast<double>(ost.syncOpts) * timeBase;
    // The time is floored at 10 ms, so the average bitrate never divides by zero at the first
    // frames.
    if (time_s < 0.01)
        time_s = 0.01;
    const double videoBytes = static_cast<double>(engine_.counters_.videoSize_bytes);
    // The frame's rate assumes it lasts one time-base tick: 5000 bytes at 1/25 gives 5000 x 8 x 25
    // / 1000 = 1000 kbit/s.
    const double bitrate_kbps = frameSize * 8.0 / timeBase / 1000.0;
    const double average_kbps = videoBytes * 8.0 / time_s / 1000.0;
    std::fprintf(file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ", videoBytes / 1024,
                 time_s, bitrate_kbps, average_kbps);
    std::fprintf(file, "type= %c\n", av_get_picture_type_char(static_cast<AVPictureType>(ost.lastPictureType)));
}

} // namespace qv
