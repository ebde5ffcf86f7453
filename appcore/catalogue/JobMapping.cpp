/*
 * Turns a chosen target code and the options dialog's texts into the fields of a TPendingJob, and
 * supplies the naming rules for output files. SetUpDialog fills the dialog's lists from the
 * catalogue and resets the job's per-target fields. PreselectedChoices reads each list's first
 * selection. ConfirmChoices then writes each control's text into the job in a fixed order, refuses
 * an encoder the libraries lack, and checks the clip window last. MissingEncoder runs that same
 * sequence with the preselected choices to learn in advance whether a target can be made.
 */
#include "appcore/catalogue/JobMapping.h"
#include "platform/TextFormat.h"
#include "engine/transcode/PictureFit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qv::app {

namespace {

// A whole number at the start of the text; false when there is none.
bool LeadingInteger(const std::string& text, size_t& position, int64_t& value)
{
    // from_chars reads from position to the end of the whole string, so on success position moves
    // just past the digits; for example, "480*272" from 0 gives 480 with position 3. A leading '+'
    // or space is refused, and so is a value too large for int64.
    const char* begin = text.data() + position;
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || next == begin)
        return false;
    position = static_cast<size_t>(next - text.data());
    return true;
}

// Rounds to the nearest bit, so 7.95 kbit/s gives 7950. A result above INT32_MAX or below zero
// becomes BIT_RATE_NOT_SET rather than being cast out of range.
int32_t KbpsToBitRate(double kbps)
{
    const double bits = std::round(kbps * 1000.0);
    return bits > INT32_MAX || bits < 0 ? BIT_RATE_NOT_SET : static_cast<int32_t>(bits);
}

// Milliseconds of three time fields, or -1 when a field is not a time.
int64_t WindowTime_ms(const std::string& hours, const std::string& minutes, const std::string& seconds)
{
    int64_t values[3];
    const std::string* fields[3] = {&hours, &minutes, &seconds};
    for (int i = 0; i < 3; ++i) {
        // An empty field counts as "00". With at most nine digits per field, atoll and the sum
        // below stay well inside int64.
        const std::string text = fields[i]->empty() ? "00" : *fields[i];
        if (!IsTimeFieldText(text) || text.size() > 9)
            return -1;
        values[i] = std::atoll(text.c_str());
    }
    // Only minutes and seconds are limited; hours may take any nine digits. For example, "1",
    // "30", "5" gives (3600 + 1800 + 5) * 1000 = 5405000 ms, while "0", "60", "0" gives -1.
    if (values[1] > 59 || values[2] > 59)
        return -1;
    return (values[0] * 3600 + values[1] * 60 + values[2]) * 1000;
}

} // namespace

void TPendingJob::Reset()
{
    // The two kept fields are copied out before the default-constructed job overwrites everything,
    // including JobVolume back to "256".
    const std::string source = SourceFile;
    const bool clip = ClipSelected;
    *this = TPendingJob();
    SourceFile = source;
    ClipSelected = clip;
}

TDialogSetup SetUpDialog(int targetCode, const std::string& outputFolder, TPendingJob& job)
{
    TDialogSetup setup;
    setup.targetCode = targetCode;
    // Cleared first so that a previous target's forced container or norm does not survive into a
    // target that sets none.
    job.JobFormat.clear();
    job.JobTvNorm.clear();
    // The second chooser tab's code range marks the even-picture targets; any code outside [base,
    // base + count) leaves the flag false.
    const TChooserTab& devices = ChooserTabs()[1];
    job.JobEvenPicture = targetCode >= devices.base && targetCode < devices.base + devices.count;
    job.JobPictureFit = PictureFitOf(targetCode);
    // An unknown code leaves OutputFile and TargetExt as they were, keeps video enabled and leaves
    // discProfile empty.
    if (const TTarget* target = FindTarget(targetCode)) {
        // The source's last extension is replaced: "/in/clip.mkv" with folder "/out" and ".mp4"
        // gives "/out/clip.mp4".
        job.OutputFile = JoinPath(outputFolder, WithoutExtension(FileNamePart(job.SourceFile)) + target->extension);
        job.TargetExt = target->extensionMarker;
        job.JobFormat = target->format;
        setup.discProfile = target->discProfile;
        if (target->audioOnly) {
            setup.videoEnabled = false;
            setup.mediaKind = TMediaKind::mkAudioOnly;
        }
    }
    // Without presets the ten lists stay empty and hasPresets stays false, so PreselectedChoices
    // then yields ten empty texts.
    if (auto presets = TargetPresets(targetCode)) {
        setup.hasPresets = true;
        setup.lists = std::move(*presets);
    }
    return setup;
}

