#include "engine/transcode/PictureFit.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace qv {

namespace {

// Encoders that refuse frame sizes outside these multiples. A zero step stands for the
// pixel format's chroma subsampling (whole chroma samples: 2 for 4:2:0 width and height).
struct TEncoderStepRow {
    const char* encoder;
    int width, height;
};
constexpr TEncoderStepRow kEncoderSteps[] = {
    {"libx264", 0, 0}, {"libx264rgb", 0, 0}, {"libx265", 0, 0}, {"libopenh264", 2, 2}, {"libxvid", 2, 2},
    {"h263p", 4, 4},   {"wmv1", 2, 1},       {"wmv2", 2, 1},      {"rv20", 4, 4},        {"rv10", 16, 16},
};

int RoundDownToStep(int value, int step)
{
    return std::max(step, value / step * step);
}

// The nearest multiple of step to value (at least one step).
int RoundToStep(double value, int step)
{
    return std::max(step, static_cast<int>(std::lround(value / step)) * step);
}

} // namespace

TSizeStep EncoderSizeStep(const std::string& encoderName, AVPixelFormat format)
{
    TSizeStep step;
    for (const TEncoderStepRow& row : kEncoderSteps) {
        if (encoderName != row.encoder)
            continue;
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : format);
        step.width = row.width != 0 ? row.width : desc ? 1 << desc->log2_chroma_w : 2;
        step.height = row.height != 0 ? row.height : desc ? 1 << desc->log2_chroma_h : 2;
        break;
    }
    return step;
}

bool FitToSizeStep(const TSizeStep& step, int& width, int& height)
{
    const int fittedWidth = RoundDownToStep(width, step.width);
    const int fittedHeight = RoundDownToStep(height, step.height);
    const bool changed = fittedWidth != width || fittedHeight != height;
    width = fittedWidth;
    height = fittedHeight;
    return changed;
}

TFittedPicture FitPicture(TPictureFit fit, double sourceAspect, int boxWidth, int boxHeight, AVRational boxAspect,
                          const TSizeStep& step)
{
    TFittedPicture placed;
    placed.frameWidth = placed.pictureWidth = boxWidth;
    placed.frameHeight = placed.pictureHeight = boxHeight;
    placed.sampleAspect = boxAspect.num > 0 && boxAspect.den > 0 ? boxAspect : AVRational{1, 1};
    if (fit == TPictureFit::pfStretch || !(sourceAspect > 0) || boxWidth <= 0 || boxHeight <= 0)
        return placed;
    if (fit == TPictureFit::pfTurn) {
        // Any orientation: the box's longer side goes with the picture's longer side, and
        // its pixels are square.
        if ((sourceAspect < 1.0) != (boxWidth < boxHeight) && boxWidth != boxHeight)
            std::swap(boxWidth, boxHeight);
        placed.sampleAspect = AVRational{1, 1};
    }
    // A fitted side is even at least: the players of these targets take even sizes only.
    const TSizeStep even{std::max(2, step.width), std::max(2, step.height)};
    const double pixel = av_q2d(placed.sampleAspect);
    const double boxShown = boxWidth * pixel / boxHeight;
    int width = boxWidth, height = boxHeight;
    if (sourceAspect < boxShown)
        width = std::min(boxWidth, RoundToStep(boxHeight * sourceAspect / pixel, even.width));
    else
        height = std::min(boxHeight, RoundToStep(boxWidth * pixel / sourceAspect, even.height));
    placed.pictureWidth = width;
    placed.pictureHeight = height;
    if (fit == TPictureFit::pfTurn) {
        placed.frameWidth = width;
        placed.frameHeight = height;
    } else {
        placed.frameWidth = boxWidth;
        placed.frameHeight = boxHeight;
    }
    return placed;
}

} // namespace qv
