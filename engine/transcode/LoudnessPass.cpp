// Loudness normalisation in two passes. The first, before the packet loop, reads each
// source of the encoded audio a second time, decodes what the output will hold (the
// time window, the volume, converted to the encoder's channels and rate), measures it
// (engine/transcode/Loudness.h) and plans the gain; the second is the ordinary run, with
// the planned gain on every decoded block of those sources.
//
// Threads: the job's thread; the second reading of a source is the pass's own.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
}

#include "engine/Engine.h"
#include "engine/transcode/AudioPath.h"
#include "engine/transcode/Loudness.h"
#include "engine/transcode/SampleBuffer.h"
#include "engine/transcode/TranscodeSession.h"
#include "engine/transcode/TranscodeState.h"
#include "platform/TextFormat.h"
#include "platform/Thread.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/MediaIO.h"

namespace qv {

namespace {

// The true peak the normalised audio may reach before its encoder; a lossy encoder's
// output overshoots its input's peaks a little, so it gets the larger margin below the
// -1 dBTP that EBU R128 allows.
constexpr double CEILING_LOSSLESS_DBTP = -1.2;
constexpr double CEILING_LOSSY_DBTP = -1.5;
// The checks through a lossy encoder: at most this many, each correcting the plan by
// the loudness missed (up to MAX_ENCODER_LOSS_LU) and by the peaks above
// ENCODED_PEAK_MAX_DBTP (the ceiling is lowered by the excess and a margin).
constexpr int MAX_ENCODER_CHECKS = 2;
constexpr double MAX_ENCODER_LOSS_LU = 2.0;
constexpr double ENCODED_TOLERANCE_LU = 0.2;
constexpr double ENCODED_PEAK_MAX_DBTP = -1.2;
constexpr double ENCODED_PEAK_MARGIN_DB = 0.3;

// BS.1770 channel weights: the surround channels count 1.41, the low-frequency ones not.
std::vector<double> ChannelWeights(const AVChannelLayout& layout)
{
    std::vector<double> weights;
    for (int i = 0; i < layout.nb_channels; ++i) {
        const AVChannel channel = av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i));
        switch (channel) {
        case AV_CHAN_LOW_FREQUENCY:
        case AV_CHAN_LOW_FREQUENCY_2: weights.push_back(0.0); break;
        case AV_CHAN_SIDE_LEFT:
        case AV_CHAN_SIDE_RIGHT:
        case AV_CHAN_BACK_LEFT:
        case AV_CHAN_BACK_RIGHT: weights.push_back(1.41); break;
        default: weights.push_back(1.0); break;
        }
    }
    return weights;
}

bool LosslessEncoder(const AVCodecContext* enc)
{
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(enc->codec_id);
    return descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS);
}

// A converter from planar float to another format at the same rate and channels, or
// back; null when the formats agree.
TResamplerPtr FormatConverter(const AVChannelLayout& layout, int rate, AVSampleFormat from, AVSampleFormat to)
{
    if (from == to)
        return nullptr;
    AVChannelLayout usable = UsableLayout(layout);
    SwrContext* made = nullptr;
    const int result = swr_alloc_set_opts2(&made, &usable, to, rate, &usable, from, rate, 0, nullptr);
    av_channel_layout_uninit(&usable);
    TResamplerPtr converter(made);
    if (result < 0 || swr_init(converter.get()) < 0)
        throw FFmpegException("Loudness: no sample format converter", ErrorKind::Failure);
    return converter;
}

// A codec context closed under the codec lock, as every codec is.
struct TLockedCodec : TCodecContextPtr {
    TLockedCodec() = default;
    TLockedCodec(const TLockedCodec&) = delete;
    TLockedCodec& operator=(const TLockedCodec&) = delete;
    ~TLockedCodec()
    {
        std::lock_guard lock(CodecLock());
        reset();
    }
};

} // namespace

