// The option keys: one table row per key, naming the field it sets or the handler that
// reads its value. Keys are matched exactly (case-sensitively); a key that is not in
// the table goes to the libraries' generic options, and a refusal there is ignored.
// A failing key raises FFmpegException; whatever it set before its check stays set.
#include "platform/TextFormat.h"
#include "engine/options/JobOptions.h"

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <variant>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "engine/options/OptionText.h"
#include "platform/Exceptions.h"
#include "runtime/FFmpegLogger.h"

namespace qv {

namespace {

// Flag values: false only for exactly "0" (an empty value turns the flag on).
struct TFlagKey {
    // Member pointer into the option state; the visitor in SetOption stores value != "0" there, so
    // "", "1" and "false" all turn the flag on.
    bool TOptionState::*field;
};
// Keys that turn their flag on whatever the value.
struct TAlwaysOnKey {
    // Member pointer to a flag that SetOption sets to true without reading the value, as "copyts"
    // and "xerror" do.
    bool TOptionState::*field;
};
// A key whose whole value is read by TextToInt32 into this field; a value TextToInt32 refuses
// raises before anything is stored.
struct TIntegerKey {
    int32_t TOptionState::*field;
};
// A key whose value is read by TextToFloat and narrowed to float before it is stored in this
// field.
struct TFloatKey {
    float TOptionState::*field;
};

// Cap on the pieces FrameHook splits a value into, module name included; pieces past the cap are
// not read.
constexpr int MAX_VHOOK_ARGUMENTS = 254;


// Media kind index from the key's first letter: "vcodec" gives 0, "acodec" gives 1, and any other
// letter ("scodec", "stag", "sbsf") gives 3, so index 2 is never produced here. Keys come from the
// table, so key[0] is always a real character.
int KindOfKey(const std::string& key)
{
    return key[0] == 'v' ? 0 : key[0] == 'a' ? 1 : 3;
}

// Folder of the running executable, read through the /proc/self/exe link, with no trailing slash:
// "/usr/bin/qv" gives "/usr/bin", "/qv" gives "/", and a failed or empty read gives ".".
std::string ExecutableFolder()
{
    char path[4096];
    // readlink does not add a terminating zero, so the string is built from the returned length;
    // one byte of the buffer is held back.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    const std::string executable(path, static_cast<size_t>(length));
    const size_t slash = executable.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : executable.substr(0, slash);
}

} // namespace

// Key handlers and the key table. As a friend of TJobOptions, each handler reads and writes the
// job's private state directly. A row holds either a handler, which parses the value itself, or a
// pointer to a state field plus the rule that converts the value.
struct TOptionKeys {
    using THandler = void (*)(TJobOptions& job, const std::string& key, const std::string& value);
    using TAction = std::variant<THandler, TFlagKey, TAlwaysOnKey, TIntegerKey, TFloatKey>;
    // A key literal and its action; the literals have static storage, so the string_view keys of
    // Index() stay valid.
    struct TRow {
        const char* key;
        TAction action;
    };

    // The key table as a map from key text to action, built on first use and shared by all jobs.
    static const std::unordered_map<std::string_view, TAction>& Index();

    // Accepted but unused keys such as "h", "i" and "version": the value is ignored and the key is
    // only logged at info level.
    static void DoNothing(TJobOptions& job, const std::string& key, const std::string&)
    {
        Logger().Log(job.logSender_, llInfo, "Do nothing: option - " + key);
    }

    // "y" lets existing output files be overwritten; the value is not read.
    static void Overwrite(TJobOptions& job, const std::string&, const std::string&)
    {
        job.state_.overwriteOutputs = true;
    }

    // Any std::exception from the logger becomes an InvalidOption FFmpegException that quotes the
    // value, so callers only ever see that type.
    static void LogLevel(TJobOptions&, const std::string&, const std::string& value)
    {
        try {
            Logger().SetLogLevelText(value);
        } catch (const std::exception&) {
            throw FFmpegException("'" + value + "' is not a valid integer value", ErrorKind::InvalidOption);
        }
    }

    // "pgmyuv" is stored as "image2" with usingPgmyuv set first; if SetFileFormat raises, the flag
    // stays set. Every other name goes to SetFileFormat unchanged.
    static void FileFormat(TJobOptions& job, const std::string&, const std::string& value)
    {
        if (value != "pgmyuv") {
            job.SetFileFormat(value);
            return;
        }
        job.state_.usingPgmyuv = true;
        job.SetFileFormat("image2");
        Logger().Log(job.logSender_, llInfo, "pgmyuv format is deprecated, use image2");
    }

