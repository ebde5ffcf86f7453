// The engines' callbacks as the component's events, each under its own lock.
#include "component/ConverterInternal.h"
#include "platform/MainThread.h"

namespace qv {


// Fills the shared progress record under the progress lock and holds that lock until the handler
// returns, also while the main thread runs it, so two tasks reporting at once never mix their
// figures.
void TCustomConverter::ProgressCallback(TCustomFFmpeg* engine, const TProgressFigures& figures)
{
    if (!OnProgress)
        return;
    std::lock_guard lock(progressLock_);
    // The task's index comes from looking its engine up in the task list at each report.
    progressInfo_.TaskIndex = tasks_.IndexOf(engine);
    progressInfo_.FileIndex = figures.fileIndex;
    progressInfo_.FrameNumber = figures.frameNumber;
    progressInfo_.FPS = figures.fps;
    progressInfo_.Quality = figures.quality;
    progressInfo_.BitRate = figures.bitrate_kbps;
    progressInfo_.TotalSize = figures.totalSize_bytes;
    progressInfo_.CurrentDuration = figures.time_us;
    progressInfo_.TotalDuration = figures.totalDuration_us;
    progressInfo_.OutputDuration = figures.outputTime_us;
    if (triggerEventInMainThread_)
        RunInMainThread([this] { OnProgress(this, &progressInfo_); });
    else
        OnProgress(this, &progressInfo_);
}

void TCustomConverter::PreviewCallback(TCustomFFmpeg* engine, TBitmap* bitmap, int32_t frameNumber, int64_t pts_us)
{
    if (!OnPreviewBitmap)
        return;
    std::lock_guard lock(previewLock_);
    previewInfo_.TaskIndex = tasks_.IndexOf(engine);
    previewInfo_.Bitmap = bitmap;
    previewInfo_.FrameNumber = frameNumber;
    previewInfo_.PTS = pts_us;
    if (triggerEventInMainThread_)
        RunInMainThread([this] { OnPreviewBitmap(this, previewInfo_); });
    else
        OnPreviewBitmap(this, previewInfo_);
}

// Hook calls stay on the task's own thread.
void TCustomConverter::HookCallback(TCustomFFmpeg* engine, TBitmap* bitmap, int32_t frameNumber, int64_t pts_us,
                                    bool& update, bool& stopHook)
{
    if (!OnCustomHook)
        return;
    std::lock_guard lock(hookLock_);
    hookInfo_.TaskIndex = tasks_.IndexOf(engine);
    hookInfo_.Bitmap = bitmap;
    hookInfo_.FrameNumber = frameNumber;
    hookInfo_.PTS = pts_us;
    // Update and StopHook are seeded from the engine's values, so a handler that leaves them alone
    // hands them back unchanged.
    hookInfo_.Update = update;
    hookInfo_.StopHook = stopHook;
    // The bitmap stays locked while the handler runs. It is unlocked on both the normal and the
    // exception path, and the exception is rethrown to the engine.
    bitmap->Lock();
    try {
        OnCustomHook(this, &hookInfo_);
    } catch (...) {
        bitmap->Unlock();
        throw;
    }
    bitmap->Unlock();
    // The handler's choices reach the engine only after a normal return.
    update = hookInfo_.Update;
    stopHook = hookInfo_.StopHook;
}

} // namespace qv