TDialogChoices PreselectedChoices(const TDialogSetup& setup)
{
    TDialogChoices choices;
    for (int i = 0; i < PRESET_CONTROL_COUNT; ++i) {
        const TPresetChoice& list = setup.lists[i];
        // A selection of -1 or one past the list leaves the text empty. ConfirmChoices treats an
        // empty text as "keep the job's field" for most controls.
        if (list.selected >= 0 && list.selected < static_cast<int>(list.items.size()))
            choices.texts[i] = list.items[list.selected];
    }
    return choices;
}

bool LoudnessApplies(const TDialogChoices& choices)
{
    // Volume 0 is the muted item. An unknown item gives -1, which still counts as not muted.
    return VolumeOfItem(choices.texts[static_cast<int>(TPresetControl::Volume)]) != 0;
}

TConfirmResult ConfirmChoices(const TDialogChoices& choices, const TDialogSetup& setup, int64_t sourceSeconds,
                              const std::string& outputFolder, TPendingJob& job,
                              const std::function<bool(const std::string&)>& encoderExists)
{
    auto text = [&](TPresetControl control) -> const std::string& {
        return choices.texts[static_cast<int>(control)];
    };
    // Only filters and tag are rebuilt from nothing. The other fields change only on a text the
    // steps recognise, so an empty text keeps what SetUpDialog or an earlier confirm left.
    job.JobFilters.clear();
    job.JobVideoTag.clear();

    // 1. Channels.
    if (text(TPresetControl::Channels) == "立体声")
        job.JobChannels = "2";
    else if (text(TPresetControl::Channels) == "单声道")
        job.JobChannels = "1";
    // 2. Sample rate.
    const std::string& rate = text(TPresetControl::SampleRate);
    // "AUTO" is later skipped by BuildOutputOptions. Any other non-empty text is stored as shown
    // and read there with atoi.
    if (rate == "自动音频采样率")
        job.JobSampleRate = "AUTO";
    else if (!rate.empty())
        job.JobSampleRate = rate;
    // 3. Audio bit rate: kbit/s, "7.95" being 7950 bit/s whatever the locale.
    const std::string& audioRate = text(TPresetControl::AudioBitRate);
    // from_chars on a double ignores the locale, so "7.95" parses the same under a comma locale.
    // Text after the number is ignored. Text that does not start with a number keeps the old rate.
    if (audioRate == "自动音频比特率") {
        job.JobAudioBitRate = BIT_RATE_NOT_SET;
    } else if (!audioRate.empty()) {
        double kbps = 0;
        const auto [next, error] = std::from_chars(audioRate.data(), audioRate.data() + audioRate.size(), kbps);
        if (error == std::errc() && next != audioRate.data())
            job.JobAudioBitRate = KbpsToBitRate(kbps);
    }
    // 4. Frame size.
    const std::string& size = text(TPresetControl::FrameSize);
    // "无" and the keep-original item both clear the field, which leaves the source's own size.
    if (size == "保持原分辨率" || size == "无")
        job.JobFrameSize.clear();
    else if (!size.empty())
        job.JobFrameSize = size;
    // 5. Frame rate.
    const std::string& frameRate = text(TPresetControl::FrameRate);
    if (frameRate == "保持原帧速率" || frameRate == "无")
        job.JobFrameRate.clear();
    else if (!frameRate.empty())
        job.JobFrameRate = frameRate;
    // 6. Scaling mode.
    const std::string& mode = text(TPresetControl::ScalingMode);
    // An unrecognised item leaves the aspect unchanged; only "无" clears it.
    if (mode == "普通视频4:3模式")
        job.JobAspect = "4:3";
    else if (mode == "宽屏视频16:9模式")
        job.JobAspect = "16:9";
    else if (mode == "无")
        job.JobAspect.clear();
    // 7. Video bit rate: the number before "kbps".
    const std::string& videoRate = text(TPresetControl::VideoBitRate);
    if (videoRate == "无") {
        job.JobVideoBitRate = BIT_RATE_NOT_SET;
    } else if (const size_t kbps = videoRate.find("kbps"); kbps != std::string::npos) {
        // The trimmed part before "kbps" must be a whole integer. "1500 kbps" gives 1500000 bit/s,
        // while "1.5kbps" keeps the old rate. A text without "kbps" other than "无" changes
        // nothing.
        const std::string number = Trim(videoRate.substr(0, kbps));
        size_t position = 0;
        int64_t value = 0;
        if (LeadingInteger(number, position, value) && position == number.size())
            job.JobVideoBitRate = KbpsToBitRate(static_cast<double>(value));
    }
    // 8. Video encoder.
    if (const TVideoLabel* label = FindVideoLabel(text(TPresetControl::VideoEncoder))) {
        if (label->codec)
            job.JobVideoCodec = label->codec;
        if (label->tag)
            job.JobVideoTag = label->tag;
        if (label->format)
            job.JobFormat = label->format;
        // A disc label discards what steps 1 to 7 and the label's own codec and tag wrote, since
        // the disc profile fixes those values. The audio encoder step below can still set
        // JobAudioCodec afterwards.
        if (label->disc) {
            job.JobDiscTarget = label->disc;
            job.JobTvNorm = label->tvNorm;
            job.JobChannels.clear();
            job.JobSampleRate.clear();
            job.JobFrameSize.clear();
            job.JobFrameRate.clear();
            job.JobAspect.clear();
            job.JobFormat.clear();
            job.JobVideoTag.clear();
            job.JobVideoCodec.clear();
            job.JobAudioCodec.clear();
            job.JobVideoBitRate = BIT_RATE_NOT_SET;
            job.JobAudioBitRate = BIT_RATE_NOT_SET;
            job.JobVolume = "256";
            // Named from the source every time, so that a second "确定" does not add the
            // norm twice.
            job.OutputFile = JoinPath(outputFolder, WithoutExtension(FileNamePart(job.SourceFile)) + "_" +
                                                        label->tvNorm + ".mpg");
        }
    }
    // 9. Filters.
    for (const auto& [ticked, name] : {std::pair{choices.hflip, "hflip"}, std::pair{choices.vflip, "vflip"},
                                       std::pair{choices.negate, "negate"}}) {
        // Names are joined in the fixed order hflip, vflip, negate; ticking only vflip and negate
        // gives "vflip,negate".
        if (ticked)
            job.JobFilters += (job.JobFilters.empty() ? "" : ",") + std::string(name);
    }
    // 10. Audio encoder.
    if (const char* codec = AudioLabelCodec(text(TPresetControl::AudioEncoder)))
        job.JobAudioCodec = codec;
    // 11. Disc target.
    if (setup.discProfile == "vcd" || setup.discProfile == "svcd" || setup.discProfile == "dvd")
        job.JobDiscTarget = setup.discProfile;
    else if (setup.discProfile.empty())
        job.JobDiscTarget.clear();
    // 12. Audio only.
    job.JobAudioOnly = setup.mediaKind == TMediaKind::mkAudioOnly;
    // 13. Volume.
    if (const int volume = VolumeOfItem(text(TPresetControl::Volume)); volume >= 0)
        job.JobVolume = std::to_string(volume);
    // 13a. Loudness normalisation, on the audio as the volume leaves it.
    job.JobLoudness = LoudnessApplies(choices) ? LoudnessOfItem(choices.loudness) : 0.0;

    // An encoder the libraries lack would only fail in the batch: refuse it now.
    TConfirmResult result;
    // Every field is written before this check, so a refused job already holds the new settings
    // while its clip fields keep their old values. Empty and "AUTO" leave the choice to the
    // container and are not checked. The video codec is tested first, so it is the one reported
    // when both are missing.
    for (const std::string* codec : {&job.JobVideoCodec, &job.JobAudioCodec}) {
        if (!codec->empty() && *codec != "AUTO" && !encoderExists(*codec)) {
            result.outcome = TConfirmOutcome::coEncoderMissing;
            result.encoder = *codec;
            return result;
        }
    }

    // 14. The time window.
    if (choices.clipAllowed) {
        // The tests run in order (malformed field, stop beyond a known length, start not before
        // stop), and the first failing test decides. For example, 0:0:10 to 0:0:10 gives
        // coStartNotBeforeStop because 10000 >= 10000.
        const auto& f = choices.timeFields;
        const int64_t start_ms = WindowTime_ms(f[0], f[1], f[2]);
        const int64_t stop_ms = WindowTime_ms(f[3], f[4], f[5]);
        if (start_ms < 0 || stop_ms < 0)
            result.outcome = TConfirmOutcome::coBadTimeField;
        else if (sourceSeconds >= 0 && stop_ms > sourceSeconds * 1000)
            result.outcome = TConfirmOutcome::coStopBeyondLength;
        else if (start_ms >= stop_ms)
            result.outcome = TConfirmOutcome::coStartNotBeforeStop;
        if (result.outcome != TConfirmOutcome::coAccepted)
            return result;
        job.ClipStart = start_ms;
        // Positive here, since start_ms < stop_ms has been checked.
        job.ClipLength = stop_ms - start_ms;
        job.ClipSelected = true;
        return result;
    }
    // 15.
    job.ClipStart = 0;
    // ClipLength keeps its old value, but BuildOutputOptions reads it only when ClipSelected is
    // set.
    job.ClipSelected = false;
    return result;
}

