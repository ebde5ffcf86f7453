/*
 * Keeps one process-wide window maker, set by the program that can show windows, and builds
 * preview windows with it on request.
 */
#include "runtime/PreviewWindow.h"

#include <atomic>

namespace qv {

namespace {
// Atomic, so a maker set on one thread is read on a job's thread without a data race.
std::atomic<TPreviewWindowMaker> gMaker{nullptr};
} // namespace

std::unique_ptr<TPreviewWindow> MakePreviewWindow()
{
    const TPreviewWindowMaker maker = gMaker.load();
    // Without a maker the result is null, and callers get no window.
    return maker != nullptr ? maker() : nullptr;
}

void SetPreviewWindowMaker(TPreviewWindowMaker maker)
{
    gMaker.store(maker);
}

} // namespace qv
