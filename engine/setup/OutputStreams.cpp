// Adding video, audio and subtitle streams to an output from the option state. Each
// stream gets an encoder context of ours, which the transcode opens later.
#include <cmath>
#include <cstdlib>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "engine/setup/JobFiles.h"
#include "platform/Exceptions.h"
#include "runtime/FFmpegLogger.h"

namespace qv {

namespace {

// Lambda units per quantizer step.
constexpr float QP_TO_LAMBDA = 118.0f;

AVRational SampleAspect(int width, int height, float aspect)
{
    // With both dimensions the sample aspect is height × aspect / width, so 720×576 with aspect
    // 16/9 gives 576 × 1.778 / 720 = 1.422, which av_d2q with terms up to 255 turns into 64/45;
    // without them a 4:3 frame is assumed, so aspect × 3/4.
    const double value =
        width != 0 && height != 0 ? static_cast<double>(height) * aspect / width : aspect * 3.0 / 4.0;
    return av_d2q(value, 255);
}

void ChoosePixelFormat(AVCodecContext* codec, const AVCodec* encoder, int strictness)
{
    // An encoder that lists no pixel formats leaves the requested one as it is.
    if (encoder == nullptr || encoder->pix_fmts == nullptr)
        return;
    for (const AVPixelFormat* p = encoder->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        // The requested format stays when the encoder lists it.
        if (*p == codec->pix_fmt)
            return;
    }
    // MJPEG's full-range formats stay when the caller asked for unofficial output.
    if (encoder->id == AV_CODEC_ID_MJPEG && strictness < 0 &&
        (codec->pix_fmt == AV_PIX_FMT_YUV420P || codec->pix_fmt == AV_PIX_FMT_YUV422P))
        return;
    // Otherwise the encoder's first listed format replaces it.
    codec->pix_fmt = encoder->pix_fmts[0];
}

void ChooseSampleFormat(AVCodecContext* codec, const AVCodec* encoder)
{
    if (encoder == nullptr || encoder->sample_fmts == nullptr)
        return;
    for (const AVSampleFormat* p = encoder->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p) {
        if (*p == codec->sample_fmt)
            return;
    }
    // As for pixel formats, an unlisted sample format becomes the encoder's first listed one.
    codec->sample_fmt = encoder->sample_fmts[0];
}

void ChooseSampleRate(AVCodecContext* codec, const AVCodec* encoder, const void* logSender)
{
    if (encoder == nullptr || encoder->supported_samplerates == nullptr)
        return;
    // The closest supported rate wins, and on a tie the earlier listed one stays, since only a
    // strictly smaller distance replaces it: 44100 asked against 48000 and 32000 gives distances
    // 3900 and 12100, so 48000 with a warning.
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (const int* rate = encoder->supported_samplerates; *rate != 0; ++rate) {
        const int distance = std::abs(codec->sample_rate - *rate);
        if (distance < bestDistance) {
            best = *rate;
            bestDistance = distance;
        }
    }
    // A rate the encoder lists gives distance 0, so it stays and no warning is logged.
    if (best != codec->sample_rate) {
        Logger().LogFmt(logSender, llWarning, "Requested sampling rate unsupported using closest supported (%d)", best);
        codec->sample_rate = best;
    }
}

// "start,end,q/start,end,q/..."; q > 0 is a quantizer, q <= 0 a quality factor in percent.
void ParseRateControlOverride(AVCodecContext* codec, const std::string& text)
{
    std::vector<RcOverride> entries;
    size_t begin = 0;
    // Groups are split at '/'; the text after the last '/' is the final group, so a trailing '/'
    // leaves an empty group, which fails to parse and raises.
    while (begin <= text.size()) {
        size_t end = text.find('/', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string group = text.substr(begin, end - begin);
        int start = 0, stop = 0, q = 0;
        // Each group needs three integers; text after the third is not checked.
        if (std::sscanf(group.c_str(), "%d,%d,%d", &start, &stop, &q) != 3)
            throw FFmpegException("error parsing rc_override", ErrorKind::InvalidOption);
        RcOverride entry{};
        entry.start_frame = start;
        entry.end_frame = stop;
        // "0,100,5" gives quantizer 5 with factor 1; "0,100,-50" gives quantizer 0 and factor 0.5;
        // q = 0 gives factor 0.
        if (q > 0) {
            entry.qscale = q;
            entry.quality_factor = 1.0f;
        } else {
            entry.qscale = 0;
            entry.quality_factor = -q / 100.0f;
        }
        entries.push_back(entry);
        if (end == text.size())
            break;
        begin = end + 1;
    }
    // The entries move into a buffer from av_malloc_array that the context's rc_override takes; a
    // failed allocation raises with the same text as a parse error.
    codec->rc_override = static_cast<RcOverride*>(av_malloc_array(entries.size(), sizeof(RcOverride)));
    if (codec->rc_override == nullptr)
        throw FFmpegException("error parsing rc_override", ErrorKind::InvalidOption);
    std::copy(entries.begin(), entries.end(), codec->rc_override);
    codec->rc_override_count = static_cast<int>(entries.size());
}

uint16_t* CopyMatrix(const TMatrix& matrix)
{
    // The matrix is copied into a 64-entry buffer for the context; a failed allocation returns
    // null, leaving the context without that matrix.
    auto* copy = static_cast<uint16_t*>(av_malloc(sizeof(uint16_t) * 64));
    if (copy)
        std::copy(matrix.begin(), matrix.end(), copy);
    return copy;
}

} // namespace

// Creates the stream and its encoder context; the kind's codec name is freed first when
// the stream cannot be made.
// The context takes the encoder's own defaults (libx264 refuses the generic ones).
static AVCodecContext* CreateStream(AVFormatContext* output, const std::array<int32_t, MAX_STREAMS>& idMap,
                                    std::optional<std::string>& codecName, AVMediaType kind, AVStream*& stream,
                                    const AVCodec* encoder)
{
    // The new stream's index is the current stream count; at MAX_STREAMS no stream is made, since
    // the per-stream tables hold that many.
    const unsigned index = output->nb_streams;
    stream = index < MAX_STREAMS ? avformat_new_stream(output, nullptr) : nullptr;
    AVCodecContext* codec = stream ? avcodec_alloc_context3(encoder) : nullptr;
    // Either failure, no stream or no context, raises; the codec name is cleared first so it does
    // not carry over to the next stream.
    if (codec == nullptr) {
        codecName.reset();
        throw FFmpegException("Could not alloc stream", ErrorKind::OutOfMemory);
    }
    // The stream id comes from the option state's id map at the new stream's index.
    stream->id = idMap[index];
    codec->codec_type = kind;
    return codec;
}

const AVCodec* TJobFiles::ChooseEncoder(const AVFormatContext* output, AVMediaType kind,
                                            const std::optional<std::string>& name, int kindIndex,
                                            AVCodecID& guessedId)
{
    // guessedId stays AV_CODEC_ID_NONE when an encoder is named.
    guessedId = AV_CODEC_ID_NONE;
    if (name) {
        const AVCodec* encoder = nullptr;
        // The kind's own strictness applies; on failure LastError holds the reason and becomes the
        // exception's text.
        if (!FindCodecByName(*name, kind, true, options_.Strictness(kindIndex), encoder))
            throw FFmpegException(lastError_, ErrorKind::NoEncoder);
        return encoder;
    }
    // The container's own choice for the kind.
    guessedId = av_guess_codec(output->oformat, nullptr, output->url, nullptr, kind);
    return avcodec_find_encoder(guessedId);
}

TJobFiles::TNewStream TJobFiles::BeginStream(AVFormatContext* output, int fileIndex, AVMediaType kind,
                                                     int kindIndex, bool streamCopy,
                                                     std::optional<std::string>& codecName,
                                                     std::vector<std::string>& bitstreamFilters, uint32_t codecTag)
{
    TNewStream made;
    // A copied stream gets no encoder, and its context is allocated without one.
    if (!streamCopy)
        made.encoder = ChooseEncoder(output, kind, codecName, kindIndex, made.guessedId);
    // The encoder is chosen before the context is allocated, so the context takes that encoder's
    // defaults.
    made.codec = CreateStream(output, options_.State().streamIdMap, codecName, kind, made.stream, made.encoder);
    // The output entry owns the encoder context from here on.
    outputFiles_[fileIndex].codecs[made.stream->index].reset(made.codec);
    made.setup = &outputFiles_[fileIndex].setup[made.stream->index];
    made.setup->bitstreamFilters = std::move(bitstreamFilters);
    // The moved-from vector is cleared so the kind's filters apply to this stream only.
    bitstreamFilters.clear();
    made.codec->thread_count = options_.State().threadCount;
    // A zero tag leaves the context's own tag.
    if (codecTag)
        made.codec->codec_tag = codecTag;
    if (streamCopy) {
        made.setup->streamCopy = true;
    } else {
        // encoderByName is set only when a name was given, while encoder is set for every encoded
        // stream.
        if (codecName)
            made.setup->encoderByName = made.encoder;
        made.setup->encoder = made.encoder;
        // Without an encoder the guessed codec id is kept, so the context still names a codec.
        made.codec->codec_id = made.encoder ? made.encoder->id : made.guessedId;
    }
    return made;
}

void TJobFiles::NewVideoStream(AVFormatContext* output, int fileIndex)
{
    TOptionState& o = options_.State();
    const TNewStream made = BeginStream(output, fileIndex, AVMEDIA_TYPE_VIDEO, 0, o.videoStreamCopy, o.videoCodecName,
                                        o.videoBitstreamFilters, o.videoCodecTag);
    AVStream* stream = made.stream;
    AVCodecContext* codec = made.codec;
    TOutputStreamSetup& setup = *made.setup;
    const AVCodec* encoder = made.encoder;
    // Bit 1 of videoGlobalHeader forces global headers, 0 follows the container's flag, and bit 2
    // asks for local headers; each flag set here also goes into the option state through
    // AddCodecFlags.
    if ((o.videoGlobalHeader & 1) || (o.videoGlobalHeader == 0 && (output->oformat->flags & AVFMT_GLOBALHEADER))) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        options_.AddCodecFlags(0, AV_CODEC_FLAG_GLOBAL_HEADER, 0);
    }
    if (o.videoGlobalHeader & 2) {
        codec->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
        options_.AddCodecFlags(0, 0, AV_CODEC_FLAG2_LOCAL_HEADER);
    }

