// Creating an output: the muxer for the chosen container, its streams from the option
// state, metadata, and the file opened for writing.
#include <unistd.h>

#include <algorithm>
#include <ctime>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "runtime/LibraryErrors.h"
#include "engine/setup/JobFiles.h"
#include "platform/Exceptions.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/MediaIO.h"
#include "runtime/UnicodeProtocol.h"

namespace qv {

namespace {

// Muxers whose default video codec only stands for a cover picture: an audio file
// made from a video keeps no video stream unless one is asked for.
bool DefaultVideoIsCoverArt(const AVOutputFormat* format)
{
    // A container whose default video codec is PNG or MJPEG counts as having no default video.
    return format->video_codec == AV_CODEC_ID_PNG || format->video_codec == AV_CODEC_ID_MJPEG;
}

bool MuxerHasOption(const AVOutputFormat* format, const char* name)
{
    // A muxer without a private class has no private options to find.
    if (format->priv_class == nullptr)
        return false;
    const AVClass* privClass = format->priv_class;
    // AV_OPT_SEARCH_FAKE_OBJ lets av_opt_find search a pointer to the class itself instead of an
    // allocated muxer, so no context is needed.
    return av_opt_find(&privClass, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

std::string IsoTime(int64_t seconds)
{
    // Seconds are read as UTC through gmtime_r; the fraction is always written as zeros, and the
    // 27 characters fit the 32-byte buffer.
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    return text;
}

} // namespace

TJobFiles::TInputKinds TJobFiles::CheckAudioVideoSubInputs(bool join) const
{
    TInputKinds kinds;
    // In join mode only the first input is looked at; with no inputs the loop does nothing and
    // every kind stays false.
    const int files = join ? std::min(nbInputFiles_, 1) : nbInputFiles_;
    for (int f = 0; f < files; ++f) {
        const AVFormatContext* input = inputFiles_[f].context.get();
        for (unsigned s = 0; s < input->nb_streams; ++s) {
            // Data, attachment and unknown streams are neither counted nor refused; any other type
            // raises, which OpenOutputFile turns into a failed output.
            switch (input->streams[s]->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO: kinds.video = true; break;
            case AVMEDIA_TYPE_AUDIO: kinds.audio = true; break;
            case AVMEDIA_TYPE_SUBTITLE: kinds.subtitle = true; break;
            case AVMEDIA_TYPE_UNKNOWN:
            case AVMEDIA_TYPE_DATA:
            case AVMEDIA_TYPE_ATTACHMENT: break;
            default: throw FFmpegException("invalid codec_type", ErrorKind::InputUnreadable);
            }
        }
    }
    return kinds;
}

bool TJobFiles::SubtitlesFit(const AVOutputFormat* format, const std::string& fileName, bool join)
{
    TOptionState& o = options_.State();
    if (o.subtitleCodecName)
        return true; // the encoder named decides
    // The subtitle stream the mapping takes: the first file's best one that has any.
    const AVStream* source = nullptr;
    const int files = join ? std::min(nbInputFiles_, 1) : nbInputFiles_;
    // Files are searched in order, and the first one with any subtitle stream gives the source;
    // later files are not looked at.
    for (int f = 0; f < files && source == nullptr; ++f) {
        AVFormatContext* input = inputFiles_[f].context.get();
        const int best = av_find_best_stream(input, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
        if (best >= 0)
            source = input->streams[best];
    }
    // Sources without subtitles leave the option state as it is.
    if (source == nullptr)
        return true;
    const AVCodecID id = source->codecpar->codec_id;
    const AVCodecDescriptor* codec = avcodec_descriptor_get(id);
    const char* name = codec ? codec->name : "unknown";
    // 1: the container holds the codec; 0: it does not; negative: it cannot tell.
    const int holds = avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL);
    // When the container holds the codec, copying is turned on; the log line appears only when the
    // copy was not already asked for.
    if (holds == 1) {
        if (!o.subtitleStreamCopy)
            Logger().LogFmt(logSender_, llInfo, "%s: the %s subtitles are kept as they are", fileName.c_str(), name);
        o.subtitleStreamCopy = true;
        return true;
    }
    // A negative answer (cannot tell) takes this path just as 0 does; conversion is tried only for
    // text subtitles and only when no copy was asked for, so an asked-for copy the container
    // cannot hold ends in the warning below.
    if (!o.subtitleStreamCopy && codec && (codec->props & AV_CODEC_PROP_TEXT_SUB)) {
        // Text goes into the text format the container holds: its own, else the first of
        // these it takes (MP4: mov_text).
        for (const AVCodecID text : {format->subtitle_codec, AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_ASS, AV_CODEC_ID_SUBRIP,
                                     AV_CODEC_ID_WEBVTT}) {
            const AVCodecDescriptor* own = avcodec_descriptor_get(text);
            const AVCodec* encoder = avcodec_find_encoder(text);
            // A candidate is skipped unless it is a text format with an encoder that the container
            // surely holds (answer 1); the container's own subtitle_codec comes first, and
            // AV_CODEC_ID_NONE finds no descriptor.
            if (own == nullptr || encoder == nullptr || !(own->props & AV_CODEC_PROP_TEXT_SUB) ||
                avformat_query_codec(format, text, FF_COMPLIANCE_NORMAL) != 1)
                continue;
            Logger().LogFmt(logSender_, llInfo, "%s: the %s subtitles are converted to %s", fileName.c_str(), name,
                            own->name);
            // Naming the encoder makes NewSubtitleStream encode to it as if it had been asked for.
            o.subtitleCodecName = encoder->name;
            return true;
        }
    }
    Logger().LogFmt(logSender_, llWarning, "%s: a %s file cannot hold %s subtitles: converted without them",
                    fileName.c_str(), format->name, name);
    // Copy is turned off so the dropped subtitles leave no copy request behind for a later output.
    o.subtitleStreamCopy = false;
    return false;
}

int TJobFiles::OpenOutputFile(const std::string& fileName, bool join)
{
    TOptionState& o = options_.State();
    // 1.
    if (joinMode_) {
        SetLastError(ErrorKind::InvalidOption, "Cannot join more than one output file.");
        return -1;
    }
    if (nbOutputFiles_ >= maxFiles_) {
        SetLastError(ErrorKind::Failure, "Too many output files (at most " + std::to_string(maxFiles_) + ")");
        return -1;
    }

    // 3. The muxer and its format.
    TOutputFormatPtr muxer(avformat_alloc_context());
    AVFormatContext* const output = muxer.get();
    // The muxer pointer owns the context, so every early return below frees it.
    if (output == nullptr)
        throw FFmpegException("avformat_alloc_context failed", ErrorKind::OutOfMemory);
    const AVOutputFormat* format = nullptr;
    // An explicit format is consumed here, so it applies to this output only; a later output is
    // guessed from its own name again.
    if (!o.fileFormat.empty()) {
        format = av_guess_format(o.fileFormat.c_str(), nullptr, nullptr);
        if (format == nullptr) {
            SetLastError(ErrorKind::InvalidOption,
                         "Requested output format '" + o.fileFormat + "' is not a suitable output format");
            return -1;
        }
        o.fileFormat.clear();
    } else {
        format = av_guess_format(nullptr, fileName.c_str(), nullptr);
        if (format == nullptr) {
            SetLastError(ErrorKind::InvalidOption, "Unable to find a suitable output format for '" + fileName + "'");
            return -1;
        }
    }
    output->oformat = format;
    // The context gets its own copy of the name as its URL.
    output->url = av_strdup(fileName.c_str());
    // The entry's index is the current count; the count rises only once the output is complete, so
    // after a failure the same entry is reused.
    const int fileIndex = nbOutputFiles_;

    // Every failure from here on forgets what this entry got so far.
    auto discard = [&](ErrorKind kind, const std::string& error) {
        // The streams made so far go with the muxer; the entry's encoder contexts, stream set-up
        // and muxer options are cleared so the reused entry starts empty, and -1 is returned as
        // for every failure here.
        SetLastError(kind, error);
        TOutputFile& entry = outputFiles_[fileIndex];
        for (TCodecContextPtr& codec : entry.codecs)
            codec.reset();
        entry.setup = {};
        entry.muxerOptions.Reset();
        muxer.reset();
        return -1;
    };

    // 5. Which streams.
    bool useVideo = o.videoStreamCopy || (format->video_codec != AV_CODEC_ID_NONE && !DefaultVideoIsCoverArt(format)) ||
                    o.videoCodecName.has_value();
    // Video is wanted for a copy, a named codec or a default that is not a cover picture; audio
    // for a copy, a named codec or any container audio default.
    bool useAudio = o.audioStreamCopy || format->audio_codec != AV_CODEC_ID_NONE || o.audioCodecName.has_value();
    // The sources' subtitles are looked at below, whatever the container's default.
    bool useSubtitle = o.subtitleStreamCopy || format->subtitle_codec != AV_CODEC_ID_NONE ||
                       o.subtitleCodecName.has_value() || nbInputFiles_ > 0;
    // The wishes are then limited to the kinds the inputs hold, so an output of an input without
    // video gets no video stream even when the container has a default; without inputs nothing is
    // narrowed.
    if (nbInputFiles_ > 0) {
        try {
            const TInputKinds kinds = CheckAudioVideoSubInputs(join);
            useVideo = useVideo && kinds.video;
            useAudio = useAudio && kinds.audio;
            useSubtitle = useSubtitle && kinds.subtitle;
        } catch (const FFmpegException& e) {
            // The exception's kind and text become LastError, and the entry is discarded.
            return discard(e.Kind(), std::string("check_audio_video_sub_inputs fail: ") + e.what());
        }
    }
    // The disable options override everything above.
    if (o.videoDisable)
        useVideo = false;
    if (o.audioDisable)
        useAudio = false;
    if (o.subtitleDisable)
        useSubtitle = false;
    // SubtitlesFit runs last, on the final wish, and may set the subtitle copy or codec name that
    // NewSubtitleStream then reads.
    if (useSubtitle)
        useSubtitle = SubtitlesFit(format, fileName, join);

    // 6. The streams, video first.
    struct Step {
        bool wanted;
        void (TJobFiles::*add)(AVFormatContext*, int);
        const char* name;
    };
    // The order of this table fixes the stream indexes: video, when made, is stream 0, then audio,
    // then subtitles.
    const Step steps[] = {{useVideo, &TJobFiles::NewVideoStream, "new_video_stream"},
                          {useAudio, &TJobFiles::NewAudioStream, "new_audio_stream"},
                          {useSubtitle, &TJobFiles::NewSubtitleStream, "new_subtitle_stream"}};
    // A failed step stops the loop; streams added by earlier steps go with the discarded muxer.
    for (const Step& step : steps) {
        if (!step.wanted)
            continue;
        try {
            (this->*step.add)(output, fileIndex);
        } catch (const FFmpegException& e) {
            return discard(e.Kind(), std::string(step.name) + " fail: " + e.what());
        } catch (const std::exception& e) {
            // Exceptions other than FFmpegException get the kind Failure.
            return discard(ErrorKind::Failure, std::string(step.name) + " fail: " + e.what());
        }
    }

    // 7. Recording timestamp and metadata; the first of two entries with one key wins.
    if (o.recordingTimestamp_s != 0)
        av_dict_set(&output->metadata, "creation_time", IsoTime(o.recordingTimestamp_s).c_str(), 0);
    for (auto entry = o.metadata.rbegin(); entry != o.metadata.rend(); ++entry)
        av_dict_set(&output->metadata, entry->first.c_str(), entry->second.c_str(), 0);
    // The metadata is consumed here, so it goes into this output only.
    o.metadata.clear();

    // 9. The file itself.
    if ((format->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(fileName.c_str()))
        return discard(ErrorKind::InvalidOption, LibraryErrorText(fileName, AVERROR(EDOM)));
    // Planned outputs are checked as written ones are, and neither created nor opened.
    bool created = false;
    std::string partial;
    // Formats that write no file (AVFMT_NOFILE) skip the guard and the opening; a refusal keeps
    // the kind and text GuardOutputFile left in LastError.
    if (!(format->flags & AVFMT_NOFILE) && !GuardOutputFile(fileName, created, partial))
        return discard(lastErrorKind_, lastError_);
    // With planned outputs the guard has run but nothing is opened, so created, partial and
    // identity keep their defaults.
    if (!(format->flags & AVFMT_NOFILE) && !outputsPlanned_) {
        // The partial file, when the guard made one, is what gets opened; the output takes its own
        // name only through CommitOutputs.
        const std::string written = partial.empty() ? fileName : partial;
        const int result = OpenOutputByName(output, written, AVIO_FLAG_WRITE, nullptr);
        if (result < 0) {
            // Only a file this call created is removed on failure; an existing file that would
            // have been replaced stays.
            if (created)
                ::unlink(partial.empty() ? LibraryURLToName(fileName).c_str() : partial.c_str());
            return discard(ErrorKind::OutputUnwritable, LibraryErrorText(fileName, result));
        }
        outputFiles_[fileIndex].created = created;
        outputFiles_[fileIndex].partial = partial;
        // The identity is taken right after opening, from the file actually written, for
        // CheckFilesKept to compare later.
        outputFiles_[fileIndex].identity = IdentifyFile(written);
    }

    // 11. Muxing parameters.
    output->max_delay = static_cast<int>(o.muxMaxDelay_s * 1000000);
    // preload and loop go into the muxer options only for muxers that declare them; a negative
    // loop leaves it unset.
    if (MuxerHasOption(format, "preload"))
        av_dict_set_int(outputFiles_[fileIndex].muxerOptions.Out(), "preload", static_cast<int64_t>(o.muxPreload_s * 1000000), 0);
    if (o.loopOutput >= 0 && MuxerHasOption(format, "loop"))
        av_dict_set_int(outputFiles_[fileIndex].muxerOptions.Out(), "loop", o.loopOutput, 0);
    output->flags |= AVFMT_FLAG_NONBLOCK;
    options_.ApplyFormatOptions(output, gmOutputFormat);
    options_.AddMuxerPrivateOptions(format, outputFiles_[fileIndex].muxerOptions.Out());
    // The stream id map is cleared so the ids asked for apply to this output's streams only.
    o.streamIdMap.fill(0);

    // The entry takes the muxer only now, after every step that can fail.
    outputFiles_[fileIndex].TakeMuxer(std::move(muxer));
    outputFiles_[fileIndex].name = fileName;
    ++nbOutputFiles_;

    // 12.
    if (join && nbInputFiles_ > 1) {
        // Join needs more than one input; with a single input the output stays a plain one and
        // join mode stays off.
        joinMode_ = true;
        JoinSetUp(output);
    }
    // The count is returned, which is the new output's number counted from 1; in join mode it
    // already includes the repeat entries.
    return nbOutputFiles_;
}

void TJobFiles::JoinSetUp(AVFormatContext* output)
{
    // Unknown durations (AV_NOPTS_VALUE) are left out: inputs of 10 s and of unknown length give
    // 10,000,000 µs.
    int64_t sum_us = 0;
    for (int i = 0; i < nbInputFiles_; ++i) {
        if (inputFiles_[i].context->duration != AV_NOPTS_VALUE)
            sum_us += inputFiles_[i].context->duration;
    }
    // A sum of zero, as when no duration is known, is stored as -1.
    totalDuration_us_ = sum_us != 0 ? sum_us : -1;
    // One output entry per input, all of them the one muxer; the stream set-up stays
    // with the first entry.
    const std::string name = outputFiles_[nbOutputFiles_ - 1].name;
    // Repeats are added until there is one entry per input or the table is full; they point at the
    // shared muxer without owning it, and their codec and set-up tables stay empty.
    while (nbOutputFiles_ < nbInputFiles_ && nbOutputFiles_ < maxFiles_) {
        outputFiles_[nbOutputFiles_].context = output;
        outputFiles_[nbOutputFiles_].name = name;
        ++nbOutputFiles_;
    }
}

} // namespace qv
