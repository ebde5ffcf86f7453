// Decoding and clocks: the video decode thread with its timestamp heuristics, frame
// skipping and picture queue, the subtitle decode thread, audio decoding to signed 16-bit
// through libswresample and the audio callback, the clocks with audio as master, and the
// rule that gives each picture its display time.
#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/time.h>
}

#include "player/PlayContext.h"
#include "runtime/FFmpegLogger.h"

namespace qv {

namespace {

constexpr int SCALER_FLAGS = SWS_BICUBIC;

void Sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---------------------------------------------------------------- target time

// Under pictMutex, on the video decode thread.
double TargetTime(TPlayContext* context, double t)
{
    // The gap between this picture and the last one is taken as its delay. A gap outside (0, 10) s
    // reuses the previous delay. After FlushVideo, lastFramePts is AV_NOPTS_VALUE as a double, so
    // the gap is huge, the stored delay of 0 applies, and the first picture's target equals the
    // frameTimer that FlushVideo set.
    double delay = t - context->lastFramePts;
    if (!(delay > 0 && delay < 10))
        delay = context->lastFrameDelay;
    else
        context->lastFrameDelay = delay;
    context->lastFramePts = t;
    // Audio is master, so the delay is corrected only here: it is cut to 0 when the picture is
    // behind the sound and doubled when it is ahead. A gap of 10 s or more is left uncorrected.
    if (context->hasAudio) {
        // How far the picture would be off the sound when shown at its plain time: the
        // audio clock is projected to that moment. (Comparing with the picture on screen
        // instead would act two queued pictures late and let the video overshoot.)
        const double now = WallClock();
        const double shownAt = context->frameTimer + delay;
        const double diff = t - (AudioClock(context) + (shownAt - now));
        // With a delay of 0.04 s the threshold is 0.02. A diff of -0.05 gives delay 0, so the
        // picture is due at the current frameTimer. A diff of +0.03 gives 0.08, and a diff of 0.01
        // leaves 0.04.
        const double threshold = std::max(0.01, delay / 2);
        if (std::fabs(diff) < 10) {
            if (diff <= -threshold)
                delay = 0;
            else if (diff >= threshold)
                delay = 2 * delay;
        }
    }
    // The targets accumulate on frameTimer rather than the wall clock, so small scheduling jitter
    // does not add up. The result becomes the slot's target.
    context->frameTimer = context->frameTimer + delay;
    return context->frameTimer;
}

// ---------------------------------------------------------------- pictures

// Copies the decoded picture into the slot as YUV 4:2:0 of even size.
bool FillSlot(TPlayContext* context, const AVFrame* frame, TPictureSlot& slot)
{
    // Odd sizes are rounded down to even for 4:2:0. A 721x481 frame gives 720x480 with 360x240
    // chroma planes. The last column and row are dropped by the plain copy or absorbed by the
    // scaler.
    const int width = frame->width & ~1;
    const int height = frame->height & ~1;
    if (width <= 0 || height <= 0)
        return false;
    const int chromaWidth = width / 2, chromaHeight = height / 2;
    slot.width = width;
    slot.height = height;
    slot.pitches = {width, chromaWidth, chromaWidth};
    slot.planes[0].resize(static_cast<size_t>(width) * height);
    slot.planes[1].resize(static_cast<size_t>(chromaWidth) * chromaHeight);
    slot.planes[2].resize(static_cast<size_t>(chromaWidth) * chromaHeight);
    uint8_t* destination[4] = {slot.planes[0].data(), slot.planes[1].data(), slot.planes[2].data(), nullptr};
    int pitches[4] = {slot.pitches[0], slot.pitches[1], slot.pitches[2], 0};
    const auto format = static_cast<AVPixelFormat>(frame->format);
    // Planar 4:2:0 input is copied plane by plane. This crops to the even size without scaling.
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
        av_image_copy_plane(destination[0], pitches[0], frame->data[0], frame->linesize[0], width, height);
        av_image_copy_plane(destination[1], pitches[1], frame->data[1], frame->linesize[1], chromaWidth, chromaHeight);
        av_image_copy_plane(destination[2], pitches[2], frame->data[2], frame->linesize[2], chromaWidth, chromaHeight);
        return true;
    }
    // Any other format, and a size or format that changes mid-stream, goes through a
    // scaler made for what the decoder gives now.
    SwsContext* scaler = sws_getCachedContext(context->toYuv.release(), frame->width, frame->height, format, width,
                                              height, AV_PIX_FMT_YUV420P, SCALER_FLAGS, nullptr, nullptr, nullptr);
    context->toYuv.reset(scaler);
    if (!scaler)
        return false;
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, destination, pitches);
    return true;
}

