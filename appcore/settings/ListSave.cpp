/*
 * Saves the editable file list as escaped key=value text and loads it back. Three tables of fields
 * pair each key with a member pointer, and the same tables drive both writing and reading, so
 * adding a field to a table is enough for both. Saving builds the whole text in memory, writes it
 * to a temporary file, flushes it, and renames it over the old one. Loading rejects anything
 * unexpected as damaged and hands back no rows. SetAsideFileList moves such a file aside.
 */
#include "appcore/settings/ListSave.h"
#include "appcore/list/OutputNames.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <variant>

namespace qv::app {

namespace {

// The first line must equal this exactly, or the file is not a list.
constexpr const char* kHeader = "QuorvexFileList 1";
// The closing line is "rows=" followed by the row count in decimal.
constexpr const char* kEndKey = "rows=";
// Written only for a non-empty subfolder, so a row without the line keeps "".
constexpr const char* kSubfolderKey = "row.Subfolder";

// One field of a record: its key in the file and the member it is kept in.
template <class TRecord>
struct TField {
    const char* key;
    // Each alternative is a pointer to a member of one stored type. std::visit then picks the
    // matching write or parse code at compile time.
    std::variant<std::string TRecord::*, int32_t TRecord::*, int64_t TRecord::*, float TRecord::*, double TRecord::*,
                 bool TRecord::*>
        member;
};

// Reading looks fields up by key, so their order only decides the written order. A file lacking a
// newer key still loads, with that member left at its default, but an unknown key makes the file
// damaged.
const TField<TInputOptions> kInputFields[] = {
    {"in.FileName", &TInputOptions::FileName},     {"in.FileFormat", &TInputOptions::FileFormat},
    {"in.StartTime", &TInputOptions::StartTime},   {"in.ProgramID", &TInputOptions::ProgramID},
    {"in.ExtOptions", &TInputOptions::ExtOptions},
};

using O = TOutputOptions;
const TField<TOutputOptions> kOutputFields[] = {
    {"out.FileName", &O::FileName},
    {"out.FileFormat", &O::FileFormat},
    {"out.PacketSize", &O::PacketSize},
    {"out.MuxRate", &O::MuxRate},
    {"out.MuxDelay", &O::MuxDelay},
    {"out.MuxPreload", &O::MuxPreload},
    {"out.AudioCodec", &O::AudioCodec},
    {"out.AudioPreset", &O::AudioPreset},
    {"out.DisableAudio", &O::DisableAudio},
    {"out.AudioVolume", &O::AudioVolume},
    {"out.AudioLoudness", &O::AudioLoudness},
    {"out.AudioChannels", &O::AudioChannels},
    {"out.AudioSampleRate", &O::AudioSampleRate},
    {"out.AudioBitrate", &O::AudioBitrate},
    {"out.AudioBitrateTolerance", &O::AudioBitrateTolerance},
    {"out.AudioLanguage", &O::AudioLanguage},
    {"out.AudioSync", &O::AudioSync},
    {"out.AudioTag", &O::AudioTag},
    {"out.VideoCodec", &O::VideoCodec},
    {"out.VideoPreset", &O::VideoPreset},
    {"out.DisableVideo", &O::DisableVideo},
    {"out.FrameRate", &O::FrameRate},
    {"out.FrameSize", &O::FrameSize},
    {"out.FrameAspectRatio", &O::FrameAspectRatio},
    {"out.CropTop", &O::CropTop},
    {"out.CropBottom", &O::CropBottom},
    {"out.CropLeft", &O::CropLeft},
    {"out.CropRight", &O::CropRight},
    {"out.GroupOfPictures", &O::GroupOfPictures},
    {"out.VideoBitrate", &O::VideoBitrate},
    {"out.VideoMaxRate", &O::VideoMaxRate},
    {"out.VideoMinRate", &O::VideoMinRate},
    {"out.VideoBitrateTolerance", &O::VideoBitrateTolerance},
    {"out.VideoBufferSize", &O::VideoBufferSize},
    {"out.VideoSync", &O::VideoSync},
    {"out.VideoTag", &O::VideoTag},
    {"out.VideoFilters", &O::VideoFilters},
    {"out.VideoLanguage", &O::VideoLanguage},
    {"out.SubtitleCodec", &O::SubtitleCodec},
    {"out.SubtitlePreset", &O::SubtitlePreset},
    {"out.DisableSubtitle", &O::DisableSubtitle},
    {"out.SubtitleLanguage", &O::SubtitleLanguage},
    {"out.InputSync", &O::InputSync},
    {"out.CopyTimestamps", &O::CopyTimestamps},
    {"out.StartTime", &O::StartTime},
    {"out.RecordingTime", &O::RecordingTime},
    {"out.TargetType", &O::TargetType},
    {"out.TargetNorm", &O::TargetNorm},
    {"out.TargetDefaultNorm", &O::TargetDefaultNorm},
    {"out.CustomHook", &O::CustomHook},
    {"out.Join", &O::Join},
    {"out.ExtOptions", &O::ExtOptions},
};

const TField<TStreamInfo> kInfoFields[] = {
    {"info.Timestamp", &TStreamInfo::Timestamp}, {"info.Year", &TStreamInfo::Year},
    {"info.Track", &TStreamInfo::Track},         {"info.Title", &TStreamInfo::Title},
    {"info.Author", &TStreamInfo::Author},       {"info.Copyright", &TStreamInfo::Copyright},
    {"info.Comment", &TStreamInfo::Comment},     {"info.Album", &TStreamInfo::Album},
    {"info.Genre", &TStreamInfo::Genre},
};

// Values are kept on one line: "\" and line ends are escaped.
std::string Escape(const std::string& text)
{
    // For example, a value holding a\b and then a line end is written as a\\b\n, which keeps each
    // record on one line.
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

bool Unescape(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A lone backslash at the end has nothing to escape, so the value is rejected.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        // Only the three escapes Escape produces are accepted, so Unescape is its exact inverse.
        default: return false;
        }
    }
    return true;
}

template <class TRecord>
void WriteFields(std::ostringstream& out, const TRecord& record, const TField<TRecord>* fields, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        out << fields[i].key << '=';
        std::visit(
            [&](auto member) {
                using TValue = std::decay_t<decltype(record.*member)>;
                if constexpr (std::is_same_v<TValue, std::string>) {
                    out << Escape(record.*member);
                } else if constexpr (std::is_floating_point_v<TValue>) {
                    char text[64];
                    // Seventeen significant digits are enough for any double to read back to the
                    // same value; floats are widened to double first.
                    std::snprintf(text, sizeof text, "%.17g", static_cast<double>(record.*member));
                    out << text;
                } else {
                    // Integers and bools are written as whole numbers, so a bool becomes 0 or 1.
                    out << static_cast<int64_t>(record.*member);
                }
            },
            fields[i].member);
        out << '\n';
    }
}

