// From the pending job to the conversion component's records: the input record of the
// source and the output record of the target, with the codec rule and a frame size the
// chosen encoder accepts. Shared by the application's adds and quorvex-cli --target.
//
// Threads: plain functions; the caller's thread.
#pragma once

#include <string>

#include "appcore/catalogue/JobMapping.h"
#include "component/Converter.h"
#include "probe/AVProbe.h"

namespace qv::app {

// The source's picture size, when it has video (0 × 0 otherwise).
struct TSourcePicture {
    int width = 0;
    int height = 0;
};
// The picture size of a loaded probe's first video stream; 0 × 0 without video.
TSourcePicture SourcePictureOf(TCustomAVProbe& probe);

// The picture an output record makes from a source: its frame size when it sets one,
// else the source's; 0 × 0 when it writes no picture.
TSourcePicture OutputPicture(const TOutputOptions& output, const TSourcePicture& source);

// The input record: the source, "mpeg" forced for a ".dat" file, the window's start.
TInputOptions BuildInputOptions(const TPendingJob& job);

// The output record for outputName. A frame size the encoder would refuse (the source's
// own size, or a list item) is brought down to one it accepts; note then says so.
TOutputOptions BuildOutputOptions(const TPendingJob& job, const std::string& outputName,
                                  const TSourcePicture& source, std::string& note);

// Whether the installed libraries have an encoder of that name.
bool LibrariesHaveEncoder(const std::string& name);

// The video encoder the output will use: the job's codec, or the container's default.
std::string EffectiveVideoEncoder(const TPendingJob& job, const std::string& outputName);

} // namespace qv::app
