// Play context and reading: the packet queue, opening and closing a play context, the
// read thread with seeking and end of input, pause, and the streams' decoders.
#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <mutex>

#include <pthread.h>

extern "C" {
#include <libavutil/time.h>
}

#include "platform/MainThread.h"
#include "player/PlayContext.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/LibraryErrors.h"
#include "runtime/MediaIO.h"

namespace qv {

namespace {

// Input formats whose pictures come from a live capture: never dropped for lateness.
const char* const kLiveFormats[] = {"vfwcap", "vfwcapture", "video4linux2,v4l2", "x11grab"};

// Blocks only the calling thread; the polling loops below use it in 10 ms and 100 ms steps.
void Sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits for the event in 100 ms slices, running the main thread's calls between them;
// gives up when the play context is closed meanwhile.
void WaitServing(const TEvent& event, TPlayContext* context)
{
    // The predicate compares the player's current context with this one by pointer, so a later
    // context, or none, ends the wait as well.
    WaitServingMainThread(event, 100, [context] { return context->player->Inner().current.load() == context; });
}

// Installed as the format context's interrupt callback in ReadThread; a nonzero return makes a
// blocking library open, probe or read give up, so setting abortRequest (ClosePlayback) ends them.
int InterruptCallback(void* opaque)
{
    return static_cast<TPlayContext*>(opaque)->abortRequest.load() ? 1 : 0;
}

// A read thread blocked in a system call (a pipe nobody writes to) never reaches the
// interrupt callback by itself. This signal, whose handler does nothing and does not ask
// for restarting, makes the call fail with EINTR; the library then asks the callback.
int WakeSignal()
{
    // A function-local static is initialised once, even under concurrent calls, so the handler is
    // installed only on the first call.
    static const int signal = [] {
        // SIGRTMIN is not a compile-time constant with glibc, so the real-time signal number is
        // computed at run time.
        const int number = SIGRTMIN + 4;
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(number, &action, nullptr);
        return number;
    }();
    return signal;
}

} // namespace

// ---------------------------------------------------------------- packet queue

int TPacketFifo::Append(Item item, int64_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        // Each entry counts its payload plus PACKET_OVERHEAD_BYTES, so flush markers and empty
        // packets (0 bytes) still add to Bytes; a 1000-byte packet adds 1000 +
        // PACKET_OVERHEAD_BYTES.
        bytes_ += bytes + PACKET_OVERHEAD_BYTES;
    }
    // Notifies after the lock is released, so woken readers do not at once block on the mutex;
    // notify_all wakes every blocked Get.
    changed_.notify_all();
    return 0;
}

int TPacketFifo::Put(TPacketPtr packet)
{
    // A refcounted packet owns its data, so it stays valid after the demuxer reuses its buffers; a
    // null packet or a failed copy returns -1 and queues nothing.
    if (!packet || av_packet_make_refcounted(packet.get()) < 0)
        return -1;
    // The size is read before the move, and it must equal what Get subtracts for this item.
    const int64_t bytes = packet->size;
    return Append(Item{std::move(packet), false}, bytes);
}

int TPacketFifo::PutFlush()
{
    // A marker item: no packet and the flag set. It adds only the overhead to Bytes and one to
    // Count.
    return Append(Item{nullptr, true}, 0);
}

int TPacketFifo::PutEmpty(int streamIndex)
{
    // A fresh packet carries no data (size 0), only the stream index; ReadLoop queues these for
    // video once the input has ended.
    TPacketPtr packet(av_packet_alloc());
    if (!packet)
        return -1;
    packet->stream_index = streamIndex;
    return Append(Item{std::move(packet), false}, 0);
}

int TPacketFifo::Get(Item& item, bool block)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Abort wins over queued items: once aborted, Get returns -1 even while items remain.
        if (abort_)
            return -1;
        if (!items_.empty()) {
            item = std::move(items_.front());
            items_.pop_front();
            // Mirrors Append. A flush marker has no packet and subtracts only the overhead; a
            // PutEmpty packet has size 0 and subtracts the same, matching the 0 bytes it was
            // appended with.
            bytes_ -= (item.packet ? item.packet->size : 0) + PACKET_OVERHEAD_BYTES;
            return 1;
        }
        if (!block)
            return 0;
        // The loop re-checks abort and emptiness after every wake-up, so spurious wake-ups are
        // harmless.
        changed_.wait(lock);
    }
}