// Puts the picture into the queue; -1 when the video queue was aborted.
int EnqueuePicture(TPlayContext* context, const AVFrame* frame, double t, int64_t position)
{
    int slotIndex;
    {
        std::unique_lock lock(context->pictMutex);
        // A full queue with no refresh pending scales the skip ratio by 0.95 but keeps it at 0.95
        // or above. At any ratio up to 1, DecodeStep passes every frame.
        if (context->pictSize >= PICTURE_QUEUE_SIZE && !context->refreshPending)
            context->skipRatio = std::max(context->skipRatio * 0.95f, 0.95f);
        context->pictChanged.wait(lock, [&] {
            return context->pictSize < PICTURE_QUEUE_SIZE || context->videoQueue.Aborted();
        });
        if (context->videoQueue.Aborted())
            return -1;
        // Only the index is taken under the lock. The slot at pictWrite is never queued or on
        // screen, so it is filled without the lock.
        slotIndex = context->pictWrite;
    }
    TPictureSlot& slot = context->pictures[slotIndex];
    // A picture that cannot be converted is dropped. pictWrite stays put, so the same slot is
    // reused next time.
    if (!FillSlot(context, frame, slot))
        return 0;
    slot.sampleAspect = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio
                                                           : context->videoDecoder->sample_aspect_ratio;
    // The hook runs before the slot is queued, so a bitmap the handler changed is what reaches the
    // display.
    RunFrameHook(context->player, context, slot, t);
    std::lock_guard lock(context->pictMutex);
    slot.pts = t;
    slot.position = position;
    ++slot.serial;
    context->pictWrite = (context->pictWrite + 1) % PICTURE_SLOTS;
    // TargetTime must run under pictMutex and in queue order, because it advances lastFramePts and
    // frameTimer for each queued picture.
    slot.target = TargetTime(context, t);
    ++context->pictSize;
    return 0;
}

// The flush marker: the decoder and the picture timing start again.
void FlushVideo(TPlayContext* context)
{
    // A flush marker means a seek or a stream change. The decoder loses its buffered frames and
    // any draining state.
    avcodec_flush_buffers(context->videoDecoder.get());
    context->videoDraining = false;
    {
        std::unique_lock lock(context->pictMutex);
        // Queued pictures keep their slots, but their targets are zeroed. The thread then blocks
        // until the display side has emptied the queue or the queue is aborted.
        for (int i = 0; i < context->pictSize; ++i)
            context->pictures[(context->pictRead + i) % PICTURE_SLOTS].target = 0;
        context->pictChanged.wait(lock, [&] { return context->pictSize == 0 || context->videoQueue.Aborted(); });
        context->shownSinceFlush = false;
    }
    context->currentPosition = -1;
    context->lastDts = NO_TIME;
    context->lastPts = NO_TIME;
    context->lastFramePts = static_cast<double>(AV_NOPTS_VALUE);
    context->lastFrameDelay = 0;
    // Timing starts over from now. FlushVideo leaves lastFramePts as AV_NOPTS_VALUE, so the next
    // picture gets no inherited delay.
    context->frameTimer = WallClock();
    context->skipRatio = 1;
    context->skipIndex = 0;
    // VideoThread reads this flag to end a paused seek's decoding exception.
    context->videoFlushed = true;
}

