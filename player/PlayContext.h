// The player's machinery behind player/FFPlay.h: the play context of one open file, its
// packet queues, picture and subtitle queues, and the component's per-file state.
//
// Files by concern:
//   PlayRead.cpp    - packet queue, opening and closing a play context, the read thread,
//                     seeking, pause, opening and closing the streams' decoders
//   PlayDecode.cpp  - video and subtitle decode threads, audio decoding and the audio
//                     callback, the clocks and the target-time rule
//   PlayDisplay.cpp - the refresh ticker and handler, drawing (aspect, subtitles,
//                     waveform), the window and renderer, the event loop
//   FFPlay.cpp      - the component: operations, events, the event and play threads,
//                     position and state reports, the frame hook, the current frame
//
// Ownership notes on every shared field: "atomic", "guarded by <mutex>", "read thread",
// "play thread", or "set before the threads start".
#pragma once

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/FFPlay.h"
#include "runtime/LibraryHandles.h"

namespace qv {

constexpr int64_t NO_TIME = INT64_MIN; // the no-value marker of times
constexpr int PICTURE_QUEUE_SIZE = 2;             // pictures waiting for display
constexpr int PICTURE_SLOTS = 4;                  // the queue, the one on screen, and one spare
constexpr int SUBTITLE_QUEUE_SIZE = 4;
constexpr int SAMPLE_RING_SIZE = 131072;          // samples, a power of two
constexpr int AUDIO_DEVICE_SAMPLES = 1024;
constexpr int PACKET_OVERHEAD_BYTES = 72;         // counted per queued packet
constexpr int MAX_QUEUE_BYTES = 15 * 1024 * 1024; // all three queues together
constexpr int MIN_AUDIO_QUEUE_BYTES = 327680;
constexpr int MIN_FRAMES = 5;


// A queue of demultiplexed packets of one stream. The flush marker travels as a node
// without a packet. All fields guarded by mutex_.
class TPacketFifo {
public:
    struct Item {
        TPacketPtr packet; // null for the flush marker
        bool flush = false;
    };

    // Takes over the packet's payload (made private first). 0, or -1 when out of memory.
    int Put(TPacketPtr packet);
    int PutFlush();
    // Puts an empty packet (no data) of the stream: the end-of-input mark.
    int PutEmpty(int streamIndex);
    // 1 an item was taken, 0 empty (not blocking), -1 aborted.
    int Get(Item& item, bool block);
    void Abort();
    void Flush();
    // Clears the abort flag and empties the queue, ready for a new stream.
    void Init();
    bool Aborted() const;
    int Count() const;
    int64_t Bytes() const;

private:
    int Append(Item item, int64_t bytes);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    int64_t bytes_ = 0;
    bool abort_ = false;
};

// A picture waiting for display, kept in memory as YUV 4:2:0 (textures are write-only:
// the frame hook and CurrentFrame read this copy). Guarded by the picture queue's mutex,
// except the planes, which the decode thread fills while the slot is not queued.
struct TPictureSlot {
    double pts = 0;         // s
    double target = 0;      // s of the wall clock
    int64_t position = -1;  // byte position in the file
    int width = 0;
    int height = 0;
    AVRational sampleAspect{0, 1};
    std::array<std::vector<uint8_t>, 3> planes; // Y, U, V
    std::array<int, 3> pitches{};
    uint64_t serial = 0;    // changes with every picture put into the slot
};

struct TSubtitleSlot {
    double pts = 0; // s
    TSubtitlePtr subtitle;
};

enum TPlayUserEvent : int32_t { ueRefresh = 0, ueQuit = 1, ueReconfigure = 2, ueRedraw = 3, USER_EVENT_COUNT = 4 };

struct TPlayContext {
    TCustomPlayer* player = nullptr;
    uint32_t generation = 0; // tells this context's SDL events from those of earlier ones

    // Threads; joined by ClosePlayback (read thread, ticker) and CloseStream (decoders).
    std::thread readThread, videoThread, subtitleThread, refreshThread;

    std::string fileName; // set before the threads start
    TInputFormatPtr format;            // read thread; others only after open status 1
    std::mutex formatMutex;            // guards format against the probe's use while closing

    // Requests.
    std::atomic<bool> abortRequest{false};
    std::atomic<bool> paused{false};
    bool lastPaused = false;           // read thread
    std::atomic<int> readPauseResult{0};
    std::mutex seekMutex;              // guards the four seek fields
    std::atomic<bool> seekRequest{false};
    int seekFlags = 0;
    int64_t seekTarget = 0;
    int64_t seekRelative = 0;

