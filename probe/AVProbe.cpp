/*
 * Opens a media file through libavformat, or adopts a container opened elsewhere, and turns it
 * into typed records and a multi-line description. LoadFile checks the libraries, closes any
 * previous input, resolves the demuxer and opens the file. It may then run the stream-information
 * step under CodecLock. Analyze caches the file size, the stream and program counts and the first
 * stream of each kind. The per-stream getters find a stream with QueryStream, build an unopened
 * decoder context with DecoderContext and fill the shared fields with FillCommon. InfoText prints
 * the container, then each program with its streams, then any remaining streams. Close and every
 * new load reset the cached state through Analyze.
 */
#include "platform/TextFormat.h"
#include "probe/AVProbe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libavutil/parseutils.h>
}

#include "platform/Exceptions.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/LibraryErrors.h"
#include "runtime/MediaIO.h"
#include "runtime/UnicodeProtocol.h"

namespace qv {

namespace {

// Libraries the probe needs, in the order they are checked.
const struct {
    // The loader slot that must report loaded; the message becomes the FFmpegException text.
    TLibraryIndex index;
    const char* message;
} kRequiredLibraries[] = {
    {libAVCodec, "LibAVCodec not loaded."},
    {libAVFormat, "LibAVFormat not loaded."},
    {libAVUtil, "LibAVUtil not loaded."},
    {libSWScale, "LibSwScale not loaded."},
};

// Frame identifiers of ID3v2 tags (2.2 and 2.3/2.4) and the names shown for them.
const struct {
    // Matched by exact, case-sensitive comparison in MetadataKeyName; every key in the table is
    // distinct.
    const char* key;
    const char* shown;
} kMetadataKeyNames[] = {
    {"TALB", "album"},     {"TAL", "album"},          {"TCOM", "composer"},  {"TCON", "genre"},
    {"TCO", "genre"},      {"TCOP", "copyright"},     {"TDRL", "date"},      {"TENC", "encoder"},
    {"TEN", "encoder"},    {"TIT2", "title"},         {"TT2", "title"},      {"TLAN", "language"},
    {"TPE1", "artist"},    {"TP1", "artist"},         {"TPOS", "disc"},      {"TPUB", "publisher"},
    {"TRCK", "track"},     {"TRK", "track"},          {"TSOA", "albumsort"}, {"TSOP", "authorsort"},
    {"TSOT", "titlesort"}, {"TYER", "year"},
};



// The value of the first entry whose whole key matches, compared without regard to case (flags 0);
// null when the key or the dictionary is absent.
const char* Tag(const AVDictionary* metadata, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry ? entry->value : nullptr;
}

// An absent tag and an empty tag both come back as "".
std::string TagText(const AVDictionary* metadata, const char* key)
{
    const char* value = Tag(metadata, key);
    return value ? value : "";
}

// The leading decimal number of a tag ("3/12" -> 3), at most maxDigits digits; -1 when
// the tag is absent or does not start with a digit.
int32_t LeadingNumber(const char* text, size_t maxDigits)
{
    if (text == nullptr)
        return -1;
    int64_t value = 0;
    size_t digits = 0;
    // Stops at the first non-digit or after maxDigits digits. "2019-04-12" read with 4 digits
    // gives 2019. A leading sign or space gives -1.
    while (digits < maxDigits && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + (text[digits] - '0');
        // The sum is kept in 64 bits, so an overflow of int32 is seen before the narrowing cast.
        if (value > std::numeric_limits<int32_t>::max())
            return -1;
        ++digits;
    }
    return digits == 0 ? -1 : static_cast<int32_t>(value);
}

// Bit rates of 2^31 or more become INT32_MAX instead of wrapping.
int32_t ClampToInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The recording time: the container's "creation_time" tag, seconds since 1970 UTC.
int64_t RecordingTimestamp(const AVDictionary* metadata)
{
    const char* value = Tag(metadata, "creation_time");
    int64_t time_us = 0;
    // av_parse_time with duration 0 reads a date and stores microseconds. A missing or unparseable
    // tag gives -1.
    if (value == nullptr || av_parse_time(&time_us, value, 0) < 0)
        return -1;
    // Integer division truncates toward zero, so fractional seconds are dropped.
    return time_us / AV_TIME_BASE;
}

// "%d.%.6d": seconds and microseconds, with the sign in front of a negative time.
std::string SecondsText(int64_t time_us)
{
    // The magnitude is computed unsigned, so even INT64_MIN negates without overflow. -1500000
    // gives "-1.500000" and 2500 gives "0.002500".
    const uint64_t magnitude = time_us < 0 ? 0 - static_cast<uint64_t>(time_us) : static_cast<uint64_t>(time_us);
    return FormatText("%s%llu.%.6llu", time_us < 0 ? "-" : "", static_cast<unsigned long long>(magnitude / 1000000),
                  static_cast<unsigned long long>(magnitude % 1000000));
}

bool Printable(unsigned value)
{
    // Printable ASCII, space through tilde.
    return value >= 0x20 && value < 0x7F;
}

// The decoder the libraries' stream-information step uses for a stream: the context's
// forced decoder for the kind, else the first for the id (h264 always by its own name;
// one that avoids probing gives way to another for the same id).
const AVCodec* ProbeDecoder(const AVFormatContext* context, const AVCodecParameters* parameters)
{
    // h264 is looked up by its decoder name first, before any forced decoder.
    if (parameters->codec_id == AV_CODEC_ID_H264) {
        if (const AVCodec* h264 = avcodec_find_decoder_by_name("h264"))
            return h264;
    }
    const AVCodec* decoder = nullptr;
    switch (parameters->codec_type) {
    case AVMEDIA_TYPE_VIDEO: decoder = context->video_codec; break;
    case AVMEDIA_TYPE_AUDIO: decoder = context->audio_codec; break;
    case AVMEDIA_TYPE_SUBTITLE: decoder = context->subtitle_codec; break;
    case AVMEDIA_TYPE_DATA: decoder = context->data_codec; break;
    default: break;
    }
    // Without a forced decoder for the stream's kind, the first registered decoder for the id is
    // used.
    if (decoder == nullptr)
        decoder = avcodec_find_decoder(parameters->codec_id);
    // A decoder that avoids probing is swapped for the first decoder with the same id that neither
    // avoids probing nor is experimental. If there is none, the original is kept.
    if (decoder && (decoder->capabilities & AV_CODEC_CAP_AVOID_PROBING)) {
        void* iterator = nullptr;
        while (const AVCodec* other = av_codec_iterate(&iterator)) {
            if (other->id == decoder->id && av_codec_is_decoder(other) &&
                !(other->capabilities & (AV_CODEC_CAP_AVOID_PROBING | AV_CODEC_CAP_EXPERIMENTAL)))
                return other;
        }
    }
    return decoder;
}

std::string CodecNameText(const AVFormatContext* context, const AVStream* stream, const AVCodecContext* codec)
{
    // Shown as "name(long name)" with no space; the name alone when the long name is empty after
    // trimming.
    if (const AVCodec* decoder = ProbeDecoder(context, stream->codecpar)) {
        const std::string longName = Trim(decoder->long_name ? decoder->long_name : "");
        return longName.empty() ? std::string(decoder->name) : FormatText("%s(%s)", decoder->name, longName.c_str());
    }
    // Without a decoder, names come from the codec id, and failing that from the codec tag.
    if (codec->codec_id == AV_CODEC_ID_MPEG2TS)
        return "mpeg2ts";
    if (const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->codec_id)) {
        // The descriptor name is cut to 31 characters and then trimmed.
        const std::string name = Trim(std::string_view(descriptor->name).substr(0, 31));
        if (!name.empty())
            return name;
    }
    // The tag's four bytes, low byte first, as they would be read as characters.
    const unsigned tag = codec->codec_tag;
    const unsigned bytes[4] = {tag & 0xFF, (tag >> 8) & 0xFF, (tag >> 16) & 0xFF, tag >> 24};
    // Only when all four bytes are printable is the tag shown as characters plus hex; a tag of
    // 0x0001 gives "0x0001".
    if (std::all_of(std::begin(bytes), std::end(bytes), Printable))
        return FormatText("%c%c%c%c / 0x%04X", bytes[0], bytes[1], bytes[2], bytes[3], tag);
    return FormatText("0x%04x", tag);
}

// A decoder context made from the stream's parameters, as the engine makes one: its time
// base is the inverse of the stream's real base frame rate. Not opened.
TCodecContextPtr DecoderContext(const AVStream* stream)
{
    // Allocated without a codec so it holds generic defaults, then filled from the stream's
    // parameters; failure at either step gives null.
    TCodecContextPtr codec(avcodec_alloc_context3(nullptr));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0)
        return nullptr;
    // The packet time base tells the context how the stream's timestamps are counted.
    codec->pkt_timebase = stream->time_base;
    // Only a positive real base frame rate replaces the default time base; 25/1 gives a time base
    // of 1/25.
    if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0)
        codec->time_base = av_inv_q(stream->r_frame_rate);
    return codec;
}

