/*
 * Builds the conversion component's input and output records from a TPendingJob, using libavcodec
 * and libavformat lookups to learn which video encoder an output will really use.
 * BuildOutputOptions starts from InitOutputOptions' defaults and copies only the job fields that
 * are set. It then fits the frame size to the encoder and to even sizes, and appends "key=value"
 * lines joined by newlines to ExtOptions. SourcePictureOf supplies the source size that
 * BuildOutputOptions falls back on, and OutputPicture reads back the size a record will produce.
 */
#include "appcore/catalogue/JobRecords.h"

#include <cstdio>

#include <strings.h>

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv::app {

TSourcePicture SourcePictureOf(TCustomAVProbe& probe)
{
    TSourcePicture picture;
    // Only the first video stream's size is read; a source without video stays 0 × 0.
    if (probe.VideoStreamCount() > 0) {
        TVideoStreamInfo video;
        probe.GetVideoStreamInfo(probe.FirstVideoStream(), video);
        picture.width = video.Width;
        picture.height = video.Height;
    }
    return picture;
}

TInputOptions BuildInputOptions(const TPendingJob& job)
{
    TInputOptions input;
    InitInputOptions(input);
    input.FileName = job.SourceFile;
    // The compare ignores case, so ".DAT" also forces the "mpeg" input format.
    if (strcasecmp(ExtensionOf(job.SourceFile).c_str(), ".dat") == 0)
        input.FileFormat = "mpeg";
    // The job's start is in milliseconds and is scaled by 1000 here. A start of 0 or the unset -1
    // leaves the record's default.
    if (job.ClipStart > 0)
        input.StartTime = job.ClipStart * 1000;
    return input;
}

bool LibrariesHaveEncoder(const std::string& name)
{
    return avcodec_find_encoder_by_name(name.c_str()) != nullptr;
}

std::string EffectiveVideoEncoder(const TPendingJob& job, const std::string& outputName)
{
    // An explicit codec wins. Otherwise the forced container, or else the output name alone, picks
    // a format whose default video codec's encoder is returned. The result is empty when no format
    // is guessed or the format has no video codec.
    if (!job.JobVideoCodec.empty())
        return job.JobVideoCodec;
    const AVOutputFormat* format =
        av_guess_format(job.JobFormat.empty() ? nullptr : job.JobFormat.c_str(), outputName.c_str(), nullptr);
    if (format == nullptr || format->video_codec == AV_CODEC_ID_NONE)
        return {};
    const AVCodec* encoder = avcodec_find_encoder(format->video_codec);
    return encoder ? encoder->name : std::string();
}

TSourcePicture OutputPicture(const TOutputOptions& output, const TSourcePicture& source)
{
    TSourcePicture picture;
    if (output.DisableVideo || source.width <= 0 || source.height <= 0)
        return picture;
    int width = 0, height = 0;
    // Only a "WxH" text counts. A list text that BuildOutputOptions could not parse is stored as
    // shown, so the source size is returned for it.
    if (std::sscanf(output.FrameSize.c_str(), "%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
        picture.width = width;
        picture.height = height;
        return picture;
    }
    return source;
}

TOutputOptions BuildOutputOptions(const TPendingJob& job, const std::string& outputName,
                                  const TSourcePicture& source, std::string& note)
{
    TOutputOptions output;
    InitOutputOptions(output);
    output.FileName = outputName;
    if (!job.JobChannels.empty())
        output.AudioChannels = std::atoi(job.JobChannels.c_str());
    if (!job.JobSampleRate.empty() && job.JobSampleRate != "AUTO")
        output.AudioSampleRate = std::atoi(job.JobSampleRate.c_str());

    // The frame size as the list shows it, or the source's own; brought down to a size
    // the encoder takes (the disc profiles set theirs).
    // An item such as "480*272  (PSP 3.03或更高固件版本适用)" is read as 480 × 272.
    int width = 0, height = 0;
    bool sized = !job.JobFrameSize.empty() && ParseFrameSize(job.JobFrameSize, width, height);
    if (sized)
        output.FrameSize = std::to_string(width) + "x" + std::to_string(height);
    else if (!job.JobFrameSize.empty())
        output.FrameSize = job.JobFrameSize;
    // The source's own size is used only when no frame size was chosen. An unparsed list text is
    // passed as it stands and never fitted.
    if (!sized && job.JobFrameSize.empty() && source.width > 0 && source.height > 0) {
        width = source.width;
        height = source.height;
        sized = true;
    }
    // Disc outputs and audio-only outputs are skipped, since the disc profiles set their own
    // sizes.
    if (sized && !job.JobAudioOnly && job.JobDiscTarget.empty()) {
        const std::string encoder = EffectiveVideoEncoder(job, outputName);
        const int givenWidth = width, givenHeight = height;
        std::string takenBy;
        if (FitFrameSize(encoder, width, height))
            takenBy = encoder;
        // Odd sides are rounded down to even, never below 2: 481 × 271 becomes 480 × 270. The note
        // then names the devices even when the encoder also changed the size.
        if (job.JobEvenPicture && (width % 2 != 0 || height % 2 != 0)) {
            width = std::max(2, width / 2 * 2);
            height = std::max(2, height / 2 * 2);
            takenBy = "the target's devices";
        }
        // The record and note change only when a size was altered; otherwise note stays as the
        // caller passed it.
        if (!takenBy.empty()) {
            output.FrameSize = std::to_string(width) + "x" + std::to_string(height);
            note = "frame size " + std::to_string(givenWidth) + "x" + std::to_string(givenHeight) +
                   " is not taken by " + takenBy + ": using " + output.FrameSize;
        }
    }

    if (!job.JobFrameRate.empty())
        output.FrameRate = job.JobFrameRate;
    if (!job.JobDiscTarget.empty()) {
        // The disc targets "vcd", "svcd" and "dvd" map to 1, 2 and 3, and anything else to 0. The
        // norms "PAL" and "NTSC" below map to 1 and 2, and anything else to 0.
        output.TargetType = job.JobDiscTarget == "vcd" ? 1 : job.JobDiscTarget == "svcd" ? 2
                            : job.JobDiscTarget == "dvd"                                ? 3
                                                                                         : 0;
    }
    output.TargetNorm = job.JobTvNorm == "PAL" ? 1 : job.JobTvNorm == "NTSC" ? 2 : 0;
    if (job.ClipSelected)
        output.RecordingTime = job.ClipLength * 1000;
    // "256" means an unchanged volume and is not passed on.
    if (job.JobVolume != "256")
        output.AudioVolume = std::atoi(job.JobVolume.c_str());
    output.AudioLoudness = job.JobLoudness;
    output.DisableVideo = job.JobAudioOnly;
    if (!job.JobAspect.empty())
        output.FrameAspectRatio = job.JobAspect;
    if (job.JobVideoBitRate != BIT_RATE_NOT_SET)
        output.VideoBitrate = job.JobVideoBitRate;
    if (job.JobAudioBitRate != BIT_RATE_NOT_SET && job.JobAudioBitRate != -2000)
        output.AudioBitrate = job.JobAudioBitRate;
    if (!job.JobFormat.empty())
        output.FileFormat = job.JobFormat;
    if (!job.JobFilters.empty())
        output.VideoFilters = job.JobFilters;
    if (!job.JobVideoTag.empty())
        output.VideoTag = job.JobVideoTag;
    // The codec rule: libx264 brings its preset; an MPEG-4 tag only in AVI.
    if (!job.JobVideoCodec.empty()) {
        output.VideoCodec = job.JobVideoCodec;
        if (job.JobVideoCodec == "libx264")
            output.VideoPreset = "libx264-default";
        // For mpeg4, a DX50 or XVID tag is kept only with ".avi"; an mpeg4 ".mp4" output, for
        // example, is written without a tag.
        if (job.JobVideoCodec == "mpeg4" &&
            !(job.TargetExt == ".avi" && (job.JobVideoTag == "DX50" || job.JobVideoTag == "XVID")))
            output.VideoTag.clear();
    }
    if (!job.JobAudioCodec.empty() && job.JobAudioCodec != "AUTO")
        output.AudioCodec = job.JobAudioCodec;
    // The players these targets name decode 8-bit 4:2:0 only: a 10-bit, 4:2:2 or
    // full-range source is converted to it.
    if (!job.JobAudioOnly && job.JobDiscTarget.empty()) {
        const std::string encoder = EffectiveVideoEncoder(job, outputName);
        // The encoder may come from the container default, so a target without a chosen codec can
        // still get pix_fmt=yuv420p.
        if (encoder == "libx264" || encoder == "mpeg4" || encoder == "libxvid")
            output.ExtOptions += std::string(output.ExtOptions.empty() ? "" : "\n") + "pix_fmt=yuv420p";
    }
    // The picture keeps its displayed aspect inside the target's frame.
    if (!job.JobAudioOnly && !job.JobPictureFit.empty())
        output.ExtOptions += std::string(output.ExtOptions.empty() ? "" : "\n") + "fit=" + job.JobPictureFit;
    return output;
}

} // namespace qv::app