// Wakes every blocked Get so it returns -1; queued items stay until Flush.
void TPacketFifo::Abort()
{
    {
        std::lock_guard lock(mutex_);
        abort_ = true;
    }
    changed_.notify_all();
}

void TPacketFifo::Flush()
{
    std::deque<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        // Items are swapped out under the lock and destroyed when dropped leaves scope, after the
        // lock is released, so freeing packets never holds the mutex. Flush neither clears abort_
        // nor notifies.
        dropped.swap(items_);
        bytes_ = 0;
    }
}

void TPacketFifo::Init()
{
    // Clears the items, then clears abort_, so a queue aborted by CloseStream can serve a reopened
    // stream. The two steps take the lock separately.
    Flush();
    std::lock_guard lock(mutex_);
    abort_ = false;
}

bool TPacketFifo::Aborted() const
{
    std::lock_guard lock(mutex_);
    return abort_;
}

int TPacketFifo::Count() const
{
    std::lock_guard lock(mutex_);
    // Counts flush markers and empty packets too, not only packets with data.
    return static_cast<int>(items_.size());
}

int64_t TPacketFifo::Bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

// ---------------------------------------------------------------- helpers

void LogPlayer(TCustomPlayer* player, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The int level is cast to TLogLevel, and the variable arguments are forwarded as a va_list.
    Logger().LogFmtV(player, static_cast<TLogLevel>(level), format, args);
    va_end(args);
}

double WallClock()
{
    // av_gettime gives microseconds; e.g. 1500000 becomes 1.5 seconds.
    return static_cast<double>(av_gettime()) / 1000000.0;
}

// ---------------------------------------------------------------- streams

