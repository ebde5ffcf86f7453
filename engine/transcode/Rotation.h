// Pictures of streams that carry a display rotation (phone videos): the rotation, and
// the turn that makes a decoded picture stand upright before the rest of the video path.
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

// Replaces the picture by the turned one; false when the turn could not be made.
bool TurnUpright(TInputStream& ist, AVFrame* picture);

} // namespace qv