    // A copied stream takes only the sample aspect from the options.
    if (o.videoStreamCopy) {
        codec->sample_aspect_ratio = SampleAspect(o.frameWidth, o.frameHeight, o.frameAspectRatio);
        stream->sample_aspect_ratio = codec->sample_aspect_ratio;
    } else {
        // Without a requested rate 25/1 is used.
        AVRational rate = o.frameRate.num != 0 ? o.frameRate : AVRational{25, 1};
        // Codec options go on before the rate snapping and before the pixel format choice, which
        // reads the context's strictness.
        options_.ApplyCodecOptions(codec, 0, gmEncodeVideo);
        // With forceFps, or an encoder without a rate list, the rate is used as given; otherwise
        // the nearest listed rate is taken, so 24/1 against 25/1 and 30/1 becomes 25/1.
        if (encoder && encoder->supported_framerates && !o.forceFps)
            rate = encoder->supported_framerates[av_find_nearest_q_idx(rate, encoder->supported_framerates)];
        // The time base is the inverse of the rate: 25/1 gives 1/25.
        codec->time_base = AVRational{rate.den, rate.num};
        codec->framerate = rate;
        stream->avg_frame_rate = rate;
        codec->width = o.frameWidth;
        codec->height = o.frameHeight;
        codec->sample_aspect_ratio = SampleAspect(o.frameWidth, o.frameHeight, o.frameAspectRatio);
        stream->sample_aspect_ratio = codec->sample_aspect_ratio;
        codec->pix_fmt = o.framePixFmt;
        ChoosePixelFormat(codec, encoder, codec->strict_std_compliance);

        if (o.intraOnly)
            codec->gop_size = 0;
        // A qscale of 3 gives lambda 354 as the global quality; sameQuality sets the flag even
        // when videoQScale is 0, and the quality then stays 0.
        if (o.videoQScale != 0 || o.sameQuality) {
            codec->flags |= AV_CODEC_FLAG_QSCALE;
            setup.quality = QP_TO_LAMBDA * o.videoQScale;
            codec->global_quality = static_cast<int>(setup.quality);
        }
        if (o.intraMatrix)
            codec->intra_matrix = CopyMatrix(*o.intraMatrix);
        if (o.interMatrix)
            codec->inter_matrix = CopyMatrix(*o.interMatrix);
        if (o.videoRcOverride && !o.videoRcOverride->empty())
            ParseRateControlOverride(codec, *o.videoRcOverride);
        // An unset initial occupancy becomes three quarters of the buffer: 2,000,000 bits gives
        // 1,500,000.
        if (codec->rc_initial_buffer_occupancy == 0)
            codec->rc_initial_buffer_occupancy = codec->rc_buffer_size * 3 / 4;
        // The option counts bits of precision, the context counts from 8: 9 bits becomes 1.
        codec->intra_dc_precision = o.intraDcPrecision - 8;
        if (o.doPsnr)
            codec->flags |= AV_CODEC_FLAG_PSNR;
        // Passes 1 and 2 set their flags; any other value sets neither.
        if (o.doPass == 1)
            codec->flags |= AV_CODEC_FLAG_PASS1;
        else if (o.doPass == 2)
            codec->flags |= AV_CODEC_FLAG_PASS2;
    }

