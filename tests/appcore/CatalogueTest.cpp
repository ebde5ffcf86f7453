// The target catalogue, the dialog's choices turned into the pending job, and the naming
// rules of the outputs: no display needed.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "appcore/catalogue/Catalogue.h"
#include "appcore/catalogue/JobMapping.h"

using namespace qv::app;

namespace {

// Reports every encoder as present, so ConfirmChoices never refuses a target for a missing encoder
// in the cases that are not about that.
const auto kAllEncoders = [](const std::string&) { return true; };

// Returns the caption a setup preselects for one control. The lists are indexed by the control's
// enum value, and at() turns an out-of-range preselection into a thrown error instead of a stray
// read.
std::string Text(const TDialogSetup& setup, TPresetControl control)
{
    const TPresetChoice& list = setup.lists[static_cast<int>(control)];
    return list.items.at(list.selected);
}

} // namespace

// Walks each chooser tab's codes from base to base+count-1, and each one must resolve to a target.
// A total of 73, 73 distinct codes and 73 catalogue entries together mean no two tab slots share a
// target and no target lies outside a tab.
TEST(Catalogue, EveryTargetHasItsTabPlaceAndValidPreselections)
{
    int total = 0;
    std::set<int> codes;
    for (const TChooserTab& tab : ChooserTabs()) {
        for (int i = 0; i < tab.count; ++i) {
            const TTarget* target = FindTarget(tab.base + i);
            ASSERT_NE(target, nullptr) << tab.base + i;
            codes.insert(target->code);
            ++total;
        }
    }
    EXPECT_EQ(total, 73);
    EXPECT_EQ(Targets().size(), 73u);
    EXPECT_EQ(codes.size(), 73u);
    // 299 is covered by no tab, so the lookup must come back empty rather than give a neighbour.
    EXPECT_EQ(FindTarget(299), nullptr);
    for (const TTarget& target : Targets()) {
        SCOPED_TRACE(target.code);
        // Each target must have presets. Each list must be non-empty, with its preselected index
        // in [0, size).
        const auto presets = TargetPresets(target.code);
        ASSERT_TRUE(presets.has_value());
        for (const TPresetChoice& choice : *presets) {
            ASSERT_FALSE(choice.items.empty());
            EXPECT_GE(choice.selected, 0);
            EXPECT_LT(choice.selected, static_cast<int>(choice.items.size()));
        }
        // Audio-only targets show the one "no video" encoder.
        EXPECT_EQ(target.audioOnly, (*presets)[0].items == std::vector<std::string>{"该格式无视频"});
    }
    EXPECT_FALSE(TargetPresets(299).has_value()) << "a tab's base minus 1 has no presets";
    // Lists are fetched by key. L1 is the volume list that VolumeOfItem is checked against below.
    EXPECT_EQ(PresetList("L1").size(), 28u);
    EXPECT_EQ(PresetList("B13").size(), 15u);
    // The marker becomes job.TargetExt, which can differ from the written extension: target 4
    // keeps ".psp.mp4" while its output is named "/out/song.mp4".
    EXPECT_EQ(std::string(FindTarget(4)->extensionMarker), ".psp.mp4");
    EXPECT_EQ(std::string(FindTarget(312)->extensionMarker), ".rm");
}

