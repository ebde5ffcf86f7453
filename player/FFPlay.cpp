// The player component: operations, events and their delivery, the play and event
// threads, the position and state reports, the frame hook and the current-frame grab.
#include <cmath>
#include <cstdarg>

extern "C" {
#include <libavutil/time.h>
}

#include "platform/MainThread.h"
#include "player/PlayContext.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"

namespace qv {

namespace {

// Process-wide SDL hints, the same the preview window sets: interrupt signals stay with the
// program, closing a window is no request to quit, pictures go to the X server without an
// OpenGL context for the window surface, and a window never switches compositing off.
const char* const kSdlHints[][2] = {
    {SDL_HINT_NO_SIGNAL_HANDLERS, "1"},
    {SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0"},
    {SDL_HINT_FRAMEBUFFER_ACCELERATION, "0"},
    {SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0"},
};

// The Windows driver names of the settings, mapped to their Linux successors; empty
// leaves the environment alone.
const char* AudioDriverName(TAudioDriver driver)
{
    switch (driver) {
    case adDirectSound:
        return "pulseaudio";
    case adWaveOut:
        return "alsa";
    // Any other driver choice gives "", and Open's first-character test then skips the setenv.
    default:
        return "";
    }
}
const char* VideoDriverName(TVideoDriver driver)
{
    // Every choice except vdDefault selects x11.
    return driver == vdDefault ? "" : "x11";
}

int64_t ToMicroseconds(double seconds)
{
    // A NaN or infinite clock gives 0. Otherwise the value is rounded to the nearest microsecond,
    // for example 0.25 s becomes 250000.
    return std::isfinite(seconds) ? std::llrint(seconds * 1000000.0) : 0;
}

void ReportError(TCustomPlayer* player, const std::string& message)
{
    Logger().Log(player, llError, message);
    SetLastError(player, message);
}

// Runs a handler where TriggerEventInMainThread says; a handler's exception is logged.
void Deliver(TCustomPlayer* player, const std::function<void()>& call)
{
    // Capturing call by reference is fine here: RunInMainThread waits until the main thread has
    // run it. Only std::exception is caught and logged.
    auto guarded = [&] {
        try {
            call();
        } catch (const std::exception& e) {
            Logger().LogFmt(player, llError, "Error in a player event handler: %s", e.what());
        }
    };
    // With TriggerEventInMainThread the event thread blocks until the main thread has run the
    // handler.
    if (player->TriggerEventInMainThread)
        RunInMainThread(guarded);
    else
        guarded();
}

// ---------------------------------------------------------------- event ring

void QueueEvent(TCustomPlayer::Internals& inner, const TPlayerEvent& entry)
{
    // The ring is empty when head == tail, so it holds at most size-1 events.
    std::lock_guard lock(inner.ringMutex);
    const int size = static_cast<int>(inner.ring.size());
    // Index of the last queued event, wrapping around: with tail 0 and size 8 it is 7.
    const int newest = (inner.tail + size - 1) % size;
    // Only positions coalesce: a state is never overwritten.
    if (inner.head != inner.tail && entry.kind == 1 && inner.ring[newest].kind == 1) {
        inner.ring[newest] = entry;
    } else {
        const int slot = inner.tail;
        inner.tail = (inner.tail + 1) % size;
        // A full ring drops its oldest event. With size 4, head 0 and tail 3, a push writes slot
        // 3, tail wraps to 0 == head, and head moves to 1.
        if (inner.tail == inner.head)
            inner.head = (inner.head + 1) % size;
        inner.ring[slot] = entry;
    }
    // Wakes the event thread waiting in EventThread.
    inner.queueNotEmpty.SetEvent();
}

TPlayerEvent TakeEvent(TCustomPlayer::Internals& inner)
{
    std::lock_guard lock(inner.ringMutex);
    // On an empty ring this returns a value-initialized event. EventThread treats any kind other
    // than 1, 2 or 3 as nothing to deliver.
    if (inner.head == inner.tail)
        return TPlayerEvent{};
    TPlayerEvent entry = inner.ring[inner.head];
    inner.head = (inner.head + 1) % static_cast<int>(inner.ring.size());
    // Resetting under ringMutex means a concurrent QueueEvent, which sets the event under the same
    // lock, cannot be lost.
    if (inner.head == inner.tail)
        inner.queueNotEmpty.ResetEvent();
    return entry;
}

void EventThread(TCustomPlayer* player)
{
    TCustomPlayer::Internals& inner = player->Inner();
    for (;;) {
        // Kind 1 carries a position, kind 2 a state, and kind 3 ends the thread when no state
        // handler exists.
        const TPlayerEvent entry = TakeEvent(inner);
        if (entry.kind == 1) {
            inner.lastDeliveredPosition = entry.position_us;
            Deliver(player, [&] {
                if (player->OnPosition)
                    player->OnPosition(player, entry.position_us);
            });
        } else if (entry.kind == 2) {
            inner.lastDeliveredState = entry.state;
            Deliver(player, [&] {
                if (player->OnState)
                    player->OnState(player, entry.state);
            });
            // psStop is the last state a file reports, so the thread ends after delivering it.
            if (entry.state == psStop)
                break;
        } else if (entry.kind == 3) {
            break;
        } else {
            // Blocks until QueueEvent sets the event.
            inner.queueNotEmpty.WaitFor();
        }
    }
    // Set last; Stop polls this flag before joining the thread.
    inner.eventThreadDone = true;
}

void PlayThread(TCustomPlayer* player)
{
    TCustomPlayer::Internals& inner = player->Inner();
    // psPlay is queued before the loop starts, and playReported records that it was.
    StateReport(player, psPlay);
    inner.playReported = true;
    try {
        RunEventLoop(player);
    } catch (const std::exception& e) {
        Logger().LogFmt(player, llFatal, "PlayThread Exception: %s", e.what());
        // The close runs under playerLock, so CurrentFrame, Clocks and Stop never see the context
        // vanish while they hold that lock.
        std::lock_guard lock(inner.playerLock);
        ExitPlayback(player);
        ReleaseVideo(player);
    }
    // Always queued, so EventThread always ends: StateReport turns psStop into kind 2 or, with no
    // OnState, kind 3.
    StateReport(player, psStop);
    // playDone is set before playThreadDone; Stop's first loop waits on playDone.
    inner.playDone.SetEvent();
    inner.playThreadDone = true;
}

// Converts a picture of one size between the slot's YUV 4:2:0 and the bitmap's BGR with a
// cached scaler; false (after logging the text) when no scaler can be had.
bool Convert(TCustomPlayer* player, TScalerPtr& cache, int width, int height, AVPixelFormat from,
             const uint8_t* const source[4], const int sourcePitches[4], AVPixelFormat to, uint8_t* const target[4],
             const int targetPitches[4], const char* failure)
{
    // sws_getCachedContext either reuses the old context or frees it and builds a new one.
    // release() hands it over so the unique pointer never frees it twice, and reset stores
    // whatever came back, null on failure.
    SwsContext* scaler = sws_getCachedContext(cache.release(), width, height, from, width, height, to, SWS_BICUBIC,
                                              nullptr, nullptr, nullptr);
    cache.reset(scaler);
    if (!scaler) {
        Logger().Log(player, llError, failure);
        return false;
    }
    // The whole picture is converted as one slice starting at row 0.
    sws_scale(scaler, source, sourcePitches, 0, height, target, targetPitches);
    return true;
}

bool SlotToBitmap(TCustomPlayer* player, const TPictureSlot& slot, TPictureConversion& conversion)
{
    // The bitmap is packed BGR in one plane, so only its first plane pointer and stride are set.
    conversion.bitmap.SetSize(slot.width, slot.height);
    const uint8_t* planes[4] = {slot.planes[0].data(), slot.planes[1].data(), slot.planes[2].data(), nullptr};
    const int pitches[4] = {slot.pitches[0], slot.pitches[1], slot.pitches[2], 0};
    uint8_t* bits[4] = {conversion.bitmap.Bits(), nullptr, nullptr, nullptr};
    const int stride[4] = {conversion.bitmap.Stride(), 0, 0, 0};
    return Convert(player, conversion.toRgb, slot.width, slot.height, AV_PIX_FMT_YUV420P, planes, pitches,
                   AV_PIX_FMT_BGR24, bits, stride, "Cannot initialize the toRGB conversion context");
}

void BitmapToSlot(TCustomPlayer* player, TPictureConversion& conversion, TPictureSlot& slot)
{
    const uint8_t* bits[4] = {conversion.bitmap.Bits(), nullptr, nullptr, nullptr};
    const int stride[4] = {conversion.bitmap.Stride(), 0, 0, 0};
    uint8_t* planes[4] = {slot.planes[0].data(), slot.planes[1].data(), slot.planes[2].data(), nullptr};
    const int pitches[4] = {slot.pitches[0], slot.pitches[1], slot.pitches[2], 0};
    // On failure the slot keeps its decoded picture, and Convert has already logged the failure.
    Convert(player, conversion.fromRgb, slot.width, slot.height, AV_PIX_FMT_BGR24, bits, stride, AV_PIX_FMT_YUV420P,
            planes, pitches, "Cannot initialize the fromRGB conversion context");
}

} // namespace

void SetLastError(TCustomPlayer* player, const std::string& message)
{
    player->lastErrorMessage_ = message;
}

// ---------------------------------------------------------------- reports

void StateReport(TCustomPlayer* player, TPlayState state)
{
    player->state_ = state;
    TCustomPlayer::Internals& inner = player->Inner();
    // With no OnState handler, only psStop is queued (as kind 3), so the event thread still learns
    // the file ended.
    if (player->OnState)
        QueueEvent(inner, TPlayerEvent{2, state, 0});
    else if (state == psStop)
        QueueEvent(inner, TPlayerEvent{3, state, 0});
}

void PositionReport(TCustomPlayer* player)
{
    TCustomPlayer::Internals& inner = player->Inner();
    TPlayContext* context = inner.current.load();
    if (context == nullptr || context->stillImage)
        return;
    int64_t position;
    // Until a picture is on screen the video clock stands still; the sound goes on.
    const bool pictureClock = context->paused || context->currentPtsDrift != 0 || !context->hasAudio;
    // The video clock is used when paused, once a picture drift is set, or when there is no audio.
    if (context->hasVideo && pictureClock)
        position = ToMicroseconds(VideoClock(context)) - context->containerStart_us;
    else if (context->hasAudio)
        position = ToMicroseconds(AudioClock(context)) - context->containerStart_us;
    else
        return;
    player->position_us_ = position;
    const int64_t duration = context->containerDuration_us;
    const int64_t last = inner.lastReported_us;
    // A report needs a move of more than 10 ms. With last at 1000000, a position of 1008000 is
    // silent and 1012000 is reported.
    bool report = last == NO_TIME || std::llabs(position - last) > 10000;
    // The position is clamped to the duration: 5000300 with duration 5000000 reports 5000000 once,
    // and later calls find last == duration and stay silent.
    if (duration > 0 && position >= duration) {
        position = duration;
        report = last != duration;
    }
    if (report) {
        inner.lastReported_us = position;
        if (player->OnPosition)
            QueueEvent(inner, TPlayerEvent{1, psPlay, position});
    }
    // The end is reported once, only for non-live input, and only after the input has drained.
    if (context->liveInput || context->endReported || !context->drainedAtEnd)
        return;
    if (context->hasVideo) {
        // The end is reached once the last picture has left the queue.
        std::lock_guard lock(context->pictMutex);
        if (context->pictSize > 0)
            return;
    }
    // exchange lets only the first caller report psEnd.
    if (!context->endReported.exchange(true))
        StateReport(player, psEnd);
}

void ResetPerFileState(TCustomPlayer* player)
{
    TCustomPlayer::Internals& inner = player->Inner();
    // NO_TIME makes the next file's first position always get reported.
    inner.lastReported_us = NO_TIME;
    player->position_us_ = -1;
    inner.seekDone.SetEvent();
}

void RunFrameHook(TCustomPlayer* player, TPlayContext* context, TPictureSlot& slot, double t)
{
    // Both the Hook switch and the handler are needed.
    if (!player->Hook || !player->OnHook)
        return;
    TCustomPlayer::Internals& inner = player->Inner();
    // Created lazily on the video thread. Open resets it under conversionMutex before the next
    // file's threads start.
    if (!inner.hookConversion)
        inner.hookConversion = std::make_unique<TPictureConversion>();
    TPictureConversion& conversion = *inner.hookConversion;
    if (!SlotToBitmap(player, slot, conversion))
        return;
    bool hooked = true;
    conversion.bitmap.Lock();
    try {
        // The handler gets the time in microseconds relative to the container start.
        player->OnHook(player, conversion.bitmap, ToMicroseconds(t) - context->containerStart_us);
    } catch (const std::exception& e) {
        Logger().LogFmt(player, llError, "Error occurs OnHook: %s", e.what());
        hooked = false;
    }
    conversion.bitmap.Unlock();
    // Written back only if the handler did not throw and left the size unchanged, since the slot
    // cannot take a picture of another size.
    if (hooked && conversion.bitmap.Width() == slot.width && conversion.bitmap.Height() == slot.height)
        BitmapToSlot(player, conversion, slot);
}

// ---------------------------------------------------------------- component

TCustomPlayer::TCustomPlayer() : inner_(std::make_unique<Internals>(this)), probe_(std::make_unique<TAVProbe>())
{
    // The player starts with no position, so the first report of any file is sent.
    ResetPerFileState(this);
}

TCustomPlayer::~TCustomPlayer()
{
    // Stop(true) joins both threads before the handlers are cleared, so no handler runs
    // afterwards.
    Stop(true);
    OnPosition = nullptr;
    OnState = nullptr;
    OnHook = nullptr;
}

void TCustomPlayer::SetAspectRatio(float value)
{
    // exchange returns the old value, so setting an unchanged ratio posts nothing.
    if (aspectRatio_.exchange(value) == value)
        return;
    // The event is posted only while a file is open.
    if (TPlayContext* context = inner_->current.load())
        PostPlayEvent(context, ueReconfigure);
}

void TCustomPlayer::Redraw()
{
    if (TPlayContext* context = inner_->current.load())
        PostPlayEvent(context, ueRedraw);
}

bool TCustomPlayer::LibraryLoaded() const
{
    return FFLoader().LibrariesLoaded(PLAYER_LIBRARIES);
}

bool TCustomPlayer::LoadLibraries(const std::string& folder)
{
    // An empty folder keeps the loader's current library path.
    if (!folder.empty())
        FFLoader().SetLibraryPath(folder);
    if (FFLoader().LoadLibraries(PLAYER_LIBRARIES))
        return true;
    lastErrorMessage_ = FFLoader().LastError();
    return false;
}

bool TCustomPlayer::Open(const std::string& fileName, uint64_t screenHandle, bool paused)
{
    if (!LibraryLoaded()) {
        ReportError(this, "libav or libsdl not loaded.");
        return false;
    }
    // Any playing file is closed and its threads joined first, which lets the ring and conversions
    // below be reset without locking out old threads.
    Stop(true);
    Internals& inner = *inner_;

    if (*AudioDriverName(AudioDriver))
        SDL_setenv("SDL_AUDIODRIVER", AudioDriverName(AudioDriver), 1);
    if (*VideoDriverName(VideoDriver))
        SDL_setenv("SDL_VIDEODRIVER", VideoDriverName(VideoDriver), 1);
    for (const auto& hint : kSdlHints) {
        // Hints already set, for example by the application, keep their values.
        if (SDL_GetHint(hint[0]) == nullptr)
            SDL_SetHint(hint[0], hint[1]);
    }
    const uint32_t subsystems = SDL_INIT_AUDIO | SDL_INIT_TIMER | SDL_INIT_EVENTS | (DisableDisplay ? 0 : SDL_INIT_VIDEO);
    if (SDL_InitSubSystem(subsystems) != 0) {
        char message[512];
        std::snprintf(message, sizeof message, "Could not initialize SDL with ScreenHandle(%u): %s",
                      static_cast<unsigned>(screenHandle), SDL_GetError());
        ReportError(this, message);
        return false;
    }
    // Recorded so that quitSdl and Stop quit exactly the subsystems initialized here.
    inner.sdlSubsystems = subsystems;
    if (const char* driver = SDL_GetCurrentAudioDriver())
        Logger().LogFmt(this, llDebug, "using audio driver: %s", driver);
    if (const char* driver = SDL_GetCurrentVideoDriver())
        Logger().LogFmt(this, llDebug, "using video driver: %s", driver);
    auto quitSdl = [&] {
        SDL_QuitSubSystem(inner.sdlSubsystems);
        inner.sdlSubsystems = 0;
    };
    if (DisableDisplay) {
        DisableVideo = true;
    } else {
        SDL_DisplayMode mode;
        if (SDL_GetCurrentDisplayMode(0, &mode) != 0) {
            ReportError(this, "SDL_GetVideoInfo() failed");
            quitSdl();
            return false;
        }
    }
    // Motion and window-system events are dropped so they do not fill SDL's queue.
    SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    PlayerEventType(ueRefresh); // registers the user events

    {
        std::lock_guard lock(inner.ringMutex);
        inner.head = inner.tail = 0;
        inner.queueNotEmpty.ResetEvent();
    }
    inner.playReported = false;
    screenHandle_ = screenHandle;
    // The conversions of the last file go before any thread of the new one starts: its
    // video thread runs the hook with them as soon as it decodes.
    {
        std::lock_guard lock(inner.conversionMutex);
        inner.frameConversion.reset();
        inner.hookConversion.reset();
    }
    // Each open gets the next generation number.
    if (!OpenPlayback(this, fileName, paused, inner.nextGeneration++)) {
        quitSdl();
        return false;
    }
    fileName_ = fileName;
    TPlayContext* context = inner.current.load();
    {
        std::lock_guard lock(context->formatMutex);
        probe_->AttachContext(context->format.get());
    }

    // File-open notification.
    if (OnFileOpen) {
        // -1 means no video or no size known yet.
        int32_t width = -1, height = -1;
        if (context->hasVideo && context->videoDecoder->width > 0) {
            width = context->videoDecoder->width;
            height = context->videoDecoder->height;
        }
        // A still image reports duration 0.
        const int64_t duration = context->stillImage ? 0 : context->containerDuration_us;
        auto notify = [&] {
            // The handler may change the screen size through its references; the results are
            // stored back.
            int32_t screenWidth = ScreenWidth, screenHeight = ScreenHeight;
            OnFileOpen(this, duration, width, height, screenWidth, screenHeight);
            ScreenWidth = screenWidth;
            ScreenHeight = screenHeight;
        };
        if (TriggerEventInMainThread)
            RunInMainThread(notify);
        else
            notify();
    }

    // Reset before the threads start, so Stop waits for this file's play thread.
    inner.playDone.ResetEvent();
    inner.eventThreadDone = false;
    inner.playThreadDone = false;
    inner.eventThread = std::thread(EventThread, this);
    inner.playThread = std::thread(PlayThread, this);
    return true;
}

void TCustomPlayer::Stop(bool wait)
{
    Internals& inner = *inner_;
    if (TPlayContext* context = inner.current.load()) {
        if (context->paused)
            FlipPause(context);
        PostPlayEvent(context, ueQuit);
        if (wait) {
            // Waits for the play thread; after ten turns while the read thread is stuck in
            // the library, or twenty in any case, closes the file from here.
            for (int turn = 1;;) {
                if (inner.playDone.WaitFor(100))
                    break;
                // When Stop runs on the main thread, the event thread may be blocked in
                // RunInMainThread waiting for it, so queued calls are run here.
                MainThreadDispatcher::Instance().ProcessPending();
                if (inner.current.load() == nullptr)
                    break;
                std::unique_lock lock(inner.playerLock, std::defer_lock);
                // While the play thread holds the lock this turn is not counted.
                if (!lock.try_lock_for(std::chrono::milliseconds(100)))
                    continue;
                TPlayContext* still = inner.current.load();
                if (still == nullptr)
                    break;
                ++turn;
                // turn starts at 1 and the first counted turn makes it 2. Turns up to 10 repost
                // ueQuit. Turns 11 to 20 close the file at once if a read is in progress. Turn 21
                // closes it regardless.
                if ((turn <= 10 || !still->insideRead) && turn <= 20) {
                    PostPlayEvent(still, ueQuit);
                    continue;
                }
                // Runs with playerLock held, like the play thread's own close.
                ExitPlayback(this);
                break;
            }
        }
    }
    if (!wait)
        return;
    // The play and event threads end by themselves once the file is closed; the event
    // thread may be handing its last event to this thread.
    while (!inner.playThreadDone || !inner.eventThreadDone) {
        MainThreadDispatcher::Instance().ProcessPending();
        inner.playDone.WaitFor(10);
    }
    if (inner.playThread.joinable())
        inner.playThread.join();
    if (inner.eventThread.joinable())
        inner.eventThread.join();
    // SDL is quit only after both threads have ended.
    if (inner.sdlSubsystems != 0) {
        SDL_QuitSubSystem(inner.sdlSubsystems);
        inner.sdlSubsystems = 0;
    }
    inner.retired.reset();
}

void TCustomPlayer::Pause()
{
    TPlayContext* context = inner_->current.load();
    if (context && !context->paused) {
        FlipPause(context);
        // A state is reported only when the pause actually changed.
        StateReport(this, psPause);
    }
}

void TCustomPlayer::Resume()
{
    TPlayContext* context = inner_->current.load();
    if (context && context->paused) {
        FlipPause(context);
        StateReport(this, psResume);
    }
}

void TCustomPlayer::TogglePause()
{
    TPlayContext* context = inner_->current.load();
    if (context) {
        FlipPause(context);
        StateReport(this, context->paused ? psPause : psResume);
    }
}

void TCustomPlayer::Seek(int flags, bool wait, int64_t target_us)
{
    TPlayContext* context = inner_->current.load();
    if (context == nullptr)
        return;
    // Byte seeks are neither bounded by the duration nor offset by the container start.
    if (flags & SEEK_BYTE) {
        RequestSeek(context, flags, wait, 0, target_us);
        return;
    }
    int64_t position = target_us;
    // An unknown duration (-1) bounds nothing.
    if (context->containerDuration_us > 0)
        position = std::min(position, context->containerDuration_us);
    // For example, target 90000000 with duration 60000000 and start 1000000 seeks to 61000000.
    position += context->containerStart_us;
    RequestSeek(context, flags, wait, target_us <= 0 ? 1 : 0, position);
}

TBitmap& TCustomPlayer::CurrentFrame()
{
    int64_t pts;
    return CurrentFrame(pts);
}

TBitmap& TCustomPlayer::CurrentFrame(int64_t& pts_us)
{
    Internals& inner = *inner_;
    // Every call returns the player's one frame bitmap, which the next call overwrites. The locks
    // are taken in the order conversionMutex, playerLock, pictMutex.
    std::lock_guard conversionLock(inner.conversionMutex);
    if (!inner.frameConversion)
        inner.frameConversion = std::make_unique<TPictureConversion>();
    TPictureConversion& conversion = *inner.frameConversion;
    pts_us = -1;
    // The play thread may close the file meanwhile; the player lock keeps it open.
    std::lock_guard lock(inner.playerLock);
    TPlayContext* context = inner.current.load();
    if (context == nullptr || !context->hasVideo) {
        // Nothing to show gives a 0×0 bitmap.
        conversion.bitmap.SetSize(0, 0);
        return conversion.bitmap;
    }
    conversion.bitmap.SetSize(context->videoDecoder->width, context->videoDecoder->height);
    // Zero-filled, so with no picture shown yet the caller gets a black frame of the video's size
    // and pts -1.
    std::fill(conversion.bitmap.Bits(), conversion.bitmap.Bits() + conversion.bitmap.Stride() * conversion.bitmap.Height(),
              uint8_t{0});
    std::lock_guard pictureLock(context->pictMutex);
    if (context->shownSlot < 0)
        return conversion.bitmap;
    const TPictureSlot& slot = context->pictures[context->shownSlot];
    // The pts is relative to the container start, in microseconds.
    pts_us = ToMicroseconds(slot.pts) - context->containerStart_us;
    if (!SlotToBitmap(this, slot, conversion))
        conversion.bitmap.SetSize(0, 0);
    return conversion.bitmap;
}

bool TCustomPlayer::Playing() const
{
    // True while a file is open, paused or not.
    return inner_->current.load() != nullptr;
}

bool TCustomPlayer::Paused() const
{
    TPlayContext* context = inner_->current.load();
    return context != nullptr && context->paused;
}

TPlayerClocks TCustomPlayer::Clocks()
{
    TPlayerClocks clocks;
    // The lock keeps the context alive while its fields are read.
    std::lock_guard lock(inner_->playerLock);
    TPlayContext* context = inner_->current.load();
    if (context == nullptr)
        return clocks;
    clocks.open = true;
    clocks.hasAudio = context->hasAudio;
    clocks.hasVideo = context->hasVideo;
    clocks.paused = context->paused;
    // One timestamp serves both clocks, so they can be compared.
    const int64_t now_us = av_gettime();
    clocks.audioClock = context->hasAudio ? AudioClock(context, now_us) : 0;
    clocks.videoClock = context->hasVideo ? VideoClock(context, now_us) : 0;
    clocks.shownPictures = context->shownPictures;
    clocks.droppedPictures = context->droppedPictures;
    clocks.maxShownLate_s = context->maxShownLate;
    return clocks;
}

} // namespace qv