// Parses value into the member; false when it is not a whole number or not in range.
template <class TRecord>
bool ReadField(TRecord& record, const TField<TRecord>& field, const std::string& value)
{
    return std::visit(
        [&](auto member) {
            using TValue = std::decay_t<decltype(record.*member)>;
            if constexpr (std::is_same_v<TValue, std::string>) {
                return Unescape(value, record.*member);
            } else {
                // Without this check, strtod or strtoll on an empty string would stop at the
                // terminator and pass the test at the end.
                if (value.empty())
                    return false;
                char* end = nullptr;
                // Cleared so that an ERANGE seen afterwards comes from this parse.
                errno = 0;
                if constexpr (std::is_floating_point_v<TValue>) {
                    const double number = std::strtod(value.c_str(), &end);
                    // The value is stored before it is checked. On failure the load clears every
                    // row anyway.
                    record.*member = static_cast<TValue>(number);
                } else {
                    const long long number = std::strtoll(value.c_str(), &end, 10);
                    // A bool takes only 0 or 1, and an integer must fit its member's type. For
                    // example, 3000000000 fails for int32_t.
                    if (std::is_same_v<TValue, bool> ? (number != 0 && number != 1)
                                                     : (number < std::numeric_limits<TValue>::min() ||
                                                        number > std::numeric_limits<TValue>::max()))
                        return false;
                    record.*member = static_cast<TValue>(number);
                }
                // Trailing text fails. For example, "12x" leaves end at 'x'.
                return errno == 0 && end && *end == '\0';
            }
        },
        field.member);
}