// SetUpDialog also names the output from the source's stem, the given folder and the target's
// extension: "/in/song.flac" with 303 becomes "/out/song.wma". The same job is reused, so each
// call writes OutputFile anew.
TEST(Catalogue, PreselectionsOfSomeTargets)
{
    TPendingJob job;
    job.SourceFile = "/in/song.flac";
    const struct {
        int code;
        const char* audioBitRate;
        const char* sampleRate;
        const char* channels;
        const char* output;
    } cases[] = {
        {303, "64", "22050", "立体声", "/out/song.wma"},
        {302, "192", "48000", "立体声", "/out/song.wma"},
        {209, "7.4", "8000", "单声道", "/out/song.amr"},
        {4, "128", "24000", "立体声", "/out/song.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const TDialogSetup setup = SetUpDialog(c.code, "/out", job);
        EXPECT_EQ(Text(setup, TPresetControl::AudioBitRate), c.audioBitRate);
        EXPECT_EQ(Text(setup, TPresetControl::SampleRate), c.sampleRate);
        EXPECT_EQ(Text(setup, TPresetControl::Channels), c.channels);
        EXPECT_EQ(job.OutputFile, c.output);
    }
    // The PSP target enables video and preselects its PSP frame size. The AMR target 209 disables
    // video and reports its media kind as audio-only.
    const TDialogSetup psp = SetUpDialog(4, "/out", job);
    EXPECT_EQ(Text(psp, TPresetControl::FrameSize), "320*240 (PSP所有固件版本适用)");
    EXPECT_EQ(job.TargetExt, ".psp.mp4");
    EXPECT_TRUE(psp.videoEnabled);
    const TDialogSetup amr = SetUpDialog(209, "/out", job);
    EXPECT_FALSE(amr.videoEnabled);
    EXPECT_EQ(amr.mediaKind, TMediaKind::mkAudioOnly);
    // K5 holds the AMR bit rates in kbit/s, from which 209 preselects "7.4".
    EXPECT_EQ(PresetList("K5"), (std::vector<std::string>{"4.75", "5.15", "5.9", "6.7", "7.4", "7.95", "10.2", "12.2"}));
}

// PreselectedChoices copies the setup's preselections into editable choices, and ConfirmChoices
// (source of 100 seconds) turns their texts into job fields. "7.4" kbit/s becomes 7400 bit/s, the
// mono caption becomes channel count "1", and volume 256 is the level with no change. With clips
// not allowed, no clip is selected.
TEST(Catalogue, ConfirmingThePreselectionsFillsThePendingJob)
{
    TPendingJob job;
    job.SourceFile = "/in/clip.avi";
    TDialogSetup setup = SetUpDialog(209, "/out", job);
    TDialogChoices choices = PreselectedChoices(setup);
    ASSERT_EQ(ConfirmChoices(choices, setup, 100, "/out", job, kAllEncoders).outcome, TConfirmOutcome::coAccepted);
    EXPECT_EQ(job.JobAudioBitRate, 7400);
    EXPECT_EQ(job.JobSampleRate, "8000");
    EXPECT_EQ(job.JobChannels, "1");
    EXPECT_EQ(job.JobAudioCodec, "libopencore_amrnb");
    EXPECT_TRUE(job.JobAudioOnly);
    EXPECT_EQ(job.JobVolume, "256");
    EXPECT_FALSE(job.ClipSelected);
    EXPECT_EQ(job.ClipStart, 0);
    // "7.95" is 7950 bit/s, whatever the locale's decimal separator.
    choices.texts[static_cast<int>(TPresetControl::AudioBitRate)] = "7.95";
    ConfirmChoices(choices, setup, 100, "/out", job, kAllEncoders);
    EXPECT_EQ(job.JobAudioBitRate, 7950);
    // The libraries have no AMR-NB encoder: the target is refused at once.
    const auto onlyOthers = [](const std::string& name) { return name != "libopencore_amrnb"; };
    // The predicate answers false for the AMR-NB encoder only, so the outcome names that encoder
    // in the result as well.
    const TConfirmResult refused = ConfirmChoices(choices, setup, 100, "/out", job, onlyOthers);
    EXPECT_EQ(refused.outcome, TConfirmOutcome::coEncoderMissing);
    EXPECT_EQ(refused.encoder, "libopencore_amrnb");

    // A video target: MPEG-4 (with or without the space), bit rate, size, rate, aspect.
    setup = SetUpDialog(102, "/out", job);
    // Target 102's preselections give mpeg4 at 1000 kbps, which is stored as 1000000 bit/s,
    // together with size, rate, aspect and MP3 audio.
    choices = PreselectedChoices(setup);
    ASSERT_EQ(ConfirmChoices(choices, setup, 100, "/out", job, kAllEncoders).outcome, TConfirmOutcome::coAccepted);
    EXPECT_EQ(job.JobVideoCodec, "mpeg4");
    EXPECT_EQ(job.JobVideoBitRate, 1000000);
    EXPECT_EQ(job.JobFrameSize, "704*480");
    EXPECT_EQ(job.JobFrameRate, "25");
    EXPECT_EQ(job.JobAspect, "16:9");
    EXPECT_EQ(job.JobAudioCodec, "libmp3lame");
    EXPECT_FALSE(job.JobAudioOnly);
    // The AAC caption maps to the codec name "aac". The hflip and negate flags join,
    // comma-separated, into one filter chain in that order.
    choices.texts[static_cast<int>(TPresetControl::AudioEncoder)] = "AAC音频编码器";
    choices.hflip = choices.negate = true;
    ConfirmChoices(choices, setup, 100, "/out", job, kAllEncoders);
    EXPECT_EQ(job.JobAudioCodec, "aac");
    EXPECT_EQ(job.JobFilters, "hflip,negate");
}

// Target 19 is the PAL DVD label, whose name suffix "_PAL" SetUpDialog already put into the
// output. The six time fields are start h, m, s then stop h, m, s. The first stop of 0:05:00 is
// 300 seconds, past the 120-second source, so it is refused.
TEST(Catalogue, DiscLabelsLeaveEverythingToTheProfile)
{
    TPendingJob job;
    job.SourceFile = "/in/movie.avi";
    const TDialogSetup setup = SetUpDialog(19, "/out", job);
    TDialogChoices choices = PreselectedChoices(setup);
    choices.clipAllowed = true;
    choices.timeFields = {"0", "0", "0", "0", "5", "0"}; // beyond the 2-minute source
    EXPECT_EQ(ConfirmChoices(choices, setup, 120, "/out", job, kAllEncoders).outcome,
              TConfirmOutcome::coStopBeyondLength);
    EXPECT_EQ(job.OutputFile, "/out/movie_PAL.mpg");
    // Start 10 s and stop 60 s are stored in milliseconds: ClipStart 10000 and ClipLength 60000 −
    // 10000 = 50000.
    choices.timeFields = {"0", "0", "10", "0", "1", "0"};
    EXPECT_EQ(ConfirmChoices(choices, setup, 120, "/out", job, kAllEncoders).outcome, TConfirmOutcome::coAccepted);
    EXPECT_EQ(job.OutputFile, "/out/movie_PAL.mpg") << "the second press names it from the source again";
    EXPECT_EQ(job.JobDiscTarget, "dvd");
    EXPECT_EQ(job.JobTvNorm, "PAL");
    // The disc profile is named through JobDiscTarget and JobTvNorm, while codec, size, rate,
    // channels and tag stay empty and both bit rates are left unset.
    EXPECT_TRUE(job.JobVideoCodec.empty() && job.JobFrameSize.empty() && job.JobFrameRate.empty());
    EXPECT_TRUE(job.JobChannels.empty() && job.JobSampleRate.empty() && job.JobVideoTag.empty());
    EXPECT_EQ(job.JobVideoBitRate, BIT_RATE_NOT_SET);
    EXPECT_EQ(job.JobAudioBitRate, BIT_RATE_NOT_SET);
    EXPECT_EQ(job.JobAudioCodec, "libmp3lame") << "the audio label is read after the reset";
    EXPECT_EQ(job.ClipStart, 10000);
    EXPECT_EQ(job.ClipLength, 50000);
}

TEST(Catalogue, TimeWindowChecks)
{
    TPendingJob job;
    job.SourceFile = "/in/a.mp4";
    // Target 300 with clips allowed. Each case below sets only the six time fields and the source
    // length in seconds.
    const TDialogSetup setup = SetUpDialog(300, "/out", job);
    TDialogChoices choices = PreselectedChoices(setup);
    choices.clipAllowed = true;
    const struct {
        std::array<std::string, 6> fields;
        int64_t sourceSeconds;
        TConfirmOutcome outcome;
    } cases[] = {
        {{"00", "00", "10", "00", "01", "00"}, 120, TConfirmOutcome::coAccepted},
        {{"00", "00", "00", "00", "02", "01"}, 120, TConfirmOutcome::coStopBeyondLength},
        {{"00", "01", "00", "00", "01", "00"}, 120, TConfirmOutcome::coStartNotBeforeStop},
        {{"", "", "", "", "", ""}, 120, TConfirmOutcome::coStartNotBeforeStop},
        {{"00", "00", "00", "05", "00", "00"}, -1, TConfirmOutcome::coAccepted}, // duration unknown
        {{"00", "00", "00", "00", "60", "00"}, 7200, TConfirmOutcome::coBadTimeField},
        {{"00", "00", "00", "00", "1x", "00"}, 7200, TConfirmOutcome::coBadTimeField},
        {{"00", "00", "00", "700000", "00", "00"}, 3000000000, TConfirmOutcome::coAccepted}, // beyond 32 bits of ms
    };
    // Traced cases: stop 2:01 is 121 s > 120, so it is beyond the length. Start 60 s equals stop
    // 60 s, which is not before it. All-empty fields give the start-not-before-stop outcome rather
    // than a bad field. A length of −1 skips the length check. A minute of "60" or the text "1x"
    // is a bad field.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields[3] + ":" + c.fields[4] + ":" + c.fields[5]);
        choices.timeFields = c.fields;
        EXPECT_EQ(ConfirmChoices(choices, setup, c.sourceSeconds, "/out", job, kAllEncoders).outcome, c.outcome);
    }
    // The last case is accepted and leaves its clip behind: 700000 h = 2.52e12 ms, which only a
    // 64-bit length holds, and it is still under the 3e9-second source.
    EXPECT_EQ(job.ClipLength, int64_t{700000} * 3600 * 1000);
}

