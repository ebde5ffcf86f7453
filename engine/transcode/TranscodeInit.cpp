// Transcode initialisation: the working tables, the stream mapping, codec parameters
// for copied and re-encoded streams, two-pass files, opening the codecs, metadata,
// chapters, the headers and the mapping report.
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

#include "platform/TextFormat.h"
#include "runtime/LibraryErrors.h"
#include "engine/Engine.h"
#include "engine/transcode/OutputSync.h"
#include "engine/transcode/Rotation.h"
#include "engine/transcode/TranscodeSession.h"
#include "engine/transcode/TranscodeState.h"
#include "engine/transcode/VideoPath.h"
#include "platform/Exceptions.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"

namespace qv {

namespace {

// Why a header was not written: the muxer refused a stream it cannot hold (its codec has
// no tag in the format), or the file could not be written.
ErrorKind HeaderFailureKind(int result)
{
    // Codes that mean the container cannot hold the stream as described.
    if (result == AVERROR(EINVAL) || result == AVERROR(ENOSYS) || result == AVERROR_PATCHWELCOME)
        return ErrorKind::UnsupportedInContainer;
    // Codes that mean the file system refused the write.
    if (result == AVERROR(EIO) || result == AVERROR(ENOSPC) || result == AVERROR(EACCES) || result == AVERROR(EFBIG) ||
        result == AVERROR(EROFS))
        return ErrorKind::OutputUnwritable;
    // Any other code is reported as a plain failure.
    return ErrorKind::Failure;
}

// The input's chroma sample location, or unspecified when the demuxer or parser left a
// value outside the enumeration (decoders take it from the bitstream unchecked). Read
// as an integer: loading an out-of-range value through the enum type is undefined.
AVChromaLocation ChromaLocationOf(const AVCodecParameters* parameters)
{
    int value = 0;
    // The enum must have the size of int for the copy to carry exactly the stored value.
    static_assert(sizeof value == sizeof parameters->chroma_location);
    std::memcpy(&value, &parameters->chroma_location, sizeof value);
    // A negative value, or one at or past AVCHROMA_LOC_NB, becomes unspecified. An in-range value
    // is returned unchanged.
    return value >= AVCHROMA_LOC_UNSPECIFIED && value < AVCHROMA_LOC_NB ? static_cast<AVChromaLocation>(value)
                                                                          : AVCHROMA_LOC_UNSPECIFIED;
}

// A picture rate the encoder or the container cannot express (a 15 fps source stored as
// 1000000/66667 for MPEG-4 part 2, 23.976 fps for RealMedia) is brought to the closest
// one they can; the video path's synchronisation then follows the source's timestamps
// at that rate.
void FitEncoderRate(TOutputStream& ost)
{
    AVCodecContext* enc = ost.enc;
    TRateLimit limit = TRateLimit::rlAny;
    // The container is checked first, so an MPEG-4 stream written to RealMedia gets the whole-rate
    // limit.
    if (std::strcmp(ost.muxer->oformat->name, "rm") == 0)
        limit = TRateLimit::rlWholeRate;
    else if (enc->codec_id == AV_CODEC_ID_MPEG4)
        limit = TRateLimit::rlSixteenBitDenominator;
    // The rate is the inverse of the time base when one is set (1/25 gives 25/1); otherwise it is
    // the encoder's framerate.
    const AVRational rate = enc->time_base.num > 0 ? av_inv_q(enc->time_base) : enc->framerate;
    const TFrameRate fitted = FitVideoRate({rate.num, rate.den}, limit);
    // A rate that already fits leaves the encoder and the stream untouched.
    if (fitted.num == rate.num && fitted.den == rate.den)
        return;
    // framerate and time_base are kept reciprocal, and the stream's average rate follows the
    // fitted value.
    enc->framerate = AVRational{fitted.num, fitted.den};
    enc->time_base = AVRational{fitted.den, fitted.num};
    ost.st->avg_frame_rate = enc->framerate;
}

// RealMedia carries a picture in one packet of at most 64 KiB: a key picture of a busy
// scene at the chosen rate outgrows it, and the muxer refuses it halfway through the
// file. The encoder is given a rate buffer no larger than the packet, refilled each
// picture, so that the average rate stays as chosen while no single picture exceeds the
// buffer (the MPEG-style encoders, RealVideo among them, encode a picture again at a
// higher quantiser when it does).
void LimitPictureSize(TOutputStream& ost)
{
    // That is 480000 bits, below a 64 KiB packet.
    constexpr int64_t kLargestPicture_bits = 60000 * 8;
    AVCodecContext* enc = ost.enc;
    if (std::strcmp(ost.muxer->oformat->name, "rm") != 0 || enc->time_base.num <= 0 || enc->time_base.den <= 0)
        return;
    // A rate whose pictures average half the packet or more cannot be held below it.
    if (enc->bit_rate * enc->time_base.num * 2 > kLargestPicture_bits * enc->time_base.den)
        return;
    // For example, 1 Mbit/s at time base 1/25 passes the check above (2000000 < 12000000, about
    // 40000 bits a picture). An unset buffer, or one larger than the limit, becomes 480000 bits.
    if (enc->rc_buffer_size <= 0 || enc->rc_buffer_size > kLargestPicture_bits)
        enc->rc_buffer_size = static_cast<int>(kLargestPicture_bits);
    // The maximum rate is one full buffer per picture. With 480000 bits and time base 1/25, that
    // is 480000 × 25 / 1 = 12000000 bits/s. A maximum already set is kept.
    if (enc->rc_max_rate <= 0)
        enc->rc_max_rate = av_rescale(enc->rc_buffer_size, enc->time_base.den, enc->time_base.num);
}

// The output entries that are distinct muxers (join mode repeats one).
std::vector<int> DistinctOutputs(const TOutputFile* outputs, int count)
{
    // Only the first index of each distinct context is kept. For entries 0, 1, 2 that all share
    // one context, only 0 is returned.
    std::vector<int> distinct;
    for (int i = 0; i < count; ++i) {
        bool seen = false;
        for (int j : distinct)
            seen = seen || outputs[j].context == outputs[i].context;
        if (!seen)
            distinct.push_back(i);
    }
    return distinct;
}

// Creates the stream's bitstream filter chain from "name" or "name=options" entries,
// fed with the stream's current parameters; the stream takes the chain's output.
void CreateBitstreamFilters(TOutputStream& ost, const std::vector<std::string>& names)
{
    // Each filter is fed the previous filter's output parameters and time base; the first is fed
    // the stream's own.
    const AVCodecParameters* input = ost.st->codecpar;
    AVRational timeBase = ost.st->time_base;
    for (const std::string& entry : names) {
        // The name is the part before '=', or the whole entry when there is none.
        const std::string name = entry.substr(0, entry.find('='));
        const AVBitStreamFilter* filter = av_bsf_get_by_name(name.c_str());
        AVBSFContext* context = nullptr;
        if (filter == nullptr || av_bsf_alloc(filter, &context) < 0)
            throw FFmpegException("Unknown bitstream filter " + name, ErrorKind::InvalidOption);
        // The stream holds the context from here, before the steps below that can throw.
        ost.bitstreamFilters.emplace_back(context);
        avcodec_parameters_copy(context->par_in, input);
        context->time_base_in = timeBase;
        // Options are given in the form "a=1:b=2" and applied only when the filter has private
        // options. A failure to set them is not checked.
        if (const size_t eq = entry.find('='); eq != std::string::npos && context->priv_data)
            av_set_options_string(context->priv_data, entry.c_str() + eq + 1, "=", ":");
        const int result = av_bsf_init(context);
        if (result < 0)
            throw FFmpegException(name + " failed for stream " + std::to_string(ost.index) + ", codec " +
                                  avcodec_get_name(input->codec_id) + ": " + LibraryErrorText(result));
        // The chain moves on: the next filter, or the stream itself, takes this filter's output.
        input = context->par_out;
        timeBase = context->time_base_out;
    }
    // Without filters, the stream's parameters and time base stay as the encoder or the copy set
    // them.
    if (!ost.bitstreamFilters.empty()) {
        avcodec_parameters_copy(ost.st->codecpar, input);
        ost.st->time_base = timeBase;
    }
}

} // namespace

TTranscodeSession::TTranscodeSession(TCustomFFmpeg& engine) : engine_(engine) {}

// The video path's state closes its statistics file and preview window as it goes.
TTranscodeSession::~TTranscodeSession() = default;

// Initialisation runs first and throws on failure. TranscodeEnd follows both a completed loop and
// an abandoned measurement.
void TTranscodeSession::Run()
{
    TranscodeInit(run_);
    // A stop while the loudness is measured leaves nothing: the output is not written.
    if (MeasureLoudness(run_))
        TranscodeLoop(run_);
    else
        engine_.outputsAbandoned_ = true;
    TranscodeEnd(run_);
}

void TCustomFFmpeg::TranscodeMain()
{
    // The session and its run state live only for this one conversion and are destroyed when it
    // returns.
    TTranscodeSession session(*this);
    session.Run();
}

void TTranscodeSession::MappingReport(TTranscodeRun& run)
{
    // Each distinct muxer is dumped once, under its own output index.
    for (int i : DistinctOutputs(engine_.outputFiles_.get(), engine_.nbOutputFiles_))
        av_dump_format(engine_.outputFiles_[i].context, i, engine_.outputFiles_[i].context->url, 1);
    // A negative verbosity keeps the dumps but skips the mapping lines.
    if (engine_.options_.verbose < 0)
        return;
    Logger().Log(&engine_, llVerbose, "Stream mapping:");
    for (const TOutputStream& ost : run.outputs) {
        // Output streams without a source index are not listed.
        if (ost.sourceIndex < 0)
            continue;
        const TInputStream& source = run.inputs[ost.sourceIndex];
        // In join mode every output is shown as file 0, because all groups share the first group's
        // streams.
        std::string line = FormatText("  Stream #%d.%d -> #%d.%d (%s)", source.fileIndex, source.streamIndex,
                                  engine_.joinMode_ ? 0 : ost.fileIndex, ost.index,
                                  MediaKindName(ost.st->codecpar->codec_type));
        // The sync stream is shown only when it is set and differs from the source.
        if (ost.syncIndex != ost.sourceIndex && ost.syncIndex >= 0) {
            const TInputStream& sync = run.inputs[ost.syncIndex];
            line += FormatText(" [sync #%d.%d (%s)]", sync.fileIndex, sync.streamIndex,
                           MediaKindName(sync.st->codecpar->codec_type));
        }
        Logger().Log(&engine_, llVerbose, line);
    }
}

// Steps run in a fixed order. Inputs and outputs are tabled before mapping. Codec parameters must
// be final before encoders open. Subtitle decoders open before encoders so their header can be
// copied. Headers are written only after chapters and metadata are in place. Any failure throws,
// often after a mapping report.
void TTranscodeSession::TranscodeInit(TTranscodeRun& run)
{
    TOptionState& o = engine_.options_;

    // 1. Input tables.
    for (int f = 0; f < engine_.nbInputFiles_; ++f) {
        AVFormatContext* input = engine_.inputFiles_[f].context.get();
        TInputFileState file;
        // run.inputs is one flat list, so input stream s of file f is run.inputs[firstStream + s].
        file.firstStream = static_cast<int>(run.inputs.size());
        // Streams beyond MAX_STREAMS are not tracked, so maps and mapping cannot reach them.
        file.nbStreams = std::min<int>(input->nb_streams, MAX_STREAMS);
        run.files.push_back(file);
        for (int s = 0; s < file.nbStreams; ++s) {
            TInputStream ist;
            ist.fileIndex = f;
            ist.streamIndex = s;
            ist.st = input->streams[s];
            ist.dec = engine_.inputFiles_[f].codecs[s].get();
            if (ist.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                ist.rotation_deg = DisplayRotation(ist.st);
            if (o.rateEmu)
                ist.start_us = av_gettime();
            run.inputs.push_back(std::move(ist));
        }
    }
    // This is one flag per input file, and it is cleared again at the end.
    run.noPacket.assign(engine_.nbInputFiles_, false);

    // 2. Output stream count and the stream maps.
    int totalStreams = 0;
    for (int i = 0; i < engine_.nbOutputFiles_; ++i) {
        // An output without streams is dumped and refused before anything else is checked.
        if (engine_.outputFiles_[i].context->nb_streams == 0) {
            av_dump_format(engine_.outputFiles_[i].context, i, engine_.outputFiles_[i].context->url, 1);
            throw FFmpegException(FormatText("Output file #%d does not contain any stream", i),
                                  ErrorKind::NothingToConvert);
        }
        totalStreams += engine_.outputFiles_[i].context->nb_streams;
    }
    // Maps are all or nothing: one per output stream, counted across all outputs. Outputs with 2
    // and 1 streams need exactly 3 maps.
    if (!engine_.streamMaps_.empty() && static_cast<int>(engine_.streamMaps_.size()) != totalStreams)
        throw FFmpegException("Number of stream maps must match number of output streams");
    for (const TStreamMap& map : engine_.streamMaps_) {
        // Indices are checked against the tracked stream counts, which are capped at MAX_STREAMS.
        if (map.fileIndex < 0 || map.fileIndex >= engine_.nbInputFiles_ || map.streamIndex < 0 ||
            map.streamIndex >= run.files[map.fileIndex].nbStreams)
            throw FFmpegException(FormatText("Could not find input stream #%d.%d", map.fileIndex, map.streamIndex),
                                  ErrorKind::InvalidOption);
        if (map.syncFileIndex < 0 || map.syncFileIndex >= engine_.nbInputFiles_ || map.syncStreamIndex < 0 ||
            map.syncStreamIndex >= run.files[map.syncFileIndex].nbStreams)
            throw FFmpegException(
                FormatText("Could not find sync stream #%d.%d", map.syncFileIndex, map.syncStreamIndex));
    }
    // groupSize is the first output's stream count.
    run.groupSize = static_cast<int>(engine_.outputFiles_[0].context->nb_streams);

    // 3. Output stream states.
    for (int i = 0; i < engine_.nbOutputFiles_; ++i) {
        AVFormatContext* output = engine_.outputFiles_[i].context;
        // In join mode every file's stream s uses codecs[s] and setup[s] of file 0. This relies on
        // no joined output having more streams than file 0.
        const int owner = engine_.joinMode_ ? 0 : i; // where the stream set-up lives
        for (unsigned s = 0; s < output->nb_streams; ++s) {
            TOutputStream ost;
            ost.fileIndex = i;
            ost.index = static_cast<int>(s);
            ost.st = output->streams[s];
            ost.muxer = output;
            ost.enc = engine_.outputFiles_[owner].codecs[s].get();
            ost.setup = &engine_.outputFiles_[owner].setup[s];
            run.outputs.push_back(std::move(ost));
        }
    }

    // 4. Mapping.
    for (size_t n = 0; n < run.outputs.size(); ++n) {
        TOutputStream& ost = run.outputs[n];
        const AVMediaType kind = ost.enc->codec_type;
        int source = -1;
        if (!engine_.streamMaps_.empty()) {
            const TStreamMap& map = engine_.streamMaps_[n];
            // The map's file and stream are turned into the flat input index.
            source = run.files[map.fileIndex].firstStream + map.streamIndex;
            const AVMediaType inputKind = run.inputs[source].st->codecpar->codec_type;
            if (inputKind != kind) {
                av_dump_format(ost.muxer, ost.fileIndex, ost.muxer->url, 1);
                throw FFmpegException(FormatText("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)",
                                             map.fileIndex, map.streamIndex, MediaKindName(inputKind), ost.fileIndex,
                                             ost.index, MediaKindName(kind)));
            }
            // With maps, the sync stream comes from the map; without them it is the source itself.
            ost.syncIndex = run.files[map.syncFileIndex].firstStream + map.syncStreamIndex;
        } else {
            int bestFrames = -1;
            for (size_t j = 0; j < run.inputs.size(); ++j) {
                const TInputStream& ist = run.inputs[j];
                // With a program id set, a stream counts only if any program containing it has
                // that id. All programs that hold the stream are walked.
                if (o.optProgramId != 0) {
                    const AVProgram* program =
                        av_find_program_from_stream(engine_.inputFiles_[ist.fileIndex].context.get(), nullptr, ist.streamIndex);
                    bool inProgram = false;
                    for (; program; program = av_find_program_from_stream(engine_.inputFiles_[ist.fileIndex].context.get(),
                                                                           const_cast<AVProgram*>(program),
                                                                           ist.streamIndex))
                        inProgram = inProgram || program->id == o.optProgramId;
                    if (!inProgram)
                        continue;
                }
                // A stream whose discard flag is already cleared was claimed by an earlier output
                // and is skipped. So automatic mapping gives each input stream to at most one
                // output.
                if (!ist.discard || ist.st->discard == AVDISCARD_ALL || ist.st->codecpar->codec_type != kind)
                    continue;
                // In join mode each output takes streams only from the input file of the same
                // index.
                if (engine_.joinMode_ && ist.fileIndex != ost.fileIndex)
                    continue;
                // The stream-information probe's frame count is internal to the library
                // now; its own choice of the best stream of a file ranks by it.
                const int frames =
                    av_find_best_stream(engine_.inputFiles_[ist.fileIndex].context.get(), kind, -1, -1, nullptr, 0) == ist.streamIndex ? 1 : 0;
                // The file's own best stream of the kind scores 1 and the others score 0. Because
                // the comparison is strict, the first best stream wins, or else the first eligible
                // stream.
                if (frames > bestFrames) {
                    bestFrames = frames;
                    source = static_cast<int>(j);
                }
            }
            // As a fallback, any stream of the kind not fully discarded may be taken, even one
            // already claimed. The last such stream wins because nothing stops the loop.
            if (source < 0 && o.optProgramId == 0 && !engine_.joinMode_) {
                for (size_t j = 0; j < run.inputs.size(); ++j) {
                    const TInputStream& ist = run.inputs[j];
                    if (ist.st->codecpar->codec_type == kind && ist.st->discard != AVDISCARD_ALL)
                        source = static_cast<int>(j);
                }
            }
            // Nothing of the kind was found: the output is dumped and the conversion fails.
            if (source < 0) {
                av_dump_format(ost.muxer, ost.fileIndex, ost.muxer->url, 1);
                throw FFmpegException(FormatText("Could not find input stream matching output stream #%d.%d (%s)",
                                                 ost.fileIndex, ost.index, MediaKindName(kind)),
                                      ErrorKind::NothingToConvert);
            }
            ost.syncIndex = source;
        }
        ost.sourceIndex = source;
        // Clearing discard marks the stream as used and as needing its packets read.
        run.inputs[source].discard = false;
        ost.active = true;
    }

    // 5. Codec parameters. In join mode the later groups share the first group's streams.
    int outputStreamNumber = 0;
    for (TOutputStream& ost : run.outputs) {
        // The number counts every output stream, including skipped join streams, and names its
        // two-pass log file.
        const int streamNumber = outputStreamNumber++;
        // Later join groups have no codec set-up of their own; they are filled in after the
        // encoders open.
        if (engine_.joinMode_ && ost.fileIndex > 0)
            continue;
        TInputStream& ist = run.inputs[ost.sourceIndex];
        AVCodecParameters* in = ist.st->codecpar;
        AVCodecParameters* out = ost.st->codecpar;
        // Metadata already set on the output stream is kept; the input only fills gaps.
        av_dict_copy(&ost.st->metadata, ist.st->metadata, AV_DICT_DONT_OVERWRITE);
        ost.st->disposition = ist.st->disposition;
        ost.enc->bits_per_raw_sample = in->bits_per_raw_sample;
        ost.enc->chroma_sample_location = ChromaLocationOf(in);

        if (ost.setup->streamCopy) {
            // The extradata plus its padding must fit a signed 32-bit size.
            if (static_cast<int64_t>(in->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE > INT32_MAX)
                throw FFmpegException("icodec.extradata_size is invalid (too large)");
            // The tag is read from the encoder context before the parameter copy below replaces
            // the stream's tag.
            const uint32_t ownTag = ost.enc->codec_tag;
            if (avcodec_parameters_copy(out, in) < 0)
                throw FFmpegException("av_mallocz fail", ErrorKind::OutOfMemory);
            // What the stream says beside its packets (a display rotation) stays as it is.
            for (int d = 0; d < ist.st->nb_side_data; ++d) {
                const AVPacketSideData& side = ist.st->side_data[d];
                uint8_t* copy = av_stream_new_side_data(ost.st, side.type, side.size);
                if (copy == nullptr)
                    throw FFmpegException("av_mallocz fail", ErrorKind::OutOfMemory);
                std::memcpy(copy, side.data, side.size);
            }
            // The codec tag: ours if set; else the input's when the container maps it to
            // the same codec or has no tag of its own for the codec.
            const AVCodecTag* const* tags = ost.muxer->oformat->codec_tag;
            // For example, with no tag of our own, an input tag that the container maps back to
            // the same codec is kept. One that maps elsewhere is cleared, unless the container has
            // no tag for the codec.
            if (ownTag)
                out->codec_tag = ownTag;
            else if (tags && !(av_codec_get_id(tags, in->codec_tag) == in->codec_id ||
                               av_codec_get_tag(tags, in->codec_id) == 0))
                out->codec_tag = 0;
            // The time base: the decoder's frame duration where the container counts
            // finer than a millisecond and finer than a frame.
            const AVCodecContext* dec = ist.dec;
            // A decoder reporting 0 ticks per frame is counted as 1.
            const int ticks = std::max(dec->ticks_per_frame, 1);
            // For example, a stream base of 1/90000 with a decoder base of 1/50 and 2 ticks:
            // 1/90000 is finer than 2/50 and than 0.001, so the output gets 2/50, reduced to 1/25.
            if (dec->time_base.num > 0 && av_q2d(ist.st->time_base) < av_q2d(dec->time_base) * ticks &&
                av_q2d(ist.st->time_base) < 0.001) {
                AVRational tb = dec->time_base;
                av_reduce(&tb.num, &tb.den, static_cast<int64_t>(tb.num) * ticks, tb.den, INT32_MAX);
                ost.st->time_base = tb;
            } else {
                // Otherwise the output keeps the input stream's time base.
                ost.st->time_base = ist.st->time_base;
            }
            switch (in->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                // Video hooks, vhook and preview hooks all work on decoded frames, which a copied
                // stream never has.
                if (engine_.customHookCallback_)
                    throw FFmpegException("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
                if (o.usingVhook)
                    throw FFmpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
                if (engine_.PreviewFlags() != 0)
                    throw FFmpegException("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
                // The muxer wants the stream's and the codec's aspect to agree.
                if (in->sample_aspect_ratio.num == 0 && ost.enc->sample_aspect_ratio.num)
                    out->sample_aspect_ratio = ost.enc->sample_aspect_ratio;
                // The stream-level aspect is set to match the copied parameters, either the
                // input's or the encoder's fallback.
                ost.st->sample_aspect_ratio = out->sample_aspect_ratio;
                ost.st->avg_frame_rate = ist.st->avg_frame_rate;
                ost.st->r_frame_rate = ist.st->r_frame_rate;
                break;
            case AVMEDIA_TYPE_AUDIO:
                // A volume of 256 is the unchanged level; any other value needs decoded samples.
                if (o.audioVolume != 256)
                    throw FFmpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
                if (o.loudnessTarget_lufs)
                    throw FFmpegException("-acodec copy and -loudness are incompatible (frames are not decoded)");
                if ((in->codec_id == AV_CODEC_ID_MP3 && out->block_align == 1) || in->codec_id == AV_CODEC_ID_AC3)
                    out->block_align = 0;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                break;
            default:
                throw FFmpegException("invalid codec_type of output stream");
            }
        } else {
            switch (ost.enc->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
                SetUpAudioEncoding(run, ist, ost);
                break;
            case AVMEDIA_TYPE_VIDEO:
                SetUpVideoEncoding(run, ist, ost);
                // The cover flag is cleared on the output, and the input is marked as a still
                // picture for the video path.
                if (ist.st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
                    // A moving video of the picture, not a cover the muxer would refuse.
                    ost.st->disposition &= ~AV_DISPOSITION_ATTACHED_PIC;
                    ist.stillPicture = true;
                    Logger().LogFmt(&engine_, llInfo,
                                    "Input stream #%d.%d is a cover picture: shown for the length of the sound",
                                    ist.fileIndex, ist.streamIndex);
                }
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                break;
            default:
                throw FFmpegException("invalid codec_type of output stream");
            }
            // Decoding is needed for every re-encoded stream, including subtitles.
            ist.decodingNeeded = true;
            ost.encodingNeeded = true;
            // The stream describes what it is to hold already before its encoder opens
            // (the output description printed when the opening fails).
            avcodec_parameters_from_context(ost.st->codecpar, ost.enc);

            // Two-pass statistics.
            if (ost.enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) {
                // For example, with no name given and stream number 3, the file is
                // "ffmpeg2pass-3.log", cut to at most 1023 characters.
                ost.passLogName = (o.passLogFileName.empty() ? std::string("ffmpeg2pass") : o.passLogFileName) +
                                  "-" + std::to_string(streamNumber) + ".log";
                if (ost.passLogName.size() > 1023)
                    ost.passLogName.resize(1023);
                if (ost.enc->flags & AV_CODEC_FLAG_PASS1) {
                    // Pass 1 writes the statistics; the file is opened here so a bad path fails
                    // before any encoding starts.
                    ost.passLogFile.reset(std::fopen(ost.passLogName.c_str(), "wb"));
                    if (ost.passLogFile.get() == nullptr)
                        throw FFmpegException("Cannot write log file " + ost.passLogName + " for pass-1 encoding", ErrorKind::OutputUnwritable);
                } else {
                    std::ifstream file(ost.passLogName, std::ios::binary);
                    if (!file)
                        throw FFmpegException("Cannot read file: Error reading log file \"" + ost.passLogName +
                                              "\" for pass-2 encoding", ErrorKind::InputUnreadable);
                    std::ostringstream text;
                    text << file.rdbuf();
                    const std::string stats = text.str();
                    // Pass 2 reads the whole file and hands it to the encoder as a zero-terminated
                    // string.
                    ost.enc->stats_in = static_cast<char*>(av_malloc(stats.size() + 1));
                    if (ost.enc->stats_in == nullptr)
                        throw FFmpegException("Could not allocate file buffer: Error reading log file \"" +
                                              ost.passLogName + "\" for pass-2 encoding", ErrorKind::OutOfMemory);
                    std::memcpy(ost.enc->stats_in, stats.c_str(), stats.size() + 1);
                }
            }
        }
    }

    // Text subtitle encoders take their header from the decoder, so a subtitle stream's
    // decoder is opened before the encoders.
    auto OpenDecoder = [&](TInputStream& ist) {
        // Calling this twice, or for a stream that needs no decoding, does nothing.
        if (!ist.decodingNeeded || ist.decoderOpen)
            return;
        // A decoder chosen for the input file is preferred; otherwise one is looked up by codec
        // id.
        const AVCodec* decoder = engine_.inputFiles_[ist.fileIndex].decoders[ist.streamIndex];
        if (decoder == nullptr)
            decoder = avcodec_find_decoder(ist.st->codecpar->codec_id);
        const char* kind = MediaKindName(ist.st->codecpar->codec_type);
        if (decoder == nullptr) {
            MappingReport(run);
            const std::string message = FormatText("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                                               ist.st->codecpar->codec_id, ist.fileIndex, ist.streamIndex, kind);
            Logger().Log(&engine_, llError, message);
            throw FFmpegException(message, ErrorKind::NoDecoder);
        }
        int result;
        {
            // The lock is held only around the open call itself.
            std::lock_guard lock(CodecLock());
            result = avcodec_open2(ist.dec, decoder, nullptr);
        }
        if (result < 0) {
            MappingReport(run);
            const std::string message =
                FormatText("Error while opening decoder for input stream #%d.%d (%s)", ist.fileIndex, ist.streamIndex, kind);
            Logger().Log(&engine_, llError, message);
            throw FFmpegException(message, ErrorKind::NoDecoder);
        }
        ist.decoder = decoder;
        ist.decoderOpen = true;
    };
    // Subtitle decoders are opened here so their header exists when the subtitle encoders are
    // opened below.
    for (TInputStream& ist : run.inputs) {
        if (ist.st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
            OpenDecoder(ist);
    }

    // 6. Encoders.
    for (TOutputStream& ost : run.outputs) {
        if (engine_.joinMode_ && ost.fileIndex > 0)
            continue;
        if (ost.encodingNeeded) {
            // An encoder chosen by name is preferred over a lookup by codec id.
            const AVCodec* encoder = ost.setup->encoderByName ? ost.setup->encoderByName
                                                              : avcodec_find_encoder(ost.enc->codec_id);
            const TInputStream& ist = run.inputs[ost.sourceIndex];
            if (encoder == nullptr) {
                MappingReport(run);
                const std::string message =
                    FormatText("Encoder (codec id %d) not found for output stream #%d.%d (%s)", ost.enc->codec_id,
                           ost.fileIndex, ost.index, MediaKindName(ost.enc->codec_type));
                Logger().Log(&engine_, llError, message);
                throw FFmpegException(message, ErrorKind::NoEncoder);
            }
            if (ost.enc->codec_type == AVMEDIA_TYPE_SUBTITLE) {
                // Subtitle encoding works in microseconds, which matches the AVSubtitle pts set
                // when subtitles are emitted.
                ost.enc->time_base = AV_TIME_BASE_Q;
                if (ist.dec->subtitle_header && !ost.enc->subtitle_header) {
                    // The header gets one extra zeroed byte as a terminator that its size leaves
                    // out. If allocation fails, the encoder simply gets no header.
                    ost.enc->subtitle_header = static_cast<uint8_t*>(av_mallocz(ist.dec->subtitle_header_size + 1));
                    if (ost.enc->subtitle_header) {
                        std::memcpy(ost.enc->subtitle_header, ist.dec->subtitle_header,
                                    ist.dec->subtitle_header_size);
                        ost.enc->subtitle_header_size = ist.dec->subtitle_header_size;
                    }
                }
            }
            if (ost.enc->codec_type == AVMEDIA_TYPE_VIDEO) {
                // The rate is fitted first because LimitPictureSize reads the time base that the
                // fitting may change.
                FitEncoderRate(ost);
                LimitPictureSize(ost);
            }
            // The private options go to this open call only, so each stream gets its own copy.
            TDictionary privateOptions(engine_.EncoderPrivateOptions(ost.enc->codec_type, encoder));
            int result;
            {
                std::lock_guard lock(CodecLock());
                result = avcodec_open2(ost.enc, encoder, privateOptions.Out());
            }
            if (result < 0) {
                MappingReport(run);
                const std::string message = FormatText(
                    "Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect parameters such "
                    "as bit_rate, rate, width or height. Please check error log message to find out more detail "
                    "information.",
                    ost.fileIndex, ost.index, MediaKindName(ost.enc->codec_type));
                Logger().Log(&engine_, llError, message);
                throw FFmpegException(message, ErrorKind::EncoderRefused);
            }
            ost.encoderOpen = true;
            // The extradata size is added to the engine's counters.
            engine_.counters_.extraSize_bytes += ost.enc->extradata_size;
            // The parameters are refreshed after opening, because an open encoder may set
            // extradata and other fields.
            avcodec_parameters_from_context(ost.st->codecpar, ost.enc);
            // What the encoder tells the muxer beside its parameters: the rate buffer
            // (the MPEG muxers size their mux rate from it), and the like.
            for (int d = 0; d < ost.enc->nb_coded_side_data; ++d) {
                const AVPacketSideData& side = ost.enc->coded_side_data[d];
                uint8_t* copy = av_stream_new_side_data(ost.st, side.type, side.size);
                if (copy == nullptr)
                    throw FFmpegException("av_mallocz fail", ErrorKind::OutOfMemory);
                std::memcpy(copy, side.data, side.size);
            }
            // The stream time base is only a request: writing the header may change it.
            ost.st->time_base = ost.enc->time_base;
            if (ost.enc->codec_type == AVMEDIA_TYPE_VIDEO)
                ost.st->avg_frame_rate = ost.enc->framerate;
            ost.savedCodecId = ost.enc->codec_id;
        }
        // This runs for copied streams as well, using parameters that are final by now. In join
        // mode it runs only for the first group.
        CreateBitstreamFilters(ost, ost.setup->bitstreamFilters);
    }
    if (engine_.joinMode_) {
        // The later groups share the first group's streams and encoders.
        for (TOutputStream& ost : run.outputs) {
            if (ost.fileIndex == 0)
                continue;
            // The first group's streams come first in run.outputs, so index ost.index is the first
            // group's stream with the same number.
            const TOutputStream& first = run.outputs[ost.index];
            ost.encodingNeeded = first.encodingNeeded;
            ost.encoderOpen = first.encoderOpen;
            ost.savedCodecId = first.savedCodecId;
            // A later group's source must be decoded too whenever its stream is re-encoded.
            if (ost.encodingNeeded)
                run.inputs[ost.sourceIndex].decodingNeeded = true;
        }
    }

    // 7. Decoders (subtitle decoders were opened before the encoders).
    for (TInputStream& ist : run.inputs)
        OpenDecoder(ist);

    // 8. Initial timestamps.
    for (TInputStream& ist : run.inputs) {
        // The start is moved back by the decoder's reorder delay. For example, has_b_frames 2 at
        // 25 fps gives -80000 µs. Without an average rate it starts at 0.
        const AVRational rate = ist.st->avg_frame_rate;
        ist.pts_us = rate.num ? -std::llround(ist.dec->has_b_frames * 1000000.0 / av_q2d(rate)) : 0;
        ist.nextPts_us = NO_TIME_US;
        ist.isStart = true;
    }

    // 9. Metadata maps.
    for (const TMetaDataMap& map : engine_.metaDataMaps_) {
        // A bad index still prints the mapping before failing.
        if (map.outFile < 0 || map.outFile >= engine_.nbOutputFiles_) {
            MappingReport(run);
            throw FFmpegException(FormatText("Invalid output file index %d map_meta_data(%d,%d)", map.outFile,
                                         map.outFile, map.inFile));
        }
        if (map.inFile < 0 || map.inFile >= engine_.nbInputFiles_) {
            MappingReport(run);
            throw FFmpegException(FormatText("Invalid input file index %d map_meta_data(%d,%d)", map.inFile,
                                         map.outFile, map.inFile));
        }
        // Output metadata already present is kept; maps only fill in missing keys.
        av_dict_copy(&engine_.outputFiles_[map.outFile].context->metadata, engine_.inputFiles_[map.inFile].context->metadata, AV_DICT_DONT_OVERWRITE);
    }

    // 10. Chapters.
    const std::vector<int> distinct = DistinctOutputs(engine_.outputFiles_.get(), engine_.nbOutputFiles_);
    for (int f = 0; f < engine_.nbInputFiles_; ++f) {
        const AVFormatContext* input = engine_.inputFiles_[f].context.get();
        for (int i : distinct) {
            AVFormatContext* output = engine_.outputFiles_[i].context;
            for (unsigned c = 0; c < input->nb_chapters; ++c) {
                const AVChapter* chapter = input->chapters[c];
                // The offset is the start time less the input's timestamp offset, in the chapter's
                // own base. For example, 10 s at 1/1000 gives 10000.
                const int64_t offset =
                    av_rescale_q(o.startTime_us - engine_.inputFiles_[f].tsOffset_us, AV_TIME_BASE_Q, chapter->time_base);
                const bool limited = o.recordingTime_us != INT64_MAX;
                const int64_t limit =
                    limited ? av_rescale_q(o.recordingTime_us, AV_TIME_BASE_Q, chapter->time_base) : INT64_MAX;
                // With that offset, a chapter spanning 0–5000 ends before the cut and is skipped.
                if (chapter->end < offset)
                    continue;
                // The loop stops rather than skips here, so it relies on chapters sorted by start.
                if (limited && chapter->start > limit + offset)
                    break;
                // The chapter is allocated zeroed and freed by its holder if anything below throws
                // before it is released.
                TLibraryMemoryPtr<AVChapter> copy(static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter))));
                if (copy == nullptr)
                    throw FFmpegException("av_mallocz fail", ErrorKind::OutOfMemory);
                copy->id = chapter->id;
                copy->time_base = chapter->time_base;
                // The chapter is shifted by the offset and clamped. For example, 8000–20000 with
                // offset 10000 and no limit becomes 0–10000.
                copy->start = std::max<int64_t>(0, chapter->start - offset);
                copy->end = std::min(limit, chapter->end - offset);
                TDictionary metadata;
                av_dict_copy(metadata.Out(), chapter->metadata, 0);
                // Every input file's chapters are appended to every distinct output.
                if (av_dynarray_add_nofree(&output->chapters, reinterpret_cast<int*>(&output->nb_chapters),
                                           copy.get()) < 0)
                    throw FFmpegException("av_realloc fail", ErrorKind::OutOfMemory);
                // The muxer's context owns the chapter and its metadata from here on.
                copy.release()->metadata = metadata.Release();
            }
        }
    }

    // 11. Headers.
    for (int i : distinct) {
        TDictionary muxerOptions;
        // Each header gets a copy, so the stored options survive the entries that writing the
        // header consumes.
        av_dict_copy(muxerOptions.Out(), engine_.outputFiles_[i].muxerOptions.Get(), 0);
        const int result = avformat_write_header(engine_.outputFiles_[i].context, muxerOptions.Out());
        if (result < 0) {
            MappingReport(run);
            const std::string message =
                FormatText("Could not write header for output file #%d (incorrect codec parameters ?)", i);
            Logger().Log(&engine_, llError, message);
            throw FFmpegException(message, HeaderFailureKind(result));
        }
    }
    // An SDP is printed only when every distinct output is RTP; an empty list prints none.
    bool allRtp = !distinct.empty();
    for (int i : distinct)
        allRtp = allRtp && std::strcmp(engine_.outputFiles_[i].context->oformat->name, "rtp") == 0;
    if (allRtp) {
        std::vector<AVFormatContext*> contexts;
        for (int i : distinct)
            contexts.push_back(engine_.outputFiles_[i].context);
        // The buffer is zeroed, so it stays an empty string if the SDP is not written. Trailing
        // whitespace is trimmed before logging.
        char sdp[2048] = {};
        av_sdp_create(contexts.data(), static_cast<int>(contexts.size()), sdp, sizeof sdp);
        std::string text = sdp;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        Logger().Log(&engine_, llInfo, "SDP:\r\n" + text);
    }

    // 12.
    MappingReport(run);

    // 13.
    run.runStart_us = av_gettime();
    // The report timer starts from the same moment as the run clock.
    run.lastReport_us = run.runStart_us;
    // The per-file empty-read flags and their count start clear for the loop.
    run.noPacket.assign(engine_.nbInputFiles_, false);
    run.noPacketCount = 0;
    // These frames and the packet are allocated once and reused by the loop for every packet; if
    // any is missing, the run fails here.
    run.decodedFrame.reset(av_frame_alloc());
    run.filteredFrame.reset(av_frame_alloc());
    run.encodedPacket.reset(av_packet_alloc());
    if (!run.decodedFrame.get() || !run.filteredFrame.get() || !run.encodedPacket.get())
        throw FFmpegException("av_mallocz fail", ErrorKind::OutOfMemory);
}

} // namespace qv
