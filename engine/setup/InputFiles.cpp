// Opening an input: the demuxer with the input-side options, the stream probe, the
// start position, and the stream properties copied back into the option state.
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "runtime/LibraryErrors.h"
#include "engine/setup/JobFiles.h"
#include "engine/transcode/Rotation.h"
#include "platform/Exceptions.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/MediaIO.h"

namespace qv {

// Per-input options (forced format, codec names, program id, start time, video channel) are
// cleared once used, so the next input does not inherit them, and the probed stream properties are
// written back into the option state. On success the file takes the next slot in inputFiles_;
// recoverable failures set lastError_ and return false, others throw.
bool TJobFiles::OpenInputFile(const std::string& fileName)
{
    TOptionState& o = options_.State();
    // The slot is counted only at the end, so a failure leaves nbInputFiles_ unchanged.
    const int fileIndex = nbInputFiles_;
    if (fileIndex >= maxFiles_) {
        SetLastError(ErrorKind::Failure, "Too many input files (at most " + std::to_string(maxFiles_) + ")");
        return false;
    }
    // The forced codec names belong to this input alone; they are cleared after a failed codec
    // lookup and after success.
    auto freeCodecNames = [&o] {
        o.videoCodecName.reset();
        o.audioCodecName.reset();
        o.subtitleCodecName.reset();
    };

    // 1. A forced input format.
    const AVInputFormat* format = nullptr;
    if (!o.fileFormat.empty()) {
        format = av_find_input_format(o.fileFormat.c_str());
        if (format == nullptr)
            throw FFmpegException("Unknown input format: \"" + o.fileFormat + "\"", ErrorKind::InvalidOption);
        // The forced format is used by this input only; the next one is probed again.
        o.fileFormat.clear();
    } else {
        // A weak content probe: the demuxer the file's name asks for, when it reads it.
        std::string note;
        format = WeakProbeFallback(fileName, note);
        if (!note.empty())
            Logger().Log(logSender_, llWarning, note);
    }

    // 2. The demuxer context and its parameters.
    TInputFormatPtr input(avformat_alloc_context());
    if (!input)
        throw FFmpegException("avformat_alloc_context failed", ErrorKind::OutOfMemory);
    // Only values already set are passed to the demuxer, e.g. a rate of 30000/1001 as "30000/1001"
    // and a size of 640 by 480 as "640x480".
    TDictionary parameters;
    if (o.audioSampleRate > 0)
        av_dict_set_int(parameters.Out(), "sample_rate", o.audioSampleRate, 0);
    if (o.audioChannels > 0)
        av_dict_set_int(parameters.Out(), "channels", o.audioChannels, 0);
    if (o.frameRate.num > 0 && o.frameRate.den > 0)
        av_dict_set(parameters.Out(), "framerate",
                    (std::to_string(o.frameRate.num) + "/" + std::to_string(o.frameRate.den)).c_str(), 0);
    if (o.frameWidth > 0 && o.frameHeight > 0)
        av_dict_set(parameters.Out(), "video_size",
                    (std::to_string(o.frameWidth) + "x" + std::to_string(o.frameHeight)).c_str(), 0);
    if (o.framePixFmt != AV_PIX_FMT_NONE) {
        if (const char* name = av_get_pix_fmt_name(o.framePixFmt))
            av_dict_set(parameters.Out(), "pixel_format", name, 0);
    }
    if (o.videoChannel != 0)
        av_dict_set_int(parameters.Out(), "channel", o.videoChannel, 0);
    if (o.videoStandard)
        av_dict_set(parameters.Out(), "standard", o.videoStandard->c_str(), 0);
    options_.ApplyFormatOptions(input.get(), gmInputFormat);

    // 3. Forced decoders.
    const AVCodec* videoDecoder = nullptr;
    const AVCodec* audioDecoder = nullptr;
    const AVCodec* subtitleDecoder = nullptr;
    // Strictness is looked up per kind: 0 video, 1 audio, 3 subtitle.
    auto strictness = [this](int kind) { return options_.Strictness(kind); };
    // The lookups short-circuit: the first failure stops the rest and its error text is kept.
    if (!FindCodecByName(o.videoCodecName.value_or(""), AVMEDIA_TYPE_VIDEO, false, strictness(0), videoDecoder) ||
        !FindCodecByName(o.audioCodecName.value_or(""), AVMEDIA_TYPE_AUDIO, false, strictness(1), audioDecoder) ||
        !FindCodecByName(o.subtitleCodecName.value_or(""), AVMEDIA_TYPE_SUBTITLE, false, strictness(3),
                         subtitleDecoder)) {
        freeCodecNames();
        return false;
    }
    if (videoDecoder) {
        input->video_codec_id = videoDecoder->id;
        input->video_codec = videoDecoder;
    }
    if (audioDecoder) {
        input->audio_codec_id = audioDecoder->id;
        input->audio_codec = audioDecoder;
    }
    if (subtitleDecoder) {
        input->subtitle_codec_id = subtitleDecoder->id;
        input->subtitle_codec = subtitleDecoder;
    }

    // 4. Flags.
    input->flags |= AVFMT_FLAG_NONBLOCK;
    // Set after the forced decoders, so it replaces a forced video decoder's codec id.
    if (o.usingPgmyuv)
        input->video_codec_id = AV_CODEC_ID_PGMYUV;

    // 5. Open. The library frees the context when the open fails.
    {
        // OpenInputByName takes the context over; it frees it itself when the open fails.
        AVFormatContext* raw = input.release();
        const int result = OpenInputByName(&raw, fileName, format, parameters.Out());
        if (result < 0) {
            SetLastError(ErrorKind::InputUnreadable, LibraryErrorText(fileName, result));
            return false;
        }
        input.reset(raw);
    }

    // 6. Program selection.
    if (o.optProgramId != 0) {
        // Every stream is discarded first, then only the chosen program's streams are enabled
        // again and every other program is discarded.
        for (unsigned i = 0; i < input->nb_streams; ++i)
            input->streams[i]->discard = AVDISCARD_ALL;
        bool found = false;
        for (unsigned p = 0; p < input->nb_programs; ++p) {
            AVProgram* program = input->programs[p];
            if (program->id == o.optProgramId) {
                found = true;
                for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
                    input->streams[program->stream_index[k]]->discard = AVDISCARD_DEFAULT;
            } else {
                program->discard = AVDISCARD_ALL;
            }
        }
        if (!found) {
            SetLastError(ErrorKind::InvalidOption, "Specified program id not found");
            return false;
        }
        // Consumed only after a match; a missing program returns before it is cleared.
        o.optProgramId = 0;
    }

    // 7. Looping over the input is done by the transcode loop (options_.State().loopInput).

    // 8. Stream information, one probe or codec opening at a time in the process.
    {
        // The probe holds CodecLock, so no other probe or codec opening in the process runs at the
        // same time.
        std::lock_guard lock(CodecLock());
        const int result = avformat_find_stream_info(input.get(), nullptr);
        if (result < 0 && o.verbose >= 0) {
            SetLastError(ErrorKind::InputUnreadable, fileName + ": could not find codec parameters");
            Logger().Log(logSender_, llVerbose, lastError_);
            return false;
        }
    }

    // 9. Start position.
    int64_t timestamp = o.startTime_us;
    // The seek target is the container's start plus the requested offset, e.g. start 1.4 s and
    // offset 10 s gives 11.4 s; with stream index -1 it is in AV_TIME_BASE units.
    if (input->start_time != AV_NOPTS_VALUE)
        timestamp += input->start_time;
    if (o.startTime_us != 0) {
        // A failed seek is only logged, and the start time is consumed either way.
        if (av_seek_frame(input.get(), -1, timestamp, AVSEEK_FLAG_BACKWARD) < 0 && o.verbose > 0)
            Logger().LogFmt(logSender_, llVerbose, "%s: could not seek to position %0.3f", fileName.c_str(),
                            static_cast<double>(timestamp) / 1000000.0);
        o.startTime_us = 0;
    }

    // 10. Stream properties into the option state.
    if (input->nb_streams > MAX_STREAMS)
        Logger().LogFmt(logSender_, llWarning, "%s: only the first %d of %u streams are used", fileName.c_str(),
                        MAX_STREAMS, input->nb_streams);
    // Both arrays are indexed by stream index, up to MAX_STREAMS.
    auto& decoders = inputFiles_[fileIndex].codecs;
    auto& decodersByName = inputFiles_[fileIndex].decoders;
    auto freeDecoders = [&decoders] {
        for (TCodecContextPtr& codec : decoders)
            codec.reset();
    };
    // Each stream writes its properties into the shared option state, so with several streams of
    // one kind the last one's values remain.
    for (unsigned i = 0; i < input->nb_streams && i < MAX_STREAMS; ++i) {
        AVStream* stream = input->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        if (par->codec_type < AVMEDIA_TYPE_UNKNOWN || par->codec_type >= AVMEDIA_TYPE_NB) {
            freeDecoders();
            throw FFmpegException("invalid codec_type", ErrorKind::InputUnreadable);
        }
        TCodecContextPtr made(avcodec_alloc_context3(nullptr));
        if (made == nullptr || avcodec_parameters_to_context(made.get(), par) < 0) {
            freeDecoders();
            SetLastError(ErrorKind::OutOfMemory, LibraryErrorText(fileName, AVERROR(ENOMEM)));
            return false;
        }
        AVCodecContext* dec = made.get();
        // Stored before the switch so freeDecoders releases it on a later failure.
        decoders[i] = std::move(made);
        dec->pkt_timebase = stream->time_base;
        dec->thread_count = o.threadCount;

        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO: {
            options_.ApplyCodecOptions(dec, 0, gmDecodeVideo);
            o.frameHeight = dec->height;
            o.frameWidth = dec->width;
            // The sample aspect ratio becomes the display aspect ratio: 720x576 with 16:15 gives
            // 16/15 * 720/576 = 1.333; with no sample aspect ratio it gives 720/576 = 1.25; no
            // size and no ratio gives 4/3.
            double aspect = stream->sample_aspect_ratio.num ? av_q2d(stream->sample_aspect_ratio)
                                                              : av_q2d(dec->sample_aspect_ratio);
            // Either side zero means no size (the product of two large sides overflows).
            if (dec->width != 0 && dec->height != 0)
                aspect = aspect != 0 ? aspect * dec->width / dec->height
                                     : static_cast<double>(dec->width) / dec->height;
            else if (aspect == 0)
                aspect = 4.0 / 3.0;
            // A picture shown turned by a quarter (phone videos) is converted upright.
            if (DisplayRotation(stream) % 180 == 90) {
                // Only the option state is turned: 1920x1080 at 1.778 becomes 1080x1920 at 0.5625,
                // while the decoder keeps its own size.
                std::swap(o.frameWidth, o.frameHeight);
                if (aspect != 0)
                    aspect = 1.0 / aspect;
            }
            o.frameAspectRatio = static_cast<float>(aspect);
            if (dec->pix_fmt == AV_PIX_FMT_NONE)
                dec->pix_fmt = static_cast<AVPixelFormat>(0);
            o.framePixFmt = dec->pix_fmt;

            const AVRational realRate = stream->r_frame_rate;
            // The decoder's own idea of the rate is the stream's average rate.
            const AVRational decoderRate = stream->avg_frame_rate;
            dec->framerate = realRate;
            // The time base is one frame, e.g. 30000/1001 gives 1001/30000; an unknown rate leaves
            // the time base from the parameters.
            if (realRate.num > 0 && realRate.den > 0)
                dec->time_base = av_inv_q(realRate);
            if (dec->lowres) {
                // Each lowres level halves both sides: level 1 turns 1920x1080 into 960x540.
                o.frameHeight >>= dec->lowres;
                o.frameWidth >>= dec->lowres;
            }
            // Reported only when both rates are known and differ.
            if (decoderRate.num > 0 && realRate.num > 0 && av_cmp_q(decoderRate, realRate) != 0 &&
                o.verbose >= 0) {
                Logger().LogFmt(logSender_, llInfo,
                                "Seems stream %u codec frame rate differs from container frame rate: "
                                "%2.2f (%d/%d) -> %2.2f (%d/%d)",
                                i, av_q2d(decoderRate), decoderRate.num, decoderRate.den, av_q2d(realRate),
                                realRate.num, realRate.den);
            }
            // The stream's rate becomes the option state's frame rate, which later options and
            // targets read.
            o.frameRate = realRate;
            // A song's cover picture has no rate of its own: it becomes a video at 25
            // pictures a second.
            if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
                o.frameRate = AVRational{25, 1};
            // The forced decoder for this stream, or nullptr when none was named.
            decodersByName[i] = videoDecoder;
            if (o.videoDisable)
                stream->discard = AVDISCARD_ALL;
            else if (o.videoDiscard != 0)
                stream->discard = static_cast<AVDiscard>(o.videoDiscard);
            break;
        }
        case AVMEDIA_TYPE_AUDIO:
            options_.ApplyCodecOptions(dec, 1, gmDecodeAudio);
            // Only a native-order layout has a mask; any other order records 0 but keeps the
            // channel count.
            o.audioChannelLayout =
                dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? dec->ch_layout.u.mask : 0;
            o.audioChannels = dec->ch_layout.nb_channels;
            o.audioSampleRate = dec->sample_rate;
            o.audioSampleFmt = dec->sample_fmt;
            decodersByName[i] = audioDecoder;
            if (o.audioDisable)
                stream->discard = AVDISCARD_ALL;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            decodersByName[i] = subtitleDecoder;
            if (o.subtitleDisable)
                stream->discard = AVDISCARD_ALL;
            break;
        default:
            break;
        }
    }

    // 11. Total duration.
    if (input->duration != AV_NOPTS_VALUE && input->duration > totalDuration_us_)
        totalDuration_us_ = input->duration;

    // 12. Into the table, with the timestamp offset.
    inputFiles_[fileIndex].tsOffset_us = o.copyTs ? o.inputTsOffset_us : o.inputTsOffset_us - timestamp;

    // 13. The format description in the log.
    if (o.verbose >= 0)
        av_dump_format(input.get(), fileIndex, fileName.c_str(), 0);

    // 14.
    inputFiles_[fileIndex].context = std::move(input);
    // Taken after opening so CheckFilesKept can compare it later; it is unknown for anything but a
    // local regular file.
    inputFiles_[fileIndex].identity = IdentifyFile(fileName);
    ++nbInputFiles_;
    // The capture channel applies to this input only.
    o.videoChannel = 0;
    freeCodecNames();
    return true;
}

} // namespace qv