// The measured audio through a second instance of the output's lossy encoder and back
// through its decoder, measured again: what the encoder takes from the loudness (its
// low pass above all), so that the written output, not its input, meets the target.
// Any failure on the way leaves the round trip unmeasured; the plan then goes without.
class TCodecRoundTrip {
public:
    TCodecRoundTrip(const AVCodecContext* output, AVDictionary* privateOptions)
        : meter_(output->sample_rate, ChannelWeights(output->ch_layout))
    {
        const AVCodec* encoder = output->codec;
        const AVCodec* decoder = encoder ? avcodec_find_decoder(encoder->id) : nullptr;
        if (decoder == nullptr)
            throw FFmpegException("Loudness: no decoder for the encoder's output");
        enc_.reset(avcodec_alloc_context3(encoder));
        dec_.reset(avcodec_alloc_context3(decoder));
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        decoded_.reset(av_frame_alloc());
        if (!enc_ || !dec_ || !packet_ || !frame_ || !decoded_)
            throw FFmpegException("av_mallocz fail", ErrorKind::OutOfMemory);
        AVCodecContext* e = enc_.get();
        e->sample_fmt = output->sample_fmt;
        e->sample_rate = output->sample_rate;
        av_channel_layout_copy(&e->ch_layout, &output->ch_layout);
        e->bit_rate = output->bit_rate;
        e->flags = output->flags & ~AV_CODEC_FLAG_GLOBAL_HEADER;
        e->global_quality = output->global_quality;
        e->compression_level = output->compression_level;
        e->cutoff = output->cutoff;
        e->profile = output->profile;
        e->strict_std_compliance = output->strict_std_compliance;
        e->time_base = AVRational{1, output->sample_rate};
        TDictionary options(privateOptions);
        {
            std::lock_guard lock(CodecLock());
            if (avcodec_open2(e, encoder, options.Out()) < 0)
                throw FFmpegException("Loudness: the encoder does not open a second time");
        }
        std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> parameters(
            avcodec_parameters_alloc(), [](AVCodecParameters* owned) { avcodec_parameters_free(&owned); });
        if (!parameters || avcodec_parameters_from_context(parameters.get(), e) < 0 ||
            avcodec_parameters_to_context(dec_.get(), parameters.get()) < 0)
            throw FFmpegException("Loudness: no decoder set-up for the encoder's output");
        {
            std::lock_guard lock(CodecLock());
            if (avcodec_open2(dec_.get(), decoder, nullptr) < 0)
                throw FFmpegException("Loudness: the decoder for the encoder's output does not open");
        }
        toEncoder_ = FormatConverter(e->ch_layout, e->sample_rate, AV_SAMPLE_FMT_FLTP, e->sample_fmt);
        fifo_.reset(av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, 4096));
        if (!fifo_)
            throw FFmpegException("av_fifo_alloc fail", ErrorKind::OutOfMemory);
    }

    // count samples, planar float at the encoder's rate and channels.
    void Add(const float* const* planes, int count)
    {
        AVCodecContext* e = enc_.get();
        const int channels = e->ch_layout.nb_channels;
        if (toEncoder_) {
            const int bytes = av_samples_get_buffer_size(nullptr, channels, count, e->sample_fmt, 0);
            if (bytes <= 0 || !buffer_.Grow(static_cast<size_t>(bytes)))
                throw FFmpegException("Out of memory in do_audio_out", ErrorKind::OutOfMemory);
            std::vector<uint8_t*> out(av_sample_fmt_is_planar(e->sample_fmt) ? channels : 1);
            av_samples_fill_arrays(out.data(), nullptr, buffer_.Data(), channels, count, e->sample_fmt, 0);
            const int converted = swr_convert(toEncoder_.get(), out.data(), count,
                                              reinterpret_cast<const uint8_t**>(const_cast<const float**>(planes)), count);
            if (converted > 0)
                av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(out.data()), converted);
        } else {
            av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(const_cast<float**>(planes)), count);
        }
        const int frameSize = e->frame_size > 0 ? e->frame_size : 1024;
        while (av_audio_fifo_size(fifo_.get()) >= frameSize)
            EncodeFrame(frameSize);
    }

    // The largest true peak of the round trip, after Finish.
    double TruePeak_dbtp() const
    {
        const double peak = meter_.TruePeak();
        return peak > 0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
    }

    // The loudness of the round trip, after the last Add.
    std::optional<double> Finish()
    {
        AVCodecContext* e = enc_.get();
        const int held = av_audio_fifo_size(fifo_.get());
        if (held > 0) {
            const bool shortFrame = e->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
            EncodeFrame(shortFrame || e->frame_size <= 0 ? held : e->frame_size);
        }
        Encode(nullptr);
        Decode(nullptr);
        meter_.Finish();
        return meter_.Integrated_lufs();
    }

