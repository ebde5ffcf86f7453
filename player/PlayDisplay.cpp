// Display: the refresh ticker and handler (picture timing and dropping), drawing with
// aspect and subtitles, the waveform of files without video, the window and renderer,
// and the event loop of the play thread. All SDL video calls are made on the play thread.
#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/time.h>
}

#include "player/PlayContext.h"
#include "runtime/FFmpegLogger.h"

namespace qv {

struct TCustomPlayer::Internals::Video {
    struct WindowDeleter {
        void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
    };
    struct RendererDeleter {
        void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
    };
    struct TextureDeleter {
        void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
    };
    std::unique_ptr<SDL_Window, WindowDeleter> window;
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer;
    std::unique_ptr<SDL_Texture, TextureDeleter> texture;
    // Set when the window wraps the host's handle rather than one made here. Such a window's close
    // event does not end playback, and its renderer output size is copied into an unset
    // ScreenWidth and ScreenHeight.
    bool foreign = false;
    int textureWidth = 0, textureHeight = 0;
    // What the texture holds: slot, picture serial, subtitle serial (0 none blended).
    int uploadedSlot = -1;
    uint64_t uploadedSerial = 0, uploadedSubtitle = 0;
    // Reused per-plane copies of a picture with its subtitle blended in. The slot's own planes
    // stay unblended, so once the subtitle expires the plain picture can be uploaded again.
    std::array<std::vector<uint8_t>, 3> blended; // a picture with its subtitle
    // Once set, VideoMode stops trying to create a window and renderer and returns false until
    // this Video is released.
    bool creationFailed = false;
};

// Defined where Video is a complete type, so delete can run its destructor. Members are destroyed
// in reverse order, so the texture goes before the renderer and the renderer before the window.
void TCustomPlayer::Internals::VideoDeleter::operator()(Video* video) const
{
    delete video;
}

namespace {

void Sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Creates the Video lazily, so every caller gets an object. Its renderer may still be null until
// VideoMode succeeds.
TCustomPlayer::Internals::Video& VideoOf(TCustomPlayer* player)
{
    auto& video = player->Inner().video;
    if (!video)
        video.reset(new TCustomPlayer::Internals::Video);
    return *video;
}

// The size the video surface wants: the set screen size, else the picture's, else 640 x 480.
void WantedSize(TCustomPlayer* player, TPlayContext* context, int& width, int& height)
{
    // The set size wins only when both dimensions are positive. Otherwise the decoder's size is
    // used with the low bit cleared, so 1921 x 1081 becomes 1920 x 1080.
    width = player->ScreenWidth;
    height = player->ScreenHeight;
    if (width > 0 && height > 0)
        return;
    width = 640;
    height = 480;
    if (context->videoDecoder && context->videoDecoder->width > 1 && context->videoDecoder->height > 1) {
        width = context->videoDecoder->width & ~1;
        height = context->videoDecoder->height & ~1;
    }
}

// The video-mode routine: makes the window and renderer on first use and takes the size
// of the display area. The host's window is never resized from here.
bool VideoMode(TCustomPlayer* player, TPlayContext* context, bool forced)
{
    if (player->DisableDisplay)
        return false;
    TCustomPlayer::Internals::Video& video = VideoOf(player);
    int width, height;
    WantedSize(player, context, width, height);
    // Unless forced, nothing is redone when the renderer exists and the recorded display size
    // already equals the wanted size.
    if (!forced && video.renderer && context->displayWidth == width && context->displayHeight == height)
        return true;
    if (!video.window && !video.creationFailed) {
        if (player->ScreenHandle() != 0) {
            // The host supplies its window as an integer handle, which is turned back into the
            // native pointer SDL expects.
            video.window.reset(SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<uintptr_t>(player->ScreenHandle()))));
            video.foreign = true;
        } else {
            video.window.reset(SDL_CreateWindow("FFPlayer", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                                SDL_WINDOW_RESIZABLE));
            video.foreign = false;
        }
        if (video.window) {
            // An accelerated renderer is tried first, then a software one on the same window.
            video.renderer.reset(SDL_CreateRenderer(video.window.get(), -1, SDL_RENDERER_ACCELERATED));
            if (!video.renderer)
                video.renderer.reset(SDL_CreateRenderer(video.window.get(), -1, SDL_RENDERER_SOFTWARE));
        }
        if (!video.renderer) {
            // Tried once per file: a failure is not repeated at every refresh.
            video.creationFailed = true;
            LogPlayer(player, llError, "SDL: could not set video mode.");
            LogPlayer(player, llDebug, "SDL: %s", SDL_GetError());
            video.renderer.reset();
            video.window.reset();
            return false;
        }
    }
    // Reached after an earlier failure, when creationFailed skips the creation block and no
    // renderer exists.
    if (!video.renderer)
        return false;
    int outputWidth = 0, outputHeight = 0;
    SDL_GetRendererOutputSize(video.renderer.get(), &outputWidth, &outputHeight);
    // A foreign window with no set size adopts the renderer's output size. From then on WantedSize
    // returns that size.
    if (video.foreign && (player->ScreenWidth <= 0 || player->ScreenHeight <= 0)) {
        player->ScreenWidth = outputWidth;
        player->ScreenHeight = outputHeight;
    }
    if (player->ScreenWidth > 0 && player->ScreenHeight > 0) {
        outputWidth = player->ScreenWidth;
        outputHeight = player->ScreenHeight;
    }
    context->displayWidth = outputWidth;
    context->displayHeight = outputHeight;
    return true;
}

