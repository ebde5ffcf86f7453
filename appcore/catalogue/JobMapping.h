// From a chosen target and the options dialog's choices to the pending job settings, and
// the naming rules of the outputs. No Qt: the options dialog, the main window and
// quorvex-cli --target share these steps.
//
// Threads: plain functions on the caller's data; the main thread in the application.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "appcore/catalogue/Catalogue.h"

namespace qv::app {

// The settings of the file being added.
struct TPendingJob {
    std::string SourceFile;
    std::string OutputFile;
    std::string TargetExt;
    std::string JobChannels;   // "2", "1" or empty
    std::string JobSampleRate; // Hz, "AUTO" or empty
    std::string JobFrameSize;  // the item text as shown, or empty
    std::string JobFrameRate;
    std::string JobTvNorm;     // "PAL", "NTSC" or empty
    std::string JobFilters;    // "hflip,vflip,negate" or a part of it
    std::string JobVolume = "256";
    double JobLoudness = 0.0;  // LUFS target of the loudness normalisation; 0 = off
    std::string JobAspect;
    std::string JobVideoCodec;
    std::string JobAudioCodec; // codec name, "AUTO" or empty
    std::string JobFormat;
    std::string JobDiscTarget;
    std::string JobVideoTag;
    int32_t JobVideoBitRate = -1; // bit/s; -1000: not set
    int32_t JobAudioBitRate = -1; // bit/s; -1000 and -2000: not set
    bool JobAudioOnly = false;
    // A phone, tablet or TV target: its decoders take even picture sizes only.
    bool JobEvenPicture = false;
    // How the picture goes into the target's frame size: the engine's "fit" value
    // ("turn" for a target of any orientation, "pad" for a fixed-aspect standard), or
    // empty for an audio target.
    std::string JobPictureFit;
    bool ClipSelected = false;
    int64_t ClipStart = -1;  // ms
    int64_t ClipLength = -1; // ms

    // Back to the values every add starts from (the source file and the clip flag stay).
    void Reset();
};

constexpr int32_t BIT_RATE_NOT_SET = -1000;

// What a target makes: video with sound, or sound only.
enum class TMediaKind { mkVideo, mkAudioOnly };

// What the options dialog shows for a target.
struct TDialogSetup {
    int targetCode = -1;
    bool hasPresets = false;
    std::array<TPresetChoice, PRESET_CONTROL_COUNT> lists; // empty lists without presets
    bool videoEnabled = true;
    TMediaKind mediaKind = TMediaKind::mkVideo;
    std::string discProfile;         // "dvd", "svcd", "vcd" or empty
};

// Fills the dialog for a target: the lists and their first choices, and the job's output
// name (folder + source name with the target's extension), extension marker and forced
// container.
TDialogSetup SetUpDialog(int targetCode, const std::string& outputFolder, TPendingJob& job);

// The texts the dialog's controls show when "确定" is pressed.
struct TDialogChoices {
    std::array<std::string, PRESET_CONTROL_COUNT> texts; // in TPresetControl order
    bool hflip = false, vflip = false, negate = false;
    bool clipAllowed = false;
    std::string loudness = LoudnessItems().front().item; // the "音量标准化" item
    // Start hours, minutes, seconds, then stop hours, minutes, seconds.
    std::array<std::string, 6> timeFields;
};

// The choices the dialog shows when it opens (what "确定" takes when nothing is changed).
TDialogChoices PreselectedChoices(const TDialogSetup& setup);

enum class TConfirmOutcome {
    coAccepted,
    coStopBeyondLength,  // "截取时间设置错误，不允许停止时间大于时间长度！"
    coStartNotBeforeStop, // "截取时间设置错误，不允许起始时间大于等于停止时间！"
    coBadTimeField,      // not a number, or minutes or seconds above 59
    coEncoderMissing,    // the libraries have no encoder for the chosen label
};

struct TConfirmResult {
    TConfirmOutcome outcome = TConfirmOutcome::coAccepted;
    std::string encoder; // the missing encoder's name
};

// Whether the loudness normalisation can apply with these choices: not to a muted output
// ("无声音"), whose audio has no level to bring anywhere.
bool LoudnessApplies(const TDialogChoices& choices);

// "确定": turns the choices into the pending settings. sourceSeconds < 0 means the
// source's duration is unknown, and the window is then not checked against it.
// encoderExists says whether the libraries have an encoder of that name.
TConfirmResult ConfirmChoices(const TDialogChoices& choices, const TDialogSetup& setup, int64_t sourceSeconds,
                              const std::string& outputFolder, TPendingJob& job,
                              const std::function<bool(const std::string&)>& encoderExists);

// The encoder a target's preselected choices need that encoderExists says the libraries
// lack (the AMR target's "libopencore_amrnb" on Debian); empty when the target can be made.
std::string MissingEncoder(int targetCode, const std::function<bool(const std::string&)>& encoderExists);
// What the chooser shows beside such a target: "本机的媒体库缺少这种格式所需的编码器 …".
std::string MissingEncoderText(const std::string& encoder);

// The time window's message box texts.
const char* ConfirmMessage(TConfirmOutcome outcome);

// A time field holds digits only (empty counts as zero).
bool IsTimeFieldText(const std::string& text);

// "480*272  (PSP ...)" → 480 × 272: the leading integer, one separator, the next integer.
bool ParseFrameSize(const std::string& text, int& width, int& height);

// The nearest size at or below width × height that the encoder accepts (even sizes for
// the H.264 and Xvid encoders, multiples of 16 for RealVideo 1 ...). True if it changed.
bool FitFrameSize(const std::string& encoderName, int& width, int& height);

// Output names. exists(name): a file of that name is there; reserved(name): the name may
// never be written (the source itself, another row's output), whatever the choice says.
using TNameTest = std::function<bool(const std::string&)>;
// With overwrite an existing file keeps its name (it is written over); otherwise, and
// always for a reserved name, "(New_n)" is added before the extension with the
// smallest free n ≥ 1.
std::string CollisionFreeName(const std::string& name, bool overwrite, const TNameTest& exists,
                              const TNameTest& reserved);
// The output name for a stored output at the start of a batch: the folder + the stored
// file name part (a name carrying "(New_" cut there), made collision-free again, so that
// a file that exists now is written over only with overwrite.
std::string RebuiltOutputName(const std::string& folder, const std::string& storedName, bool overwrite,
                              const TNameTest& exists, const TNameTest& reserved);

// Path helpers on "/"-separated names.
std::string FileNamePart(const std::string& path);       // "a/b.c" → "b.c"
std::string WithoutExtension(const std::string& name);   // "b.c" → "b"
std::string ExtensionOf(const std::string& name);        // "b.c" → ".c"
std::string JoinPath(const std::string& folder, const std::string& name);

} // namespace qv::app