private:
    void EncodeFrame(int samples)
    {
        AVCodecContext* e = enc_.get();
        AVFrame* frame = frame_.get();
        AllocateEncoderFrame(frame, e, samples);
        const int read = av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), samples);
        if (read < samples)
            av_samples_set_silence(frame->extended_data, std::max(read, 0), samples - std::max(read, 0),
                                   e->ch_layout.nb_channels, e->sample_fmt);
        frame->pts = position_;
        position_ += samples;
        Encode(frame);
    }
    void Encode(const AVFrame* frame)
    {
        if (avcodec_send_frame(enc_.get(), frame) < 0)
            throw FFmpegException("Audio encoding failed", ErrorKind::EncodingFailed);
        while (avcodec_receive_packet(enc_.get(), packet_.get()) >= 0) {
            Decode(packet_.get());
            av_packet_unref(packet_.get());
        }
    }
    void Decode(const AVPacket* packet)
    {
        if (avcodec_send_packet(dec_.get(), packet) < 0 && packet != nullptr)
            return;
        while (avcodec_receive_frame(dec_.get(), decoded_.get()) >= 0) {
            AVFrame* frame = decoded_.get();
            const int channels = frame->ch_layout.nb_channels;
            if (channels == Channels()) {
                if (frame->format != AV_SAMPLE_FMT_FLTP) {
                    if (!fromDecoder_)
                        fromDecoder_ = FormatConverter(frame->ch_layout, frame->sample_rate,
                                                       static_cast<AVSampleFormat>(frame->format), AV_SAMPLE_FMT_FLTP);
                    floats_.resize(static_cast<size_t>(frame->nb_samples) * channels);
                    std::vector<float*> planes(channels);
                    for (int c = 0; c < channels; ++c)
                        planes[c] = floats_.data() + static_cast<size_t>(c) * frame->nb_samples;
                    const int converted =
                        swr_convert(fromDecoder_.get(), reinterpret_cast<uint8_t**>(planes.data()), frame->nb_samples,
                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
                    if (converted > 0)
                        meter_.Add(planes.data(), converted);
                } else {
                    meter_.Add(reinterpret_cast<const float* const*>(frame->extended_data), frame->nb_samples);
                }
            }
            av_frame_unref(frame);
        }
    }
    int Channels() const { return enc_->ch_layout.nb_channels; }

    TLoudnessMeter meter_;
    TLockedCodec enc_, dec_;
    TPacketPtr packet_;
    TFramePtr frame_, decoded_;
    TResamplerPtr toEncoder_, fromDecoder_;
    TAudioFifoPtr fifo_;
    TSampleBuffer buffer_;
    std::vector<float> floats_;
    int64_t position_ = 0;
};