int64_t ToMicroseconds(int64_t value, AVRational timeBase)
{
    // av_rescale_q rounds to the nearest value: 90000 ticks in 1/90000 become 1000000
    // microseconds.
    return av_rescale_q(value, timeBase, AV_TIME_BASE_Q);
}

void AppendMetadata(std::string& text, const char* indent, const AVDictionary* metadata)
{
    // A null dictionary counts as empty, so nothing is printed for it.
    const int count = av_dict_count(metadata);
    if (count == 0)
        return;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, which is how the loop below
    // enumerates the dictionary.
    const AVDictionaryEntry* first = av_dict_get(metadata, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    // The language entry is never printed here, so a dictionary holding only it gets no
    // "Metadata:" header either.
    if (count == 1 && std::strcmp(first->key, "language") == 0)
        return;
    text += FormatText("%sMetadata:\n", indent);
    for (const AVDictionaryEntry* entry = first; entry;
         entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) {
        if (std::strcmp(entry->key, "language") != 0)
            text += FormatText("%s  %-16s: %s\n", indent, MetadataKeyName(entry->key).c_str(), entry->value);
    }
}

} // namespace

// ---- texts ----------------------------------------------------------------------

std::string FileSizeText(int64_t size_bytes)
{
    constexpr int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
    // The thresholds are strict: 1024 bytes prints "1024 Byte" and 1536 prints "1.50 KB". An
    // unknown size of -1 prints "-1 Byte".
    if (size_bytes > GB)
        return FormatText("%.2f GB", static_cast<double>(size_bytes) / GB);
    if (size_bytes > MB)
        return FormatText("%.2f MB", static_cast<double>(size_bytes) / MB);
    if (size_bytes > KB)
        return FormatText("%.2f KB", static_cast<double>(size_bytes) / KB);
    return FormatText("%lld Byte", static_cast<long long>(size_bytes));
}