std::string MissingEncoder(int targetCode, const std::function<bool(const std::string&)>& encoderExists)
{
    // What "确定" would refuse when nothing is changed in the dialog.
    TPendingJob job;
    // The folder is empty, so names stay bare, and the length is unknown (-1). PreselectedChoices
    // leaves clipAllowed false, so the window is never checked and a missing encoder is the only
    // possible refusal.
    const TDialogSetup setup = SetUpDialog(targetCode, std::string(), job);
    const TConfirmResult result = ConfirmChoices(PreselectedChoices(setup), setup, -1, std::string(), job, encoderExists);
    return result.outcome == TConfirmOutcome::coEncoderMissing ? result.encoder : std::string();
}

std::string MissingEncoderText(const std::string& encoder)
{
    return "本机的媒体库缺少这种格式所需的编码器（" + encoder + "），无法转换为这种格式";
}

// coAccepted falls to the default and yields "". The encoder text here names no encoder;
// MissingEncoderText does.
const char* ConfirmMessage(TConfirmOutcome outcome)
{
    switch (outcome) {
    case TConfirmOutcome::coStopBeyondLength: return "截取时间设置错误，不允许停止时间大于时间长度！";
    case TConfirmOutcome::coStartNotBeforeStop: return "截取时间设置错误，不允许起始时间大于等于停止时间！";
    case TConfirmOutcome::coBadTimeField: return "截取时间设置错误，时间只能是数字，分和秒不能大于59！";
    case TConfirmOutcome::coEncoderMissing: return "本机的媒体库没有这种格式所需的编码器，无法转换为这种格式！";
    default: return "";
    }
}