bool TTranscodeSession::MeasureLoudness(TTranscodeRun& run)
{
    const TOptionState& o = engine_.options_;
    if (!o.loudnessTarget_lufs)
        return true;
    // The first encoded audio stream decides; in join mode its counterparts in the later
    // groups are measured after it, as they follow it in the output.
    const TOutputStream* first = nullptr;
    for (const TOutputStream& ost : run.outputs) {
        if (ost.encodingNeeded && ost.enc->codec_type == AVMEDIA_TYPE_AUDIO) {
            first = &ost;
            break;
        }
    }
    if (first == nullptr) {
        Logger().Log(&engine_, llInfo, "Loudness: the output encodes no audio, nothing to normalise");
        return true;
    }
    run.loudnessSources.push_back(first->sourceIndex);
    if (engine_.joinMode_) {
        for (const TOutputStream& ost : run.outputs) {
            if (ost.fileIndex > 0 && ost.index == first->index && ost.sourceIndex >= 0)
                run.loudnessSources.push_back(ost.sourceIndex);
        }
    }

    // One reading of the sources; false when a stop ended it (unreadable then says why
    // the audio keeps its level, when it does).
    const int rounds = LosslessEncoder(first->enc) ? 1 : 1 + MAX_ENCODER_CHECKS;
    int64_t measured_us = 0;
    auto readSources = [&](TMeasureRound round, int index, std::string& unreadable) {
        round.progressFrom = static_cast<double>(index) / rounds;
        round.progressTo = static_cast<double>(index + 1) / rounds;
        measured_us = 0;
        for (int source : run.loudnessSources) {
            if (!MeasureSource(run, source, *first, round, measured_us, unreadable))
                return false;
            if (!unreadable.empty())
                return true;
        }
        return true;
    };

    TLoudnessMeter meter(first->enc->sample_rate, ChannelWeights(first->enc->ch_layout));
    std::string unreadable;
    if (!readSources(TMeasureRound{&meter, nullptr, nullptr}, 0, unreadable))
        return false;
    if (!unreadable.empty()) {
        Logger().Log(&engine_, llWarning, "Loudness: " + unreadable + ", the audio keeps its level");
        run.loudnessSources.clear();
        return true;
    }
    meter.Finish();

    const double target_lufs = *o.loudnessTarget_lufs;
    double planned_lufs = target_lufs;
    double ceiling_dbtp = LosslessEncoder(first->enc) ? CEILING_LOSSLESS_DBTP : CEILING_LOSSY_DBTP;
    run.loudness = PlanLoudness(meter, planned_lufs, ceiling_dbtp);
    // A lossy encoder takes some loudness away (its low pass) and may add peaks of its own
    // (around transients): the plan goes through a second instance of the encoder and its
    // decoder, and is corrected by what comes out, at most MAX_ENCODER_CHECKS times.
    for (int check = 0; check < rounds - 1 && run.loudness.kind != TLoudnessPlan::TKind::lkNone; ++check) {
        std::unique_ptr<TCodecRoundTrip> roundTrip;
        std::optional<double> encoded_lufs;
        double encodedPeak_dbtp = 0;
        try {
            roundTrip = std::make_unique<TCodecRoundTrip>(
                first->enc, engine_.EncoderPrivateOptions(AVMEDIA_TYPE_AUDIO, first->enc->codec));
            if (!readSources(TMeasureRound{nullptr, roundTrip.get(), &run.loudness}, check + 1, unreadable))
                return false;
            if (unreadable.empty()) {
                encoded_lufs = roundTrip->Finish();
                encodedPeak_dbtp = roundTrip->TruePeak_dbtp();
            }
        } catch (const FFmpegException& e) {
            Logger().Log(&engine_, llVerbose, std::string(e.what()) + ": the encoder's effect is not measured");
        }
        if (!encoded_lufs)
            break;
        Logger().LogFmt(&engine_, llVerbose, "Loudness: through the encoder and back %.1f LUFS, true peak %.1f dBTP",
                        *encoded_lufs, encodedPeak_dbtp);
        const double miss_lu = target_lufs - *encoded_lufs;
        const double over_db = encodedPeak_dbtp - ENCODED_PEAK_MAX_DBTP;
        if (std::fabs(miss_lu) <= ENCODED_TOLERANCE_LU && over_db <= 0)
            break;
        planned_lufs += std::clamp(miss_lu, -MAX_ENCODER_LOSS_LU, MAX_ENCODER_LOSS_LU);
        if (over_db > 0)
            ceiling_dbtp -= over_db + ENCODED_PEAK_MARGIN_DB;
        run.loudness = PlanLoudness(meter, planned_lufs, ceiling_dbtp);
    }

    const TLoudnessPlan& plan = run.loudness;
    switch (plan.kind) {
    case TLoudnessPlan::TKind::lkNone:
        Logger().Log(&engine_, llInfo,
                     "Loudness: the audio is silent or shorter than 0.4 s (nothing above the gate), it keeps its level");
        run.loudnessSources.clear();
        break;
    case TLoudnessPlan::TKind::lkGain:
        Logger().LogFmt(&engine_, llInfo, "Loudness: %.1f LUFS, true peak %.1f dBTP; gain %+.1f dB to %.1f LUFS",
                        plan.measured_lufs, plan.measuredPeak_dbtp, plan.gain_db, target_lufs);
        break;
    case TLoudnessPlan::TKind::lkLimited:
        Logger().LogFmt(&engine_, llInfo,
                        "Loudness: %.1f LUFS, true peak %.1f dBTP; gain %+.1f dB with the peaks limited to %.1f dBTP, "
                        "to %.1f LUFS",
                        plan.measured_lufs, plan.measuredPeak_dbtp, plan.gain_db, ceiling_dbtp, target_lufs);
        break;
    }
    // The measurement is the first half of the progress.
    run.twoPassProgress = true;
    run.progressOffset_us = engine_.totalDuration_us_ > 0 ? engine_.totalDuration_us_ : measured_us;
    return true;
}