    if (!o.videoLanguage.empty()) {
        av_dict_set(&stream->metadata, "language", o.videoLanguage.c_str(), 0);
        o.videoLanguage.clear();
    }
    // The per-stream options are cleared for the next stream; rate, size and the rest of the
    // option state stay.
    o.videoDisable = false;
    o.videoCodecName.reset();
    o.videoStreamCopy = false;
    o.framePixFmt = AV_PIX_FMT_NONE;
}

void TJobFiles::NewAudioStream(AVFormatContext* output, int fileIndex)
{
    TOptionState& o = options_.State();
    const TNewStream made = BeginStream(output, fileIndex, AVMEDIA_TYPE_AUDIO, 1, o.audioStreamCopy, o.audioCodecName,
                                        o.audioBitstreamFilters, o.audioCodecTag);
    AVStream* stream = made.stream;
    AVCodecContext* codec = made.codec;
    TOutputStreamSetup& setup = *made.setup;
    const AVCodec* encoder = made.encoder;
    // Audio follows only the container's global-header flag; no option forces it.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        options_.AddCodecFlags(1, AV_CODEC_FLAG_GLOBAL_HEADER, 0);
    }

    if (o.audioStreamCopy) {
        // For a copy only the default layout for the channel count and the sample rate are set.
        av_channel_layout_default(&codec->ch_layout, o.audioChannels);
        codec->sample_rate = o.audioSampleRate;
    } else {
        options_.ApplyCodecOptions(codec, 1, gmEncodeAudio);
        // Same lambda scale as for video: an audio qscale of 2 gives 236.
        if (o.audioQScale > NO_AUDIO_QSCALE) {
            codec->flags |= AV_CODEC_FLAG_QSCALE;
            setup.quality = QP_TO_LAMBDA * o.audioQScale;
            codec->global_quality = static_cast<int>(setup.quality);
        }
        // The option's layout when it has the requested number of channels, else the
        // usual layout for that number.
        AVChannelLayout layout{};
        if (o.audioChannelLayout != 0)
            av_channel_layout_from_mask(&layout, o.audioChannelLayout);
        // A mask whose channel count differs from audioChannels, or no mask at all (0 channels),
        // gives the default layout for the count: a stereo mask with 6 channels asked for becomes
        // the default 6-channel layout.
        if (layout.nb_channels != o.audioChannels) {
            av_channel_layout_uninit(&layout);
            av_channel_layout_default(&layout, o.audioChannels);
        }
        // The context's old layout is released before the new one is stored; the local layout is
        // handed over, not freed.
        av_channel_layout_uninit(&codec->ch_layout);
        codec->ch_layout = layout;
        codec->sample_fmt = o.audioSampleFmt;
        codec->sample_rate = o.audioSampleRate;
        // Sample format and rate are checked against the encoder only after both are set from the
        // options.
        ChooseSampleFormat(codec, encoder);
        ChooseSampleRate(codec, encoder, logSender_);
    }

