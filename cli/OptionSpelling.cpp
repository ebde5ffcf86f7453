/*
 * Reads one command-line option, written without its dash, and decides whether the engine takes
 * it, the command line ignores it, or it is refused with a message. ReadOption tries the ignored
 * flags first, then the table of colon spellings, then the engine's own keys through
 * TCustomFFmpeg::IsOptionKey, and only then splits a stream specifier off at the colon in order to
 * refuse it. The caller uses IsFlagOption to decide whether the next argument is the option's
 * value. KeysOf adds the subtitle codec for "-c copy", and EngineValue turns a codec name into an
 * encoder name for codec keys. Every table is fixed and searched linearly by exact comparison.
 */
#include "cli/OptionSpelling.h"

#include <algorithm>

#include "engine/Engine.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qv::cli {

namespace {

// One row of the table: written is matched whole, colon included, and keys become the reading's
// keys through SplitKeys.
struct Spelling {
    const char* written;
    const char* keys; // the engine's keys, blank-separated
};

// Today's spellings that map one to one onto a key the engine has. The engine keeps one
// setting per stream kind, so only the kind may follow the colon.
const std::vector<Spelling> kSpellings = {
    {"c:v", "vcodec"},        {"codec:v", "vcodec"},      {"c:a", "acodec"},       {"codec:a", "acodec"},
    {"c:s", "scodec"},        {"codec:s", "scodec"},      {"c", "vcodec acodec"},  {"codec", "vcodec acodec"},
    {"b:v", "b"},             {"b:a", "ab"},              {"q:v", "qscale"},       {"qscale:v", "qscale"},
    {"q:a", "aq"},            {"qscale:a", "aq"},         {"filter:v", "vf"},      {"frames:v", "vframes"},
    {"frames:a", "aframes"},  {"frames:d", "dframes"},    {"tag:v", "vtag"},       {"tag:a", "atag"},
    {"tag:s", "stag"},        {"bsf:v", "vbsf"},          {"bsf:a", "absf"},       {"bsf:s", "sbsf"},
    {"r:v", "r"},             {"s:v", "s"},               {"aspect:v", "aspect"},  {"pix_fmt:v", "pix_fmt"},
    {"ar:a", "ar"},           {"ac:a", "ac"},             {"sample_fmt:a", "sample_fmt"},
};

// Spellings that ask for what quorvex-cli does anyway: it prints no banner, never reads
// standard input and never writes over an existing file without -y.
constexpr const char* kIgnoredFlags[] = {"hide_banner", "nostdin", "n"};

// The engine's keys that take no value.
constexpr const char* kEngineFlags[] = {"an", "vn", "sn", "shortest", "copyts", "xerror", "y", "re", "dump",
                                        "hex", "sameq", "deinterlace", "intra", "psnr", "qphist", "force_fps",
                                        "isync", "loop_input", "newvideo", "newaudio", "newsubtitle", "benchmark"};

// N is deduced from the array, so callers pass the fixed tables directly; the match is exact and
// case-sensitive.
template <size_t N>
bool Among(const char* const (&names)[N], const std::string& name)
{
    return std::any_of(std::begin(names), std::end(names), [&](const char* entry) { return name == entry; });
}

// A whole-string match only: "c:v:1" finds nothing here, so ReadOption looks up its prefixes
// itself. The pointer is into kSpellings, which lives for the whole program.
const Spelling* FindSpelling(const std::string& written)
{
    for (const Spelling& spelling : kSpellings) {
        if (written == spelling.written)
            return &spelling;
    }
    return nullptr;
}

// "vcodec acodec" gives {"vcodec", "acodec"}; repeated or trailing blanks add no empty key. keys
// must be NUL-terminated.
std::vector<std::string> SplitKeys(const char* keys)
{
    std::vector<std::string> list;
    std::string key;
    for (const char* c = keys;; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (!key.empty())
                list.push_back(key);
            key.clear();
            if (*c == '\0')
                return list;
        } else {
            key += *c;
        }
    }
}

// Only used for refusals, so keys stays empty.
OptionReading Refusal(OptionVerdict verdict, std::string message)
{
    OptionReading reading;
    reading.verdict = verdict;
    reading.message = std::move(message);
    return reading;
}

} // namespace

// Ignored spellings count as flags too, so "-n" does not swallow the argument after it. Colon
// spellings are never flags.
bool IsFlagOption(const std::string& written)
{
    return Among(kEngineFlags, written) || Among(kIgnoredFlags, written);
}

// Non-codec keys, "copy" and names that are already encoders pass unchanged. Otherwise the name is
// looked up as a codec descriptor, and that codec's encoder, as the loaded libraries register it,
// replaces it. When neither lookup finds anything, the value passes as written.
std::string EngineValue(const std::string& key, const std::string& value)
{
    if ((key != "vcodec" && key != "acodec" && key != "scodec") || value == "copy" ||
        avcodec_find_encoder_by_name(value.c_str()) != nullptr)
        return value;
    const AVCodecDescriptor* codec = avcodec_descriptor_get_by_name(value.c_str());
    const AVCodec* encoder = codec ? avcodec_find_encoder(codec->id) : nullptr;
    return encoder ? encoder->name : value;
}

// Only the plain "c" and "codec" spellings with "copy" gain "scodec": "-c copy" sets vcodec,
// acodec and scodec. "-c:v copy" keeps its single key.
std::vector<std::string> KeysOf(const OptionReading& reading, const std::string& written, const std::string& value)
{
    std::vector<std::string> keys = reading.keys;
    if ((written == "c" || written == "codec") && value == "copy")
        keys.push_back("scodec");
    return keys;
}

// The order matters: an exact spelling such as "c:v" must be found before the colon is treated as
// a stream specifier.
OptionReading ReadOption(const std::string& written)
{
    if (Among(kIgnoredFlags, written))
        return {OptionVerdict::Ignored, {}, {}};
    if (const Spelling* spelling = FindSpelling(written))
        return {OptionVerdict::Engine, SplitKeys(spelling->keys), {}};
    const size_t colon = written.find(':');
    if (colon == std::string::npos) {
        // An empty option, from a lone "-" reaching here, is refused as unknown without asking the
        // engine.
        if (!written.empty() && TCustomFFmpeg::IsOptionKey(written))
            return {OptionVerdict::Engine, {written}, {}};
        return Refusal(OptionVerdict::Unknown, "Unrecognized option '-" + written + "'.");
    }
    // A stream specifier: "-c:v:1", "-b:a:0", "-crf:v", "-metadata:s:a".
    const std::string base = written.substr(0, colon);
    // "c:v:1": the prefix up to the second colon, "c:v", is a known spelling, so this is a
    // per-stream index and is refused as such.
    const size_t second = written.find(':', colon + 1);
    if (second != std::string::npos && FindSpelling(written.substr(0, second)))
        return Refusal(OptionVerdict::Unsupported,
                       "Option '-" + written + "': quorvex-cli has one setting per stream kind and cannot apply it "
                       "to a single stream; write '-" + written.substr(0, second) + "' for every stream of that kind.");
    // "crf:v" has a base the engine knows, so the specifier is what gets refused; "foo:v" falls
    // through as unknown.
    if (FindSpelling(base) || TCustomFFmpeg::IsOptionKey(base))
        return Refusal(OptionVerdict::Unsupported, "Option '-" + written + "': the stream specifier ':" +
                                                       written.substr(colon + 1) + "' is not supported for '-" +
                                                       base + "'.");
    return Refusal(OptionVerdict::Unknown, "Unrecognized option '-" + written + "'.");
}

} // namespace qv::cli