int OpenStream(TPlayContext* context, int index)
{
    AVFormatContext* ic = context->format.get();
    // An out-of-range index returns -1 before anything in the context is touched.
    if (index < 0 || index >= static_cast<int>(ic->nb_streams))
        return -1;
    TCustomPlayer* player = context->player;
    AVStream* stream = ic->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;

    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    TCodecContextPtr decoder(avcodec_alloc_context3(codec));
    bool opened = false;
    // avcodec_find_decoder may return null; the codec, the allocation and the parameter copy must
    // all succeed before the decoder is opened.
    if (codec && decoder && avcodec_parameters_to_context(decoder.get(), parameters) >= 0) {
        // Lets the decoder read packet timestamps in the stream's time base.
        decoder->pkt_timebase = stream->time_base;
        decoder->debug = 0;
        decoder->workaround_bugs = FF_BUG_AUTODETECT;
        decoder->lowres = 0;
        decoder->idct_algo = FF_IDCT_AUTO;
        decoder->skip_frame = AVDISCARD_DEFAULT;
        decoder->skip_idct = AVDISCARD_DEFAULT;
        decoder->skip_loop_filter = AVDISCARD_DEFAULT;
        decoder->err_recognition = AV_EF_CAREFUL;
        decoder->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
        decoder->thread_count = 1;
        // avcodec_open2 runs under CodecLock, the same lock taken around stream probing and around
        // every decoder release in this file.
        std::lock_guard codecLock(CodecLock());
        opened = avcodec_open2(decoder.get(), codec, nullptr) >= 0;
    }
    if (!opened) {
        LogPlayer(player, llError, "avcodec_open() failed.");
        return -1;
    }

    // Each branch moves the opened decoder into the context; any path that returns -1 frees it
    // under CodecLock instead.
    switch (parameters->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
        const int channels = decoder->ch_layout.nb_channels;
        // A rate or channel count of zero or less is rejected before a device is asked for.
        if (decoder->sample_rate <= 0 || channels <= 0) {
            LogPlayer(player, llError, "avcodec_open() failed.");
            return -1;
        }
        SDL_AudioSpec wanted{};
        wanted.freq = decoder->sample_rate;
        wanted.format = AUDIO_S16LSB;
        // At most two channels are requested; a six-channel stream asks for 2. The device may
        // grant other values, read back from obtained.
        wanted.channels = static_cast<Uint8>(channels > 2 ? 2 : channels);
        wanted.silence = 0;
        wanted.samples = AUDIO_DEVICE_SAMPLES;
        wanted.callback = AudioCallback;
        wanted.userdata = context;
        SDL_AudioSpec obtained{};
        const SDL_AudioDeviceID device =
            SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (device == 0) {
            LogPlayer(player, llError, "SDL_OpenAudio() failed: %s", SDL_GetError());
            std::lock_guard codecLock(CodecLock());
            decoder.reset();
            return -1;
        }
        context->audioDevice = device;
        context->deviceRate = obtained.freq;
        context->deviceChannels = obtained.channels;
        context->deviceBufferBytes = static_cast<int>(obtained.size);
        // The device buffer's length in seconds, e.g. 1024 samples at 48000 Hz give about 0.0213
        // s; a rate of zero gives 0 instead of dividing by it.
        context->deviceBuffer_s = obtained.freq > 0 ? static_cast<double>(obtained.samples) / obtained.freq : 0;
        {
            std::lock_guard lock(context->publishedMutex);
            // Written under publishedMutex, the lock that guards publishedAt_us.
            context->publishedAt_us = 0;
        }
        // ChooseStreams discarded every stream; only the streams opened here get their packets
        // back from the demuxer.
        stream->discard = AVDISCARD_DEFAULT;
        context->audioIndex = index;
        context->audioStream = stream;
        context->audioDecoder = std::move(decoder);
        // Kept in microseconds (AV_TIME_BASE), or -1 when unknown; a start_time of 90000 in a
        // 1/90000 time base gives 1000000.
        context->audioStart_us = stream->start_time != AV_NOPTS_VALUE
                                     ? av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q)
                                     : -1;
        context->outputSize = 0;
        context->outputIndex = 0;
        context->audioFrame.reset(av_frame_alloc());
        // Init clears any earlier abort, and the flush marker becomes the queue's first item.
        context->audioQueue.Init();
        context->audioQueue.PutFlush();
        context->hasAudio = true;
        // The device starts only after every field the callback may read is set, since SDL runs
        // the callback on its own thread from then on.
        SDL_PauseAudioDevice(device, 0);
        break;
    }
    case AVMEDIA_TYPE_VIDEO:
        stream->discard = AVDISCARD_DEFAULT;
        context->videoIndex = index;
        context->videoStream = stream;
        context->videoDecoder = std::move(decoder);
        context->videoQueue.Init();
        context->videoQueue.PutFlush();
        context->hasVideo = true;
        // The thread starts last, once the decoder and the queue are in place.
        context->videoThread = std::thread(VideoThread, context);
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        stream->discard = AVDISCARD_DEFAULT;
        context->subtitleIndex = index;
        context->subtitleStream = stream;
        context->subtitleDecoder = std::move(decoder);
        context->subtitleQueue.Init();
        context->subtitleQueue.PutFlush();
        context->hasSubtitles = true;
        context->subtitleThread = std::thread(SubtitleThread, context);
        break;
    default:
        // Other media types (data, attachments) are not played: the decoder is freed and -1
        // returned.
        std::lock_guard codecLock(CodecLock());
        decoder.reset();
        return -1;
    }
    return 0;
}