// One decode step: 1 a picture to show is in frame (pts in stream units), 0 none this
// time, -1 the video queue was aborted.
int DecodeStep(TPlayContext* context, AVFrame* frame, int64_t& pts)
{
    AVCodecContext* decoder = context->videoDecoder.get();
    for (;;) {
        // Frames are drained before any new packet is read. Any nonzero result (needs input, or
        // end of stream) falls through to take the next queue item, blocking.
        const int received = avcodec_receive_frame(decoder, frame);
        if (received == 0) {
            const int64_t dts = frame->pkt_dts;
            if (dts != AV_NOPTS_VALUE) {
                // Each counter counts timestamps that failed to increase. Whichever source has
                // failed less often is trusted.
                context->faultyDts += dts <= context->lastDts;
                context->lastDts = dts;
            }
            if (frame->pts != AV_NOPTS_VALUE) {
                context->faultyPts += frame->pts <= context->lastPts;
                context->lastPts = frame->pts;
            }
            // The frame's dts is that of the packet that released it, not its own, so
            // the reordered pts is preferred until it has proved less reliable.
            if (frame->pts != AV_NOPTS_VALUE && (context->faultyPts <= context->faultyDts || dts == AV_NOPTS_VALUE))
                pts = frame->pts;
            else if (dts != AV_NOPTS_VALUE)
                pts = dts;
            else
                pts = 0;
            // Frame skipping: the index gains 1 per frame and a frame is shown once it reaches the
            // ratio. With ratio 2 the index goes 1 (dropped), then 2 (shown, back to 0), so every
            // second frame is shown.
            context->skipIndex = context->skipIndex + 1;
            const float ratio = context->skipRatio;
            if (context->skipIndex >= ratio) {
                context->skipIndex = context->skipIndex - std::max(1.0f, ratio);
                return 1;
            }
            av_frame_unref(frame);
            continue;
        }
        TPacketFifo::Item item;
        if (context->videoQueue.Get(item, true) < 0)
            return -1;
        if (item.flush) {
            FlushVideo(context);
            return 0;
        }
        AVPacket* packet = item.packet.get();
        // A packet with no data and size 0 is the read thread's end-of-input mark from PutEmpty.
        if (packet->data == nullptr && packet->size == 0) {
            // The end of the input: let the decoder give out the pictures it holds.
            if (!context->videoDraining) {
                // Only the first end mark sends the null drain packet. Repeated marks only report
                // the position.
                context->videoDraining = true;
                avcodec_send_packet(decoder, nullptr);
            }
            if (!context->endReported)
                PositionReport(context->player);
            return 0;
        }
        // A decoder that was sent a null packet accepts no more input until flushed. Real data
        // after an end mark, such as after a loop or a seek, therefore flushes it first.
        if (context->videoDraining) {
            avcodec_flush_buffers(decoder);
            context->videoDraining = false;
        }
        avcodec_send_packet(decoder, packet); // a broken packet is skipped; the next may decode
    }
}

} // namespace

void VideoThread(TPlayContext* context)
{
    TCustomPlayer* player = context->player;
    TCustomPlayer::Internals& inner = player->Inner();
    TFramePtr frame(av_frame_alloc());
    if (!frame)
        return;
    const AVRational timeBase = context->videoStream->time_base;
    const AVRational rate = av_guess_frame_rate(context->format.get(), context->videoStream, nullptr);
    // Without a usable frame rate, a picture is assumed to last 0.04 s.
    const double frameDuration = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
    for (;;) {
        // A paused decoder idles, except for a seek made while paused and the opening pictures of
        // a start in pause. These still decode so that a picture can be shown.
        while (context->paused && !context->videoQueue.Aborted() && !context->pausedAtSeek && context->startPaused == 0)
            Sleep_ms(10);
        int64_t pts = 0;
        const int got = DecodeStep(context, frame.get(), pts);
        if (got < 0)
            break;
        if (got == 0)
            continue;
        // The first picture after a seek's flush ends the paused-seek exception. The picture is
        // still queued, and then the thread sleeps again.
        if (context->seekFlushing && context->videoFlushed) {
            context->seekFlushing = false;
            context->pausedAtSeek = false;
        }
        double t = static_cast<double>(pts) * av_q2d(timeBase);
        // A pts of 0 is treated as missing and replaced by the predicted time. The prediction then
        // advances by one frame, plus half a frame per repeat_pict. At 25 fps, t = 2.0 with
        // repeat_pict 1 gives a next prediction of 2.06.
        if (t != 0)
            context->videoPts = t;
        else
            t = context->videoPts;
        context->videoPts = context->videoPts + frameDuration + frame->repeat_pict * frameDuration * 0.5;
        const int enqueued = EnqueuePicture(context, frame.get(), t, frame->pkt_pos);
        av_frame_unref(frame.get());
        if (enqueued < 0)
            break;
        inner.frameReady.SetEvent();
        context->endReported = false;
        // A paused start lets pictures through until the count passes 2. Starting from 1, the
        // first picture raises it to 2; the second clears it and reports psPause.
        if (context->startPaused != 0) {
            if (context->startPaused >= 2) {
                context->startPaused = 0;
                // The play thread reports psPlay first.
                while (!inner.playReported && !context->videoQueue.Aborted())
                    Sleep_ms(5);
                StateReport(player, psPause);
            } else {
                ++context->startPaused;
            }
        }
    }
    // The scaler is released under pictMutex, so it does not vanish while another holder of that
    // lock uses it.
    std::lock_guard lock(context->pictMutex);
    context->toYuv.reset();
}