// Uploads the slot (with the head subtitle blended into a copy when it is due) unless the
// texture holds it already.
bool UploadPicture(TCustomPlayer* player, TPlayContext* context, int slotIndex)
{
    TCustomPlayer::Internals::Video& video = VideoOf(player);
    TPictureSlot& slot = context->pictures[slotIndex];
    // A new size needs a new texture. Resetting uploadedSlot forces the picture to be uploaded
    // into it.
    if (!video.texture || video.textureWidth != slot.width || video.textureHeight != slot.height) {
        video.texture.reset(SDL_CreateTexture(video.renderer.get(), SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                              slot.width, slot.height));
        video.uploadedSlot = -1;
        if (!video.texture) {
            LogPlayer(player, llError, "SDL: could not create a texture of %dx%d: %s", slot.width, slot.height,
                      SDL_GetError());
            video.textureWidth = video.textureHeight = 0;
            return false;
        }
        video.textureWidth = slot.width;
        video.textureHeight = slot.height;
    }
    // The head subtitle, when it is due for this picture.
    const AVSubtitle* subtitle = nullptr;
    uint64_t subtitleSerial = 0;
    // The lock is held through blending because ExpireSubtitles frees the head subtitle under
    // subMutex. Releasing it earlier could leave a dangling pointer.
    std::unique_lock subLock(context->subMutex, std::defer_lock);
    if (context->hasSubtitles) {
        subLock.lock();
        if (context->subSize > 0) {
            const TSubtitleSlot& head = context->subtitles[context->subRead];
            // start_display_time is in milliseconds after head.pts. With head.pts 10.0 and a start
            // of 500, the subtitle is blended from picture time 10.5 on.
            if (head.subtitle && slot.pts >= head.pts + head.subtitle->start_display_time / 1000.0) {
                subtitle = head.subtitle.get();
                subtitleSerial = context->subSerial;
            }
        }
    }
    // The texture is reused only when slot, picture serial and blended-subtitle serial all match.
    // A redraw of the same picture skips the upload, while a subtitle change or expiry, which
    // bumps subSerial, forces one.
    if (video.uploadedSlot == slotIndex && video.uploadedSerial == slot.serial &&
        video.uploadedSubtitle == subtitleSerial)
        return true;
    const uint8_t* planes[3] = {slot.planes[0].data(), slot.planes[1].data(), slot.planes[2].data()};
    if (subtitle) {
        uint8_t* copies[3];
        for (int p = 0; p < 3; ++p) {
            // The slot's planes are copied whole, then every rectangle of the subtitle is blended
            // into the copies.
            video.blended[p] = slot.planes[p];
            copies[p] = video.blended[p].data();
            planes[p] = copies[p];
        }
        for (unsigned r = 0; r < subtitle->num_rects; ++r)
            BlendSubtitleRect(*subtitle->rects[r], copies, slot.pitches.data(), slot.width, slot.height);
    }
    // Unlocked before the texture upload, once the subtitle data is no longer read.
    if (subLock.owns_lock())
        subLock.unlock();
    SDL_UpdateYUVTexture(video.texture.get(), nullptr, planes[0], slot.pitches[0], planes[1], slot.pitches[1],
                         planes[2], slot.pitches[2]);
    video.uploadedSlot = slotIndex;
    video.uploadedSerial = slot.serial;
    video.uploadedSubtitle = subtitleSerial;
    return true;
}