std::string DurationText(int64_t time_us)
{
    if (time_us == AV_NOPTS_VALUE)
        return "N/A";
    // Truncated to milliseconds. 3723456789 us becomes 3723456 ms, which prints "01:02:03.456".
    // Hours are not wrapped, so 100 hours or more take more digits.
    const int64_t ms = time_us / 1000;
    return FormatText("%.2lld:%.2lld:%.2lld.%.3lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
}

std::string RateText(double value, const char* unit)
{
    // Rounded to hundredths to choose the form. 29.97 gives 2997, which has a fraction, so ",
    // 29.97". 25 gives 2500, a whole number but not a multiple of 1000, so ", 25". 90000 gives
    // 9000000, so ", 90k".
    const uint64_t hundredths = static_cast<uint64_t>(std::llround(value * 100));
    if (hundredths % 100 != 0)
        return FormatText(", %3.2f %s", value, unit);
    if (hundredths % (100 * 1000) != 0)
        return FormatText(", %1.0f %s", value, unit);
    return FormatText(", %1.0fk %s", value / 1000, unit);
}

std::string MetadataKeyName(const std::string& key)
{
    // A linear scan of the table; an unlisted key is returned unchanged.
    for (const auto& row : kMetadataKeyNames) {
        if (key == row.key)
            return row.shown;
    }
    return key;
}

// ---- the probe ------------------------------------------------------------------

TCustomAVProbe::TCustomAVProbe() = default;

TCustomAVProbe::~TCustomAVProbe()
{
    // Only releases the context; the cached state is not recomputed here, unlike Close.
    CloseContext();
}

void TCustomAVProbe::CheckLibraries() const
{
    // Checked in table order, so the exception names the first library that is missing.
    for (const auto& library : kRequiredLibraries) {
        if (!FFLoader().LibraryLoaded(library.index))
            throw FFmpegException(library.message);
    }
}

void TCustomAVProbe::Fail(TLogLevel level, const std::string& message)
{
    // Logged with this probe as the source; the message replaces any earlier LastError.
    Logger().Log(this, level, message);
    lastError_ = message;
}

namespace {

// Whether the container's header has described every stream well enough to tell what it
// is: streams do not appear later, each has its coding, sound its rate and channels,
// pictures their size.
bool HeaderDescribesEveryStream(const AVFormatContext& context)
{
    // AVFMTCTX_NOHEADER means streams can still appear while reading. That case, and an input with
    // no streams, both force the stream-information step.
    if ((context.ctx_flags & AVFMTCTX_NOHEADER) != 0 || context.nb_streams == 0)
        return false;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVCodecParameters& codec = *context.streams[i]->codecpar;
        if (codec.codec_id == AV_CODEC_ID_NONE)
            return false;
        if (codec.codec_type == AVMEDIA_TYPE_AUDIO && (codec.sample_rate <= 0 || codec.ch_layout.nb_channels <= 0))
            return false;
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO && (codec.width <= 0 || codec.height <= 0))
            return false;
    }
    return true;
}

} // namespace

