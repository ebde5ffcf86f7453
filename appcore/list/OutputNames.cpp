/*
 * Cuts a naming template into literal and field pieces and fills the fields for one output. It
 * removes the separators and empty brackets that an empty field would leave, and falls back to the
 * source's name when nothing usable remains. The folder functions find the folder shared by a set
 * of sources and the subfolder path of a source below it. They check that subfolder first by its
 * text (IsPlainSubfolder) and then on disk (SubfolderStaysInside). PlannedOutputName chains these:
 * the folder, the vetted subfolder when keepTree is set, the filled template, then the extension.
 */
#include "appcore/list/OutputNames.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace qv::app {

namespace {

// Characters that join a field to its neighbours, dropped with a field left empty.
bool IsJoiner(char c)
{
    // 'x' and 'X' count as joiners so that "{width}x{height}" loses its "x" when the size is
    // empty.
    return c == '_' || c == '-' || c == ' ' || c == '.' || c == 'x' || c == 'X' || c == '+';
}

struct TPiece {
    std::string text;
    bool field = false;
};

// The template cut into literal text and field names; false when it does not parse.
bool Parse(const std::string& text, std::vector<TPiece>& pieces, std::string* unknown)
{
    // Field names must match exactly, case included.
    static const char* const kFields[] = {"name", "target", "width", "height"};
    std::string literal;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '}' outside a field is an unmatched close; it fails with unknown left empty.
        if (text[i] == '}')
            return false;
        if (text[i] != '{') {
            literal += text[i];
            continue;
        }
        const size_t close = text.find('}', i + 1);
        if (close == std::string::npos)
            return false;
        // "{}" gives an empty name, which is not in kFields, so unknown becomes "" and
        // CheckNameTemplate reports ntUnclosed.
        const std::string field = text.substr(i + 1, close - i - 1);
        if (std::find(std::begin(kFields), std::end(kFields), field) == std::end(kFields)) {
            if (unknown)
                *unknown = field;
            pieces.clear();
            // On an unknown field the pieces are replaced by that one field; the callers here
            // ignore the pieces when Parse returns false.
            pieces.push_back({field, true});
            return false;
        }
        // The pending literal is flushed before the field; std::exchange leaves literal empty for
        // the next run of text.
        if (!literal.empty())
            pieces.push_back({std::exchange(literal, std::string()), false});
        pieces.push_back({field, true});
        // Parsing resumes after the '}'.
        i = close;
    }
    if (!literal.empty())
        pieces.push_back({literal, false});
    return true;
}

} // namespace

TNameTemplateError CheckNameTemplate(const std::string& text, std::string* field)
{
    // Both "" and "   " are ntEmpty.
    if (text.find_first_not_of(' ') == std::string::npos)
        return TNameTemplateError::ntEmpty;
    // A std::string can hold an embedded NUL, so find('\0') catches one.
    if (text.find('/') != std::string::npos || text.find('\0') != std::string::npos)
        return TNameTemplateError::ntSlash;
    std::vector<TPiece> pieces;
    std::string unknown;
    if (!Parse(text, pieces, &unknown)) {
        if (field)
            *field = unknown;
        return unknown.empty() ? TNameTemplateError::ntUnclosed : TNameTemplateError::ntUnknownField;
    }
    return TNameTemplateError::ntNone;
}