void DrawPicture(TCustomPlayer* player, TPlayContext* context)
{
    TCustomPlayer::Internals::Video& video = VideoOf(player);
    SDL_Renderer* renderer = video.renderer.get();
    // The area is cleared to black so the bars around a fitted picture are black. With no shown
    // slot, or a failed upload, only the black frame is presented.
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    const int slotIndex = context->shownSlot;
    if (slotIndex >= 0 && UploadPicture(player, context, slotIndex)) {
        const TPictureSlot& slot = context->pictures[slotIndex];
        const SDL_Rect rect = PictureRect(player->AspectRatio(), slot.width, slot.height, slot.sampleAspect,
                                          context->displayWidth, context->displayHeight);
        SDL_Rect placed = rect;
        // PictureRect centres within the display area; the area's own offset inside the output is
        // added here.
        placed.x += context->displayLeft;
        placed.y += context->displayTop;
        SDL_RenderCopy(renderer, video.texture.get(), nullptr, &placed);
    }
    SDL_RenderPresent(renderer);
}

void DrawWaveform(TCustomPlayer* player, TPlayContext* context)
{
    TCustomPlayer::Internals& inner = player->Inner();
    SDL_Renderer* renderer = VideoOf(player).renderer.get();
    const int width = context->displayWidth, height = context->displayHeight;
    const int channels = std::max(1, context->deviceChannels);
    std::vector<int16_t> ring;
    int start;
    {
        std::lock_guard lock(context->ringMutex);
        if (!context->paused) {
            const int rate = context->deviceRate;
            // Bytes still waiting in the output buffer, divided by 2 bytes per sample times the
            // channel count, give frames not yet played. Time since the last audio callback, times
            // the rate, is taken off as already heard. Example: 4096 bytes in stereo is 1024
            // frames; 10 ms at 48000 Hz is 480 frames, leaving 544.
            int64_t delay = (context->outputSize - context->outputIndex) / (2 * channels);
            const int64_t lastCallback = inner.lastCallback_us;
            if (lastCallback > 0)
                delay -= (av_gettime() - lastCallback) * rate / 1000000;
            // Two widths are added so the trigger search, which looks backwards, still has room,
            // and the delay never falls below one width. With width 640 the example above becomes
            // 1824 frames.
            delay += 2 * width;
            delay = std::max<int64_t>(delay, width);
            // The mask wraps the index inside the ring, which relies on SAMPLE_RING_SIZE being a
            // power of two.
            start = static_cast<int>((context->ringWrite - delay * channels) & (SAMPLE_RING_SIZE - 1));
            // A trigger keeps the trace still: the steepest fall through zero nearby.
            const auto& s = context->sampleRing;
            auto at = [&](int64_t i) { return static_cast<int>(s[static_cast<size_t>(i & (SAMPLE_RING_SIZE - 1))]); };
            int bestScore = INT32_MIN;
            int best = start;
            // Steps back from start by whole frames up to 1000 samples. A sign change between the
            // samples at i+4 and i+5 frames counts as a zero crossing, scored by how far the
            // signal falls from i to i+9. If no crossing is found, start is kept.
            for (int offset = 0; offset < 1000; offset += channels) {
                const int64_t i = start - offset;
                const int a = at(i + 4 * channels), b = at(i + 5 * channels);
                if ((a < 0) != (b < 0)) {
                    const int score = at(i) - at(i + 9 * channels);
                    if (score > bestScore) {
                        bestScore = score;
                        best = static_cast<int>(i & (SAMPLE_RING_SIZE - 1));
                    }
                }
            }
            start = best;
            context->lastWaveStart = start;
        } else {
            // While paused the previous trigger is reused, so the trace stands still.
            start = context->lastWaveStart;
        }
        // The ring is copied under the lock so drawing runs without holding ringMutex.
        ring = context->sampleRing;
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    const int band = height / channels;
    // A full-scale sample reaches 45% of its band, since y is sample times scale over 32768.
    // Example: band 240 gives scale 108, so a sample of 16384 draws 54 pixels from the middle.
    const int scale = band * 9 / 20;
    for (int c = 0; c < channels; ++c) {
        const int middle = context->displayTop + c * band + band / 2;
        // Samples are interleaved: channel c starts at offset c and steps by the channel count.
        int i = start + c;
        for (int x = 0; x < width; ++x) {
            const int y = (ring[static_cast<size_t>(i & (SAMPLE_RING_SIZE - 1))] * scale) >> 15;
            SDL_RenderDrawLine(renderer, context->displayLeft + x, middle, context->displayLeft + x, middle + y);
            i += channels;
        }
    }
    // Separator lines go between bands, so one channel draws none.
    for (int c = 1; c < channels; ++c) {
        const int y = context->displayTop + c * band;
        SDL_RenderDrawLine(renderer, context->displayLeft, y, context->displayLeft + width - 1, y);
    }
    SDL_RenderPresent(renderer);
}

void Display(TCustomPlayer* player, TPlayContext* context)
{
    // A missing renderer gets one attempt at VideoMode per display.
    if (!VideoOf(player).renderer && !VideoMode(player, context, false))
        return;
    // The waveform replaces the picture whenever there is audio and displayMode is non-zero.
    if (context->hasAudio && context->displayMode != 0)
        DrawWaveform(player, context);
    else if (context->hasVideo)
        DrawPicture(player, context);
}

// Frees the head subtitle when its time is over or the next one is due.
void ExpireSubtitles(TPlayContext* context)
{
    std::lock_guard lock(context->subMutex);
    // A stream change empties the whole queue and bumps the serial. Any uploaded blend then no
    // longer matches and the picture is re-uploaded clean.
    if (context->subtitleStreamChanged) {
        for (TSubtitleSlot& slot : context->subtitles)
            slot.subtitle.reset();
        context->subSize = context->subRead = context->subWrite = 0;
        context->subtitleStreamChanged = false;
        ++context->subSerial;
        context->subChanged.notify_all();
        return;
    }
    if (context->subSize == 0)
        return;
    const double now = context->currentPts;
    TSubtitleSlot& head = context->subtitles[context->subRead];
    // Example: head.pts 10.0 with end 3000 expires after 13.0. If the next subtitle has pts 12.0
    // and start 0, the head goes as soon as the time passes 12.0.
    bool expired = now > head.pts + head.subtitle->end_display_time / 1000.0;
    if (!expired && context->subSize > 1) {
        const TSubtitleSlot& next = context->subtitles[(context->subRead + 1) % SUBTITLE_QUEUE_SIZE];
        expired = now > next.pts + next.subtitle->start_display_time / 1000.0;
    }
    if (expired) {
        head.subtitle.reset();
        context->subRead = (context->subRead + 1) % SUBTITLE_QUEUE_SIZE;
        --context->subSize;
        ++context->subSerial;
        context->subChanged.notify_all();
    }
}

void Refresh(TCustomPlayer* player, TPlayContext* context, bool advance)
{
    // Without video, audio-only playback still gets its waveform drawn and its position reported
    // on each tick.
    if (!context->hasVideo) {
        if (context->hasAudio) {
            Display(player, context);
            PositionReport(player);
        }
        return;
    }
    bool dropped = false;
    bool show = false;
    if (advance) {
        for (;;) {
            // The lock is scoped to one pass, so it is released on each continue and break, and
            // before Display runs.
            std::unique_lock lock(context->pictMutex);
            const bool flushing = context->seekFlushing;
            if (context->pictSize == 0)
                break;
            // While paused only the first picture after opening or a seek is shown.
            if (context->paused && context->shownSinceFlush && !flushing)
                break;
            TPictureSlot& slot = context->pictures[context->pictRead];
            const double now = WallClock();
            // The head picture is not due yet. The tick ends with nothing else done, not even
            // subtitle expiry or a position report.
            if (now < slot.target && !flushing)
                return;
            double next;
            if (context->pictSize >= 2) {
                next = context->pictures[(context->pictRead + 1) % PICTURE_SLOTS].target;
                if (next < slot.target) {
                    LogPlayer(player, llDebug, "picture times out of order (%.3f before %.3f)", next, slot.target);
                    next = slot.target;
                }
            } else {
                // With one picture queued, the next time is estimated by adding the gap between
                // videoPts and this picture's pts to its target.
                next = slot.target + context->videoPts - slot.pts;
            }
            // Late pictures are dropped to keep up with the clock, which stands while paused.
            if ((now > next && !context->liveInput && !context->paused) || flushing) {
                // skipRatio grows 5% on each late pass, even when the picture is then kept.
                context->skipRatio = context->skipRatio * 1.05f;
                // The last queued picture is dropped only when over half a second past its
                // successor's time, or during a flush. Example: target 10.00, next 10.04, now
                // 10.06 drops it when two are queued; with one, it is kept until now passes 10.54.
                if (context->pictSize >= 2 || now > next + 0.5 || flushing) {
                    context->pictRead = (context->pictRead + 1) % PICTURE_SLOTS;
                    --context->pictSize;
                    context->pictChanged.notify_all();
                    ++context->droppedPictures;
                    dropped = true;
                    continue;
                }
            }
            // The clock and position follow the picture shown, never one dropped on the way.
            context->currentPts = slot.pts;
            // Kept as an offset from the wall clock rather than an absolute time.
            context->currentPtsDrift = slot.pts - now;
            context->currentPosition = slot.position;
            const double late = now - slot.target;
            if (late > context->maxShownLate)
                context->maxShownLate = late;
            // The slot stays counted in pictSize until after Display, so the decoder cannot refill
            // it while it is being uploaded.
            context->shownSlot = context->pictRead;
            context->shownSinceFlush = true;
            show = true;
            break;
        }
    }
    if (context->hasSubtitles)
        ExpireSubtitles(context);
    // A non-advancing call draws the picture already shown again, for redraws, exposure and
    // resizing.
    if (show || !advance)
        Display(player, context);
    if (show) {
        std::lock_guard lock(context->pictMutex);
        context->pictRead = (context->pictRead + 1) % PICTURE_SLOTS;
        --context->pictSize;
        context->pictChanged.notify_all();
        ++context->shownPictures;
    }
    if (!dropped)
        PositionReport(player);
}

bool IsPlayerEvent(const SDL_Event& event, TPlayUserEvent kind)
{
    return event.type == PlayerEventType(kind);
}

// Window events of the player's window: 0 when the event is not for it.
uint32_t PlayerWindowId(TCustomPlayer* player)
{
    const auto& video = player->Inner().video;
    return video && video->window ? SDL_GetWindowID(video->window.get()) : 0;
}

} // namespace

