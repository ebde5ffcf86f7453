// Decoded pictures that must change before the rest of the video path: those of streams
// that carry a display rotation (phone videos) are turned upright, and HDR ones (PQ or HLG
// transfer) are tone-mapped to BT.709 SDR, both by one filter graph of the libraries'.
//
// Threads: the job's thread.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace qv {

struct TInputStream;

// The clockwise turn in degrees (0, 90, 180 or 270) that shows the stream's pictures
// upright, from its display matrix; 0 without one.
int DisplayRotation(const AVStream* stream);

// Whether a stream's pictures are HDR (the PQ or HLG transfer) and become SDR when decoded.
bool IsHdrTransfer(AVColorTransferCharacteristic transfer);

// The pixel format the stream's pictures have once prepared: 8-bit 4:2:0 after the tone
// mapping, else the decoder's.
AVPixelFormat PreparedPixelFormat(const TInputStream& ist);

// Replaces the picture by the turned and tone-mapped one; false when that could not be
// made. Pictures of streams that need neither pass unchanged.
bool PrepareDecodedPicture(TInputStream& ist, AVFrame* picture);

} // namespace qv