    // "file.stream[:syncfile.syncstream]", each number as C reads it.
    static void StreamMap(TJobOptions& job, const std::string&, const std::string& value)
    {
        // At most maxFiles × MAX_STREAMS maps; the check runs before parsing, so a refused value
        // leaves the list unchanged.
        if (job.streamMaps_.size() >= static_cast<size_t>(job.maxFiles_) * MAX_STREAMS)
            throw FFmpegException(FormatText("Too many stream maps (at most %d)", job.maxFiles_ * MAX_STREAMS), ErrorKind::InvalidOption);
        TStreamMap map;
        size_t pos = 0;
        // ReadCInteger reads from pos and advances it, so the next read starts where this number
        // ended.
        map.fileIndex = static_cast<int32_t>(ReadCInteger(value, pos));
        // Skips exactly one separator character, whatever it is: "0.1" and "0:1" both give file 0,
        // stream 1.
        if (pos < value.size())
            ++pos;
        map.streamIndex = static_cast<int32_t>(ReadCInteger(value, pos));
        // Text left after the stream index means a sync part: "0.1:2.0" syncs to file 2, stream 0.
        if (pos < value.size()) {
            ++pos;
            map.syncFileIndex = static_cast<int32_t>(ReadCInteger(value, pos));
            if (pos < value.size())
                ++pos;
            map.syncStreamIndex = static_cast<int32_t>(ReadCInteger(value, pos));
        } else {
            // Without a sync part the stream is synchronised to itself: "0.1" gives sync file 0,
            // sync stream 1.
            map.syncFileIndex = map.fileIndex;
            map.syncStreamIndex = map.streamIndex;
        }
        job.streamMaps_.push_back(map);
    }

    // "out:in", output first: "1:0" copies the metadata of input 0 to output 1. At most maxFiles
    // maps, checked before parsing.
    static void MetaDataMap(TJobOptions& job, const std::string&, const std::string& value)
    {
        if (job.metaDataMaps_.size() >= static_cast<size_t>(job.maxFiles_))
            throw FFmpegException(FormatText("Too many metadata maps (at most %d)", job.maxFiles_), ErrorKind::InvalidOption);
        TMetaDataMap map;
        size_t pos = 0;
        map.outFile = static_cast<int32_t>(ReadCInteger(value, pos));
        if (pos < value.size())
            ++pos;
        map.inFile = static_cast<int32_t>(ReadCInteger(value, pos));
        job.metaDataMaps_.push_back(map);
    }

    // Microseconds from av_parse_time: duration mode reads forms such as "90" or "00:01:30.5",
    // date mode reads an absolute date. A refusal raises with a message that names which form was
    // expected.
    static int64_t ParseTime(const std::string& key, const std::string& value, bool duration)
    {
        int64_t time_us = 0;
        if (av_parse_time(&time_us, value.c_str(), duration ? 1 : 0) < 0)
            throw FFmpegException(FormatText("Invalid %s specification for %s: %s", duration ? "duration" : "date",
                                         key.c_str(), value.c_str()), ErrorKind::InvalidOption);
        return time_us;
    }

    static void RecordingTime(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // Parsed as a duration, so "1:30" gives 90 000 000 µs.
        job.SetRecordingTime(ParseTime(key, value, true));
    }

    static void StartTime(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // Also a duration, measured from the start of the input, not a date.
        job.SetStartTime(ParseTime(key, value, true));
    }

    static void InputTsOffset(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // Stored directly, unlike "t" and "ss", which go through their setters.
        job.state_.inputTsOffset_us = ParseTime(key, value, true);
    }

    static void Timestamp(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // The date is parsed in microseconds and rounded to whole seconds: 1 500 000 µs gives 2.
        job.state_.recordingTimestamp_s = std::llround(ParseTime(key, value, false) / 1000000.0);
    }

    // "stream:scale" for the input that is opened next.
    static void InputTsScale(TJobOptions& job, const std::string&, const std::string& value)
    {
        size_t pos = 0;
        const long stream = ReadCInteger(value, pos);
        if (pos < value.size())
            ++pos;
        const double scale = std::strtod(value.c_str() + pos, nullptr);
        // The index must lie in 0..MAX_STREAMS-1; both checks run before the file set-up is told
        // anything.
        if (stream >= MAX_STREAMS)
            throw FFmpegException(FormatText("stream index over MAX_STREAMS(%d)", MAX_STREAMS), ErrorKind::InvalidOption);
        if (stream < 0)
            throw FFmpegException(FormatText("Invalid stream index %ld", stream), ErrorKind::InvalidOption);
        // The file set-up keeps the scale for the next input opened, so this key has to come
        // before that input's file.
        job.files_.ScaleNextInputStream(static_cast<int>(stream), scale);
    }

    static void Metadata(TJobOptions& job, const std::string&, const std::string& value)
    {
        // Splits at the first '=', so "title=a=b" gives key "title" and value "a=b". Each call
        // appends, and a key set twice is kept twice.
        const size_t equals = value.find('=');
        if (equals == std::string::npos)
            throw FFmpegException("Missing =", ErrorKind::InvalidOption);
        job.state_.metadata.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    }