bool TCustomAVProbe::LoadFile(const std::string& fileName, const std::string& formatName, TReadDepth depth)
{
    // Throws before any state changes, so a missing library leaves the previous file open.
    CheckLibraries();
    // Drops the previous input, including its forced format name, before anything new is tried.
    Close();

    const AVInputFormat* format = nullptr;
    if (!formatName.empty()) {
        format = av_find_input_format(formatName.c_str());
        // An unknown demuxer name sets LastError without logging it.
        if (format == nullptr) {
            lastError_ = "Unknown input format: " + formatName;
            return false;
        }
    }

    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        Fail(llError, LibraryErrorText(fileName, AVERROR(ENOMEM)));
        return false;
    }
    // Set before opening, so the demuxer does not block when reading packets.
    context->flags |= AVFMT_FLAG_NONBLOCK;
    if (format == nullptr) {
        // A weak content probe: the demuxer the file's name asks for, when it reads it.
        std::string note;
        format = WeakProbeFallback(fileName, note);
        if (!note.empty())
            Logger().Log(this, llWarning, note);
    }
    // OpenInputByName takes the context over; it frees it itself when the open fails.
    int result = OpenInputByName(&context, fileName, format, nullptr);
    if (result < 0) {
        Fail(llError, LibraryErrorText(fileName, result));
        // Close resets the cached figures; the context was already freed by the failed open.
        Close();
        return false;
    }
    // ownedContext_ frees the context, while context_ is the pointer every reader uses; both refer
    // to the same input here.
    ownedContext_.reset(context);
    context_ = context;

    // The step runs under CodecLock because it opens decoders. When it is skipped, result keeps
    // the open's non-negative value, so the check below passes.
    if (depth == TReadDepth::rdStreamInformation || !HeaderDescribesEveryStream(*context_)) {
        std::lock_guard lock(CodecLock());
        result = avformat_find_stream_info(context_, nullptr);
    }
    if (result < 0) {
        lastError_ = fileName + ": could not find codec parameters";
        Close();
        return false;
    }
    // Runs after the stream-information step, so its counts include streams that step added.
    Analyze();
    // Set only on success, after Close cleared it.
    forcedFormat_ = formatName;
    return true;
}