TEST(Catalogue, VolumeItemsAndEncoderChangeLists)
{
    // 256 × factor, rounded; both "音量增加50%" items of the list give 384.
    int fifty = 0;
    // Each L1 item must map to a non-negative volume. The 50% increase item appears twice in the
    // list, and both must give 384 = 256 × 1.5.
    for (const std::string& item : PresetList("L1")) {
        EXPECT_GE(VolumeOfItem(item), 0) << item;
        fifty += item == "音量增加50%" ? 1 : 0;
        if (item == "音量增加50%") {
            EXPECT_EQ(VolumeOfItem(item), 384);
        }
    }
    EXPECT_EQ(fifty, 2);
    // An "increase N times" item scales by 1+N: 256 × 2.5 = 640 and 256 × 8 = 2048. A 90% decrease
    // gives 256 × 0.1 = 25.6, which rounds to 26.
    EXPECT_EQ(VolumeOfItem("音量增加1.5倍"), 640);
    EXPECT_EQ(VolumeOfItem("音量降低90%"), 26);
    EXPECT_EQ(VolumeOfItem("音量增加7倍"), 2048);

    // An encoder change can swap one other control's list, and the result names that control
    // together with the new list and its preselection. For target 2, Mjpeg swaps the video bit
    // rates; for 100, the second XviD swaps frame sizes; for 102, Mjpeg swaps nothing.
    const auto mjpeg = ListForEncoderChange(2, "Mjpeg 视频压缩器");
    ASSERT_TRUE(mjpeg.has_value());
    EXPECT_EQ(mjpeg->control, TPresetControl::VideoBitRate);
    EXPECT_EQ(mjpeg->choice.items.back(), "9000 kbps(极高质量)");
    EXPECT_EQ(mjpeg->choice.items.at(mjpeg->choice.selected), "3000 kbps(高质量)");
    const auto divx = ListForEncoderChange(2, "Divx 5 视频压缩器");
    ASSERT_TRUE(divx.has_value());
    EXPECT_EQ(divx->choice.items.size(), 8u);
    EXPECT_EQ(divx->choice.items.at(divx->choice.selected), "528 kbps(中等质量)");
    const auto phone = ListForEncoderChange(100, "XviD 视频压缩器2");
    ASSERT_TRUE(phone.has_value());
    EXPECT_EQ(phone->control, TPresetControl::FrameSize);
    EXPECT_EQ(phone->choice.items.at(phone->choice.selected), "176*144");
    EXPECT_FALSE(ListForEncoderChange(102, "Mjpeg 视频压缩器").has_value());
}

