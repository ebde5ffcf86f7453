// The media player: plays one file at a time into a window with sound, audio being the
// master clock. The window is the host's (its native X11 window id, given to Open) or,
// with no host, a window of the player's own.
//
// Threads of an open file: the read thread (demuxing), the video decode thread, the
// subtitle decode thread, the refresh ticker, SDL's audio callback thread, the play
// thread (all SDL video work: window, renderer, textures, event pumping) and the event
// thread (delivery of OnPosition / OnState).
//
// Where each event runs:
//   OnFileOpen  - inside Open: on the main thread when TriggerEventInMainThread is set
//                 (Open waits for it), otherwise on the thread that called Open.
//   OnPosition,
//   OnState     - on the main thread when TriggerEventInMainThread is set (the event
//                 thread waits until the handler has run), otherwise on the event thread.
//                 Events are delivered in order; consecutive position events coalesce to
//                 the newest, states are never lost.
//   OnHook      - on the video decode thread, never moved to the main thread; the bitmap
//                 may be changed and is shown instead of the decoded picture.
// Handlers must be set before Open and left alone while a file is open.
//
// The operations (Open, Stop, Pause, Resume, TogglePause, Seek, CurrentFrame, the
// setters) belong to one controlling thread, normally the main thread. While they wait
// (Open, Stop, Seek with waiting) they keep running the main thread's queued calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Bitmap.h"
#include "platform/Event.h"
#include "probe/AVProbe.h"

namespace qv {

enum TPlayState : int32_t { psPlay = 0, psPause = 1, psResume = 2, psStep = 3, psStop = 4, psEnd = 5 };
enum TAudioDriver : int32_t { adDefault = 0, adDirectSound = 1, adWaveOut = 2 };
enum TVideoDriver : int32_t { vdDefault = 0, vdDirectDraw = 1, vdGDI = 2 };

// Seek flag bits of Seek.
constexpr int SEEK_BACKWARD = 1;
constexpr int SEEK_BYTE = 2;
constexpr int SEEK_ANY = 4;
constexpr int SEEK_FRAME = 8;

class TCustomPlayer;
using TFileOpenEvent = std::function<void(TCustomPlayer* sender, int64_t duration_us, int32_t frameWidth,
                                          int32_t frameHeight, int32_t& screenWidth, int32_t& screenHeight)>;
using THookEvent = std::function<void(TCustomPlayer* sender, TBitmap& bitmap, int64_t pts_us)>;
using TPlayStateEvent = std::function<void(TCustomPlayer* sender, TPlayState state)>;
using TPositionEvent = std::function<void(TCustomPlayer* sender, int64_t pts_us)>;

struct TPlayContext;

// Timing figures of the open file, for measuring synchronisation. Clocks in seconds.
struct TPlayerClocks {
    bool open = false;
    bool hasAudio = false;
    bool hasVideo = false;
    bool paused = false;
    double audioClock = 0;     // the sound being heard now
    double videoClock = 0;     // the picture on screen, extrapolated to now
    int64_t shownPictures = 0; // pictures drawn by advancing refreshes
    int64_t droppedPictures = 0;
    double maxShownLate_s = 0; // largest delay past its target time of a picture drawn
};

class TCustomPlayer {
public:
    TCustomPlayer();
    ~TCustomPlayer();
    TCustomPlayer(const TCustomPlayer&) = delete;
    TCustomPlayer& operator=(const TCustomPlayer&) = delete;

    std::string About;
    static const char* Version() { return "2.3"; }

    TFileOpenEvent OnFileOpen;
    THookEvent OnHook;
    TPositionEvent OnPosition;
    TPlayStateEvent OnState;

    // Plain settings, read when needed.
    TAudioDriver AudioDriver = adDefault;
    std::atomic<int32_t> AudioVolume{128}; // 0..128
    bool DisableAudio = false;
    bool DisableVideo = false;
    bool DisableDisplay = false;
    std::atomic<bool> Mute{false};
    int32_t FrameWidth = 0;
    int32_t FrameHeight = 0;
    std::atomic<bool> Hook{false};
    std::atomic<int32_t> ScreenWidth{0};
    std::atomic<int32_t> ScreenHeight{0};
    std::atomic<bool> TriggerEventInMainThread{true};
    TVideoDriver VideoDriver = vdDefault;

    float AspectRatio() const { return aspectRatio_.load(); }
    // A different value while a file is open redraws with the new aspect.
    void SetAspectRatio(float value);
    // Draws the picture shown again (its window was covered and uncovered); nothing when
    // no file is open. Any thread.
    void Redraw();

    // Whether the player's library set is loaded; LoadLibraries loads it.
    bool LibraryLoaded() const;
    bool LoadLibraries(const std::string& folder);

    // Opens the file and starts playing it (or shows its first picture, paused).
    // screenHandle: the host's X11 window id, 0 for a window of the player's own.
    // False with LastErrorMessage when the file cannot be played.
    bool Open(const std::string& fileName, uint64_t screenHandle, bool paused);
    void Stop(bool wait);
    void Pause();
    void Resume();
    void TogglePause();
    // flags: SEEK_* bits; target in µs from the file's start (bytes with SEEK_BYTE).
    void Seek(int flags, bool wait, int64_t target_us);
    // The picture on screen as a bitmap owned by the player (valid until the next Open);
    // 0 x 0 and pts -1 without video.
    TBitmap& CurrentFrame(int64_t& pts_us);
    TBitmap& CurrentFrame();

    const std::string& LastErrorMessage() const { return lastErrorMessage_; }
    TPlayState State() const { return state_.load(); }
    const std::string& FileName() const { return fileName_; }
    uint64_t ScreenHandle() const { return screenHandle_; }
    bool Playing() const;
    bool Paused() const;
    // The last computed position in µs; -1 before the first.
    int64_t Position() const { return position_us_.load(); }
    TAVProbe& Probe() { return *probe_; }
    TPlayerClocks Clocks();

    // The per-file machinery (player/*.cpp) reaches the component through this.
    struct Internals;
    Internals& Inner() { return *inner_; }

private:
    friend struct Internals;
    friend void SetLastError(TCustomPlayer* player, const std::string& message);
    friend void StateReport(TCustomPlayer* player, TPlayState state);
    friend void PositionReport(TCustomPlayer* player);
    friend void ResetPerFileState(TCustomPlayer* player);
    std::unique_ptr<Internals> inner_;
    std::unique_ptr<TAVProbe> probe_;
    std::atomic<float> aspectRatio_{0};
    std::string lastErrorMessage_;  // controlling thread (read thread while Open waits)
    std::atomic<TPlayState> state_{psStop};
    std::string fileName_;          // controlling thread
    uint64_t screenHandle_ = 0;     // controlling thread
    std::atomic<int64_t> position_us_{-1};
};

// The player as the application and quorvex-cli name it.
using TFFPlayer = TCustomPlayer;

} // namespace qv
