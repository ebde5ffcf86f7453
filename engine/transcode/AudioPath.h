// Pieces of the transcode's audio path that stand on their own.
//
// Threads: any; they touch only what they are given.
#pragma once

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVCodecContext;
struct AVFrame;
struct SwrContext;

namespace qv {

// "vol" on a decoded block (256 = unchanged), with clipping, in every sample format
// and layout; unsigned 8-bit is scaled around its midpoint.
void ApplyVolume(AVFrame* frame, int volume);

// A gain per sample (gains_linear[i] for sample i of every channel), with clipping,
// in every sample format and layout.
void ApplyGains(AVFrame* frame, const double* gains_linear);

// Makes frame a new block of nbSamples in the encoder's format, rate and layout.
// Raises FFmpegException when out of memory.
void AllocateEncoderFrame(AVFrame* frame, const AVCodecContext* enc, int nbSamples);

// The resampler's quality, as the engine has always used it (before swr_init).
void SetResamplerQuality(SwrContext* swr);

// A layout swr can work with: an unspecified order becomes the usual one for the count.
// The caller uninitialises it.
AVChannelLayout UsableLayout(const AVChannelLayout& layout);

} // namespace qv