void CloseStream(TPlayContext* context, int index)
{
    AVFormatContext* ic = context->format.get();
    if (index < 0 || index >= static_cast<int>(ic->nb_streams))
        return;
    AVStream* stream = ic->streams[index];
    TCodecContextPtr decoder;
    switch (stream->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        // Abort makes a Get blocked in the video thread return, and pictChanged wakes it if it
        // waits for a picture slot; only then can the join finish.
        context->videoQueue.Abort();
        {
            std::lock_guard lock(context->pictMutex);
            context->pictChanged.notify_all();
        }
        // The join comes before Flush and before the decoder is taken away, so the thread no
        // longer uses either.
        if (context->videoThread.joinable())
            context->videoThread.join();
        context->videoQueue.Flush();
        context->hasVideo = false;
        decoder = std::move(context->videoDecoder);
        context->videoStream = nullptr;
        context->videoIndex = -1;
        break;
    case AVMEDIA_TYPE_AUDIO:
        context->audioQueue.Abort();
        // SDL_CloseAudioDevice waits for a running callback to end, so the queue, resampler and
        // frame are freed only after that.
        if (context->audioDevice != 0)
            SDL_CloseAudioDevice(context->audioDevice);
        context->audioDevice = 0;
        context->audioQueue.Flush();
        context->resampler.reset();
        av_channel_layout_uninit(&context->resampleLayout);
        context->audioFrame.reset();
        context->hasAudio = false;
        decoder = std::move(context->audioDecoder);
        context->audioStream = nullptr;
        context->audioIndex = -1;
        context->audioStart_us = -1;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        context->subtitleQueue.Abort();
        {
            std::lock_guard lock(context->subMutex);
            // Set under subMutex before the notify, so the woken subtitle thread sees the change.
            context->subtitleStreamChanged = true;
        }
        context->subChanged.notify_all();
        if (context->subtitleThread.joinable())
            context->subtitleThread.join();
        context->subtitleQueue.Flush();
        context->hasSubtitles = false;
        decoder = std::move(context->subtitleDecoder);
        context->subtitleStream = nullptr;
        context->subtitleIndex = -1;
        break;
    default:
        break;
    }
    // From here the demuxer drops this stream's packets.
    stream->discard = AVDISCARD_ALL;
    // Every branch moves its decoder out, so the release happens in one place under CodecLock; for
    // other types decoder is empty.
    std::lock_guard codecLock(CodecLock());
    decoder.reset();
}

// ---------------------------------------------------------------- seeking

