// The audio output path: from a decoded block of an input stream to encoded packets
// of one output stream. The block is kept in step with its input timestamps (silence
// inserted, samples dropped, or the resampler stretched), converted to the encoder's
// channels, rate and sample format, queued, cut into encoder frames and encoded.
//
// Threads: runs on the job's thread; the run's buffers and the stream state are its own.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "engine/Engine.h"
#include "engine/transcode/AudioPath.h"
#include "engine/transcode/OutputSync.h"
#include "platform/TextFormat.h"
#include "engine/transcode/TranscodeSession.h"
#include "engine/transcode/TranscodeState.h"
#include "platform/Exceptions.h"
#include "runtime/FFmpegLogger.h"

namespace qv {

namespace {

// Resampler quality, as the engine has always used it.
constexpr int RESAMPLE_FILTER_LENGTH = 16;
constexpr int RESAMPLE_PHASE_SHIFT = 10;
constexpr double RESAMPLE_CUTOFF = 0.8;
// Starting capacity in samples; av_audio_fifo_write grows the FIFO when a block does not fit.
constexpr int FIFO_INITIAL_SAMPLES = 1024;

// Planar formats keep one plane per channel, packed ones keep all channels in one plane: stereo
// FLTP gives 2, stereo FLT gives 1.
int PlaneCount(AVSampleFormat format, int channels)
{
    return av_sample_fmt_is_planar(format) ? channels : 1;
}

// The plane pointers of a block, starting offset samples into it.
std::vector<const uint8_t*> PlanesFrom(const uint8_t* const* data, AVSampleFormat format, int channels,
                                       int64_t offset)
{
    const int planes = PlaneCount(format, channels);
    // Bytes from one sample position to the next within a plane. Packed S16 stereo steps 4 bytes,
    // so an offset of 10 samples moves 40 bytes; planar S16 steps 2 bytes, so each plane moves 20.
    const int64_t step = av_get_bytes_per_sample(format) * (av_sample_fmt_is_planar(format) ? 1 : channels);
    std::vector<const uint8_t*> out(planes);
    for (int p = 0; p < planes; ++p)
        out[p] = data[p] + offset * step;
    return out;
}

// The volume is fixed point with 256 as unity. The bias centres unsigned U8 around zero, and the
// added 128 rounds before the shift. For example, S16 1000 at volume 384 gives (384000+128)>>8 =
// 1500. U8 200 at volume 512 gives (72*512+128)>>8 = 144, which is clamped to 127, so 255 is
// stored.
template <typename T, typename Wide>
void ScaleIntegers(uint8_t* data, size_t count, int volume, Wide low, Wide high, Wide bias)
{
    auto* samples = reinterpret_cast<T*>(data);
    for (size_t i = 0; i < count; ++i) {
        const Wide value = (static_cast<Wide>(samples[i]) - bias) * volume + 128;
        samples[i] = static_cast<T>(std::clamp<Wide>(value >> 8, low, high) + bias);
    }
}

// The factor is volume/256, so volume 128 halves each sample; results are clamped to the range
// [-1, 1].
template <typename T>
void ScaleFloats(uint8_t* data, size_t count, int volume)
{
    auto* samples = reinterpret_cast<T*>(data);
    const T factor = static_cast<T>(volume) / 256;
    for (size_t i = 0; i < count; ++i)
        samples[i] = std::clamp<T>(samples[i] * factor, -1, 1);
}

// Sample i of a plane is the sample i / stride of its channel (stride: the channels
// interleaved in the plane).
template <typename T, typename Wide>
void GainIntegers(uint8_t* data, size_t count, size_t stride, const double* gains, Wide low, Wide high, Wide bias)
{
    auto* samples = reinterpret_cast<T*>(data);
    for (size_t i = 0; i < count; ++i) {
        // The gain is taken per sample position, not per channel, so gains needs at least
        // nb_samples entries, shared by all channels. The product is rounded, then clipped in
        // double before the cast back, so an out-of-range value is never converted. For example,
        // S16 20000 with gain 2.0 gives 40000, which is stored as 32767.
        const double value = std::nearbyint(static_cast<double>(static_cast<Wide>(samples[i]) - bias) * gains[i / stride]);
        const Wide clipped = value >= static_cast<double>(high)  ? high
                             : value <= static_cast<double>(low) ? low
                                                                 : static_cast<Wide>(value);
        samples[i] = static_cast<T>(clipped + bias);
    }
}

// Uses the same per-position gain indexing as the integer version, then clamps to the range [-1,
// 1].
template <typename T>
void GainFloats(uint8_t* data, size_t count, size_t stride, const double* gains)
{
    auto* samples = reinterpret_cast<T*>(data);
    for (size_t i = 0; i < count; ++i)
        samples[i] = std::clamp<T>(static_cast<T>(samples[i] * gains[i / stride]), -1, 1);
}

} // namespace

// Returns a layout the caller owns and must uninit. An unspecified channel order, or a failed
// copy, yields the library's default layout for the same channel count.
AVChannelLayout UsableLayout(const AVChannelLayout& layout)
{
    AVChannelLayout out{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&out, &layout) < 0)
        av_channel_layout_default(&out, layout.nb_channels);
    return out;
}

