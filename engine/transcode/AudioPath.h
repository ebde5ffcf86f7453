// Pieces of the transcode's audio path that stand on their own.
//
// Threads: any; they touch only what they are given.
#pragma once

struct AVFrame;

namespace qv {

// "vol" on a decoded block (256 = unchanged), with clipping, in every sample format
// and layout; unsigned 8-bit is scaled around its midpoint.
void ApplyVolume(AVFrame* frame, int volume);

} // namespace qv