namespace {

void PerformSeek(TPlayContext* context)
{
    TCustomPlayer* player = context->player;
    TCustomPlayer::Internals& inner = player->Inner();
    AVFormatContext* ic = context->format.get();
    int flags;
    int64_t target, relative;
    {
        // RequestSeek writes these three under the same mutex.
        std::lock_guard lock(context->seekMutex);
        flags = context->seekFlags;
        target = context->seekTarget;
        relative = context->seekRelative;
    }
    // A forward relative seek must land just past the starting point, a backward one just before
    // it. From 10 s with relative +5 s (microseconds): target 15000000, minimum 10000002, maximum
    // INT64_MAX. With relative -5 s: target 5000000, maximum 9999998. A relative of 0 leaves the
    // full range.
    const int64_t minimum = relative > 0 ? target - relative + 2 : INT64_MIN;
    const int64_t maximum = relative < 0 ? target - relative - 2 : INT64_MAX;
    // Stream -1 means the target is in AV_TIME_BASE units unless AVSEEK_FLAG_BYTE is set.
    int result = avformat_seek_file(ic, -1, minimum, target, maximum, flags);
    if (result < 0)
        result = av_seek_frame(ic, -1, target, flags);
    if (result < 0)
        result = av_seek_frame(ic, -1, target, flags ^ AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
        LogPlayer(player, llError, "%s: error while seeking", context->fileName.c_str());
        // On failure frameReady is still set, so a waiter in RequestSeek does not wait for a frame
        // from a seek that never happened.
        if (context->hasVideo)
            inner.frameReady.SetEvent();
    } else {
        // Each open queue is emptied, then given a flush marker as the boundary between packets
        // from before and after the seek.
        if (context->hasAudio) {
            context->audioQueue.Flush();
            context->audioQueue.PutFlush();
        }
        if (context->hasSubtitles) {
            context->subtitleQueue.Flush();
            context->subtitleQueue.PutFlush();
        }
        if (context->hasVideo) {
            context->videoQueue.Flush();
            context->videoFlushed = false;
            context->videoQueue.PutFlush();
            // Reset so RequestSeek's second wait lasts until a frame from the new position is
            // ready.
            inner.frameReady.ResetEvent();
        }
    }
    // The end flags are cleared whether or not the seek worked, so reading resumes; clearing
    // eof_reached lets the I/O layer read again after it hit the end.
    context->endOfInputReported = false;
    context->drainedAtEnd = false;
    context->endReported = false;
    // Cleared before seekDone is set, so a RequestSeek made right after the wait is not ignored.
    context->seekRequest = false;
    if (context->hasVideo)
        context->seekFlushing = true;
    context->inputEnded = false;
    if (ic->pb)
        ic->pb->eof_reached = 0;
    inner.seekDone.SetEvent();
}

bool NeedsMoreData(TPlayContext* context)
{
    const int64_t total = context->audioQueue.Bytes() + context->videoQueue.Bytes() + context->subtitleQueue.Bytes();
    // Over MAX_QUEUE_BYTES nothing more is read; below it, reading goes on while any open stream's
    // queue is low: audio by bytes, video and subtitles by item count.
    if (total > MAX_QUEUE_BYTES)
        return false;
    return (context->hasAudio && context->audioQueue.Bytes() <= MIN_AUDIO_QUEUE_BYTES) ||
           (context->hasVideo && context->videoQueue.Count() <= MIN_FRAMES) ||
           (context->hasSubtitles && context->subtitleQueue.Count() <= MIN_FRAMES);
}

// The stream of each kind with the most frames seen while probing (the library's ranking
// of av_find_best_stream, which also prefers default streams); the earlier one on a tie.
void ChooseStreams(TPlayContext* context, int chosen[AVMEDIA_TYPE_NB])
{
    TCustomPlayer* player = context->player;
    AVFormatContext* ic = context->format.get();
    // Every stream starts discarded; OpenStream re-enables only the ones it opens.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        ic->streams[i]->discard = AVDISCARD_ALL;
    for (int kind = 0; kind < AVMEDIA_TYPE_NB; ++kind)
        chosen[kind] = -1;
    if (!player->DisableVideo) {
        const int video = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // A cover picture is no video to play.
        if (video >= 0 && !(ic->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            chosen[AVMEDIA_TYPE_VIDEO] = video;
        // av_find_best_stream returns a negative error when none fits, clamped to -1 here;
        // subtitles are only looked for when video is enabled.
        chosen[AVMEDIA_TYPE_SUBTITLE] = std::max(-1, av_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0));
    }
    if (!player->DisableAudio)
        chosen[AVMEDIA_TYPE_AUDIO] = std::max(-1, av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0));
}

void ReadLoop(TPlayContext* context)
{
    TCustomPlayer* player = context->player;
    TCustomPlayer::Internals& inner = player->Inner();
    AVFormatContext* ic = context->format.get();
    // One packet is reused for every read; each result is moved into a new packet.
    TPacketPtr packet(av_packet_alloc());
    while (!context->abortRequest) {
        const bool paused = context->paused;
        // The demuxer is paused or resumed only on a change, tracked by lastPaused; FlipPause
        // checks the stored av_read_pause result for ENOSYS.
        if (paused != context->lastPaused) {
            context->lastPaused = paused;
            if (paused)
                context->readPauseResult = av_read_pause(ic);
            else
                av_read_play(ic);
        }
        // The seek is handled before the fullness check, so it runs even with full queues.
        if (context->seekRequest)
            PerformSeek(context);
        // With full queues the loop polls every 10 ms and still checks pause and seek on each
        // pass.
        if (!NeedsMoreData(context)) {
            Sleep_ms(10);
            continue;
        }
        // The end is what av_read_frame says: after the I/O context has reached the end
        // of the file the demuxer may still hold packets to give out.
        if (context->inputEnded) {
            // Each pass at the end queues one more empty video packet and sets frameReady.
            if (context->hasVideo) {
                context->videoQueue.PutEmpty(context->videoIndex);
                inner.frameReady.SetEvent();
            }
            Sleep_ms(10);
            // drainedAtEnd is set once all three queues hold no item, markers and empty packets
            // included.
            if (context->audioQueue.Count() == 0 && context->videoQueue.Count() == 0 &&
                context->subtitleQueue.Count() == 0)
                context->drainedAtEnd = true;
            continue;
        }
        // insideRead tells ClosePlayback to send the wake signal while this thread may block in
        // the library.
        context->insideRead = true;
        const int result = av_read_frame(ic, packet.get());
        context->insideRead = false;
        // A packet read during shutdown is not queued; it stays in packet and is freed with it.
        if (context->abortRequest)
            break;
        if (result < 0) {
            // EAGAIN means no data is ready yet; the read is tried again after 10 ms.
            if (result == AVERROR(EAGAIN)) {
                Sleep_ms(10);
                continue;
            }
            if (context->hasVideo)
                inner.frameReady.SetEvent();
            // endOfInputReported keeps this to one log per end (PerformSeek clears it); still
            // images log nothing.
            if (!context->stillImage && !context->endOfInputReported) {
                context->endOfInputReported = true;
                if (result == AVERROR_EOF)
                    LogPlayer(player, llInfo, "reach end of file: %s", context->fileName.c_str());
                else
                    LogPlayer(player, llError, "error #%d while reading file: %s", result, context->fileName.c_str());
            }
            // A read error ends the input as its end does: what was read plays out, the
            // queues drain and the end is reported. A seek may try again.
            context->inputEnded = true;
            continue;
        }
        TPacketPtr queued(av_packet_alloc());
        // A failed allocation ends the loop; ReadThread then idles until abort.
        if (!queued)
            break;
        // move_ref leaves packet blank for the next read.
        av_packet_move_ref(queued.get(), packet.get());
        // A closed stream's index is -1 and never matches, so packets of streams not opened are
        // freed when queued leaves scope.
        if (queued->stream_index == context->audioIndex)
            context->audioQueue.Put(std::move(queued));
        else if (queued->stream_index == context->videoIndex)
            context->videoQueue.Put(std::move(queued));
        else if (queued->stream_index == context->subtitleIndex)
            context->subtitleQueue.Put(std::move(queued));
    }
}

void ReadThread(TPlayContext* context)
{
    TCustomPlayer* player = context->player;
    const std::string& name = context->fileName;
    // Stays -1 unless the read loop has run.
    int result = -1;
    AVFormatContext* ic = avformat_alloc_context();
    if (ic) {
        // The callback is installed before the open, so the open itself can be interrupted.
        ic->interrupt_callback.callback = InterruptCallback;
        ic->interrupt_callback.opaque = context;
        TDictionary options;
        // Only with both dimensions positive: 640 and 480 give the demuxer option video_size
        // "640x480".
        if (player->FrameWidth > 0 && player->FrameHeight > 0) {
            const std::string size = std::to_string(player->FrameWidth) + "x" + std::to_string(player->FrameHeight);
            av_dict_set(options.Out(), "video_size", size.c_str(), 0);
        }
        // insideRead lets ClosePlayback wake an open blocked in a system call.
        context->insideRead = true;
        // OpenInputByName takes the context over; it frees it itself when the open fails.
        const int opened = OpenInputByName(&ic, name, nullptr, options.Out());
        context->insideRead = false;
        if (opened < 0)
            SetLastError(player, LibraryErrorText(name, opened));
    } else {
        SetLastError(player, LibraryErrorText(name, AVERROR(ENOMEM)));
    }
    if (ic) {
        {
            std::lock_guard lock(context->formatMutex);
            // From here the format context is owned by context->format, set under formatMutex.
            context->format.reset(ic);
        }
        int found;
        {
            std::lock_guard codecLock(CodecLock());
            context->insideRead = true;
            // Probing runs under CodecLock and with insideRead set, so a blocked probe can be
            // woken too.
            found = avformat_find_stream_info(ic, nullptr);
            context->insideRead = false;
        }
        if (found < 0) {
            SetLastError(player, name + ": could not find codec parameters");
        } else {
            // Probing may have reached the end of the input; the flag is cleared so reading starts
            // over.
            if (ic->pb)
                ic->pb->eof_reached = 0;
            const std::string formatName = ic->iformat ? ic->iformat->name : "";
            // An image2 input counts as a still image: its end is not logged.
            context->stillImage = formatName == "image2";
            for (const char* live : kLiveFormats)
                context->liveInput = context->liveInput || formatName == live;
            // Both in AV_TIME_BASE units; the start defaults to 0 and the duration to -1 when
            // unknown.
            context->containerStart_us = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
            context->containerDuration_us = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;

            int chosen[AVMEDIA_TYPE_NB];
            ChooseStreams(context, chosen);
            // Audio opens first, then video; subtitles only once video has opened.
            if (chosen[AVMEDIA_TYPE_AUDIO] >= 0)
                OpenStream(context, chosen[AVMEDIA_TYPE_AUDIO]);
            if (chosen[AVMEDIA_TYPE_VIDEO] >= 0)
                OpenStream(context, chosen[AVMEDIA_TYPE_VIDEO]);
            if (chosen[AVMEDIA_TYPE_SUBTITLE] >= 0 && context->hasVideo)
                OpenStream(context, chosen[AVMEDIA_TYPE_SUBTITLE]);

            // Without audio or video the open fails; openStatus is still 0 and the exit path sets
            // it to -1.
            if (!context->hasVideo && !context->hasAudio) {
                SetLastError(player, name + ": could not open codecs, no stream to play.");
            } else {
                // openStatus 1 ends OpenPlayback's first wait. After ReadLoop returns, the thread
                // idles until abort, so nothing is torn down before ClosePlayback asks.
                context->openStatus = 1;
                ReadLoop(context);
                while (!context->abortRequest)
                    Sleep_ms(100);
                result = 0;
            }
        }
    }

    // Exit path.
    const bool wasOpen = context->openStatus == 1;
    // -1 ends OpenPlayback's first wait and starts its second, which lasts until -2 after the
    // cleanup below.
    if (!wasOpen)
        context->openStatus = -1;
    if (context->format) {
        // Each CloseStream joins that stream's thread before its state is released.
        if (context->audioIndex >= 0)
            CloseStream(context, context->audioIndex);
        if (context->videoIndex >= 0)
            CloseStream(context, context->videoIndex);
        if (context->subtitleIndex >= 0)
            CloseStream(context, context->subtitleIndex);
    }
    {
        // The format context is released under formatMutex; the probe is detached only when the
        // open succeeded.
        std::lock_guard lock(context->formatMutex);
        if (wasOpen)
            player->Probe().AttachContext(nullptr);
        context->format.reset();
    }
    if (result != 0 && wasOpen)
        PostPlayEvent(context, ueQuit);
    // -2 tells OpenPlayback the cleanup is done, so it may join this thread.
    if (context->openStatus == -1)
        context->openStatus = -2;
    // readDone ends ClosePlayback's signalling loop.
    context->readDone = true;
}

} // namespace