void TCustomAVProbe::AttachContext(AVFormatContext* context)
{
    CheckLibraries();
    Close();
    // ownedContext_ stays empty after Close, so this probe never frees an attached context. Null
    // is allowed and leaves every figure at -1.
    context_ = context;
    Analyze();
}

void TCustomAVProbe::Close()
{
    // Clears, then releases, then runs Analyze on a null context, which sets every figure to -1,
    // including those of a derived Analyze.
    forcedFormat_.clear();
    CloseContext();
    Analyze();
}

void TCustomAVProbe::CloseContext()
{
    // The owned context is freed under the same lock as the stream-information step.
    if (ownedContext_) {
        std::lock_guard lock(CodecLock());
        ownedContext_.reset();
    }
    context_ = nullptr;
}

void TCustomAVProbe::Analyze()
{
    // Reset first, so an early return without a context leaves every figure at -1.
    fileSize_ = -1;
    streamCount_ = programCount_ = -1;
    audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = -1;
    firstAudioStream_ = firstVideoStream_ = firstSubtitleStream_ = -1;
    if (context_ == nullptr)
        return;

    // The I/O context knows the size of what it reads; for inputs without one (or
    // without a size) ask the file system about the file the container names.
    const int64_t containerSize = context_->pb ? avio_size(context_->pb) : -1;
    // A positive size from the I/O context wins; a size of 0 or an error falls back to the file
    // system.
    if (containerSize > 0) {
        fileSize_ = containerSize;
    } else {
        // The container's URL is turned back into a file name; an input with no URL gives an empty
        // name, so stat is skipped.
        const std::string name = LibraryURLToName(context_->url ? context_->url : "");
        struct stat info {};
        // A directory is never reported as a size.
        if (!name.empty() && ::stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
            fileSize_ = info.st_size;
        else
            fileSize_ = containerSize < 0 ? -1 : containerSize;
    }

    streamCount_ = static_cast<int32_t>(context_->nb_streams);
    programCount_ = static_cast<int32_t>(context_->nb_programs);
    audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = 0;
    // The first index of a kind is recorded when its counter was zero before the increment. For
    // video, audio, audio this gives 1 video stream first at 0 and 2 audio streams first at 1.
    // Other kinds count only in streamCount_.
    for (int i = 0; i < streamCount_; ++i) {
        switch (context_->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            if (videoStreamCount_++ == 0)
                firstVideoStream_ = i;
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (audioStreamCount_++ == 0)
                firstAudioStream_ = i;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (subtitleStreamCount_++ == 0)
                firstSubtitleStream_ = i;
            break;
        default:
            break;
        }
    }
}

std::string TCustomAVProbe::FileName() const
{
    // Empty without an input or a URL.
    return context_ && context_->url ? LibraryURLToName(context_->url) : std::string();
}

std::string TCustomAVProbe::FormatName() const
{
    return context_ && context_->iformat ? context_->iformat->name : "";
}

std::string TCustomAVProbe::FormatLongName() const
{
    return context_ && context_->iformat && context_->iformat->long_name ? context_->iformat->long_name : "";
}

void TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo& info)
{
    // Reset first, so the early return below leaves the none values.
    info = TFileStreamInfo{};
    if (context_ == nullptr) {
        Fail(llWarning, "file not loaded.");
        return;
    }
    // The container's start and duration are already in AV_TIME_BASE units, which are
    // microseconds.
    if (context_->start_time != AV_NOPTS_VALUE)
        info.StartTime = context_->start_time;
    if (context_->duration != AV_NOPTS_VALUE)
        info.Duration = context_->duration;
    info.BitRate = ClampToInt32(context_->bit_rate);
    const AVDictionary* tags = context_->metadata;
    info.Timestamp = RecordingTimestamp(tags);
    // Years come as a "year" tag or at the front of a "date" tag.
    info.Year = Tag(tags, "year") ? LeadingNumber(Tag(tags, "year"), 9) : LeadingNumber(Tag(tags, "date"), 4);
    info.Track = LeadingNumber(Tag(tags, "track"), 9);
    info.Title = TagText(tags, "title");
    // Today's demuxers name the author "artist".
    info.Author = Tag(tags, "author") ? TagText(tags, "author") : TagText(tags, "artist");
    info.Copyright = TagText(tags, "copyright");
    info.Comment = TagText(tags, "comment");
    info.Album = TagText(tags, "album");
    info.Genre = TagText(tags, "genre");
}