// ---------------------------------------------------------------- subtitles

void RgbaToYuva(uint32_t argb, uint8_t yuva[4])
{
    // The packed value is read with alpha in the top byte, then red, green and blue. Alpha is
    // passed through unchanged, and the colour terms are fixed-point with 10 fractional bits.
    const int a = static_cast<int>((argb >> 24) & 0xFF);
    const int r = static_cast<int>((argb >> 16) & 0xFF);
    const int g = static_cast<int>((argb >> 8) & 0xFF);
    const int b = static_cast<int>(argb & 0xFF);
    yuva[0] = static_cast<uint8_t>((263 * r + 517 * g + 101 * b + 16896) >> 10);
    yuva[1] = static_cast<uint8_t>(((-152 * r - 298 * g + 450 * b + 511) >> 10) + 128);
    yuva[2] = static_cast<uint8_t>(((450 * r - 377 * g - 74 * b + 511) >> 10) + 128);
    yuva[3] = static_cast<uint8_t>(a);
}

namespace {

// newValue is a sum of 2^shift samples. Scaling oldValue by the same factor and dividing by
// 255<<shift gives their alpha mix. With shift 0, alpha 128, old 100 and new 200: (127*100 +
// 128*200) / 255 = 150.
int Blend(int alpha, int oldValue, int newValue, int shift)
{
    return ((255 - alpha) * (oldValue << shift) + alpha * newValue) / (255 << shift);
}

} // namespace

// The rectangle's palette already holds Y, U, V, A bytes (see SubtitleThread).
void BlendSubtitleRect(const AVSubtitleRect& rect, uint8_t* planes[3], const int pitches[3], int width, int height)
{
    // The rectangle is clipped to the picture. Nothing is drawn when nothing is left or the
    // rectangle has no bitmap or palette.
    const int left = std::max(rect.x, 0), top = std::max(rect.y, 0);
    const int right = std::min(rect.x + rect.w, width), bottom = std::min(rect.y + rect.h, height);
    if (left >= right || top >= bottom || rect.data[0] == nullptr || rect.data[1] == nullptr)
        return;
    const auto* palette = reinterpret_cast<const uint8_t(*)[4]>(rect.data[1]);
    auto entry = [&](int x, int y) -> const uint8_t* {
        // Each pixel of the rectangle's bitmap is a palette index. After SubtitleThread, the
        // palette entry holds Y, U, V and A bytes.
        return palette[rect.data[0][(y - rect.y) * rect.linesize[0] + (x - rect.x)]];
    };
    for (int y = top; y < bottom; ++y) {
        uint8_t* row = planes[0] + static_cast<ptrdiff_t>(y) * pitches[0];
        for (int x = left; x < right; ++x) {
            const uint8_t* yuva = entry(x, y);
            row[x] = static_cast<uint8_t>(Blend(yuva[3], row[x], yuva[0], 0));
        }
    }
    // Each chroma sample covers a 2x2 block; blocks cut by the rectangle's edges blend
    // the covered pixels only.
    for (int cy = top / 2; cy <= (bottom - 1) / 2; ++cy) {
        for (int cx = left / 2; cx <= (right - 1) / 2; ++cx) {
            int count = 0, alphaSum = 0, uSum = 0, vSum = 0;
            for (int y = cy * 2; y < cy * 2 + 2; ++y) {
                for (int x = cx * 2; x < cx * 2 + 2; ++x) {
                    if (x < left || x >= right || y < top || y >= bottom)
                        continue;
                    const uint8_t* yuva = entry(x, y);
                    ++count;
                    alphaSum += yuva[3];
                    uSum += yuva[1];
                    vSum += yuva[2];
                }
            }
            // Every block here meets the clipped rectangle, so count is at least 1. The shift
            // matches the number of summed samples for 1, 2 and 4 covered pixels.
            const int shift = count == 4 ? 2 : count - 1;
            // Alpha is always divided by 4, so a half-covered block at full opacity blends at
            // about half strength. For example, 510 >> 2 = 127.
            const int alpha = alphaSum >> 2;
            uint8_t& u = planes[1][static_cast<ptrdiff_t>(cy) * pitches[1] + cx];
            uint8_t& v = planes[2][static_cast<ptrdiff_t>(cy) * pitches[2] + cx];
            u = static_cast<uint8_t>(Blend(alpha, u, uSum, shift));
            v = static_cast<uint8_t>(Blend(alpha, v, vSum, shift));
        }
    }
}