SDL_Rect PictureRect(float aspectSetting, int pictureWidth, int pictureHeight, AVRational sampleAspect,
                     int areaWidth, int areaHeight)
{
    double aspect;
    // A positive setting is a fixed aspect. A negative one stretches to the area. Zero, or a
    // negative setting with an empty area, uses the picture's size times its sample aspect, with 1
    // for an unset sample aspect.
    if (aspectSetting > 0) {
        aspect = aspectSetting;
    } else if (aspectSetting < 0 && areaWidth > 0 && areaHeight > 0) {
        aspect = static_cast<double>(areaWidth) / areaHeight;
    } else {
        const double pixelAspect =
            sampleAspect.num > 0 && sampleAspect.den > 0 ? av_q2d(sampleAspect) : 1.0;
        aspect = pictureHeight > 0 ? pixelAspect * pictureWidth / pictureHeight : 1.0;
    }
    int height = areaHeight;
    // The height is fitted first, and the width shrinks it if too wide. Example: 1920 x 1080 at
    // 1:1 into 800 x 600 gives width 1066, too wide, so width 800 and height 450, placed at y 75.
    int width = static_cast<int>(std::lrint(height * aspect)) & ~1;
    if (width > areaWidth) {
        width = areaWidth;
        height = static_cast<int>(std::lrint(width / aspect)) & ~1;
    }
    return SDL_Rect{(areaWidth - width) / 2, (areaHeight - height) / 2, width, height};
}