std::string FillNameTemplate(const std::string& text, const TNameFields& fields)
{
    std::vector<TPiece> pieces;
    // A template that does not parse yields the source's name.
    if (!Parse(text, pieces, nullptr))
        return fields.name;
    auto value = [&](const std::string& field) -> std::string {
        if (field == "name")
            return fields.name;
        if (field == "target")
            return fields.target;
        if (field == "width")
            return fields.width > 0 ? std::to_string(fields.width) : std::string();
        if (field == "height")
            return fields.height > 0 ? std::to_string(fields.height) : std::string();
        return std::string();
    };
    std::vector<std::string> filled;
    std::vector<bool> empty; // a field without a value
    for (const TPiece& piece : pieces) {
        filled.push_back(piece.field ? value(piece.text) : piece.text);
        // A field whose value is empty text, such as an empty target, counts as empty too.
        empty.push_back(piece.field && filled.back().empty());
    }
    // An empty field takes the joining characters before it (after it when nothing is
    // left before it) with it: "_" in "{name}_{width}", "x" in "{width}x{height}".
    for (size_t i = 0; i < filled.size(); ++i) {
        if (!empty[i])
            continue;
        // A literal of joiners only ("_", "x") goes whole; otherwise only the separators
        // at its end next to the field ("-" of "live-"), never letters.
        auto trim = [](std::string& literal, bool fromEnd) {
            // A literal made only of joiners goes whole. Otherwise only the separators next to the
            // field go: "live-" becomes "live", and "box" stays because 'x' is not among the
            // separators.
            if (std::all_of(literal.begin(), literal.end(), IsJoiner)) {
                literal.clear();
                return;
            }
            const char* separators = "_- .+";
            if (fromEnd) {
                const size_t keep = literal.find_last_not_of(separators);
                literal.erase(keep == std::string::npos ? 0 : keep + 1);
            } else {
                const size_t keep = literal.find_first_not_of(separators);
                literal.erase(0, keep == std::string::npos ? literal.size() : keep);
            }
        };
        // "{width}x{height}_{name}" with no size and name "song": width, at i=0, has nothing
        // before it, so the "x" after it is cleared. height, at i=2, then finds that "x" empty and
        // clears the "_" after it, which leaves "song".
        if (i > 0 && !pieces[i - 1].field && !filled[i - 1].empty())
            trim(filled[i - 1], true);
        else if (i + 1 < filled.size() && !pieces[i + 1].field)
            trim(filled[i + 1], false);
    }
    std::string name;
    for (const std::string& each : filled)
        name += each;
    // Brackets left with nothing inside.
    for (const char* hollow : {"()", "[]", "（）"}) {
        // The search restarts from the beginning after each erase, so nested pairs go too: "a(())"
        // becomes "a()", then "a". The full-width pair takes several bytes in UTF-8, and
        // char_traits length counts those bytes.
        for (size_t at = name.find(hollow); at != std::string::npos; at = name.find(hollow))
            name.erase(at, std::char_traits<char>::length(hollow));
    }
    // Trailing spaces, '_' and '-' are stripped.
    while (!name.empty() && (name.back() == ' ' || name.back() == '_' || name.back() == '-'))
        name.pop_back();
    // Covers "", ".", ".." and any other run of dots and spaces. '/' is replaced only after this
    // check.
    if (name.find_first_not_of(" .") == std::string::npos)
        return fields.name;
    // A "/" in a field's value (a target's name) must not make a folder.
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

std::string CommonFolder(const std::vector<std::string>& files)
{
    if (files.empty())
        return std::string();
    auto folderOf = [](const std::string& file) {
        const size_t slash = file.find_last_of('/');
        // A file with no slash lies in "."; "/a.wav" lies in "/".
        return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : file.substr(0, slash);
    };
    std::string common = folderOf(files.front());
    for (const std::string& file : files) {
        // Whole-folder test: "/a/bc" starts with "/a/b" but is not inside it. Indexing
        // folder[common.size()] stays in range because starts_with without equality means folder
        // is longer. "/m/a/x.wav" and "/m/ab/y.wav" shorten common from "/m/a" to "/m".
        const std::string folder = folderOf(file);
        // Shorten common to a whole-folder prefix of folder.
        while (!(folder == common || (folder.starts_with(common) && (common == "/" || folder[common.size()] == '/')))) {
            const size_t slash = common.find_last_of('/');
            // Relative folders that share no first part give ".".
            if (slash == std::string::npos)
                return std::string(".");
            common = slash == 0 ? std::string("/") : common.substr(0, slash);
        }
    }
    return common;
}

std::string SubfolderUnder(const std::string& root, const std::string& file)
{
    if (root.empty())
        return std::string();
    // lexically_normal folds "." and ".." parts: root "/m" with file "/m/live/../a.wav" gives
    // "/m/a.wav", which lies in root itself and gives "".
    const std::string normalRoot = std::filesystem::path(root).lexically_normal().string();
    const std::string normalFile = std::filesystem::path(file).lexically_normal().string();
    // The added '/' keeps a root of "/music" from matching "/music2/x.wav".
    const std::string prefix = normalRoot.ends_with('/') ? normalRoot : normalRoot + "/";
    if (!normalFile.starts_with(prefix))
        return std::string();
    const std::string rest = normalFile.substr(prefix.size());
    const size_t slash = rest.find_last_of('/');
    const std::string subfolder = slash == std::string::npos ? std::string() : rest.substr(0, slash);
    return IsPlainSubfolder(subfolder) ? subfolder : std::string();
}

bool IsPlainSubfolder(const std::string& subfolder)
{
    if (subfolder.empty() || subfolder.front() == '/')
        return false;
    // The loop runs while start <= size so the last part is checked as well: "live/" ends in an
    // empty part, and "a//b" has one in the middle.
    for (size_t start = 0; start <= subfolder.size();) {
        const size_t slash = std::min(subfolder.find('/', start), subfolder.size());
        const std::string part = subfolder.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = slash + 1;
    }
    return true;
}

bool SubfolderStaysInside(const std::string& folder, const std::string& subfolder)
{
    namespace fs = std::filesystem;
    if (!IsPlainSubfolder(subfolder))
        return false;
    std::error_code error;
    // weakly_canonical resolves symbolic links through the parts that exist and leaves the rest
    // lexical; any error refuses the subfolder.
    const fs::path base = fs::weakly_canonical(fs::path(folder), error);
    if (error)
        return false;
    const fs::path resolved = fs::weakly_canonical(fs::path(folder) / subfolder, error);
    if (error)
        return false;
    const fs::path relative = resolved.lexically_relative(base);
    // A relative path that starts with ".." climbs above base; an empty one means the two paths
    // share no root.
    return !relative.empty() && *relative.begin() != ".." && relative.is_relative();
}

std::string PlannedOutputName(const std::string& folder, const TNamingChoice& naming, const std::string& treeRoot,
                              const std::string& source, const TNameFields& fields, const std::string& extension)
{
    std::string path = folder;
    if (naming.keepTree) {
        if (const std::string subfolder = SubfolderUnder(treeRoot, source); !subfolder.empty()) {
            // An empty output folder is checked as ".", the current directory.
            if (!SubfolderStaysInside(folder.empty() ? std::string(".") : folder, subfolder))
                return std::string();
            // Only one '/' is put between folder and subfolder.
            path += (path.empty() || path.back() == '/' ? "" : "/") + subfolder;
        }
    }
    const std::string name = FillNameTemplate(naming.nameTemplate, fields) + extension;
    // Folder "/out", subfolder "live/2019", name "a" and extension ".mp3" give
    // "/out/live/2019/a.mp3".
    return path.empty() ? name : path + (path.back() == '/' ? "" : "/") + name;
}

} // namespace qv::app
