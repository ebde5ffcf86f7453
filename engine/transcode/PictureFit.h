// Picture sizes an output can take: the steps an encoder's frame size must be a multiple
// of, and the picture fitted into a target's box keeping its displayed aspect (a box
// turned for a portrait picture, or the box kept with black bars beside the picture).
//
// Threads: plain functions; any thread.
#pragma once

#include <string>

#include "engine/options/OptionState.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace qv {

// Multiples an encoder needs of the frame's width and height in a pixel format (1 when
// it takes any size).
struct TSizeStep {
    int width = 1;
    int height = 1;
};
TSizeStep EncoderSizeStep(const std::string& encoderName, AVPixelFormat format);

// Brings width × height down to the nearest multiples of the step (never below one step).
// True when the size changed.
bool FitToSizeStep(const TSizeStep& step, int& width, int& height);

// The picture's place in the output frame.
struct TFittedPicture {
    int frameWidth = 0, frameHeight = 0;     // the encoded frame
    int pictureWidth = 0, pictureHeight = 0; // the picture inside it (centred)
    AVRational sampleAspect{1, 1};           // of the encoded frame
};

// sourceAspect: the displayed width / height of the source picture (after its rotation).
// boxAspect: the sample aspect the output gives the box (its pixels' shape; 1:1 for a
// box that is not a fixed-aspect standard). The picture's sides come out as multiples of
// step, and even.
TFittedPicture FitPicture(TPictureFit fit, double sourceAspect, int boxWidth, int boxHeight, AVRational boxAspect,
                          const TSizeStep& step);

} // namespace qv