    static void FileSizeLimit(TJobOptions& job, const std::string&, const std::string& value)
    {
        // Bytes as TextToInt64 reads them; the value is not range-checked here.
        job.state_.limitFileSize_bytes = TextToInt64(value);
    }

    static void FrameLimit(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // Uses its own kind mapping, in which 'd' gives 2, unlike KindOfKey, which would give 3.
        const int kind = key[0] == 'v' ? 0 : key[0] == 'a' ? 1 : 2; // "vframes", "aframes", "dframes"
        job.state_.maxFrames[kind] = TextToInt32(value);
    }

    static void TimeLimit(TJobOptions& job, const std::string&, const std::string&)
    {
        // Only logs a warning; the value is never read and nothing is stored.
        Logger().Log(job.logSender_, llWarning, "Warning: -timelimit not implemented on Windows");
    }

    static void Verbose(TJobOptions& job, const std::string&, const std::string& value)
    {
        // A verbosity stored as TextToInt32 reads it; the global log level is set by "loglevel".
        job.state_.verbose = TextToInt32(value);
    }

    // "[pal-|ntsc-|film-]target"; without a norm prefix the norm is found from the inputs.
    static void Target(TJobOptions& job, const std::string&, const std::string& value)
    {
        // Prefixes are tried in the order pal, ntsc, film and match case-sensitively: "pal-dvd"
        // gives target "dvd" with norm "pal".
        const std::string text = Trim(value);
        for (const char* norm : {"pal", "ntsc", "film"}) {
            const std::string prefix = std::string(norm) + "-";
            if (text.compare(0, prefix.size(), prefix) == 0) {
                job.ApplyTarget(text.substr(prefix.size()), norm, "ntsc");
                return;
            }
        }
        // No prefix: norm "auto" asks ApplyTarget to choose the norm from the inputs, with "ntsc"
        // passed as the default norm.
        job.ApplyTarget(text, "auto", "ntsc");
    }

    // Threads for each decoder and encoder set up afterwards: 0 lets each codec take what the
    // machine has, 1 keeps it on the job's own thread.
    static void Threads(TJobOptions& job, const std::string&, const std::string& value)
    {
        // Negative counts are refused; the count only affects codecs set up after this key.
        const int32_t count = TextToInt32(value);
        if (count < 0)
            throw FFmpegException("Invalid thread count '" + value + "': 0 or more", ErrorKind::InvalidOption);
        job.state_.threadCount = count;
    }

    // Bits per second: a value below 1000 was probably meant as kbit/s.
    static void BitRate(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // An empty value, or one the generic options refuse, ends here with nothing stored and no
        // warning.
        if (value.empty() || !job.SetGenericOption(key, value))
            return;
        int64_t rate_bps = 0;
        // Reads back the value the library stored, with "ab" looking in the audio set and "b" or
        // "vb" in the video set: "500k" reads as 500 000 and passes, while "64" reads as 64 and
        // draws the warning.
        AVCodecContext* set = job.genericCodecOptions_[key[0] == 'a' ? 1 : 0].get();
        if (set && av_opt_get_int(set, "b", 0, &rate_bps) >= 0 && rate_bps < 1000)
            Logger().Log(job.logSender_, llWarning,
                         "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
    }

    static void FrameRate(TJobOptions& job, const std::string&, const std::string& value)
    {
        AVRational rate{0, 0};
        // av_parse_video_rate takes "25", "30000/1001" or a name such as "ntsc"; the rate is kept
        // as a fraction.
        if (av_parse_video_rate(&rate, value.c_str()) < 0)
            throw FFmpegException("Incorrect frame rate", ErrorKind::InvalidOption);
        job.state_.frameRate = rate;
    }

    static void FrameSize(TJobOptions& job, const std::string&, const std::string& value)
    {
        int width = 0, height = 0;
        // Takes "640x480" or a size name the library knows; width and height are stored only if
        // both parse.
        if (av_parse_video_size(&width, &height, value.c_str()) < 0)
            throw FFmpegException("Incorrect frame size", ErrorKind::InvalidOption);
        job.state_.frameWidth = width;
        job.state_.frameHeight = height;
    }

    // "a:b" or a decimal ratio; unreadable parts count as 0, and 0 is refused.
    static void Aspect(TJobOptions& job, const std::string&, const std::string& value)
    {
        // Only FFmpegException counts as unreadable; that is what TextToInt32 raises on bad text.
        auto integerOrZero = [](const std::string& text) {
            try {
                return TextToInt32(text);
            } catch (const FFmpegException&) {
                return 0;
            }
        };
        double ratio = 0;
        if (const size_t colon = value.find(':'); colon != std::string::npos) {
            const int32_t a = integerOrZero(value.substr(0, colon));
            const int32_t b = integerOrZero(value.substr(colon + 1));
            // "16:9" gives about 1.778; a denominator of 0 or less gives 0, so "4:0" is refused
            // below.
            ratio = b > 0 ? static_cast<double>(a) / b : 0;
        } else {
            try {
                ratio = TextToFloat(value);
            } catch (const FFmpegException&) {
                ratio = 0;
            }
        }
        // The one refusal for every bad form: unreadable text, a zero numerator or denominator, or
        // a ratio of exactly 0.
        if (ratio == 0)
            throw FFmpegException("Incorrect aspect ratio specification.", ErrorKind::InvalidOption);
        job.state_.frameAspectRatio = static_cast<float>(ratio);
    }

    static void PixelFormat(TJobOptions& job, const std::string&, const std::string& value)
    {
        if (value == "list") {
            // A header, then every format the installed library describes.
            char line[256];
            // A NONE format makes the library write its column header; Trim strips the padding of
            // the fixed-width line.
            Logger().Log(job.logSender_, llInfo, Trim(av_get_pix_fmt_string(line, sizeof line, AV_PIX_FMT_NONE)));
            // Walks formats from 0 until the first one without a descriptor. "list" stores
            // nothing.
            for (int format = 0; av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format)); ++format)
                Logger().Log(job.logSender_, llInfo,
                             Trim(av_get_pix_fmt_string(line, sizeof line, static_cast<AVPixelFormat>(format))));
            return;
        }
        const AVPixelFormat format = av_get_pix_fmt(value.c_str());
        if (format == AV_PIX_FMT_NONE)
            throw FFmpegException("Unknown pixel format requested: " + value, ErrorKind::InvalidOption);
        job.state_.framePixFmt = format;
    }