void SubtitleThread(TPlayContext* context)
{
    for (;;) {
        // Subtitles are not decoded while paused, except for a seek made while paused.
        while (context->paused && !context->subtitleQueue.Aborted() && !context->pausedAtSeek)
            Sleep_ms(10);
        TPacketFifo::Item item;
        if (context->subtitleQueue.Get(item, true) < 0)
            return;
        if (item.flush) {
            avcodec_flush_buffers(context->subtitleDecoder.get());
            continue;
        }
        int slotIndex;
        {
            std::unique_lock lock(context->subMutex);
            // The packet is held while waiting for a free slot. The display side frees slots, and
            // an abort ends the thread.
            context->subChanged.wait(lock, [&] {
                return context->subSize < SUBTITLE_QUEUE_SIZE || context->subtitleQueue.Aborted();
            });
            if (context->subtitleQueue.Aborted())
                return;
            slotIndex = context->subWrite;
        }
        AVPacket* packet = item.packet.get();
        const double pts =
            packet->pts != AV_NOPTS_VALUE ? static_cast<double>(packet->pts) * av_q2d(context->subtitleStream->time_base)
                                          : 0;
        TSubtitlePtr subtitle(new AVSubtitle{});
        int got = 0;
        // A packet that fails to decode, or yields no subtitle, is dropped without taking the
        // slot.
        if (avcodec_decode_subtitle2(context->subtitleDecoder.get(), subtitle.get(), &got, packet) < 0 || !got)
            continue;
        if (subtitle->format != 0)
            continue; // text subtitles are not drawn
        // The palette is rewritten in place to Y, U, V, A bytes once, at decode. This is why
        // BlendSubtitleRect can blend each frame without converting.
        for (unsigned r = 0; r < subtitle->num_rects; ++r) {
            AVSubtitleRect* rect = subtitle->rects[r];
            auto* palette = reinterpret_cast<uint32_t*>(rect->data[1]);
            for (int i = 0; palette && i < rect->nb_colors; ++i) {
                uint8_t yuva[4];
                RgbaToYuva(palette[i], yuva);
                std::memcpy(&palette[i], yuva, 4);
            }
        }
        // The slot is published under subMutex. subSerial lets readers notice that the queue
        // changed.
        std::lock_guard lock(context->subMutex);
        context->subtitles[slotIndex].pts = pts;
        context->subtitles[slotIndex].subtitle = std::move(subtitle);
        context->subWrite = (context->subWrite + 1) % SUBTITLE_QUEUE_SIZE;
        ++context->subSize;
        ++context->subSerial;
    }
}

// ---------------------------------------------------------------- audio

