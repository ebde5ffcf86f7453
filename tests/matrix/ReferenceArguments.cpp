// matrix-reference-arguments TARGET SOURCE
//
// The conversion a target asks for, written as the `ffmpeg` program's output options, so
// that the matrix can run the same conversion with it as the reference. The target's
// job is built exactly as quorvex-cli --target builds it (the options dialog's
// preselected choices, the frame size the encoder accepts); its record is then spelled
// in the ffmpeg program's words, one argument per line on standard output. The first
// line is the kind of target ("video" or "audio"), the second the output extension, the
// third how the target fits a picture into its frame ("turn", "pad", or empty for sound):
// the ffmpeg program is given the frame size as it is, and the matrix judges the shape.
//
// What is left out on purpose: the built-in libx264 preset (the ffmpeg program has none;
// its own defaults stand in), and the application's own volume and sync fields, which
// the preselected choices leave alone. Exit status 1 when the target cannot be built
// for the source (no such target, unreadable source, missing encoder).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "appcore/catalogue/Catalogue.h"
#include "appcore/catalogue/JobMapping.h"
#include "appcore/catalogue/JobRecords.h"
#include "probe/AVProbe.h"
#include "runtime/FFmpegLoader.h"

using namespace qv;

namespace {

void Emit(std::vector<std::string>& out, const std::string& key, const std::string& value)
{
    out.push_back(key);
    out.push_back(value);
}

// The record in the ffmpeg program's spelling. sourceChannels: the source's sound channels
// (the disc profiles make mono stereo, which today's -target no longer does).
std::vector<std::string> Arguments(const TOutputOptions& o, int sourceChannels)
{
    std::vector<std::string> out;
    static const char* const kDiscs[] = {"", "vcd", "svcd", "dvd"};
    static const char* const kNorms[] = {"", "pal-", "ntsc-"};
    if (o.TargetType >= 1 && o.TargetType <= 3) {
        const int norm = o.TargetNorm >= 0 && o.TargetNorm <= 2 ? o.TargetNorm : 0;
        Emit(out, "-target", std::string(kNorms[norm]) + kDiscs[o.TargetType]);
    }
    if (!o.FileFormat.empty())
        Emit(out, "-f", o.FileFormat);
    if (o.DisableVideo) {
        out.push_back("-vn");
    } else {
        if (!o.VideoCodec.empty())
            Emit(out, "-c:v", o.VideoCodec);
        if (!o.VideoTag.empty())
            Emit(out, "-tag:v", o.VideoTag);
        if (o.VideoBitrate > 0)
            Emit(out, "-b:v", std::to_string(o.VideoBitrate));
        if (!o.FrameSize.empty())
            Emit(out, "-s", o.FrameSize);
        if (!o.FrameRate.empty())
            Emit(out, "-r", o.FrameRate);
        if (!o.FrameAspectRatio.empty())
            Emit(out, "-aspect", o.FrameAspectRatio);
        if (o.ExtOptions.find("pix_fmt=yuv420p") != std::string::npos)
            Emit(out, "-pix_fmt", "yuv420p");
    }
    if (!o.AudioCodec.empty())
        Emit(out, "-c:a", o.AudioCodec);
    if (o.AudioBitrate > 0)
        Emit(out, "-b:a", std::to_string(o.AudioBitrate));
    if (o.AudioSampleRate > 0)
        Emit(out, "-ar", std::to_string(o.AudioSampleRate));
    if (o.AudioChannels > 0)
        Emit(out, "-ac", std::to_string(o.AudioChannels));
    else if (o.TargetType >= 1 && o.TargetType <= 3 && (o.TargetType == 1 || sourceChannels == 1))
        Emit(out, "-ac", "2"); // VCD always, SVCD and DVD when the source is mono
    if (o.AudioVolume >= 0 && o.AudioVolume != 256)
        Emit(out, "-af", "volume=" + std::to_string(o.AudioVolume / 256.0));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: matrix-reference-arguments TARGET SOURCE\n");
        return 2;
    }
    const int code = std::atoi(argv[1]);
    const std::string source = argv[2];
    if (app::FindTarget(code) == nullptr) {
        std::fprintf(stderr, "no target %d\n", code);
        return 1;
    }
    FFLoader().LoadLibraries(CONVERTER_LIBRARIES);
    TAVProbe probe;
    if (!probe.LoadFile(source)) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), probe.LastError().c_str());
        return 1;
    }
    TFileStreamInfo fileInfo;
    probe.GetFileStreamInfo(fileInfo);
    const app::TSourcePicture picture = app::SourcePictureOf(probe);
    const std::string folder = ".";
    app::TPendingJob job;
    job.SourceFile = source;
    const app::TDialogSetup setup = app::SetUpDialog(code, folder, job);
    const app::TConfirmResult confirmed = app::ConfirmChoices(
        app::PreselectedChoices(setup), setup, fileInfo.Duration >= 0 ? fileInfo.Duration / 1000000 : -1, folder, job,
        [](const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; });
    if (confirmed.outcome != app::TConfirmOutcome::coAccepted) {
        std::fprintf(stderr, "target %d refused: %s\n", code, confirmed.encoder.c_str());
        return 1;
    }
    std::string note;
    const TOutputOptions output = app::BuildOutputOptions(job, job.OutputFile, picture, note);
    std::printf("%s\n%s\n%s\n", setup.mediaKind == app::TMediaKind::mkAudioOnly ? "audio" : "video",
                app::ExtensionOf(job.OutputFile).c_str(), job.JobPictureFit.c_str());
    TAudioStreamInfo sound;
    if (probe.AudioStreamCount() > 0)
        probe.GetAudioStreamInfo(-1, sound);
    for (const std::string& argument : Arguments(output, sound.Channels))
        std::printf("%s\n", argument.c_str());
    return 0;
}