    // Streams (set on the read thread before open status 1, cleared after the threads end).
    int audioIndex = -1, videoIndex = -1, subtitleIndex = -1;
    AVStream* audioStream = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* subtitleStream = nullptr;
    TCodecContextPtr audioDecoder, videoDecoder, subtitleDecoder;
    std::atomic<bool> hasAudio{false}, hasVideo{false}, hasSubtitles{false};

    // Clocks (s).
    std::atomic<double> audioClock{0};     // end of the decoded audio
    std::atomic<double> frameTimer{0};     // decode thread, play thread (pause)
    double lastFramePts = 0;               // video decode thread
    double lastFrameDelay = 0;             // video decode thread
    std::atomic<double> videoPts{0};       // the next picture's expected time (decode thread)
    std::atomic<double> currentPts{0};     // the picture on screen
    std::atomic<double> currentPtsDrift{0};
    std::atomic<int64_t> currentPosition{-1};

    TPacketFifo audioQueue, videoQueue, subtitleQueue;

    // Audio output: SDL's audio thread, except where said.
    SDL_AudioDeviceID audioDevice = 0;     // read thread
    int deviceRate = 0, deviceChannels = 0, deviceBufferBytes = 0; // set at the device's opening
    std::vector<uint8_t> audioBlock;       // the samples being handed to the device
    std::atomic<int> outputSize{0}, outputIndex{0};
    std::atomic<bool> blockIsSilence{true};
    double deviceBuffer_s = 0;             // the length of one callback's buffer, set at opening
    // The audio clock as the device took its last buffer, and when: published together at
    // the end of each callback, so that readers never see a callback half done.
    std::mutex publishedMutex;
    double publishedClock = 0;             // guarded by publishedMutex
    int64_t publishedAt_us = 0;            // guarded by publishedMutex; 0 none yet
    TFramePtr audioFrame;
    TResamplerPtr resampler;
    int resampleFormat = -1, resampleRate = 0; // what the resampler was made for
    AVChannelLayout resampleLayout{};
    bool audioDrained = false;

    // Audio display.
    std::atomic<int> displayMode{0};       // 0 none, 1 waveform
    std::mutex ringMutex;                  // guards the ring and its write index
    std::vector<int16_t> sampleRing = std::vector<int16_t>(SAMPLE_RING_SIZE);
    int ringWrite = 0;
    int lastWaveStart = 0;                 // play thread

    // Subtitles: guarded by subMutex.
    std::mutex subMutex;
    std::condition_variable subChanged;
    std::array<TSubtitleSlot, SUBTITLE_QUEUE_SIZE> subtitles;
    int subSize = 0, subRead = 0, subWrite = 0;
    bool subtitleStreamChanged = false;
    uint64_t subSerial = 0;                // changes with every subtitle queued or freed

    // Pictures: guarded by pictMutex.
    std::mutex pictMutex;
    std::condition_variable pictChanged;
    // A ring of PICTURE_SLOTS: the queue is pictSize slots from pictRead; the picture on
    // screen (shownSlot, -1 none) lies behind the queue, so the decode thread, which fills
    // the slot at pictWrite outside the lock, never writes into it.
    std::array<TPictureSlot, PICTURE_SLOTS> pictures;
    int pictSize = 0, pictRead = 0, pictWrite = 0;
    int shownSlot = -1;
    bool shownSinceFlush = false;          // a picture was shown since the last flush

    // Display area (play thread).
    std::atomic<int> displayWidth{0}, displayHeight{0};
    int displayLeft = 0, displayTop = 0;

    // Timestamp reliability (video decode thread).
    int64_t faultyPts = 0, faultyDts = 0, lastDts = NO_TIME, lastPts = NO_TIME;
    bool videoDraining = false;
    TScalerPtr toYuv;                          // video decode thread

    // Frame skipping.
    std::atomic<float> skipRatio{1}, skipIndex{0};
    std::atomic<bool> refreshPending{false};

    // Bookkeeping.
    std::atomic<int> openStatus{0}; // 0 pending, 1 open, -1 failed and cleaning up, -2 finished
    int64_t containerStart_us = 0;
    int64_t containerDuration_us = -1;
    std::atomic<int64_t> audioStart_us{-1};
    bool stillImage = false, liveInput = false; // set before open status 1
    std::atomic<bool> endOfInputReported{false}, endReported{false}, drainedAtEnd{false}, insideRead{false};
    std::atomic<bool> inputEnded{false};
    std::atomic<bool> readDone{false};     // the read thread has finished its work
    std::atomic<int> startPaused{0};
    std::atomic<bool> pausedAtSeek{false}, seekFlushing{false}, videoFlushed{false};