// ---------------------------------------------------------------- play context

bool OpenPlayback(TCustomPlayer* player, const std::string& fileName, bool startPaused, uint32_t generation)
{
    TCustomPlayer::Internals& inner = player->Inner();
    // Only one play context may be open at a time; a second open throws std::logic_error.
    if (inner.current.load() != nullptr)
        throw std::logic_error("Assertion failed in FFPlay: a play context is open already");
    auto context = std::make_unique<TPlayContext>();
    context->player = player;
    context->generation = generation;
    if (startPaused) {
        context->paused = true;
        context->startPaused = 1;
    }
    context->fileName = fileName;
    try {
        // std::thread throws std::system_error when no thread can start; the failure goes to
        // SetLastError and the log.
        context->readThread = std::thread(ReadThread, context.get());
    } catch (const std::system_error&) {
        SetLastError(player, "SDL_CreateThread() failed.");
        LogPlayer(player, llError, "SDL_CreateThread() failed.");
        return false;
    }
    // Polls every 10 ms and runs pending main-thread calls meanwhile, so work the read thread
    // posts to the main thread is served during the wait.
    while (context->openStatus == 0) {
        MainThreadDispatcher::Instance().ProcessPending();
        Sleep_ms(10);
    }
    if (context->openStatus > 0) {
        // Ownership passes from the unique_ptr to the raw pointer in inner.current; ExitPlayback
        // later hands it to inner.retired.
        TPlayContext* opened = context.release();
        inner.current = opened;
        // An audio-only file gets the player's audio display mode unless display is disabled.
        if (!opened->hasVideo && !player->DisableDisplay)
            opened->displayMode = inner.audioDisplayMode.load();
        opened->refreshThread = std::thread(RefreshThread, opened);
        return true;
    }
    // Waits for -2, the read thread's finished cleanup, before the join and the context's
    // destruction.
    while (context->openStatus == -1) {
        MainThreadDispatcher::Instance().ProcessPending();
        Sleep_ms(10);
    }
    context->readThread.join();
    context.reset();
    ResetPerFileState(player);
    return false;
}