namespace {

// Converts one decoded frame to the device's format into the audio block; its size in
// bytes, or -1 when it cannot be converted.
int ConvertAudio(TPlayContext* context, AVFrame* frame)
{
    TCustomPlayer* player = context->player;
    // The resampler is rebuilt whenever the decoder's sample format, rate or channel layout
    // differs from what it was made for. A mid-stream change is therefore converted correctly.
    const bool changed = !context->resampler || frame->format != context->resampleFormat ||
                         frame->sample_rate != context->resampleRate ||
                         av_channel_layout_compare(&frame->ch_layout, &context->resampleLayout) != 0;
    if (changed) {
        context->resampler.reset();
        AVChannelLayout outputLayout;
        // Output is always interleaved signed 16-bit, at the device's rate, in the default layout
        // for its channel count.
        av_channel_layout_default(&outputLayout, context->deviceChannels);
        SwrContext* made = nullptr;
        const auto format = static_cast<AVSampleFormat>(frame->format);
        const int allocated = swr_alloc_set_opts2(&made, &outputLayout, AV_SAMPLE_FMT_S16, context->deviceRate,
                                                  &frame->ch_layout, format, frame->sample_rate, 0, nullptr);
        TResamplerPtr resampler(made);
        if (allocated < 0 || swr_init(resampler.get()) < 0) {
            const char* name = av_get_sample_fmt_name(format);
            LogPlayer(player, llError, "Cannot convert %s sample format to %s sample format", name ? name : "unknown",
                      av_get_sample_fmt_name(AV_SAMPLE_FMT_S16));
            return -1;
        }
        context->resampler = std::move(resampler);
        context->resampleFormat = frame->format;
        context->resampleRate = frame->sample_rate;
        av_channel_layout_uninit(&context->resampleLayout);
        av_channel_layout_copy(&context->resampleLayout, &frame->ch_layout);
    }
    // This is an upper bound on output samples, including any the resampler still buffers. The
    // block is sized to it before converting.
    const int capacity = swr_get_out_samples(context->resampler.get(), frame->nb_samples);
    if (capacity <= 0)
        return 0;
    // Each output sample frame takes 2 bytes per channel. For stereo, 1000 converted samples
    // return 4000 bytes.
    const int frameBytes = 2 * context->deviceChannels;
    context->audioBlock.resize(static_cast<size_t>(capacity) * frameBytes);
    uint8_t* output = context->audioBlock.data();
    const int converted = swr_convert(context->resampler.get(), &output, capacity,
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0) {
        LogPlayer(player, llError, "av_audio_convert() failed");
        return -1;
    }
    return converted * frameBytes;
}

// Decodes the next block of samples into the audio block; its size, or -1 when there is
// nothing to play now.
int DecodeAudio(TPlayContext* context)
{
    AVCodecContext* decoder = context->audioDecoder.get();
    AVFrame* frame = context->audioFrame.get();
    const double timeBase = av_q2d(context->audioStream->time_base);
    for (;;) {
        // This runs on SDL's audio thread, so it never blocks. Pause, abort and an empty queue all
        // return -1, and the callback plays silence.
        if (context->paused || context->audioQueue.Aborted())
            return -1;
        if (avcodec_receive_frame(decoder, frame) == 0) {
            const int64_t pts = frame->best_effort_timestamp;
            const int size = ConvertAudio(context, frame);
            av_frame_unref(frame);
            if (size <= 0)
                continue;
            // The clock moves to the end of the block just decoded. 4096 bytes of stereo at 48 kHz
            // add 4096 / 192000 ≈ 0.0213 s. A frame without a timestamp continues from the
            // previous clock.
            const double start = pts != AV_NOPTS_VALUE ? static_cast<double>(pts) * timeBase : context->audioClock.load();
            context->audioClock = start + static_cast<double>(size) / (2.0 * context->deviceChannels * context->deviceRate);
            return size;
        }
        TPacketFifo::Item item;
        if (context->audioQueue.Get(item, false) <= 0)
            return -1;
        if (item.flush) {
            avcodec_flush_buffers(decoder);
            continue;
        }
        AVPacket* packet = item.packet.get();
        // A packet's pts seeds the clock, so a following frame without a timestamp still starts
        // near the right time.
        if (packet->pts != AV_NOPTS_VALUE)
            context->audioClock = static_cast<double>(packet->pts) * timeBase;
        // A packet the decoder refuses is logged and skipped, and decoding goes on with the next
        // one.
        if (avcodec_send_packet(decoder, packet) < 0)
            LogPlayer(context->player, llInfo, "avcodec_decode_audio2() failed");
    }
}

// Interleaved samples of all channels are copied into the waveform ring. The index wraps by
// masking, because the ring size is a power of two.
void FeedRing(TPlayContext* context, const uint8_t* block, int size)
{
    const auto* samples = reinterpret_cast<const int16_t*>(block);
    const int count = size / 2;
    std::lock_guard lock(context->ringMutex);
    for (int i = 0; i < count; ++i) {
        context->sampleRing[context->ringWrite] = samples[i];
        context->ringWrite = (context->ringWrite + 1) & (SAMPLE_RING_SIZE - 1);
    }
}

} // namespace