AVStream* TCustomAVProbe::QueryStream(int index, int kind)
{
    if (context_ == nullptr) {
        Fail(llWarning, "file not loaded.");
        return nullptr;
    }
    // Any kind other than audio is named and defaulted as video.
    const bool audio = kind == AVMEDIA_TYPE_AUDIO;
    if (index < 0) {
        // A negative index means the first stream of that kind, as cached by Analyze.
        index = audio ? firstAudioStream_ : firstVideoStream_;
        if (index < 0) {
            Fail(llError, audio ? "no audio stream." : "no video stream.");
            return nullptr;
        }
    } else if (index >= streamCount_) {
        Fail(llError, FormatText("stream index #%d is invalid.", index));
        return nullptr;
    }
    AVStream* stream = context_->streams[index];
    // A stream of another kind is refused, with LastError naming the index.
    if (stream->codecpar->codec_type != kind) {
        Fail(llError, FormatText("stream #%d is not %s stream.", index, audio ? "audio" : "video"));
        return nullptr;
    }
    // A time base without a denominator is repaired for everyone who reads it later.
    if (stream->time_base.den == 0)
        stream->time_base.den = stream->time_base.num != 0 ? stream->time_base.num : 1;
    return stream;
}

void TCustomAVProbe::FillCommon(AVStream* stream, const AVCodecContext* codec, TStreamCommonInfo& info) const
{
    info.Language = TagText(stream->metadata, "language");
    info.CodecName = CodecNameText(context_, stream, codec);
    // Kept both in stream units and in microseconds: 900 in 1/90000 gives 10000.
    if (stream->start_time != AV_NOPTS_VALUE) {
        info.RawStartTime = stream->start_time;
        info.StartTime = ToMicroseconds(info.RawStartTime, stream->time_base);
    }
    if (stream->duration != AV_NOPTS_VALUE) {
        info.RawDuration = stream->duration;
        info.Duration = ToMicroseconds(info.RawDuration, stream->time_base);
    }
    // The bit rate comes from the parameters copied into the context.
    info.BitRate = ClampToInt32(codec->bit_rate);
}

void TCustomAVProbe::GetAudioStreamInfo(int index, TAudioStreamInfo& info)
{
    info = TAudioStreamInfo{};
    AVStream* stream = QueryStream(index, AVMEDIA_TYPE_AUDIO);
    if (stream == nullptr)
        return;
    // Built fresh on each call; if it cannot be made, the record keeps its none values and
    // LastError is not set.
    const TCodecContextPtr codec = DecoderContext(stream);
    if (!codec)
        return;
    FillCommon(stream, codec.get(), info);
    info.Channels = codec->ch_layout.nb_channels;
    info.SampleRate = codec->sample_rate;
    info.SampleFormat = codec->sample_fmt;
}