void ClosePlayback(TPlayContext* context)
{
    // abortRequest makes the interrupt callback return 1 and ends ReadLoop and the idle wait after
    // it.
    context->abortRequest = true;
    if (context->readThread.joinable()) {
        const int signal = WakeSignal();
        // The signal is sent again every 10 ms while insideRead is set, until readDone: one signal
        // could arrive before the thread blocks.
        while (!context->readDone) {
            if (context->insideRead)
                pthread_kill(context->readThread.native_handle(), signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        context->readThread.join();
    }
    if (context->refreshThread.joinable())
        context->refreshThread.join();
    // Swapping with an empty vector frees each plane's capacity, which clear would keep; done
    // under pictMutex.
    std::lock_guard lock(context->pictMutex);
    for (TPictureSlot& slot : context->pictures) {
        for (std::vector<uint8_t>& plane : slot.planes)
            std::vector<uint8_t>().swap(plane);
    }
}

void ExitPlayback(TCustomPlayer* player)
{
    TCustomPlayer::Internals& inner = player->Inner();
    TPlayContext* context = inner.current.load();
    // Without an open context this does nothing.
    if (context == nullptr)
        return;
    ClosePlayback(context);
    inner.current = nullptr;
    // Kept (closed) until the controlling thread opens or stops again: an operation that
    // read the pointer just before the play thread closed the file still finds an object.
    inner.retired.reset(context);
    ResetPerFileState(player);
}

void RequestSeek(TPlayContext* context, int flags, bool wait, int64_t relative, int64_t target)
{
    // While a seek is pending a new request is dropped, not queued.
    if (context->seekRequest)
        return;
    TCustomPlayer::Internals& inner = context->player->Inner();
    context->pausedAtSeek = context->paused.load();
    int libraryFlags = 0;
    // The SEEK_ flags map one to one onto the library's: SEEK_BACKWARD | SEEK_ANY gives
    // AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY.
    if (flags & SEEK_BACKWARD)
        libraryFlags |= AVSEEK_FLAG_BACKWARD;
    if (flags & SEEK_BYTE)
        libraryFlags |= AVSEEK_FLAG_BYTE;
    if (flags & SEEK_ANY)
        libraryFlags |= AVSEEK_FLAG_ANY;
    if (flags & SEEK_FRAME)
        libraryFlags |= AVSEEK_FLAG_FRAME;
    {
        std::lock_guard lock(context->seekMutex);
        context->seekTarget = target;
        context->seekRelative = relative;
        context->seekFlags = libraryFlags;
    }
    // seekDone is reset before seekRequest is set; the other order could let the read thread set
    // the event first, and the reset would then lose it.
    inner.seekDone.ResetEvent();
    context->seekRequest = true;
    // With wait, returns after the seek and, for video, after frameReady, which PerformSeek reset
    // on success.
    if (wait) {
        WaitServing(inner.seekDone, context);
        if (context->hasVideo)
            WaitServing(inner.frameReady, context);
    }
}

void FlipPause(TPlayContext* context)
{
    TCustomPlayer* player = context->player;
    TCustomPlayer::Internals& inner = player->Inner();
    // Waits up to 250 ms for a pending seek; on timeout the event is set so later waits do not
    // block on it.
    if (!inner.seekDone.WaitFor(250))
        inner.seekDone.SetEvent();
    // The context may have closed during the wait.
    if (inner.current.load() == nullptr)
        return;
    if (context->paused) {
        const double now = WallClock();
        // Shifts frameTimer by the time spent paused: last update at wall time 100 s with pts 5
        // gives drift -95; resuming at 103 adds 103 - 95 - 5 = 3 s.
        context->frameTimer = context->frameTimer + now + context->currentPtsDrift - context->currentPts;
        // Same example: if the demuxer paused, pts becomes 103 - 95 = 8 and drift stays -95; with
        // ENOSYS pts stays 5 and drift becomes 5 - 103 = -98.
        if (context->readPauseResult != AVERROR(ENOSYS))
            context->currentPts = now + context->currentPtsDrift;
        context->currentPtsDrift = context->currentPts - now;
        context->paused = false;
    } else {
        // Before pausing, waits up to 250 ms for a video frame and sets the event on timeout.
        if (context->hasVideo && !inner.frameReady.WaitFor(250))
            inner.frameReady.SetEvent();
        if (inner.current.load() == nullptr)
            return;
        context->paused = true;
    }
}

} // namespace qv
