// The catalogue of target formats: the 73 targets of the chooser, the item lists of the
// options dialog, each target's lists with their preselected items, and the meaning of
// the encoder labels and volume items. Data only, read by small functions; no Qt, so the
// application and quorvex-cli share it.
//
// Threads: immutable tables; any thread may read them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qv::app {

struct TTarget {
    int code;
    const char* caption;         // the chooser's item text
    const char* extension;       // of the output file, with its dot
    const char* extensionMarker; // TargetExt: the extension, or ".psp.mp4", ".ipod.mp4", ".rm"
    const char* format;          // forced output container ("mov") or ""
    const char* discProfile;     // "dvd", "svcd", "vcd" or ""
    bool audioOnly;
};

// How a video target takes a picture of another shape than its frame: "pad" (black
// bars) for targets whose frame a standard fixes (discs, television sets), "turn" (the
// frame turned for a portrait picture and fitted to it) for the others; "" for an audio
// target or an unknown code.
const char* PictureFitOf(int code);

// The chooser's four tabs, left to right.
struct TChooserTab {
    const char* caption;
    int base;  // target code of the tab's first item
    int count; // items
};
const std::array<TChooserTab, 4>& ChooserTabs();

// Every target, in chooser order (tab 1, 2, 3, 4).
const std::vector<TTarget>& Targets();
// nullptr for a code that names no target.
const TTarget* FindTarget(int code);

// The ten drop-down lists of the options dialog, in dialog order.
enum class TPresetControl {
    VideoEncoder, // V
    VideoBitRate, // B
    FrameSize,    // S
    FrameRate,    // R
    AudioEncoder, // A
    AudioBitRate, // K
    SampleRate,   // H
    ScalingMode,  // M
    Volume,       // L
    Channels,     // N
};
constexpr int PRESET_CONTROL_COUNT = 10;

// One control's list and the item selected at first.
struct TPresetChoice {
    std::vector<std::string> items;
    int selected = -1;
};
// The ten lists of a target, in TPresetControl order; nullopt for a code without presets
// (every list then stays empty).
std::optional<std::array<TPresetChoice, PRESET_CONTROL_COUNT>> TargetPresets(int code);
// A named list ("V2", "B13", ...); empty when there is no such list.
const std::vector<std::string>& PresetList(const std::string& name);

// What a video encoder label of the dialog stands for.
struct TVideoLabel {
    const char* label;
    const char* codec;    // "" clears the codec; nullptr leaves it as it was
    const char* tag;      // "DX50", "XVID"; "" clears; nullptr leaves it
    const char* format;   // forced container, or nullptr
    const char* disc;     // disc profile "dvd", "svcd", "vcd", or nullptr
    const char* tvNorm;   // "PAL" / "NTSC" with a disc profile
};
const TVideoLabel* FindVideoLabel(const std::string& label);
// The codec an audio encoder label yields: a codec name, "AUTO" (no codec passed) or ""
// (the container's default); nullptr for a label the mapping does not know.
const char* AudioLabelCodec(const std::string& label);
// The volume (256 = unchanged) of a volume item; -1 for an unknown item.
int VolumeOfItem(const std::string& item);

// The loudness normalisation list ("音量标准化"): its items in order, the first "关"
// (off, the default).
struct TLoudnessItem {
    const char* item;
    double target_lufs; // 0: off
};
const std::vector<TLoudnessItem>& LoudnessItems();
// The target of an item in LUFS; 0 for "关" and for an unknown item.
double LoudnessOfItem(const std::string& item);

// The list replacing a target's video bit rate or frame size list when the user picks
// another video encoder, or nullopt when the choice changes nothing.
struct TListReplacement {
    TPresetControl control;
    TPresetChoice choice;
};
std::optional<TListReplacement> ListForEncoderChange(int code, const std::string& encoderLabel);

} // namespace qv::app