    static void SampleFormat(TJobOptions& job, const std::string&, const std::string& value)
    {
        if (value == "list") {
            char line[256];
            // Same header-then-rows listing, over every sample format up to AV_SAMPLE_FMT_NB.
            Logger().Log(job.logSender_, llInfo, Trim(av_get_sample_fmt_string(line, sizeof line, AV_SAMPLE_FMT_NONE)));
            for (int format = 0; format < AV_SAMPLE_FMT_NB; ++format)
                Logger().Log(job.logSender_, llInfo,
                             Trim(av_get_sample_fmt_string(line, sizeof line, static_cast<AVSampleFormat>(format))));
            return;
        }
        // The library returns AV_SAMPLE_FMT_NONE for a name it does not know, and that result is
        // stored as it is.
        job.state_.audioSampleFmt = av_get_sample_fmt(value.c_str());
    }

    static void Crop(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // Bands of 0 or less are ignored without a message.
        const int32_t band = TextToInt32(value);
        if (band <= 0)
            return;
        TOptionState& o = job.state_;
        const bool vertical = key == "croptop" || key == "cropbottom";
        // Checks against the frame size as it stands, so "s" must come first and each crop shrinks
        // the limit for the next. With height 480, "croptop" 16 leaves 464, and a later
        // "cropbottom" 16 leaves 448.
        if (vertical && band >= o.frameHeight)
            throw FFmpegException("Vertical crop dimensions are outside the range of the original image.\n"
                                  "Remember to crop first and scale second.", ErrorKind::InvalidOption);
        if (!vertical && band >= o.frameWidth)
            throw FFmpegException("Horizontal crop dimensions are outside the range of the original image.\n"
                                  "Remember to crop first and scale second.", ErrorKind::InvalidOption);
        // The warning is logged only once the band is accepted.
        Logger().Log(job.logSender_, llWarning, "CropXXX is deprecated in favor of the crop avfilter");
        int32_t TOptionState::*field = key == "croptop"      ? &TOptionState::frameTopBand
                                       : key == "cropbottom" ? &TOptionState::frameBottomBand
                                       : key == "cropleft"   ? &TOptionState::frameLeftBand
                                                             : &TOptionState::frameRightBand;
        // Stores the band, then subtracts it from the matching dimension on the next line.
        o.*field = band;
        (vertical ? o.frameHeight : o.frameWidth) -= band;
    }

    static void Padding(TJobOptions&, const std::string&, const std::string&)
    {
        // Every padding key fails, whatever its value.
        throw FFmpegException("Please use vfilters=pad", ErrorKind::InvalidOption);
    }

    static void QScale(TJobOptions& job, const std::string&, const std::string& value)
    {
        const double scale = TextToFloat(value);
        // Written as a negated range so that NaN, which fails every comparison, is refused as
        // well.
        if (!(scale > 0 && scale <= 255))
            throw FFmpegException("qscale must be > 0.0 and <= 255", ErrorKind::InvalidOption);
        job.state_.videoQScale = static_cast<float>(scale);
    }

    static void RcOverride(TJobOptions& job, const std::string&, const std::string& value)
    {
        // Kept as raw text; nothing parses it here.
        job.state_.videoRcOverride = value;
    }