// Scales every sample of the frame by its position's gain. An empty frame, a frame that cannot be
// made writable, or an unlisted format is left unchanged without any error. av_frame_make_writable
// may move the data to new buffers, which is why the data pointers are read only afterwards.
void ApplyGains(AVFrame* frame, const double* gains)
{
    if (frame == nullptr || frame->nb_samples <= 0 || av_frame_make_writable(frame) < 0)
        return;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format);
    const int planes = planar ? channels : 1;
    const size_t stride = planar ? 1 : static_cast<size_t>(channels);
    // The number of values in each plane. A planar stereo frame of 1024 samples has 1024 values in
    // each of 2 planes; a packed one has 2048 values in a single plane.
    const size_t perPlane = static_cast<size_t>(frame->nb_samples) * stride;
    for (int p = 0; p < planes; ++p) {
        uint8_t* data = frame->extended_data[p];
        // The packed equivalent of the format lets one case serve both the planar and the packed
        // variant.
        switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8: GainIntegers<uint8_t, int32_t>(data, perPlane, stride, gains, -128, 127, 128); break;
        case AV_SAMPLE_FMT_S16: GainIntegers<int16_t, int32_t>(data, perPlane, stride, gains, INT16_MIN, INT16_MAX, 0); break;
        case AV_SAMPLE_FMT_S32: GainIntegers<int32_t, int64_t>(data, perPlane, stride, gains, INT32_MIN, INT32_MAX, 0); break;
        case AV_SAMPLE_FMT_S64: GainIntegers<int64_t, int64_t>(data, perPlane, stride, gains, INT64_MIN, INT64_MAX, 0); break;
        case AV_SAMPLE_FMT_FLT: GainFloats<float>(data, perPlane, stride, gains); break;
        case AV_SAMPLE_FMT_DBL: GainFloats<double>(data, perPlane, stride, gains); break;
        default: break;
        }
    }
}

