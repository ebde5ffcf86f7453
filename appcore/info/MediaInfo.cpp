#include "appcore/info/MediaInfo.h"

#include <cstdio>

#include "probe/AVProbe.h"

namespace qv::app {

std::string SizeFigure(int64_t size_bytes)
{
    return " " + FileSizeText(size_bytes);
}

std::string DurationFigure(int64_t duration_us)
{
    if (duration_us < 0)
        return " N/A";
    // "hh:mm:ss" without the fraction of a second.
    const std::string text = DurationText(duration_us);
    return " " + text.substr(0, text.find('.'));
}

std::string BitRateFigure(int64_t bitRate)
{
    if (bitRate < 1)
        return " N/A";
    char text[48];
    std::snprintf(text, sizeof text, " %lld kb/s", static_cast<long long>(bitRate / 1000));
    return std::string(text).substr(0, 10);
}

std::string ChannelsText(const std::string& channels)
{
    if (channels == "1")
        return "单声道";
    if (channels == "2")
        return "立体声";
    return channels;
}

bool ReadMediaInfo(TCustomAVProbe& probe, const std::string& fileName, TMediaInfoTexts& texts)
{
    texts = TMediaInfoTexts();
    if (!probe.LoadFile(fileName))
        return false;
    texts.fileName = probe.FileName();
    texts.format = probe.FormatName();
    texts.formatLongName = probe.FormatLongName();
    texts.description = probe.InfoText();

    TFileStreamInfo file;
    probe.GetFileStreamInfo(file);
    texts.sizeText = SizeFigure(probe.FileSize());
    texts.durationText = DurationFigure(file.Duration);
    texts.bitRateText = BitRateFigure(file.BitRate);

    TAudioStreamInfo audio;
    texts.hasAudio = probe.AudioStreamCount() > 0;
    if (texts.hasAudio) {
        probe.GetAudioStreamInfo(probe.FirstAudioStream(), audio);
        texts.audioDescription = probe.StreamCodecText(probe.FirstAudioStream());
    }
    texts.sampleRate = std::to_string(audio.SampleRate);
    texts.channels = std::to_string(audio.Channels);
    texts.audioBitRate = std::to_string(audio.BitRate > 0 ? audio.BitRate / 1000 : 0);

    TVideoStreamInfo video;
    texts.hasVideo = probe.VideoStreamCount() > 0;
    if (texts.hasVideo) {
        probe.GetVideoStreamInfo(probe.FirstVideoStream(), video);
        texts.videoDescription = probe.StreamCodecText(probe.FirstVideoStream());
    }
    texts.videoBitRate = std::to_string(video.BitRate > 0 ? video.BitRate / 1000 : 0);
    texts.width = std::to_string(video.Width);
    texts.height = std::to_string(video.Height);
    char rate[32];
    const double fps = video.FrameRateDen != 0 ? static_cast<double>(video.FrameRateNum) / video.FrameRateDen : 0.0;
    std::snprintf(rate, sizeof rate, "%.2f", texts.hasVideo ? fps : 1.0);
    texts.frameRate = rate;
    return true;
}

} // namespace qv::app
