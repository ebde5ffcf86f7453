// How outputs are named: a template of the user's ("{name}", "{name}_{target}",
// "{name}_{width}x{height}", with any prefix or suffix) filled for each source, and the
// subfolders a source tree keeps under the output folder. The collision rule
// (JobMapping's CollisionFreeName) is applied to the names made here.
//
// Threads: plain functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace qv::app {

// The template every output is named by unless the user chose another.
inline constexpr const char* DEFAULT_NAME_TEMPLATE = "{name}";

// What a template's fields stand for, for one output.
struct TNameFields {
    std::string name;     // the source's file name without its extension
    std::string target;   // the target's name ("标准MP3格式音频"), or the extension ("MP3")
    int width = 0;        // the output's picture; 0 × 0 for sound only
    int height = 0;
};

enum class TNameTemplateError {
    ntNone,
    ntEmpty,        // nothing, or only spaces
    ntUnknownField, // "{title}": field names the unknown one
    ntUnclosed,     // "{name" or "name}"
    ntSlash,        // "/" would make folders; NUL cannot be in a name
};
// Whether text is a template that always makes a file name; field receives the unknown
// field's name.
TNameTemplateError CheckNameTemplate(const std::string& text, std::string* field = nullptr);

// The file name (without extension) a checked template makes. A field without a value
// (the size of a sound-only output) is left out with the separators that join it to the
// rest, so "{name}_{width}x{height}" makes "song" for a song; a name that comes out
// empty, or as "." or "..", falls back to the source's name.
std::string FillNameTemplate(const std::string& text, const TNameFields& fields);

// How the user chose to name outputs.
struct TNamingChoice {
    std::string nameTemplate = DEFAULT_NAME_TEMPLATE;
    bool keepTree = false; // sources from a folder tree keep its subfolders under the output folder
};

// Where an output goes before the collision rule: the output folder, with keepTree the
// source's folders below treeRoot, the template filled, the extension (with its dot).
// Empty when those folders would lead out of the output folder through a symbolic link
// on the disk: the caller refuses the file.
std::string PlannedOutputName(const std::string& folder, const TNamingChoice& naming, const std::string& treeRoot,
                              const std::string& source, const TNameFields& fields, const std::string& extension);

// The deepest folder that holds every one of files ("/" at the least; "" for no files).
std::string CommonFolder(const std::vector<std::string>& files);
// The folders between root and file ("live/2019" for root/live/2019/a.wav); "" when file
// lies in root itself or outside it (its ".." parts taken into account).
std::string SubfolderUnder(const std::string& root, const std::string& file);

// A subfolder as one may be kept under an output folder (in a saved list too): relative,
// with no empty, "." or ".." part, so it cannot climb out by its name.
bool IsPlainSubfolder(const std::string& subfolder);
// Whether folder/subfolder lies inside folder as the disk resolves it now: a plain
// subfolder none of whose existing parts is a symbolic link leading out of folder.
bool SubfolderStaysInside(const std::string& folder, const std::string& subfolder);

} // namespace qv::app