void TTranscodeSession::SetUpAudioEncoding(TTranscodeRun&, TInputStream& ist, TOutputStream& ost)
{
    AVCodecContext* enc = ost.enc;
    // An encoder that takes only some channel layouts (MP3 and MP2: mono or stereo) gets
    // the closest one to the source's, when no other count was asked for ("ac"); the
    // converter mixes the decoded channels down or up to it. A layout the encoder does not
    // take (5.1 with side channels for Opus, which takes 5.1 with back ones) becomes one of
    // the same count it takes, else one of the nearest count.
    const AVCodec* encoder =
        ost.setup && ost.setup->encoderByName ? ost.setup->encoderByName : avcodec_find_encoder(enc->codec_id);
    // The encoder's list of layouts ends with an entry whose nb_channels is 0.
    const AVChannelLayout* layouts = encoder ? encoder->ch_layouts : nullptr;
    if (encoder && layouts == nullptr) {
        // Encoders that take the Vorbis channel orders without listing them (Opus with its
        // channel mapping family 1 for 3 to 8 channels).
        static const AVChannelLayout kVorbisLayouts[] = {
            AV_CHANNEL_LAYOUT_MONO,         AV_CHANNEL_LAYOUT_STEREO,       AV_CHANNEL_LAYOUT_SURROUND,
            AV_CHANNEL_LAYOUT_QUAD,         AV_CHANNEL_LAYOUT_5POINT0_BACK, AV_CHANNEL_LAYOUT_5POINT1_BACK,
            AV_CHANNEL_LAYOUT_6POINT1,      AV_CHANNEL_LAYOUT_7POINT1,      {},
        };
        // Only these named encoders get the fallback table; other encoders that list no layouts
        // keep the layout they were given.
        for (const char* name : {"libopus", "libvorbis"}) {
            if (std::strcmp(encoder->name, name) == 0)
                layouts = kVorbisLayouts;
        }
    }
    if (layouts) {
        // taken records whether the encoder's exact layout is listed. offered holds the channel
        // count of each listed layout, in list order, and may repeat counts.
        bool taken = false;
        std::vector<int> offered;
        for (const AVChannelLayout* layout = layouts; layout->nb_channels != 0; ++layout) {
            offered.push_back(layout->nb_channels);
            taken = taken || av_channel_layout_compare(layout, &enc->ch_layout) == 0;
        }
        // A count equal to the decoder's is treated as no count having been asked for, so
        // ChooseChannelCount picks among the offered counts. A count that differs is kept, unless
        // the layout is not listed and that count is not offered either.
        const bool sourceCount = enc->ch_layout.nb_channels == ist.dec->ch_layout.nb_channels;
        int chosen = sourceCount ? ChooseChannelCount(enc->ch_layout.nb_channels, offered) : enc->ch_layout.nb_channels;
        if (!taken && std::find(offered.begin(), offered.end(), chosen) == offered.end())
            chosen = ChooseChannelCount(chosen, offered);
        // The first listed layout with the chosen count replaces the current one. The message is
        // logged only when the count stays the same and only the layout is swapped. If no listed
        // layout has the chosen count, the layout is left as it was.
        if (chosen != enc->ch_layout.nb_channels || !taken) {
            for (const AVChannelLayout* layout = layouts; layout->nb_channels != 0; ++layout) {
                if (layout->nb_channels == chosen) {
                    char was[64] = "", now[64] = "";
                    av_channel_layout_describe(&enc->ch_layout, was, sizeof was);
                    av_channel_layout_describe(layout, now, sizeof now);
                    if (chosen == enc->ch_layout.nb_channels)
                        Logger().LogFmt(&engine_, llInfo, "Output stream #%d.%d: %s takes no layout %s: encoding %s",
                                        ost.fileIndex, ost.index, encoder->name, was, now);
                    av_channel_layout_uninit(&enc->ch_layout);
                    av_channel_layout_copy(&enc->ch_layout, layout);
                    break;
                }
            }
        }
    }
    // The FIFO holds samples in the encoder's format; a format still unknown here is
    // settled when the encoder opens, and the FIFO is then made with the first block.
    if (enc->sample_fmt != AV_SAMPLE_FMT_NONE && enc->ch_layout.nb_channels > 0) {
        ost.fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, FIFO_INITIAL_SAMPLES));
        if (ost.fifo.get() == nullptr)
            throw FFmpegException("av_fifo_alloc fail", ErrorKind::OutOfMemory);
    }
    // Clearing the recorded input parameters makes the first block open the converter, since 0
    // channels never match a real block.
    ost.swrInFormat = AV_SAMPLE_FMT_NONE;
    ost.swrInChannels = 0;
    ost.swrInRate = 0;
    // Rate differences and drift compensation (audioSyncMethod above 1) need the resampler from
    // the start; channel differences are added per block in DoAudioOut.
    ost.audioResample = ist.dec->sample_rate != enc->sample_rate || engine_.options_.audioSyncMethod > 1;
    ist.decodingNeeded = true;
    ost.encodingNeeded = true;
}