bool WriteAll(int descriptor, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(descriptor, data.data() + done, data.size() - done);
        // An interrupted write is retried, and a zero-byte write counts as failure so the loop
        // cannot spin.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

// The whole text is built before the file is touched, so a failure in formatting cannot leave half
// a file.
bool SaveFileList(const std::string& fileName, const std::vector<TSavedRow>& rows, std::string& why)
{
    std::ostringstream out;
    out << kHeader << '\n';
    for (const TSavedRow& row : rows) {
        out << "[row]\n";
        WriteFields(out, row.input, kInputFields, std::size(kInputFields));
        WriteFields(out, row.output, kOutputFields, std::size(kOutputFields));
        WriteFields(out, row.output.Info, kInfoFields, std::size(kInfoFields));
        if (!row.subfolder.empty())
            out << kSubfolderKey << '=' << Escape(row.subfolder) << '\n';
        for (const TInputOptions& joined : row.joined) {
            out << "[joined]\n";
            WriteFields(out, joined, kInputFields, std::size(kInputFields));
        }
    }
    out << kEndKey << rows.size() << '\n';

    const std::string temporary = fileName + ".tmp";
    // The temporary file sits in the same folder, so the rename stays within one file system and
    // replaces the old name in one step.
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        why = temporary + ": " + std::strerror(errno);
        return false;
    }
    // Flushed before the rename, so the list's name never points at data not yet on the disk.
    const bool written = WriteAll(descriptor, out.str()) && ::fsync(descriptor) == 0;
    // Kept because close may change errno.
    const int error = errno;
    ::close(descriptor);
    if (!written || std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        // On a failed write the saved error is reported; otherwise the rename's own errno is.
        why = fileName + ": " + std::strerror(written ? errno : error);
        // The old list is left as it was, and only the temporary file goes.
        std::remove(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with its folder.
    const std::string folder = std::filesystem::path(fileName).parent_path().string();
    // A bare file name has an empty parent, meaning the current folder. A failed folder flush does
    // not fail the save.
    const int folderDescriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor >= 0) {
        ::fsync(folderDescriptor);
        ::close(folderDescriptor);
    }
    return true;
}

TListLoad LoadFileList(const std::string& fileName, std::vector<TSavedRow>& rows, std::string& why)
{
    // Cleared first, so the llAbsent return also leaves rows empty.
    rows.clear();
    std::ifstream in(fileName, std::ios::binary);
    // Any file that cannot be opened counts as absent, not only a missing one.
    if (!in)
        return TListLoad::llAbsent;
    // Every key once, looked up by name.
    struct TSlot {
        std::function<bool(TSavedRow&, const std::string&)> read;
    };
    // The readers keep references to the static field tables and to inJoined; they are used only
    // inside this call.
    std::map<std::string, TSlot> keys;
    // Input keys fill the row's input, or after a "[joined]" line its last joined input.
    bool inJoined = false;
    for (const auto& field : kInputFields)
        keys[field.key] = {[&field, &inJoined](TSavedRow& row, const std::string& v) {
            // back() always exists while inJoined is true, since it is set only right after a
            // joined input is added and is reset at each "[row]".
            return ReadField(inJoined ? row.joined.back() : row.input, field, v);
        }};
    keys[kSubfolderKey] = {
        [](TSavedRow& row, const std::string& v) { return Unescape(v, row.subfolder) && IsPlainSubfolder(row.subfolder); }};
    for (const auto& field : kOutputFields)
        keys[field.key] = {[&field](TSavedRow& row, const std::string& v) { return ReadField(row.output, field, v); }};
    for (const auto& field : kInfoFields)
        keys[field.key] = {
            [&field](TSavedRow& row, const std::string& v) { return ReadField(row.output.Info, field, v); }};

    // Every damaged return empties rows, so a partly read list is never handed out.
    auto damaged = [&](const std::string& reason, size_t line) {
        rows.clear();
        why = reason + " (line " + std::to_string(line) + ")";
        return TListLoad::llDamaged;
    };
    std::string line;
    size_t number = 0;
    if (!std::getline(in, line) || line != kHeader)
        return damaged("not a saved file list", 1);
    ++number;
    bool ended = false;
    while (std::getline(in, line)) {
        ++number;
        // Nothing may follow the count line, not even an empty line.
        if (ended)
            return damaged("text after the end", number);
        if (line == "[row]") {
            rows.emplace_back();
            inJoined = false;
            continue;
        }
        if (line == "[joined]") {
            if (rows.empty())
                return damaged("joined input without a row", number);
            rows.back().joined.emplace_back();
            inJoined = true;
            continue;
        }
        if (line.rfind(kEndKey, 0) == 0) {
            // The count is compared as text. For example, three rows with "rows=3" matches, but
            // "rows=03" does not.
            if (line.substr(std::strlen(kEndKey)) != std::to_string(rows.size()))
                return damaged("row count does not match", number);
            ended = true;
            continue;
        }
        const size_t equals = line.find('=');
        // A line without '=' finds no key.
        const auto key = equals == std::string::npos ? keys.end() : keys.find(line.substr(0, equals));
        // A known key before any "[row]" line is also damaged.
        if (key == keys.end() || rows.empty())
            return damaged("unknown line", number);
        // The value is everything after the first '=', so values may themselves hold '='.
        if (!key->second.read(rows.back(), line.substr(equals + 1)))
            return damaged("bad value of " + key->first, number);
    }
    // A file lacking the count line, for example one cut off mid-write, is damaged.
    if (!ended)
        return damaged("cut short", number);
    return TListLoad::llLoaded;
}

std::string SetAsideFileList(const std::string& fileName)
{
    namespace fs = std::filesystem;
    // Tries NAME.damaged, then NAME.damaged1 up to NAME.damaged999, taking the first name not in
    // use.
    for (int n = 0; n < 1000; ++n) {
        const std::string target = fileName + ".damaged" + (n == 0 ? std::string() : std::to_string(n));
        std::error_code error;
        if (fs::exists(target, error))
            continue;
        // A failed rename stops the search, and the file is then removed.
        if (std::rename(fileName.c_str(), target.c_str()) == 0)
            return target;
        break;
    }
    // Reached also when all thousand names are taken; an empty result tells the caller the file
    // was removed.
    std::remove(fileName.c_str());
    return std::string();
}

} // namespace qv::app