    static void CodecName(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // "vcodec", "acodec" and "scodec" give kinds 0, 1 and 3.
        job.SetCodecNameOption(KindOfKey(key), value);
    }

    static void Pass(TJobOptions& job, const std::string&, const std::string& value)
    {
        const int32_t pass = TextToInt32(value);
        // Only passes 1 and 2 are accepted; 0 is refused too.
        if (pass != 1 && pass != 2)
            throw FFmpegException("pass number can be only 1 or 2", ErrorKind::InvalidOption);
        job.state_.doPass = pass;
    }

    static void PassLogFile(TJobOptions& job, const std::string&, const std::string& value)
    {
        job.state_.passLogFileName = value;
    }

    // Beside the executable, named after the local time: vstats_HHMMSS.log.
    static void Vstats(TJobOptions& job, const std::string&, const std::string&)
    {
        // localtime_r writes into the local buffer instead of a shared static one. The value is
        // ignored.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // At 14:05:09 this gives "<executable folder>/vstats_140509.log". A later "vstats_file"
        // replaces it, and a later "vstats" replaces that.
        job.state_.vstatsFileName =
            ExecutableFolder() + FormatText("/vstats_%02d%02d%02d.log", local.tm_hour, local.tm_min, local.tm_sec);
    }

    static void VstatsFile(TJobOptions& job, const std::string&, const std::string& value)
    {
        job.state_.vstatsFileName = value;
    }

    // "module|arg|arg" or "module arg arg".
    static void FrameHook(TJobOptions& job, const std::string&, const std::string& value)
    {
        // '|' splits the value if it occurs anywhere; otherwise spaces split it, so an argument
        // that has spaces needs the '|' form.
        const char separator = value.find('|') != std::string::npos ? '|' : ' ';
        std::vector<std::string> arguments;
        size_t pos = 0;
        // Runs through the last piece, which ends at the end of the text; once pos passes the
        // size, or the cap is reached, the loop stops.
        while (pos <= value.size() && arguments.size() < MAX_VHOOK_ARGUMENTS) {
            size_t end = value.find(separator, pos);
            if (end == std::string::npos)
                end = value.size();
            // Empty pieces are dropped: "hook.so||-w" and "hook.so  -w" both give ["hook.so",
            // "-w"].
            if (end > pos)
                arguments.push_back(value.substr(pos, end - pos));
            pos = end + 1;
        }
        // The hook chain gets the module name first, then its arguments; usingVhook is set only if
        // the hook is added.
        if (AddHook(job.hookChain_, arguments) != 0)
            throw FFmpegException("Failed to add video hook function: " + value, ErrorKind::InvalidOption);
        job.state_.usingVhook = true;
    }

    static void VideoFilters(TJobOptions& job, const std::string&, const std::string& value)
    {
        // An empty value leaves the filters set earlier; a non-empty one replaces them.
        if (!value.empty())
            job.state_.vfilters = value;
    }

    // 64 coefficients separated by ","; the matrix keeps what was read before an error.
    static void Matrix(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // "intra_matrix" selects the intra matrix; any other key of this handler selects the inter
        // matrix.
        std::optional<TMatrix>& matrix = key == "intra_matrix" ? job.state_.intraMatrix : job.state_.interMatrix;
        // Replaces any earlier matrix of the key with a zeroed one before parsing.
        matrix.emplace(); // zeroed
        size_t pos = 0;
        for (int i = 0;; ++i) {
            (*matrix)[i] = static_cast<uint16_t>(std::atoi(value.c_str() + pos));
            // After the 64th coefficient, anything left in the value is ignored.
            if (i == 63)
                break;
            pos = value.find(',', pos);
            // A missing comma after coefficient i raises: "1,2" stops at coeff 1, and the matrix
            // keeps 1 and 2 with zeros after them.
            if (pos == std::string::npos)
                throw FFmpegException(FormatText("Syntax error in matrix \"%s\" at coeff %d", value.c_str(), i), ErrorKind::InvalidOption);
            ++pos;
        }
    }

    // Four characters, the first in the lowest byte.
    static void Tag(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // An empty value is ignored.
        if (value.empty())
            return;
        // Messages by kind index; slot 2 is empty because KindOfKey never returns 2.
        static const char* const kMessages[] = {"video tag parameter must be 4 chars", "audio tag parameter must be 4 chars",
                                                "", "subtitle tag parameter must be 4 chars"};
        const int kind = KindOfKey(key);
        // Counts bytes, not characters. A wrong length raises AssertionFailure rather than the
        // FFmpegException of other keys.
        if (value.size() != 4)
            throw AssertionFailure(std::string(kMessages[kind]) + " (OptionKeys.cpp, line " +
                                   std::to_string(__LINE__) + ")");
        // "avc1" gives 0x31637661, with 'a' (0x61) in the lowest byte.
        const uint32_t tag = uint32_t(uint8_t(value[0])) | uint32_t(uint8_t(value[1])) << 8 |
                             uint32_t(uint8_t(value[2])) << 16 | uint32_t(uint8_t(value[3])) << 24;
        TOptionState& o = job.state_;
        (kind == 0 ? o.videoCodecTag : kind == 1 ? o.audioCodecTag : o.subtitleCodecTag) = tag;
    }