    // The time base is one sample at the asked-for rate, so 48000 gives 1/48000; an unset rate (0
    // or less) gives 1/1.
    codec->time_base = AVRational{1, o.audioSampleRate > 0 ? o.audioSampleRate : 1};
    if (!o.audioLanguage.empty()) {
        av_dict_set(&stream->metadata, "language", o.audioLanguage.c_str(), 0);
        o.audioLanguage.clear();
    }
    o.audioDisable = false;
    o.audioCodecName.reset();
    o.audioStreamCopy = false;
}

void TJobFiles::NewSubtitleStream(AVFormatContext* output, int fileIndex)
{
    TOptionState& o = options_.State();
    // Without a name the container's default subtitle encoder is used, as for the other
    // kinds (a file with subtitles would otherwise fail for want of an encoder).
    const TNewStream made = BeginStream(output, fileIndex, AVMEDIA_TYPE_SUBTITLE, 3, o.subtitleStreamCopy,
                                        o.subtitleCodecName, o.subtitleBitstreamFilters, o.subtitleCodecTag);
    AVStream* stream = made.stream;
    // Codec options apply only when the subtitles are encoded.
    if (!o.subtitleStreamCopy)
        options_.ApplyCodecOptions(made.codec, 3, gmSubtitle);

    if (!o.subtitleLanguage.empty()) {
        av_dict_set(&stream->metadata, "language", o.subtitleLanguage.c_str(), 0);
        o.subtitleLanguage.clear();
    }
    // The per-stream subtitle options are cleared so the next output starts without them.
    o.subtitleDisable = false;
    o.subtitleCodecName.reset();
    o.subtitleStreamCopy = false;
}

} // namespace qv