namespace {

// The time of the first sample not yet handed to the device. SDL's audio thread, or any
// thread before the first callback.
double DecodedAudioClock(TPlayContext* context)
{
    // audioClock marks the end of the decoded block. The bytes not yet handed to the device are
    // subtracted. Example: 10.0 s with 1920 bytes left at 192000 B/s gives 9.99 s.
    double clock = context->audioClock;
    const int bytesPerSecond = context->deviceRate * 2 * context->deviceChannels;
    // A silence block was not decoded, so audioClock says nothing of it and is left as it is.
    if (bytesPerSecond != 0 && !context->blockIsSilence)
        clock -= static_cast<double>(context->outputSize - context->outputIndex) / bytesPerSecond;
    return clock;
}

} // namespace

void AudioCallback(void* userdata, uint8_t* stream, int length)
{
    auto* context = static_cast<TPlayContext*>(userdata);
    TCustomPlayer* player = context->player;
    // The callback's time is stamped before anything else.
    player->Inner().lastCallback_us = av_gettime();
    std::memset(stream, 0, static_cast<size_t>(length)); // SDL2 does not clear the buffer
    while (length > 0) {
        if (context->outputIndex >= context->outputSize) {
            if (context->audioQueue.Aborted())
                return;
            const int size = DecodeAudio(context);
            if (size < 0) {
                // With nothing to play, 1024 zero bytes stand in. This keeps the loop filling the
                // buffer, and the device plays silence.
                context->audioBlock.assign(1024, 0);
                context->outputSize = 1024;
                context->blockIsSilence = true;
            } else {
                // The ring is fed only while a display mode is set.
                if (context->displayMode != 0)
                    FeedRing(context, context->audioBlock.data(), size);
                context->outputSize = size;
                context->blockIsSilence = false;
            }
            context->outputIndex = 0;
        }
        const int index = context->outputIndex;
        const int count = std::min(context->outputSize - index, length);
        // Muted audio is still consumed, so the clock and playback keep moving.
        if (!player->Mute)
            SDL_MixAudioFormat(stream, context->audioBlock.data() + index, AUDIO_S16LSB, static_cast<Uint32>(count),
                               std::clamp(player->AudioVolume.load(), 0, SDL_MIX_MAXVOLUME));
        length -= count;
        stream += count;
        context->outputIndex = index + count;
    }
    // The clock is taken after the whole buffer is filled and published with its time under one
    // lock. Readers never see a half-filled buffer.
    const double clock = DecodedAudioClock(context);
    std::lock_guard lock(context->publishedMutex);
    context->publishedClock = clock;
    context->publishedAt_us = av_gettime();
}

// ---------------------------------------------------------------- clocks

double AudioClock(TPlayContext* context, int64_t now_us)
{
    double clock;
    int64_t at;
    {
        std::lock_guard lock(context->publishedMutex);
        clock = context->publishedClock;
        at = context->publishedAt_us;
    }
    // Before the first callback, nothing has been published, and the decoded clock is the best
    // estimate.
    if (at == 0)
        return DecodedAudioClock(context);
    // The device plays the buffer it took at the last callback over the following buffer
    // length: without this the clock would run ahead by up to a buffer, in steps.
    if (!context->paused && !context->blockIsSilence) {
        // The part of the last buffer not yet heard is subtracted. With a 0.0213 s buffer taken
        // 0.01 s ago, the clock drops by 0.0113 s. After a full buffer length, nothing is
        // subtracted.
        const double sinceCallback = static_cast<double>((now_us < 0 ? av_gettime() : now_us) - at) / 1000000.0;
        clock -= context->deviceBuffer_s - std::clamp(sinceCallback, 0.0, context->deviceBuffer_s);
    }
    return clock;
}

double VideoClock(TPlayContext* context, int64_t now_us)
{
    // While paused, the video clock stands at the picture on screen.
    if (context->paused)
        return context->currentPts;
    const double drift = context->currentPtsDrift;
    // A drift of 0 is treated as not set yet, and the container's start time is used instead.
    if (drift != 0)
        return (now_us < 0 ? WallClock() : static_cast<double>(now_us) / 1000000.0) + drift;
    return static_cast<double>(context->containerStart_us) / 1000000.0;
}

double MasterClock(TPlayContext* context)
{
    // Audio is the master when the file has audio. Otherwise the video clock stands in.
    return context->hasAudio ? AudioClock(context) : VideoClock(context);
}

} // namespace qv