bool IsTimeFieldText(const std::string& text)
{
    // all_of is true on an empty text, matching the "empty counts as zero" rule.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ParseFrameSize(const std::string& text, int& width, int& height)
{
    size_t position = 0;
    int64_t w = 0, h = 0;
    // Any single character separates the two numbers. "480" alone fails because position reaches
    // the end. Text after the height is ignored, and each side must lie in 1 to 16384.
    if (!LeadingInteger(text, position, w) || position >= text.size())
        return false;
    ++position; // one separator character
    if (!LeadingInteger(text, position, h) || w <= 0 || h <= 0 || w > 16384 || h > 16384)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool FitFrameSize(const std::string& encoderName, int& width, int& height)
{
    // The targets encode 4:2:0 pictures.
    return FitToSizeStep(EncoderSizeStep(encoderName, AV_PIX_FMT_YUV420P), width, height);
}

std::string CollisionFreeName(const std::string& name, bool overwrite, const TNameTest& exists,
                              const TNameTest& reserved)
{
    // A reserved name is always renamed, and an existing one is renamed unless overwrite is set.
    if (!reserved(name) && (overwrite || !exists(name)))
        return name;
    const std::string extension = ExtensionOf(name);
    const std::string base = name.substr(0, name.size() - extension.size());
    // Candidates ignore overwrite, so an existing candidate is always skipped. For example, with
    // "a.mp4" and "a(New_1).mp4" present the result is "a(New_2).mp4". The loop ends only on a
    // free name.
    for (int n = 1;; ++n) {
        const std::string candidate = base + "(New_" + std::to_string(n) + ")" + extension;
        if (!reserved(candidate) && !exists(candidate))
            return candidate;
    }
}

std::string RebuiltOutputName(const std::string& folder, const std::string& storedName, bool overwrite,
                              const TNameTest& exists, const TNameTest& reserved)
{
    std::string name = JoinPath(folder, FileNamePart(storedName));
    // The marker is looked for in the file name part only, so a folder holding "(New_" is never
    // cut.
    const size_t marker = FileNamePart(name).find("(New_");
    if (marker != std::string::npos) {
        // The offset of the file name within name, plus the marker's offset, is the cut point.
        // "a(New_3).mp4" becomes "a.mp4", and the search then starts again from n = 1.
        const size_t cut = name.size() - FileNamePart(name).size() + marker;
        name = name.substr(0, cut) + ExtensionOf(name);
        return CollisionFreeName(name, overwrite, exists, reserved);
    }
    // A plain name is checked again too: what exists now (an earlier batch's output) is
    // written over only with the overwrite choice.
    return CollisionFreeName(name, overwrite, exists, reserved);
}

std::string FileNamePart(const std::string& path)
{
    // Only '/' separates, so a backslash stays part of the name.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtensionOf(const std::string& name)
{
    const std::string file = FileNamePart(name);
    const size_t dot = file.find_last_of('.');
    // A dot at position 0 gives no extension, so ".profile" keeps its whole name. "a.tar.gz" gives
    // ".gz".
    return dot == std::string::npos || dot == 0 ? std::string() : file.substr(dot);
}

std::string WithoutExtension(const std::string& name)
{
    return name.substr(0, name.size() - ExtensionOf(name).size());
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    // An empty folder yields the bare name, and a trailing slash is not doubled.
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace qv::app
