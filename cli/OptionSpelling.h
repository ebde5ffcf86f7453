// Options as users of today's FFmpeg tool write them ("-c:v", "-b:a", "-q:v" ...), turned
// into the engine's own keys, and the check that refuses a key nothing would take, before
// any file is opened: a command line that quietly ignored "-c:v mpeg4" would write
// something else than what was asked.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

enum class OptionVerdict {
    Engine,      // keys holds the engine's keys to set, each with the option's value
    Ignored,     // a spelling that asks for what the command line always does ("-n")
    Unknown,     // nothing takes the key: "Unrecognized option '-foo'."
    Unsupported, // a stream specifier the engine cannot honour
};

struct OptionReading {
    OptionVerdict verdict = OptionVerdict::Unknown;
    std::vector<std::string> keys; // OptionVerdict::Engine: one key, or several for "-c"
    std::string message;           // Unknown and Unsupported: what the user is told
};

// written: the option without its leading '-' ("c:v", "foo", "vcodec").
OptionReading ReadOption(const std::string& written);

// Whether the option stands alone, without a value ("-an", "-y", "-n").
bool IsFlagOption(const std::string& written);

// The value the engine is given for one of its keys. A codec key ("vcodec", "acodec",
// "scodec") may name a codec rather than an encoder, as today's tool allows ("-c:a mp3"):
// it is given the library's encoder for that codec ("libmp3lame"). Other values pass as
// they are.
std::string EngineValue(const std::string& key, const std::string& value);

// The keys an option sets with its value: the reading's, and for "-c copy" (or "-codec
// copy") the subtitle codec's too, so that a copy keeps every stream as today's tool does.
std::vector<std::string> KeysOf(const OptionReading& reading, const std::string& written, const std::string& value);

} // namespace qv::cli
