// Sources the ffmpeg program cannot make, written through the libraries for the tests and
// the differential matrix: a video shown turned (a display matrix, as phones write it) and
// bitmap subtitles (Blu-ray PGS, DVD VobSub) in Matroska.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qv::test {

// Copies the source's first stream into an MP4 whose video stream carries a display matrix
// of the angle (counter-clockwise degrees).
bool WriteRotated(const std::string& source, const std::string& target, int angle_deg);

// A Matroska file of subtitles alone: three PGS (AV_CODEC_ID_HDMV_PGS_SUBTITLE) or VobSub
// (AV_CODEC_ID_DVD_SUBTITLE) subtitles on a 720x480 screen, each a 64x16 box shown 0.5 s
// from 0.2 s, 0.9 s and 1.6 s.
bool WriteBitmapSubtitles(const std::string& file, AVCodecID id);

} // namespace qv::test