    // One more stream of the kind in the most recently opened output.
    static void NewStream(TJobOptions& job, const std::string& key, const std::string&)
    {
        // The value is ignored; the file set-up adds the stream to the output opened last, so the
        // key must follow that output.
        job.files_.AddStreamToLastOutput(key == "newvideo"   ? AVMEDIA_TYPE_VIDEO
                                         : key == "newaudio" ? AVMEDIA_TYPE_AUDIO
                                                             : AVMEDIA_TYPE_SUBTITLE);
    }

    static void Language(TJobOptions& job, const std::string& key, const std::string& value)
    {
        TOptionState& o = job.state_;
        // Any value is stored, an empty one included; "slang" gives kind 3 and goes to the
        // subtitle field.
        const int kind = KindOfKey(key);
        (kind == 0 ? o.videoLanguage : kind == 1 ? o.audioLanguage : o.subtitleLanguage) = value;
    }

    // "index:value": the stream id of the index-th stream of the next output.
    static void StreamId(TJobOptions& job, const std::string& key, const std::string& value)
    {
        const size_t colon = value.find(':');
        // Both sides of the colon must be non-empty: "0:" and ":5" are refused before any number
        // is read.
        if (colon == std::string::npos || colon == 0 || colon + 1 == value.size())
            throw FFmpegException(FormatText("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"",
                                         value.c_str(), key.c_str()), ErrorKind::InvalidOption);
        // TextToInt32 raises on a non-number, before the range check.
        const int32_t index = TextToInt32(value.substr(0, colon));
        const int32_t id = TextToInt32(value.substr(colon + 1));
        // Only the index is checked, against 0..MAX_STREAMS-1; any int32 id is accepted, so
        // "1:256" sets id 256 for stream 1.
        if (index < 0 || index >= MAX_STREAMS)
            throw FFmpegException(FormatText("Invalid stream index %d for option \"%s\" (0..%d)", index, key.c_str(),
                                         MAX_STREAMS - 1), ErrorKind::InvalidOption);
        job.state_.streamIdMap[index] = id;
    }

    static void AudioFormat(TJobOptions& job, const std::string& key, const std::string& value)
    {
        const int32_t number = TextToInt32(value);
        // "ar" sets the sample rate and "ac" the channel count; values of 0 or less are ignored
        // without error.
        if (number > 0)
            (key == "ar" ? job.state_.audioSampleRate : job.state_.audioChannels) = number;
    }

    // A target in LUFS within LOUDNESS_MIN_LUFS..LOUDNESS_MAX_LUFS, or "off".
    static void Loudness(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // "off" clears the target and turns loudness adjustment off.
        if (value == "off") {
            job.state_.loudnessTarget_lufs.reset();
            return;
        }
        char* end = nullptr;
        const double target = std::strtod(value.c_str(), &end);
        // The empty check is needed because strtod on "" stops at the terminating zero and would
        // pass the end test. The whole value must be a number, so "-23LUFS" is refused, and the
        // range test written this way also refuses NaN.
        if (value.empty() || end == nullptr || *end != '\0' || !(target >= LOUDNESS_MIN_LUFS && target <= LOUDNESS_MAX_LUFS))
            throw FFmpegException(FormatText("Invalid value \"%s\" for option \"%s\": a loudness from %.0f to %.0f LUFS, or off",
                                             value.c_str(), key.c_str(), LOUDNESS_MIN_LUFS, LOUDNESS_MAX_LUFS),
                                  ErrorKind::InvalidOption);
        job.state_.loudnessTarget_lufs = target;
    }

    static void PictureFit(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // Exact, case-sensitive matches; "Pad" is refused.
        static const std::pair<const char*, TPictureFit> kValues[] = {
            {"stretch", TPictureFit::pfStretch}, {"turn", TPictureFit::pfTurn}, {"pad", TPictureFit::pfPad}};
        for (const auto& [name, fit] : kValues) {
            if (value == name) {
                job.state_.pictureFit = fit;
                return;
            }
        }
        throw FFmpegException(FormatText("Invalid value \"%s\" for option \"%s\": stretch, turn or pad",
                                         value.c_str(), key.c_str()),
                              ErrorKind::InvalidOption);
    }

    static void TvStandard(TJobOptions& job, const std::string&, const std::string& value)
    {
        // Kept as text for later use; nothing is checked here.
        job.state_.videoStandard = value;
    }