// Scales the frame by volume/256. Unity (256), an empty frame, or a frame that cannot be made
// writable returns with the frame untouched.
void ApplyVolume(AVFrame* frame, int volume)
{
    if (volume == 256 || frame == nullptr || frame->nb_samples <= 0)
        return;
    if (av_frame_make_writable(frame) < 0)
        return;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format);
    const int planes = planar ? channels : 1;
    const size_t perPlane = static_cast<size_t>(frame->nb_samples) * (planar ? 1 : channels);
    for (int p = 0; p < planes; ++p) {
        uint8_t* data = frame->extended_data[p];
        switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8: ScaleIntegers<uint8_t, int32_t>(data, perPlane, volume, -128, 127, 128); break;
        case AV_SAMPLE_FMT_S16: ScaleIntegers<int16_t, int32_t>(data, perPlane, volume, INT16_MIN, INT16_MAX, 0); break;
        case AV_SAMPLE_FMT_S32: ScaleIntegers<int32_t, int64_t>(data, perPlane, volume, INT32_MIN, INT32_MAX, 0); break;
        case AV_SAMPLE_FMT_S64:
            // A 64-bit sample times the volume can overflow int64, so the product is formed in
            // __int128, a GCC/Clang extension.
            ScaleIntegers<int64_t, __int128>(data, perPlane, volume, INT64_MIN, INT64_MAX, 0);
            break;
        case AV_SAMPLE_FMT_FLT: ScaleFloats<float>(data, perPlane, volume); break;
        case AV_SAMPLE_FMT_DBL: ScaleFloats<double>(data, perPlane, volume); break;
        default: break;
        }
    }
}

