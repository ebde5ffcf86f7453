// The pending job turned into the component's records: the input's forced format and
// start, the codec rule, the disc profiles, the frame size an encoder takes.
#include <gtest/gtest.h>

#include "appcore/catalogue/JobRecords.h"

using namespace qv;
using namespace qv::app;

namespace {

// The job "确定" makes of a target's preselected choices for a source.
TPendingJob JobFor(int code, const std::string& source)
{
    TPendingJob job;
    job.SourceFile = source;
    const TDialogSetup setup = SetUpDialog(code, "/out", job);
    ConfirmChoices(PreselectedChoices(setup), setup, -1, "/out", job, [](const std::string&) { return true; });
    return job;
}

} // namespace

TEST(JobRecords, InputRecord)
{
    TPendingJob job = JobFor(304, "/in/clip.DAT");
    TInputOptions input = BuildInputOptions(job);
    EXPECT_EQ(input.FileName, "/in/clip.DAT");
    EXPECT_EQ(input.FileFormat, "mpeg");
    EXPECT_EQ(input.StartTime, NO_TIME_VALUE);
    job.SourceFile = "/in/clip.dat2";
    EXPECT_EQ(BuildInputOptions(job).FileFormat, "");
    job.ClipSelected = true;
    job.ClipStart = 10000;
    job.ClipLength = 50000;
    EXPECT_EQ(BuildInputOptions(job).StartTime, 10000000);
    std::string note;
    EXPECT_EQ(BuildOutputOptions(job, "/out/clip.mp3", {}, note).RecordingTime, 50000000);
}

TEST(JobRecords, CodecRuleAndTags)
{
    std::string note;
    // XviD 1 keeps its tag in AVI only; MPEG-4 in MP4 carries none.
    TPendingJob avi = JobFor(110, "/in/a.mkv");
    ASSERT_EQ(avi.JobVideoTag, "XVID");
    TOutputOptions output = BuildOutputOptions(avi, "/out/a.avi", {}, note);
    EXPECT_EQ(output.VideoCodec, "mpeg4");
    EXPECT_EQ(output.VideoTag, "XVID");
    TPendingJob mp4 = JobFor(118, "/in/a.mkv");
    output = BuildOutputOptions(mp4, "/out/a.mp4", {}, note);
    EXPECT_EQ(output.VideoCodec, "mpeg4");
    EXPECT_EQ(output.VideoTag, "");
    // H.264 brings its preset; H.264 and MPEG-4 write 8-bit 4:2:0.
    TPendingJob h264 = JobFor(111, "/in/a.mkv");
    output = BuildOutputOptions(h264, "/out/a.mp4", {}, note);
    EXPECT_EQ(output.VideoCodec, "libx264");
    EXPECT_EQ(output.VideoPreset, "libx264-default");
    EXPECT_NE(output.ExtOptions.find("pix_fmt=yuv420p"), std::string::npos);
    EXPECT_EQ(output.AudioCodec, "aac");
    // Audio targets: no video, the bit rate and rate of the list.
    TPendingJob wma = JobFor(303, "/in/a.wav");
    output = BuildOutputOptions(wma, "/out/a.wma", {}, note);
    EXPECT_TRUE(output.DisableVideo);
    EXPECT_EQ(output.AudioBitrate, 64000);
    EXPECT_EQ(output.AudioSampleRate, 22050);
    EXPECT_EQ(output.AudioChannels, 2);
    EXPECT_EQ(output.ExtOptions.find("pix_fmt"), std::string::npos);
}

TEST(JobRecords, DiscProfilesAndFrameSizes)
{
    std::string note;
    TPendingJob dvd = JobFor(19, "/in/movie.avi");
    EXPECT_EQ(dvd.OutputFile, "/out/movie_PAL.mpg");
    TOutputOptions output = BuildOutputOptions(dvd, dvd.OutputFile, {640, 480}, note);
    EXPECT_EQ(output.TargetType, 3);
    EXPECT_EQ(output.TargetNorm, 1);
    EXPECT_EQ(output.FrameSize, "");
    EXPECT_EQ(output.FrameRate, "");
    EXPECT_EQ(output.VideoBitrate, -1);
    EXPECT_EQ(output.AudioBitrate, -1);
    EXPECT_EQ(output.AudioChannels, -1);
    EXPECT_EQ(output.AudioSampleRate, -1);
    EXPECT_EQ(output.AudioCodec, "libmp3lame");

    // The PSP size with its remark; a source kept at its odd size for H.264 brought even.
    TPendingJob psp = JobFor(4, "/in/a.mkv");
    psp.JobFrameSize = "480*272  (PSP 3.03或更高固件版本适用)";
    EXPECT_EQ(BuildOutputOptions(psp, "/out/a.mp4", {}, note).FrameSize, "480x272");
    TPendingJob keep = JobFor(117, "/in/odd.mpg"); // FHD MKV, H.264
    keep.JobFrameSize.clear();
    note.clear();
    EXPECT_EQ(BuildOutputOptions(keep, "/out/odd.mkv", {720, 405}, note).FrameSize, "720x404");
    EXPECT_NE(note.find("720x405"), std::string::npos);
    note.clear();
    EXPECT_EQ(BuildOutputOptions(keep, "/out/odd.mkv", {720, 406}, note).FrameSize, "");
    EXPECT_TRUE(note.empty());

    // Phone, tablet and TV targets write even sizes whatever their encoder takes; a
    // computer target with an encoder that takes odd sizes keeps them.
    const struct {
        int code;
        TSourcePicture source;
        const char* size; // "" kept
    } kSizes[] = {
        {100, {720, 405}, "720x404"}, {103, {720, 405}, "720x404"}, {107, {641, 481}, "640x480"},
        {109, {720, 405}, "720x404"}, {107, {640, 480}, ""},        {1, {721, 405}, ""},
    };
    for (const auto& c : kSizes) {
        SCOPED_TRACE(c.code);
        TPendingJob job = JobFor(c.code, "/in/clip.avi");
        job.JobFrameSize.clear(); // the source's own size
        note.clear();
        EXPECT_EQ(BuildOutputOptions(job, job.OutputFile, c.source, note).FrameSize, c.size);
        EXPECT_EQ(note.empty(), std::string(c.size).empty()) << note;
    }
}