uint32_t PlayerEventType(TPlayUserEvent event)
{
    // The block of user event numbers is registered once, on first use. Kinds map to consecutive
    // numbers, and USER_EVENT_COUNT marks the end of the range.
    static const uint32_t first = SDL_RegisterEvents(USER_EVENT_COUNT);
    return first + static_cast<uint32_t>(event);
}

void PostPlayEvent(TPlayContext* context, TPlayUserEvent event)
{
    SDL_Event posted{};
    posted.type = PlayerEventType(event);
    // The generation lets the event loop discard events posted for an earlier play context. data1
    // carries the context itself.
    posted.user.code = static_cast<Sint32>(context->generation);
    posted.user.data1 = context;
    SDL_PushEvent(&posted);
}

void RefreshThread(TPlayContext* context)
{
    while (!context->abortRequest) {
        // refreshPending keeps at most one refresh event queued. The event loop clears it after
        // handling the refresh.
        if (!context->refreshPending.exchange(true))
            PostPlayEvent(context, ueRefresh);
        // The waveform is refreshed every 20 ms, pictures are checked every 5 ms.
        Sleep_ms(context->hasAudio && context->displayMode != 0 ? 20 : 5);
    }
}

void ReleaseVideo(TCustomPlayer* player)
{
    player->Inner().video.reset();
}