    // "name[=arguments]": the named filter joins the chain of the key's kind.
    static void BitstreamFilter(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // An empty value, or one without a name before '=', is ignored.
        if (value.empty() || value[0] == '=')
            return;
        // The text before the first '=', trimmed: " h264_mp4toannexb=x" gives "h264_mp4toannexb".
        // Only this name goes into the list.
        const std::string name = Trim(value.substr(0, value.find('=')));
        // Checked against the filters the loaded library registers.
        if (av_bsf_get_by_name(name.c_str()) == nullptr)
            throw FFmpegException("Unknown bitstream filter " + Trim(value), ErrorKind::InvalidOption);
        TOptionState& o = job.state_;
        const int kind = KindOfKey(key);
        (kind == 0 ? o.videoBitstreamFilters : kind == 1 ? o.audioBitstreamFilters : o.subtitleBitstreamFilters)
            .push_back(name);
    }

    static void Preset(TJobOptions& job, const std::string& key, const std::string& value)
    {
        // The key itself ("vpre", "apre", "spre" or "fpre") tells ApplyPreset which kind of preset
        // is meant.
        job.ApplyPreset(key, value);
    }
};

const std::unordered_map<std::string_view, TOptionKeys::TAction>& TOptionKeys::Index()
{
    using S = TOptionState;
    using K = TOptionKeys;
    // One row per key. A key appearing twice would keep its first row, because emplace does not
    // overwrite.
    static const TRow kRows[] = {
        {"L", &K::DoNothing}, {"h", &K::DoNothing}, {"version", &K::DoNothing}, {"formats", &K::DoNothing},
        {"codecs", &K::DoNothing}, {"bsfs", &K::DoNothing}, {"protocols", &K::DoNothing},
        {"filters", &K::DoNothing}, {"i", &K::DoNothing}, {"y", &K::Overwrite}, {"benchmark", &K::DoNothing},
        {"loglevel", &K::LogLevel},
        {"f", &K::FileFormat},
        {"map", &K::StreamMap},
        {"map_meta_data", &K::MetaDataMap},
        {"t", &K::RecordingTime},
        {"fs", &K::FileSizeLimit},
        {"ss", &K::StartTime},
        {"itsoffset", &K::InputTsOffset},
        {"itsscale", &K::InputTsScale},
        {"timestamp", &K::Timestamp},
        {"metadata", &K::Metadata},
        {"dframes", &K::FrameLimit}, {"vframes", &K::FrameLimit}, {"aframes", &K::FrameLimit},
        {"timelimit", &K::TimeLimit},
        {"dump", TFlagKey{&S::doPktDump}}, {"hex", TFlagKey{&S::doHexDump}}, {"re", TFlagKey{&S::rateEmu}},
        {"loop_input", TFlagKey{&S::loopInput}}, {"shortest", TFlagKey{&S::optShortest}},
        {"intra", TFlagKey{&S::intraOnly}}, {"vn", TFlagKey{&S::videoDisable}}, {"sameq", TFlagKey{&S::sameQuality}},
        {"deinterlace", TFlagKey{&S::doDeinterlace}}, {"psnr", TFlagKey{&S::doPsnr}}, {"qphist", TFlagKey{&S::qpHist}},
        {"force_fps", TFlagKey{&S::forceFps}}, {"an", TFlagKey{&S::audioDisable}}, {"sn", TFlagKey{&S::subtitleDisable}},
        {"isync", TFlagKey{&S::inputSync}},
        {"loop_output", TIntegerKey{&S::loopOutput}}, {"vsync", TIntegerKey{&S::videoSyncMethod}},
        {"async", TIntegerKey{&S::audioSyncMethod}}, {"vglobal", TIntegerKey{&S::videoGlobalHeader}},
        {"programid", TIntegerKey{&S::optProgramId}}, {"copyinkf", TIntegerKey{&S::copyInitialNonKeyframes}},
        {"vdt", TIntegerKey{&S::videoDiscard}}, {"dc", TIntegerKey{&S::intraDcPrecision}},
        {"vol", TIntegerKey{&S::audioVolume}},
        {"loudness", &K::Loudness},
        {"fit", &K::PictureFit},
        {"adrift_threshold", TFloatKey{&S::audioDriftThreshold_s}},
        {"dts_delta_threshold", TFloatKey{&S::dtsDeltaThreshold_s}}, {"aq", TFloatKey{&S::audioQScale}},
        {"muxdelay", TFloatKey{&S::muxMaxDelay_s}}, {"muxpreload", TFloatKey{&S::muxPreload_s}},
        {"v", &K::Verbose},
        {"target", &K::Target},
        {"threads", &K::Threads},
        {"copyts", TAlwaysOnKey{&S::copyTs}}, {"xerror", TAlwaysOnKey{&S::exitOnError}},
        {"b", &K::BitRate}, {"vb", &K::BitRate}, {"ab", &K::BitRate},
        {"r", &K::FrameRate},
        {"s", &K::FrameSize},
        {"aspect", &K::Aspect},
        {"pix_fmt", &K::PixelFormat},
        {"sample_fmt", &K::SampleFormat},
        {"croptop", &K::Crop}, {"cropbottom", &K::Crop}, {"cropleft", &K::Crop}, {"cropright", &K::Crop},
        {"padtop", &K::Padding}, {"padbottom", &K::Padding}, {"padleft", &K::Padding}, {"padright", &K::Padding},
        {"padcolor", &K::Padding},
        {"qscale", &K::QScale},
        {"rc_override", &K::RcOverride},
        {"vcodec", &K::CodecName}, {"acodec", &K::CodecName}, {"scodec", &K::CodecName},
        {"me_threshold", TIntegerKey{&S::meThreshold}}, {"top", TIntegerKey{&S::topFieldFirst}},
        {"vc", TIntegerKey{&S::videoChannel}},
        {"pass", &K::Pass},
        {"passlogfile", &K::PassLogFile},
        {"vstats", &K::Vstats},
        {"vstats_file", &K::VstatsFile},
        {"vhook", &K::FrameHook},
        {"vfilters", &K::VideoFilters}, {"vf", &K::VideoFilters},
        {"intra_matrix", &K::Matrix}, {"inter_matrix", &K::Matrix},
        {"vtag", &K::Tag}, {"atag", &K::Tag}, {"stag", &K::Tag},
        {"newvideo", &K::NewStream}, {"newaudio", &K::NewStream}, {"newsubtitle", &K::NewStream},
        {"vlang", &K::Language}, {"alang", &K::Language}, {"slang", &K::Language},
        {"streamid", &K::StreamId},
        {"ar", &K::AudioFormat}, {"ac", &K::AudioFormat},
        {"tvstd", &K::TvStandard},
        {"absf", &K::BitstreamFilter}, {"vbsf", &K::BitstreamFilter}, {"sbsf", &K::BitstreamFilter},
        {"apre", &K::Preset}, {"vpre", &K::Preset}, {"spre", &K::Preset}, {"fpre", &K::Preset},
    };
    // Built once, on the first call; a function-local static is initialised only once even when
    // threads race. The map is never destroyed, so it stays usable however late a call comes.
    static const auto* index = [] {
        auto* map = new std::unordered_map<std::string_view, TAction>;
        for (const TRow& row : kRows)
            map->emplace(row.key, row.action);
        return map;
    }();
    return *index;
}

