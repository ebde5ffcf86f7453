// Snapshots of the player panel: the folder and picture type kept in system.ini, the
// numbering of the files, and the GIF writer (FFmpeg's own GIF encoder with a palette
// made for the picture). BMP, JPG and PNG are written by the application's image
// writers. No Qt.
//
// Threads: the main thread.
#pragma once

#include <array>
#include <string>

namespace qv {
class TBitmap;
}

namespace qv::app {

// "SnapShot"/"Dir": the saved folder (created when missing), or the default folder,
// created and saved.
std::string SnapshotFolder();
// The picture types of a snapshot, in the order of the snapshot menu.
enum class TPictureType { ptBmp, ptJpg, ptGif, ptPng };
struct TPictureTypeInfo {
    TPictureType type;
    const char* name;      // what "SnapShot"/"Picture" holds, and the image writer's format
    const char* extension; // of the snapshot files
    const char* caption;   // the menu item
};
const std::array<TPictureTypeInfo, 4>& PictureTypes();
const TPictureTypeInfo& PictureTypeInfo(TPictureType type);

// "SnapShot"/"Picture": "BMP", "JPG", "GIF" or "PNG"; anything else writes "BMP" back.
TPictureType SnapshotType();
bool WriteSnapshotType(TPictureType type);
bool WriteSnapshotFolder(const std::string& folder); // only a folder that exists

// folder + "/" + base + "_" + n + extension with the smallest free n ≥ 1, base being the
// previewed file's name without folder and extension.
std::string NextSnapshotName(const std::string& folder, const std::string& previewFile, TPictureType type);

// Writes the picture as a GIF; false with the reason when it cannot.
bool WriteGif(const TBitmap& picture, const std::string& fileName, std::string& error);

} // namespace qv::app