// The converter is keyed on the block's sample format, channel count and rate only. A layout
// change that keeps the same channel count reuses the existing converter.
void TTranscodeSession::OpenAudioConverter(TOutputStream& ost, const AVFrame* decoded)
{
    const auto inFormat = static_cast<AVSampleFormat>(decoded->format);
    const int inChannels = decoded->ch_layout.nb_channels;
    const int inRate = decoded->sample_rate;
    if (ost.swr.get() && ost.swrInFormat == inFormat && ost.swrInChannels == inChannels && ost.swrInRate == inRate)
        return;
    // Made once per stream; only a decoder that changes its output mid-stream makes
    // a new one.
    ost.swr.reset();
    AVCodecContext* enc = ost.enc;
    // These copies are uninitialised right after the allocation call, whether or not it succeeded.
    AVChannelLayout inLayout = UsableLayout(decoded->ch_layout);
    AVChannelLayout outLayout = UsableLayout(enc->ch_layout);
    SwrContext* made = nullptr;
    int result = swr_alloc_set_opts2(&made, &outLayout, enc->sample_fmt, enc->sample_rate, &inLayout, inFormat,
                                     inRate, 0, nullptr);
    // made may be null on failure; reset takes it in either case, and a failed result clears it
    // again below.
    ost.swr.reset(made);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (result >= 0) {
        // The quality options and flags must be set before swr_init, which applies them.
        SetResamplerQuality(ost.swr.get());
        // Drift compensation needs the resampler even when the rates agree.
        if (engine_.options_.audioSyncMethod > 1)
            av_opt_set_int(ost.swr.get(), "flags", SWR_FLAG_RESAMPLE, 0);
        result = swr_init(ost.swr.get());
    }
    // The error names rates and channels when resampling was required; otherwise only the sample
    // formats could not be converted.
    if (result < 0) {
        ost.swr.reset();
        if (ost.audioResample)
            throw FFmpegException(FormatText("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                             inChannels, inRate, enc->ch_layout.nb_channels, enc->sample_rate),
                                  ErrorKind::StreamConversionFailed);
        const char* inName = av_get_sample_fmt_name(inFormat);
        const char* outName = av_get_sample_fmt_name(enc->sample_fmt);
        throw FFmpegException(FormatText("Cannot convert %s sample format to %s sample format",
                                         inName ? inName : "none", outName ? outName : "none"),
                              ErrorKind::StreamConversionFailed);
    }
    // The parameters are recorded only after a successful init, so the next block with the same
    // parameters skips the rebuild.
    ost.swrInFormat = inFormat;
    ost.swrInChannels = inChannels;
    ost.swrInRate = inRate;
}

void TTranscodeSession::SendAudioFrame(TTranscodeRun& run, TOutputStream& ost, AVFrame* frame)
{
    AVCodecContext* enc = ost.enc;
    // syncOpts counts samples at the encoder rate. For example, 44100 at 44100 Hz becomes pts 1000
    // in a 1/1000 time base. The position is advanced only after the frame is handed to
    // EncodeAndWrite.
    frame->pts = av_rescale_q(ost.syncOpts, AVRational{1, enc->sample_rate}, enc->time_base);
    EncodeAndWrite(run, ost, frame);
    ost.syncOpts += frame->nb_samples;
    ++ost.frameNumber;
}

namespace {

// The stream's frame of nbSamples samples in the encoder's format, ready to be written:
// reused while the encoder holds no reference to it.
AVFrame* EncoderAudioFrame(TOutputStream& ost, int nbSamples)
{
    // The frame is reused only if it has a buffer, the same sample count, and can be made
    // writable; otherwise it is rebuilt from the encoder's format.
    AVCodecContext* enc = ost.enc;
    if (ost.audioFrame == nullptr)
        ost.audioFrame.reset(av_frame_alloc());
    if (ost.audioFrame == nullptr)
        throw FFmpegException("Out of memory in do_audio_out", ErrorKind::OutOfMemory);
    AVFrame* frame = ost.audioFrame.get();
    if (frame->buf[0] && frame->nb_samples == nbSamples && av_frame_make_writable(frame) >= 0)
        return frame;
    AllocateEncoderFrame(frame, enc, nbSamples);
    return frame;
}

} // namespace

// Unreferencing first drops the previous buffers and layout. The format, rate and layout are
// copied from the encoder, and any allocation failure throws.
void AllocateEncoderFrame(AVFrame* frame, const AVCodecContext* enc, int nbSamples)
{
    av_frame_unref(frame);
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    frame->nb_samples = nbSamples;
    if (av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
        throw FFmpegException("Out of memory in do_audio_out", ErrorKind::OutOfMemory);
}

// These options take effect only when swr_init is called afterwards.
void SetResamplerQuality(SwrContext* swr)
{
    av_opt_set_int(swr, "filter_size", RESAMPLE_FILTER_LENGTH, 0);
    av_opt_set_int(swr, "phase_shift", RESAMPLE_PHASE_SHIFT, 0);
    av_opt_set_int(swr, "linear_interp", 0, 0);
    av_opt_set_double(swr, "cutoff", RESAMPLE_CUTOFF, 0);
}

// samples must already be in the encoder's sample format and channel count; an empty block adds
// nothing.
void TTranscodeSession::QueueAudioSamples(TTranscodeRun& run, TOutputStream& ost, const uint8_t* const* samples,
                                      int nbSamples)
{
    AVCodecContext* enc = ost.enc;
    const int channels = enc->ch_layout.nb_channels;
    if (nbSamples <= 0)
        return;
    if (enc->frame_size <= 1) {
        // Sample-based encoders (PCM and the like) take each block whole.
        AVFrame* frame = EncoderAudioFrame(ost, nbSamples);
        av_samples_copy(frame->extended_data, const_cast<uint8_t* const*>(samples), 0, 0, nbSamples, channels,
                        enc->sample_fmt);
        SendAudioFrame(run, ost, frame);
        return;
    }
    // A write shorter than the block means the FIFO could not grow.
    if (av_audio_fifo_write(ost.fifo.get(), const_cast<void**>(reinterpret_cast<const void* const*>(samples)),
                            nbSamples) < nbSamples)
        throw FFmpegException("av_fifo_realloc2() failed", ErrorKind::OutOfMemory);
    // Only whole encoder frames leave the FIFO. For example, with frame_size 1152 and 3000 samples
    // queued, two frames are sent and 696 samples wait for the next block or for FlushAudio.
    while (av_audio_fifo_size(ost.fifo.get()) >= enc->frame_size) {
        AVFrame* frame = EncoderAudioFrame(ost, enc->frame_size);
        av_audio_fifo_read(ost.fifo.get(), reinterpret_cast<void**>(frame->extended_data), enc->frame_size);
        SendAudioFrame(run, ost, frame);
    }
}

// Steps, in order: make sure the FIFO exists, open the converter, trim to the output's time range,
// apply the sync decision, convert, then queue.
void TTranscodeSession::DoAudioOut(TTranscodeRun& run, TOutputStream& ost, TInputStream& ist, const AVFrame* decoded)
{
    AVCodecContext* enc = ost.enc;
    const TOptionState& o = engine_.options_;
    const auto decFormat = static_cast<AVSampleFormat>(decoded->format);
    const int decChannels = decoded->ch_layout.nb_channels;
    const int decRate = decoded->sample_rate;
    const int encChannels = enc->ch_layout.nb_channels;
    const int encRate = enc->sample_rate;
    int64_t nbSamples = decoded->nb_samples;
    // Empty blocks and blocks with unknown rates or channel counts produce nothing.
    if (nbSamples <= 0 || decChannels <= 0 || decRate <= 0 || encRate <= 0)
        return;

    // The FIFO is made here when the encoder's format was not yet known at setup.
    if (ost.fifo.get() == nullptr) {
        ost.fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, encChannels, FIFO_INITIAL_SAMPLES));
        if (ost.fifo.get() == nullptr)
            throw FFmpegException("av_fifo_alloc fail", ErrorKind::OutOfMemory);
    }
    // A change of channel count or rate (a later input of a join, a decoder that changes
    // its output) needs the resampler for the rest of the run.
    if (encChannels != decChannels || decRate != encRate)
        ost.audioResample = true;
    // Without conversion, the decoder's format, channel count and rate all match the encoder's, so
    // blocks can go to the FIFO as they are.
    const bool convert = ost.audioResample || decFormat != enc->sample_fmt;
    if (convert)
        OpenAudioConverter(ost, decoded);

    // What lies before the output's start (the run-up from the key frame before an input's
    // start position) and at or past its recording time is cut away, to the sample.
    // Joined outputs apply the recording time to each input in turn, not here.
    int64_t skipped = 0;
    // Blocks with no timestamp are not trimmed. For example, with a start of 10 s, a block at 9.99
    // s at 48000 Hz loses 480 leading samples. With a recording time of 5 s, a 1024-sample block
    // at 4.99 s keeps 480 samples.
    if (ist.pts_us != NO_TIME_US) {
        const int64_t blockStart_us = ist.pts_us - o.startTime_us;
        if (blockStart_us < 0)
            skipped = std::min(nbSamples, av_rescale(-blockStart_us, decRate, 1000000));
        int64_t kept = nbSamples - skipped;
        if (o.recordingTime_us != INT64_MAX && !engine_.joinMode_)
            kept = std::min(kept, av_rescale(o.recordingTime_us - blockStart_us, decRate, 1000000) - skipped);
        if (kept <= 0)
            return;
        nbSamples = kept;
    }
    // These pointers point into the decoded block at the first kept sample; nothing is copied.
    std::vector<const uint8_t*> block = PlanesFrom(decoded->extended_data, decFormat, decChannels, skipped);

    // Keep the output in step with the sync input's timestamps.
    const TInputStream& syncInput = run.inputs[ost.syncIndex >= 0 ? ost.syncIndex : ost.sourceIndex];
    TAudioSyncInput sync;
    sync.method = o.audioSyncMethod;
    // The sync input's time relative to the output start. When this stream is the sync input, the
    // trimmed samples are added so the time marks the first kept sample: 480 skipped at 48000 Hz
    // adds 0.01 s.
    sync.inTime_s = static_cast<double>(syncInput.pts_us - o.startTime_us) / 1000000.0;
    if (&syncInput == &ist)
        sync.inTime_s += static_cast<double>(skipped) / decRate;
    sync.inPrecision_s = av_q2d(syncInput.st->time_base);
    sync.syncPosition = ost.syncOpts;
    sync.queuedSamples = av_audio_fifo_size(ost.fifo.get());
    sync.encRate = encRate;
    sync.decRate = decRate;
    sync.atStart = ist.isStart;
    sync.driftThreshold_s = o.audioDriftThreshold_s;
    const TAudioSyncDecision decision = DecideAudioSync(sync);
    // The decision's position replaces syncOpts before any frame of this block is sent.
    ost.syncOpts = decision.syncPosition;
    switch (decision.action) {
    case TAudioSyncAction::asNone: break;
    case TAudioSyncAction::asDrop: {
        // Drops samples from the front of the block, at most the whole block. If nothing remains,
        // the block is skipped and isStart stays set.
        const int64_t dropped = std::min(decision.inputSamples, nbSamples);
        block = PlanesFrom(block.data(), decFormat, decChannels, dropped);
        nbSamples -= dropped;
        if (o.verbose > 2)
            Logger().LogFmt(&engine_, llVerbose, "discarding %d audio samples", static_cast<int>(-decision.delta));
        if (nbSamples <= 0)
            return;
        ist.isStart = false;
        break;
    }
    case TAudioSyncAction::asInsert: {
        // Builds silence followed by the block, in the decoder's format, in the run's reused
        // buffer. Counts above INT_MAX are refused before any size is computed.
        const int64_t total = decision.inputSamples + nbSamples;
        const int size = total > INT_MAX ? -1 : av_samples_get_buffer_size(nullptr, decChannels, static_cast<int>(total), decFormat, 0);
        if (size < 0)
            throw FFmpegException("Buffer sizes too large in do_audio_out");
        if (!run.audioSilence.Grow(static_cast<size_t>(size)))
            throw FFmpegException("Out of memory in do_audio_out", ErrorKind::OutOfMemory);
        std::vector<uint8_t*> planes(PlaneCount(decFormat, decChannels));
        av_samples_fill_arrays(planes.data(), nullptr, run.audioSilence.Data(), decChannels, static_cast<int>(total),
                               decFormat, 0);
        av_samples_set_silence(planes.data(), 0, static_cast<int>(decision.inputSamples), decChannels, decFormat);
        av_samples_copy(planes.data(), const_cast<uint8_t* const*>(block.data()),
                        static_cast<int>(decision.inputSamples), 0, static_cast<int>(nbSamples), decChannels,
                        decFormat);
        // The block now points into run.audioSilence, which it uses until it is queued or
        // converted below.
        block.assign(planes.begin(), planes.end());
        nbSamples = total;
        ist.isStart = false;
        if (o.verbose > 2)
            Logger().LogFmt(&engine_, llVerbose, "adding %d audio samples of silence", static_cast<int>(decision.delta));
        break;
    }
    case TAudioSyncAction::asCompensate:
        // The converter exists because audioSyncMethod above 1 sets audioResample, and so convert
        // is true.
        Assert(ost.swr.get() != nullptr, "FFmpeg");
        if (o.verbose > 2)
            Logger().LogFmt(&engine_, llVerbose, "compensating audio timestamp drift:%f compensation:%d in:%d",
                            decision.delta, decision.compensation, encRate);
        // A refused compensation leaves the resampler as it was; the next block tries again.
        swr_set_compensation(ost.swr.get(), decision.compensation, encRate);
        break;
    }

    if (!convert) {
        QueueAudioSamples(run, ost, block.data(), static_cast<int>(nbSamples));
        return;
    }

    // Room for the converted block: twice the resampled length and a margin, at least
    // one encoder frame.
    int64_t capacity = (nbSamples * encRate + decRate) / decRate * 2 + 10000;
    capacity = std::max<int64_t>(capacity, enc->frame_size);
    capacity = std::max<int64_t>(capacity, swr_get_out_samples(ost.swr.get(), static_cast<int>(std::min<int64_t>(nbSamples, INT_MAX))));
    // Capacities above INT_MAX/8 are refused as too large; av_samples_get_buffer_size also returns
    // a negative size on overflow.
    const int size = capacity > INT_MAX / 8
                         ? -1
                         : av_samples_get_buffer_size(nullptr, encChannels, static_cast<int>(capacity), enc->sample_fmt, 0);
    if (size < 0)
        throw FFmpegException("Buffer sizes too large in do_audio_out");
    // run.audioSamples is reused by every call; each converted block is queued before the call
    // returns.
    if (!run.audioSamples.Grow(static_cast<size_t>(size)))
        throw FFmpegException("Out of memory in do_audio_out", ErrorKind::OutOfMemory);
    std::vector<uint8_t*> converted(PlaneCount(enc->sample_fmt, encChannels));
    av_samples_fill_arrays(converted.data(), nullptr, run.audioSamples.Data(), encChannels, static_cast<int>(capacity),
                           enc->sample_fmt, 0);
    // The resampler may return fewer samples than a full rate conversion would give, keeping the
    // rest until later blocks or FlushAudio.
    const int produced = swr_convert(ost.swr.get(), converted.data(), static_cast<int>(capacity), block.data(),
                                     static_cast<int>(nbSamples));
    if (produced < 0) {
        // A failed conversion throws when exitOnError is set; otherwise it is logged and the block
        // is lost.
        if (o.exitOnError)
            throw FFmpegException("av_audio_convert() failed");
        Logger().Log(&engine_, llError, "av_audio_convert() failed");
        return;
    }
    QueueAudioSamples(run, ost, converted.data(), produced);
}