// True for keys of the table and for keys the libraries' generic or private tables know.
bool TJobOptions::IsOptionKey(const std::string& key)
{
    return TOptionKeys::Index().count(key) > 0 || IsGenericOptionKey(key);
}

// Lookup is exact and case-sensitive; a key the table lacks is tried as a generic option.
void TJobOptions::SetOption(const std::string& key, const std::string& value)
{
    const auto& index = TOptionKeys::Index();
    const auto found = index.find(key);
    if (found == index.end()) {
        // A false result is dropped, so an unknown key or a value the library refuses raises
        // nothing.
        SetGenericOption(key, value); // a key no table knows is ignored
        return;
    }
    // Visitor with one overload per action kind; it holds references to the job, key and value for
    // the length of this call.
    struct {
        TJobOptions& job;
        const std::string& key;
        const std::string& value;
        void operator()(TOptionKeys::THandler handler) const { handler(job, key, value); }
        // Only exactly "0" clears the flag: "false" sets it.
        void operator()(TFlagKey flag) const { job.state_.*flag.field = value != "0"; }
        void operator()(TAlwaysOnKey flag) const { job.state_.*flag.field = true; }
        // If TextToInt32 raises, the field keeps its earlier value.
        void operator()(TIntegerKey number) const { job.state_.*number.field = TextToInt32(value); }
        void operator()(TFloatKey number) const
        {
            job.state_.*number.field = static_cast<float>(TextToFloat(value));
        }
    } apply{*this, key, value};
    // Runs the overload matching the action the key's row holds.
    std::visit(apply, found->second);
}

void TJobOptions::SetCodecNameOption(int kind, const std::string& value)
{
    // An empty value leaves the name and the copy flag unchanged.
    if (value.empty())
        return;
    TOptionState& o = state_;
    std::optional<std::string>& name = kind == 0 ? o.videoCodecName : kind == 1 ? o.audioCodecName : o.subtitleCodecName;
    // The name is cleared first, so "copy" leaves no codec name behind: after "vcodec copy",
    // videoCodecName is empty and videoStreamCopy is true.
    name.reset();
    if (value == "copy")
        (kind == 0 ? o.videoStreamCopy : kind == 1 ? o.audioStreamCopy : o.subtitleStreamCopy) = true;
    else
        name = value;
}

} // namespace qv