TEST(Catalogue, FrameSizesAreParsedAndFittedToTheEncoder)
{
    int width = 0, height = 0;
    // ParseFrameSize reads the leading "W*H" and ignores the trailing note. It fails when there is
    // no number or the height is missing.
    ASSERT_TRUE(ParseFrameSize("480*272  (PSP 3.03或更高固件版本适用)", width, height));
    EXPECT_EQ(width, 480);
    EXPECT_EQ(height, 272);
    ASSERT_TRUE(ParseFrameSize("740*567", width, height));
    EXPECT_FALSE(ParseFrameSize("保持原分辨率", width, height));
    EXPECT_FALSE(ParseFrameSize("320*", width, height));

    // FitFrameSize returns true only when it moved a dimension. From the cases: libx264 evens the
    // height (405→404, 567→566); libxvid evens both (721×405→720×404); wmv2 evens the width only;
    // rv20 rounds both down to multiples of 4; rv10 rounds both down to multiples of 16 (405→400).
    // mpeg4 and msmpeg4 are left as they are.
    const struct {
        const char* encoder;
        int width, height;
        int fittedWidth, fittedHeight;
    } cases[] = {
        {"libx264", 720, 405, 720, 404}, {"libx264", 740, 567, 740, 566}, {"libxvid", 721, 405, 720, 404},
        {"wmv2", 721, 405, 720, 405},    {"rv20", 722, 406, 720, 404},    {"rv10", 720, 405, 720, 400},
        {"mpeg4", 721, 405, 721, 405},   {"msmpeg4", 721, 405, 721, 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoder);
        width = c.width;
        height = c.height;
        EXPECT_EQ(FitFrameSize(c.encoder, width, height), c.width != c.fittedWidth || c.height != c.fittedHeight);
        EXPECT_EQ(width, c.fittedWidth);
        EXPECT_EQ(height, c.fittedHeight);
    }
}