void TCustomAVProbe::GetVideoStreamInfo(int index, TVideoStreamInfo& info)
{
    info = TVideoStreamInfo{};
    AVStream* stream = QueryStream(index, AVMEDIA_TYPE_VIDEO);
    if (stream == nullptr)
        return;
    const TCodecContextPtr codec = DecoderContext(stream);
    if (!codec)
        return;
    FillCommon(stream, codec.get(), info);
    info.Height = codec->height;
    info.Width = codec->width;
    const AVRational sar = codec->sample_aspect_ratio;
    // Sample aspect times width over height: 720x576 with SAR 16/15 gives 768/576, about 1.333. An
    // unknown SAR gives 0, not -1.
    info.DisplayAspectRatio = (sar.num != 0 && sar.den != 0 && codec->height > 0)
                                  ? static_cast<float>(av_q2d(sar) * codec->width / codec->height)
                                  : 0.0f;
    info.PixelFormat = codec->pix_fmt;
    // Taken from the stream, not from the decoder context.
    info.FrameRateNum = stream->r_frame_rate.num;
    info.FrameRateDen = stream->r_frame_rate.den;
}

std::string TCustomAVProbe::StreamCodecText(int index) const
{
    // Any index outside 0..nb_streams-1 gives an empty text.
    if (context_ == nullptr || index < 0 || static_cast<unsigned>(index) >= context_->nb_streams)
        return {};
    const AVStream* stream = context_->streams[index];
    const TCodecContextPtr codec = DecoderContext(stream);
    char description[256] = "";
    // avcodec_string writes into a fixed 256-byte buffer, so a longer description is cut short.
    if (codec)
        avcodec_string(description, sizeof description, codec.get(), 0);
    std::string text = description;
    if (codec) {
        const AVRational sar = stream->sample_aspect_ratio;
        // Only when the stream's SAR is set and differs from the codec's. DAR is width*SAR.num
        // over height*SAR.den, reduced with terms up to 1048576. 720x576 with 16:15 gives
        // 11520/8640, which is 4:3.
        if (sar.num != 0 && av_cmp_q(sar, codec->sample_aspect_ratio) != 0) {
            AVRational dar{};
            av_reduce(&dar.num, &dar.den, static_cast<int64_t>(codec->width) * sar.num,
                      static_cast<int64_t>(codec->height) * sar.den, 1024 * 1024);
            text += FormatText(", PAR %d:%d DAR %d:%d", sar.num, sar.den, dar.num, dar.den);
        }
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
            const struct {
                AVRational rate;
                const char* unit;
            } rates[] = {
                {stream->avg_frame_rate, "fps"},
                {stream->r_frame_rate, "tbr"},
                {av_inv_q(stream->time_base), "tbn"},
                {av_inv_q(codec->time_base), "tbc"},
            };
            // A rate with a zero numerator or denominator is left out. tbc is the inverse of the
            // time base that DecoderContext set from the real frame rate, so a valid tbr and tbc
            // agree.
            for (const auto& rate : rates) {
                if (rate.rate.num != 0 && rate.rate.den != 0)
                    text += RateText(av_q2d(rate.rate), rate.unit);
            }
        }
    }
    return text;
}