bool TTranscodeSession::MeasureSource(TTranscodeRun& run, int source, const TOutputStream& ost,
                                      const TMeasureRound& round, int64_t& measured_us, std::string& unreadable)
{
    const int64_t sourceStart_us = measured_us;
    // A later input of a join follows the earlier ones in the output (the run moves its
    // timestamps on by their length).
    const int64_t joinOffset_us = engine_.joinMode_ ? sourceStart_us : 0;
    int64_t convertedSamples = 0; // of this source, at the encoder's rate
    std::vector<double> gains;
    const TOptionState& o = engine_.options_;
    const TInputStream& ist = run.inputs[source];
    const TInputFile& file = engine_.inputFiles_[ist.fileIndex];
    const AVFormatContext* opened = file.context.get();
    const std::string name = opened->url ? opened->url : "";

    // A reading of its own, from where the job's reading started: only of a file that can
    // be read twice (a pipe or a device would hand the job's own data to this reading).
    if ((opened->iformat && (opened->iformat->flags & AVFMT_NOFILE)) || opened->pb == nullptr ||
        !(opened->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
        unreadable = name + " cannot be read twice (a pipe or a device)";
        return true;
    }
    TInputFormatPtr input;
    {
        AVFormatContext* raw = nullptr;
        const int result = OpenInputByName(&raw, name, opened->iformat, nullptr);
        if (result < 0) {
            unreadable = name + " cannot be read a second time";
            return true;
        }
        input.reset(raw);
    }
    {
        std::lock_guard lock(CodecLock());
        if (avformat_find_stream_info(input.get(), nullptr) < 0) {
            unreadable = name + " cannot be read a second time";
            return true;
        }
    }
    if (ist.streamIndex >= static_cast<int>(input->nb_streams) ||
        input->streams[ist.streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
        unreadable = name + " shows other streams the second time";
        return true;
    }
    for (unsigned s = 0; s < input->nb_streams; ++s)
        input->streams[s]->discard = static_cast<int>(s) == ist.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    AVStream* stream = input->streams[ist.streamIndex];
    // The job's reading started at its input's start position (tsOffset = -position).
    const int64_t startPosition_us = o.copyTs ? 0 : -file.tsOffset_us;
    const int64_t fileStart_us = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
    if (startPosition_us > fileStart_us)
        av_seek_frame(input.get(), -1, startPosition_us, AVSEEK_FLAG_BACKWARD);

    const AVCodec* decoder = file.decoders[ist.streamIndex];
    if (decoder == nullptr)
        decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    TLockedCodec dec;
    dec.reset(avcodec_alloc_context3(decoder));
    if (decoder == nullptr || dec == nullptr || avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0) {
        unreadable = name + ": no decoder for its audio";
        return true;
    }
    dec->pkt_timebase = stream->time_base;
    {
        std::lock_guard lock(CodecLock());
        if (avcodec_open2(dec.get(), decoder, nullptr) < 0) {
            unreadable = name + ": its audio decoder does not open";
            return true;
        }
    }

    // To planar float at the encoder's rate and channels.
    const AVCodecContext* enc = ost.enc;
    const int encRate = enc->sample_rate;
    const int encChannels = enc->ch_layout.nb_channels;
    TResamplerPtr swr;
    AVSampleFormat swrFormat = AV_SAMPLE_FMT_NONE;
    int swrChannels = 0, swrRate = 0;
    std::vector<float> converted;
    auto convert = [&](const uint8_t* const* planes, int count) -> bool {
        const int capacity = swr_get_out_samples(swr.get(), count);
        if (capacity <= 0)
            return true;
        converted.resize(static_cast<size_t>(capacity) * encChannels);
        std::vector<uint8_t*> out(encChannels);
        std::vector<const float*> in(encChannels);
        for (int c = 0; c < encChannels; ++c) {
            out[c] = reinterpret_cast<uint8_t*>(converted.data() + static_cast<size_t>(c) * capacity);
            in[c] = converted.data() + static_cast<size_t>(c) * capacity;
        }
        const int produced = swr_convert(swr.get(), out.data(), capacity, const_cast<const uint8_t**>(planes), count);
        if (produced < 0)
            return false;
        if (round.meter)
            round.meter->Add(in.data(), produced);
        if (round.roundTrip)
            round.roundTrip->Add(in.data(), produced);
        convertedSamples += produced;
        return true;
    };
    auto openConverter = [&](const AVFrame* frame) -> bool {
        const auto format = static_cast<AVSampleFormat>(frame->format);
        if (swr && format == swrFormat && frame->ch_layout.nb_channels == swrChannels && frame->sample_rate == swrRate)
            return true;
        if (swr)
            convert(nullptr, 0); // what the old one still holds
        swr.reset();
        AVChannelLayout inLayout = UsableLayout(frame->ch_layout);
        AVChannelLayout outLayout = UsableLayout(enc->ch_layout);
        SwrContext* made = nullptr;
        int result = swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_FLTP, encRate, &inLayout, format,
                                         frame->sample_rate, 0, nullptr);
        swr.reset(made);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (result >= 0) {
            SetResamplerQuality(swr.get());
            result = swr_init(swr.get());
        }
        if (result < 0) {
            swr.reset();
            return false;
        }
        swrFormat = format;
        swrChannels = frame->ch_layout.nb_channels;
        swrRate = frame->sample_rate;
        return true;
    };

    const bool limited = o.recordingTime_us != INT64_MAX && !engine_.joinMode_;
    int64_t nextPts_us = 0;
    int64_t lastReport_us = av_gettime();
    bool ended = false;
    TPacketPtr packet(av_packet_alloc());
    TFramePtr frame(av_frame_alloc());
    if (packet == nullptr || frame == nullptr)
        throw FFmpegException("av_mallocz fail", ErrorKind::OutOfMemory);

    // One decoded block: its kept part (the window, as the audio path cuts it) measured.
    auto measureFrame = [&](AVFrame* decoded) -> bool {
        const int rate = decoded->sample_rate;
        if (rate <= 0 || decoded->nb_samples <= 0)
            return true;
        const int64_t pts_us = decoded->best_effort_timestamp != AV_NOPTS_VALUE
                                   ? av_rescale_q(decoded->best_effort_timestamp, stream->time_base, AV_TIME_BASE_Q) +
                                         file.tsOffset_us
                                   : nextPts_us;
        nextPts_us = pts_us + 1000000LL * decoded->nb_samples / rate;
        const int64_t blockStart_us = pts_us - o.startTime_us;
        int64_t skipped = 0;
        if (blockStart_us < 0)
            skipped = std::min<int64_t>(decoded->nb_samples, av_rescale(-blockStart_us, rate, 1000000));
        int64_t kept = decoded->nb_samples - skipped;
        if (limited) {
            kept = std::min(kept, av_rescale(o.recordingTime_us - blockStart_us, rate, 1000000) - skipped);
            if (blockStart_us >= o.recordingTime_us)
                ended = true;
        }
        if (kept <= 0)
            return true;
        if (o.audioVolume != 256)
            ApplyVolume(decoded, o.audioVolume);
        if (round.applied) {
            // As the second pass will: times from the output's start.
            gains.resize(static_cast<size_t>(decoded->nb_samples));
            for (int i = 0; i < decoded->nb_samples; ++i)
                gains[static_cast<size_t>(i)] =
                    round.applied->GainAt(static_cast<double>(blockStart_us + joinOffset_us) / 1000000.0 +
                                          static_cast<double>(i) / rate);
            ApplyGains(decoded, gains.data());
        }
        if (!openConverter(decoded))
            return false;
        const auto format = static_cast<AVSampleFormat>(decoded->format);
        const int channels = decoded->ch_layout.nb_channels;
        const int planes = av_sample_fmt_is_planar(format) ? channels : 1;
        const int64_t step = av_get_bytes_per_sample(format) * (av_sample_fmt_is_planar(format) ? 1 : channels);
        std::vector<const uint8_t*> block(planes);
        for (int p = 0; p < planes; ++p)
            block[p] = decoded->extended_data[p] + skipped * step;
        if (!convert(block.data(), static_cast<int>(kept)))
            return false;
        measured_us = sourceStart_us + av_rescale(convertedSamples, 1000000, encRate);
        return true;
    };

    auto decodeAll = [&](const AVPacket* data) -> bool {
        if (avcodec_send_packet(dec.get(), data) < 0 && data != nullptr)
            return true; // a damaged packet is skipped, as the run skips it
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            const bool measured = measureFrame(frame.get());
            av_frame_unref(frame.get());
            if (!measured) {
                unreadable = name + ": its audio cannot be converted for the measurement";
                return false;
            }
        }
        return true;
    };

    while (!ended) {
        TThread::PausePoint();
        if (engine_.stopRequested_)
            return false;
        const int result = av_read_frame(input.get(), packet.get());
        if (result == AVERROR(EAGAIN))
            continue;
        if (result < 0)
            break;
        const bool ours = packet->stream_index == ist.streamIndex;
        const bool decoded = !ours || decodeAll(packet.get());
        av_packet_unref(packet.get());
        if (!decoded)
            return true;
        // Progress: the measured time, within the first half.
        const int64_t now_us = av_gettime();
        if (now_us - lastReport_us > engine_.ProgressInterval_us && engine_.progressCallback_) {
            lastReport_us = now_us;
            TProgressFigures figures;
            figures.fileIndex = ist.fileIndex;
            figures.frameNumber = -1;
            figures.fps = -1;
            figures.quality = -1.0f;
            // This round's share of the first half.
            const int64_t total_us = engine_.totalDuration_us_;
            const double done = total_us > 0 ? std::min(1.0, static_cast<double>(measured_us) / total_us) : 0.0;
            figures.time_us = total_us > 0 ? static_cast<int64_t>(
                                                 total_us * (round.progressFrom + (round.progressTo - round.progressFrom) * done))
                                           : measured_us;
            figures.totalDuration_us = total_us > 0 ? 2 * total_us : -1;
            engine_.progressCallback_(engine_.progressUser_, &engine_, figures);
        }
    }
    if (!decodeAll(nullptr))
        return true;
    if (swr)
        convert(nullptr, 0);
    measured_us = sourceStart_us + av_rescale(convertedSamples, 1000000, encRate);
    return true;
}

void TTranscodeSession::ApplyLoudness(TTranscodeRun& run, int inputIndex, const TInputStream& ist, AVFrame* frame)
{
    if (run.loudness.kind == TLoudnessPlan::TKind::lkNone || frame->sample_rate <= 0 || frame->nb_samples <= 0 ||
        std::find(run.loudnessSources.begin(), run.loudnessSources.end(), inputIndex) == run.loudnessSources.end())
        return;
    // Times from the output's start, as the first pass placed its segments.
    const double start_s = static_cast<double>(ist.pts_us - engine_.options_.startTime_us) / 1000000.0;
    std::vector<double>& gains = run.loudnessGains;
    gains.resize(static_cast<size_t>(frame->nb_samples));
    for (int i = 0; i < frame->nb_samples; ++i)
        gains[static_cast<size_t>(i)] = run.loudness.GainAt(start_s + static_cast<double>(i) / frame->sample_rate);
    ApplyGains(frame, gains.data());
}

} // namespace qv