void RunEventLoop(TCustomPlayer* player)
{
    TCustomPlayer::Internals& inner = player->Inner();
    for (;;) {
        SDL_Event event;
        // The timeout gives a turn every 100 ms even without events, so the loop notices when the
        // current context is cleared.
        if (!SDL_WaitEventTimeout(&event, 100))
            event.type = SDL_FIRSTEVENT; // a turn to see whether the play context is gone
        // Every event is handled under playerLock. A null context ends the loop and releases the
        // window and renderer.
        std::unique_lock lock(inner.playerLock);
        TPlayContext* context = inner.current.load();
        if (context == nullptr)
            break;
        if (event.type >= PlayerEventType(ueRefresh) && event.type < PlayerEventType(USER_EVENT_COUNT)) {
            // Events of an earlier play context are left over in SDL's queue: ignored.
            if (event.user.code != static_cast<Sint32>(context->generation))
                continue;
            if (IsPlayerEvent(event, ueQuit)) {
                ExitPlayback(player);
                break;
            }
            if (IsPlayerEvent(event, ueRefresh)) {
                Refresh(player, context, true);
                context->refreshPending = false;
            } else if (IsPlayerEvent(event, ueRedraw)) {
                Refresh(player, context, false); // the picture shown, again
            } else if (IsPlayerEvent(event, ueReconfigure)) {
                if (VideoMode(player, context, true))
                    Display(player, context);
            }
            continue;
        }
        switch (event.type) {
        case SDL_QUIT:
            ExitPlayback(player);
            ReleaseVideo(player);
            return;
        case SDL_WINDOWEVENT:
            if (event.window.windowID != PlayerWindowId(player))
                break;
            switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                // The host's window stays; closing a window of our own ends playback.
                if (!VideoOf(player).foreign) {
                    ExitPlayback(player);
                    ReleaseVideo(player);
                    return;
                }
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                // The new size is stored as the set screen size, so the next VideoMode keeps it
                // instead of returning to the picture's size.
                player->ScreenWidth = event.window.data1;
                player->ScreenHeight = event.window.data2;
                context->displayWidth = event.window.data1;
                context->displayHeight = event.window.data2;
                Refresh(player, context, false);
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                Refresh(player, context, false);
                break;
            default:
                break;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            // A click in the player window gives that window input focus.
            if (event.button.windowID == PlayerWindowId(player))
                SDL_SetWindowInputFocus(VideoOf(player).window.get());
            break;
        default:
            break;
        }
    }
    ReleaseVideo(player);
}

} // namespace qv