// Must follow the last DoAudioOut. It drains the resampler, then the FIFO, then the encoder, in
// that order, so the samples come out in sequence.
void TTranscodeSession::FlushAudio(TTranscodeRun& run, TOutputStream& ost)
{
    AVCodecContext* enc = ost.enc;
    const int channels = enc->ch_layout.nb_channels;

    // What the resampler still holds.
    if (ost.swr.get()) {
        // An upper bound on the samples the resampler still holds; 0 means nothing is left. A
        // failed Grow skips this step silently.
        const int capacity = swr_get_out_samples(ost.swr.get(), 0);
        const int size = capacity > 0 ? av_samples_get_buffer_size(nullptr, channels, capacity, enc->sample_fmt, 0) : -1;
        if (size > 0 && run.audioSamples.Grow(static_cast<size_t>(size))) {
            std::vector<uint8_t*> converted(PlaneCount(enc->sample_fmt, channels));
            av_samples_fill_arrays(converted.data(), nullptr, run.audioSamples.Data(), channels, capacity,
                                   enc->sample_fmt, 0);
            // A null input asks the resampler for its buffered samples.
            const int produced = swr_convert(ost.swr.get(), converted.data(), capacity, nullptr, 0);
            if (produced > 0)
                QueueAudioSamples(run, ost, converted.data(), produced);
        }
    }

    // The FIFO's rest: a short last frame where the encoder takes one, else a frame
    // padded with silence.
    const int held = ost.fifo.get() ? av_audio_fifo_size(ost.fifo.get()) : 0;
    if (enc->frame_size > 1 && held > 0) {
        const bool shortFrameAllowed =
            enc->codec && (enc->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
        // For example, with frame_size 1024 and 300 samples held, an encoder that accepts short
        // frames gets a 300-sample frame; any other encoder gets 1024 samples, of which 724 are
        // silence.
        const int frameSamples = shortFrameAllowed ? held : enc->frame_size;
        AVFrame* frame = EncoderAudioFrame(ost, frameSamples);
        av_audio_fifo_read(ost.fifo.get(), reinterpret_cast<void**>(frame->extended_data), held);
        if (held < frameSamples)
            av_samples_set_silence(frame->extended_data, held, frameSamples - held, channels, enc->sample_fmt);
        SendAudioFrame(run, ost, frame);
    }
    // The null frame follows every queued sample, so the encoder receives it only once all audio
    // has been sent.
    EncodeAndWrite(run, ost, nullptr);
}

} // namespace qv