TEST(Catalogue, OutputNamesAvoidExistingFilesOtherRowsAndTheSource)
{
    // Without overwrite, an existing name gets the first free "(New_N)" suffix: a.wma and
    // a(New_1).wma exist, so the result is a(New_2).wma. With overwrite an existing file is
    // written over, and a free name is kept as it is.
    std::set<std::string> files{"/out/a.wma", "/out/a(New_1).wma"};
    std::set<std::string> reserved;
    const TNameTest exists = [&](const std::string& name) { return files.count(name) > 0; };
    const TNameTest isReserved = [&](const std::string& name) { return reserved.count(name) > 0; };
    EXPECT_EQ(CollisionFreeName("/out/a.wma", false, exists, isReserved), "/out/a(New_2).wma");
    EXPECT_EQ(CollisionFreeName("/out/a.wma", true, exists, isReserved), "/out/a.wma");
    EXPECT_EQ(CollisionFreeName("/out/b.wma", false, exists, isReserved), "/out/b.wma");
    // Another row writes a(New_2).wma; the source itself is never written over.
    reserved = {"/out/a(New_2).wma", "/out/b.wma"};
    // Reserved names are skipped even with overwrite: b.wma is reserved, so overwrite still yields
    // b(New_1).wma.
    EXPECT_EQ(CollisionFreeName("/out/a.wma", false, exists, isReserved), "/out/a(New_3).wma");
    EXPECT_EQ(CollisionFreeName("/out/b.wma", true, exists, isReserved), "/out/b(New_1).wma");

    // At the start of a batch: "(New_" names are made again in the folder of now.
    reserved.clear();
    files = {"/new/a(New_2).wma"};
    // RebuiltOutputName strips the "(New_N)" suffix, moves the name into the new folder and picks
    // a free name again. /new/a.wma is free, so it is used even though /new/a(New_2).wma exists.
    EXPECT_EQ(RebuiltOutputName("/new", "/out/a(New_2).wma", false, exists, isReserved), "/new/a.wma");
    files = {"/new/a.wma"};
    EXPECT_EQ(RebuiltOutputName("/new", "/out/a(New_2).wma", false, exists, isReserved), "/new/a(New_1).wma");
    EXPECT_EQ(RebuiltOutputName("/new", "/out/a(New_2).wma", true, exists, isReserved), "/new/a.wma");
    // A plain name that exists now (an earlier batch's output) is kept only with overwrite.
    EXPECT_EQ(RebuiltOutputName("/new", "/out/a.wma", false, exists, isReserved), "/new/a(New_1).wma");
    EXPECT_EQ(RebuiltOutputName("/new", "/out/a.wma", true, exists, isReserved), "/new/a.wma");
    EXPECT_EQ(RebuiltOutputName("/new", "/out/b.wma", false, exists, isReserved), "/new/b.wma");
}

// A target whose preselected encoder the libraries lack names it; one whose encoders are
// all there, or that passes none (the container's default), names none.
TEST(Catalogue, TargetsTheLibrariesCannotMakeNameTheMissingEncoder)
{
    // A target passes encoders by name. The one reported is a preselected encoder the predicate
    // says is absent, or an empty string when none is. MP3 does not need AMR-NB, and WAV passes no
    // encoder at all.
    const struct {
        int code;
        std::set<std::string> missing; // encoders the libraries lack
        const char* named;
    } cases[] = {
        {209, {"libopencore_amrnb"}, "libopencore_amrnb"}, // AMR
        {304, {"libmp3lame"}, "libmp3lame"},               // MP3
        {304, {"libopencore_amrnb"}, ""},
        {111, {"libx264"}, "libx264"},                     // H.264 MP4
        {307, {"libmp3lame", "libx264"}, ""},              // WAV: the container's default PCM
        {19, {"mpeg2video"}, "libmp3lame"},                // DVD: the profile's codec is not asked by name...
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::set<std::string> lacking = c.missing;
        if (c.code == 19)
            lacking.insert("libmp3lame"); // ...but its preselected MP3 encoder is
        // The predicate answers whether the libraries have an encoder, which is true when the name
        // is not in the lacking set.
        EXPECT_EQ(MissingEncoder(c.code, [&](const std::string& name) { return lacking.count(name) == 0; }), c.named);
    }
    // The user-facing text embeds the encoder's name in the sentence.
    EXPECT_EQ(MissingEncoderText("libopencore_amrnb"),
              "本机的媒体库缺少这种格式所需的编码器（libopencore_amrnb），无法转换为这种格式");
}