void TCustomAVProbe::AppendStreamLine(std::string& text, int index) const
{
    // Callers pass only indexes below nb_streams.
    const AVStream* stream = context_->streams[index];
    std::string line = FormatText("Stream #%d", index);
    // The stream id is shown in hex only for demuxers that flag AVFMT_SHOW_IDS.
    if (context_->iformat && (context_->iformat->flags & AVFMT_SHOW_IDS))
        line += FormatText("[0x%x]", stream->id);
    if (const char* language = Tag(stream->metadata, "language"))
        line += FormatText("(%s)", language);
    const AVRational timeBase = stream->time_base;
    // The time base is reduced for display: 2/180000 prints as 1/90000. A gcd of 0, from 0/0, is
    // replaced by 1.
    int64_t divisor = av_gcd(timeBase.num, timeBase.den);
    if (divisor == 0)
        divisor = 1;
    line += FormatText(", %d/%d", static_cast<int>(timeBase.num / divisor), static_cast<int>(timeBase.den / divisor));
    line += ": " + StreamCodecText(index);
    // The denominator is checked before rescaling.
    if (stream->start_time != AV_NOPTS_VALUE && timeBase.den != 0)
        line += ", StartTime: " + SecondsText(ToMicroseconds(stream->start_time, timeBase));
    // Negative durations print as "N/A", like missing ones.
    const bool hasDuration = stream->duration != AV_NOPTS_VALUE && stream->duration >= 0 && timeBase.den != 0;
    line += ", Duration: " + (hasDuration ? DurationText(ToMicroseconds(stream->duration, timeBase)) : "N/A");
    text += line + "\n";
    AppendMetadata(text, "  ", stream->metadata);
}

std::string TCustomAVProbe::InfoText()
{
    // The warning is logged and kept as LastError.
    if (context_ == nullptr) {
        Fail(llWarning, "file not loaded.");
        return {};
    }
    std::string text;
    text += "File Name: " + FileName() + "\n";
    text += "Format Name: " + FormatName() + "\n";
    text += "Format Long Name: " + FormatLongName() + "\n";
    // The cached size; -1 when unknown, which prints "-1 Byte".
    text += "File Size: " + FileSizeText(fileSize_) + "\n";
    const int64_t duration_us = context_->duration;
    text += "Duration: " + (duration_us != AV_NOPTS_VALUE && duration_us >= 0 ? DurationText(duration_us) : "N/A") +
            "\n";
    // The container start time is already in microseconds; a negative start is not printed.
    if (context_->start_time != AV_NOPTS_VALUE && context_->start_time >= 0)
        text += "StartTime: " + SecondsText(context_->start_time) + "\n";
    // Bits per second shown in whole kilobits, truncated.
    if (context_->bit_rate >= 1)
        text += FormatText("Bit Rate: %lld kb/s\n", static_cast<long long>(context_->bit_rate / 1000));
    else
        text += "Bit Rate: N/A\n";
    // Only positive recording times are printed, converted to the local time zone.
    if (const int64_t timestamp = RecordingTimestamp(context_->metadata); timestamp > 0) {
        const time_t seconds = static_cast<time_t>(timestamp);
        struct tm local {};
        localtime_r(&seconds, &local);
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        text += FormatText("Time Stamp: %s\n", stamp);
    }
    AppendMetadata(text, "", context_->metadata);

    // Marks streams already listed under a program so the final loop skips them; a stream that is
    // in two programs is listed under each of them.
    std::vector<bool> printed(context_->nb_streams, false);
    for (unsigned p = 0; p < context_->nb_programs; ++p) {
        const AVProgram* program = context_->programs[p];
        // Older demuxers called the program tags "provider_name" and "name".
        const char* provider = Tag(program->metadata, "provider_name");
        if (provider == nullptr)
            provider = Tag(program->metadata, "service_provider");
        const char* name = Tag(program->metadata, "name");
        if (name == nullptr)
            name = Tag(program->metadata, "service_name");
        text += FormatText("Program %d %s@%s\n", program->id, provider ? provider : "N/A", name ? name : "N/A");
        AppendMetadata(text, "  ", program->metadata);
        for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
            const unsigned index = program->stream_index[k];
            // Program entries pointing past the stream array are skipped.
            if (index < context_->nb_streams) {
                AppendStreamLine(text, static_cast<int>(index));
                printed[index] = true;
            }
        }
    }
    // Streams outside every program follow, in index order.
    for (unsigned i = 0; i < context_->nb_streams; ++i) {
        if (!printed[i])
            AppendStreamLine(text, static_cast<int>(i));
    }
    return text;
}

} // namespace qv