    // Measurements (play thread writes).
    std::atomic<int64_t> shownPictures{0}, droppedPictures{0};
    std::atomic<double> maxShownLate{0};
};

// A picture converted to a 24-bit bitmap, with the cached scaler contexts.
struct TPictureConversion {
    TScalerPtr toRgb;
    TScalerPtr fromRgb;
    TBitmap bitmap;
    std::vector<uint8_t> buffer;
};

struct TPlayerEvent {
    int32_t kind = 0; // 1 position, 2 state, 3 finish
    TPlayState state = psPlay;
    int64_t position_us = 0;
};

struct TCustomPlayer::Internals {
    explicit Internals(TCustomPlayer* owner) : player(owner) {}

    TCustomPlayer* player;

    // The current play context. Written by the controlling thread (Open) and by whoever
    // runs ExitPlayback under playerLock; read anywhere.
    std::atomic<TPlayContext*> current{nullptr};
    std::unique_ptr<TPlayContext> retired; // the last closed one; freed by the controlling thread
    std::timed_mutex playerLock;        // held by the event loop per event and by ExitPlayback
    TEvent seekDone{true}, frameReady{true}, playDone{true};
    uint32_t nextGeneration = 1;        // controlling thread

    // Per-file state.
    std::atomic<int64_t> lastReported_us{NO_TIME};
    std::atomic<int64_t> lastCallback_us{0};
    std::atomic<int> audioDisplayMode{1};

    // The event ring: guarded by ringMutex.
    std::mutex ringMutex;
    TEvent queueNotEmpty{false};
    std::array<TPlayerEvent, 10> ring;
    int head = 0, tail = 0;
    std::atomic<int64_t> lastDeliveredPosition{NO_TIME};
    std::atomic<TPlayState> lastDeliveredState{psStop};

    // Threads of the open file; joined by the controlling thread.
    std::thread playThread, eventThread;
    std::atomic<bool> playThreadDone{true}, eventThreadDone{true};
    std::atomic<bool> playReported{false}; // psPlay is queued: later states may follow
    uint32_t sdlSubsystems = 0;         // what Open started, quit once both threads ended

    // Picture conversions: guarded by conversionMutex (frame) / video decode thread (hook).
    std::mutex conversionMutex;
    std::unique_ptr<TPictureConversion> frameConversion, hookConversion;

    // SDL video objects: play thread only.
    struct Video;
    struct VideoDeleter {
        void operator()(Video* video) const;
    };
    std::unique_ptr<Video, VideoDeleter> video;
};

// Process-wide SDL user event types (registered once).
uint32_t PlayerEventType(TPlayUserEvent event);
// Pushes one of the play thread's user events for the context.
void PostPlayEvent(TPlayContext* context, TPlayUserEvent event);

double WallClock(); // s

// PlayRead.cpp
bool OpenPlayback(TCustomPlayer* player, const std::string& fileName, bool startPaused, uint32_t generation);
void ClosePlayback(TPlayContext* context);
void ExitPlayback(TCustomPlayer* player);
void RequestSeek(TPlayContext* context, int flags, bool wait, int64_t relative, int64_t target);
void FlipPause(TPlayContext* context);
int OpenStream(TPlayContext* context, int index);
void CloseStream(TPlayContext* context, int index);
void LogPlayer(TCustomPlayer* player, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void SetLastError(TCustomPlayer* player, const std::string& message);

// PlayDecode.cpp
void VideoThread(TPlayContext* context);
void SubtitleThread(TPlayContext* context);
void AudioCallback(void* userdata, uint8_t* stream, int length);
// The clocks at the wall-clock instant now_us (av_gettime's scale), or at the moment of
// the call when it is negative: read both at one instant to compare them.
double AudioClock(TPlayContext* context, int64_t now_us = -1);
double VideoClock(TPlayContext* context, int64_t now_us = -1);
double MasterClock(TPlayContext* context);
// The BT.601 studio-range conversion of the subtitle palettes, and the chroma blend.
void RgbaToYuva(uint32_t rgba, uint8_t yuva[4]);
void BlendSubtitleRect(const AVSubtitleRect& rect, uint8_t* planes[3], const int pitches[3], int width, int height);

// PlayDisplay.cpp
void RefreshThread(TPlayContext* context);
void RunEventLoop(TCustomPlayer* player);
void ReleaseVideo(TCustomPlayer* player); // play thread
// The picture's rectangle in the display area: aspect > 0 forced, < 0 fill, 0 from the picture.
SDL_Rect PictureRect(float aspectSetting, int pictureWidth, int pictureHeight, AVRational sampleAspect,
                     int areaWidth, int areaHeight);

// FFPlay.cpp (called by the machinery)
void PositionReport(TCustomPlayer* player);
void StateReport(TCustomPlayer* player, TPlayState state);
void RunFrameHook(TCustomPlayer* player, TPlayContext* context, TPictureSlot& slot, double t);
void ResetPerFileState(TCustomPlayer* player);

} // namespace qv
