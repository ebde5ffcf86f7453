// The window a job shows its pictures in while it converts (the engine's window preview).
// The engine asks for one here; the program that can show windows makes it (the SDL
// previewer, runtime/Previewer.h, once UsePreviewWindows has been called). A program
// that never calls it (the conversion process) links no display library, and a window
// preview there shows nothing: ShowFrame of no window is false, so the job stops asking.
//
// Threads: MakePreviewWindow on the job's thread; UsePreviewWindows on any, before jobs run.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Bitmap.h"

namespace qv {

class TPreviewWindow {
public:
    virtual ~TPreviewWindow() = default;
    // Shows the picture (borrowed for the call) with the time as the caption; false once
    // the window is closed or none can be shown.
    virtual bool ShowFrame(const TBitmap& bitmap, int32_t frameNumber, int64_t time_us) = 0;
};

using TPreviewWindowMaker = std::unique_ptr<TPreviewWindow> (*)();

// A new window, or null when the program makes none.
std::unique_ptr<TPreviewWindow> MakePreviewWindow();
void SetPreviewWindowMaker(TPreviewWindowMaker maker);

} // namespace qv
