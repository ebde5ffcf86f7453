// Exceptions shared by every Quorvex subsystem.
#pragma once

#include <stdexcept>
#include <string>

namespace qv {

// What went wrong, for callers that act on a refusal or failure; the message beside it is
// for people and logs, and nobody branches on its words.
enum class ErrorKind {
    Failure,             // anything without a more specific kind below
    InvalidOption,       // an option's name or value the engine refuses
    InputUnreadable,     // an input that cannot be opened or is not media
    OutputSameAsInput,   // an output file that is also an input of the job
    OutputOfAnotherTask, // an output file another task of the list already writes
    OutputUnwritable,    // an output that cannot be created or was removed while written
    OutputExists,        // an output file that exists, and the job may not replace it
    SourceChanged,       // an input that changed while it was read
    NoEncoder,           // no encoder for the chosen codec or format
    NoDecoder,           // no decoder for an input stream
    OutOfMemory,
    ProcessDied,         // the process that ran the job ended without finishing it (a crash,
                         // a kill); the termination record says how it ended
    UnsupportedInContainer, // the output's format cannot hold the codec of one of its streams
    EncoderRefused,      // an encoder did not open with the settings it was given
    NothingToConvert,    // no input stream for the output (nothing of a kind the output takes)
    StreamConversionFailed, // a picture or a sound could not be brought to the encoder's form
    EncodingFailed,      // an encoder failed in the middle of the conversion
};

// Raised by the engine's option and set-up operations. Its message is the text
// the user finally sees (the component's last-error text or the termination record).
class FFmpegException : public std::runtime_error {
public:
    explicit FFmpegException(const std::string& message, ErrorKind kind = ErrorKind::Failure)
        : std::runtime_error(message), kind_(kind)
    {
    }
    ErrorKind Kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

// A broken precondition of a caller (an empty library set, a second logger ...).
// The message reads "Assertion failure" or a more specific text, followed by the unit.
class AssertionFailure : public std::logic_error {
public:
    explicit AssertionFailure(const std::string& message) : std::logic_error(message) {}
};

// Throws AssertionFailure("<message> (<unit>)") when the condition is false.
inline void Assert(bool condition, const char* unit, const char* message = "Assertion failure")
{
    if (!condition)
        throw AssertionFailure(std::string(message) + " (" + unit + ")");
}

} // namespace qv
