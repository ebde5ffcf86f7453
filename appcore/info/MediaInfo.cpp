#include "appcore/info/MediaInfo.h"

#include <cstdio>

#include "probe/AVProbe.h"

namespace qv::app {

namespace {

// Where the file's own lines start: after the "File Name" line.
size_t BodyStart(const std::string& description)
{
    if (description.rfind("File Name", 0) != 0)
        return 0;
    const size_t end = description.find('\n');
    return end == std::string::npos ? description.size() : end + 1;
}

// The rest of the line from position (without its line break).
std::string RestOfLine(const std::string& text, size_t position)
{
    if (position >= text.size())
        return {};
    const size_t end = text.find_first_of("\r\n", position);
    return text.substr(position, end == std::string::npos ? std::string::npos : end - position);
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::string StreamDescription(const std::string& description, const char* kind)
{
    const size_t at = description.find(kind, BodyStart(description));
    if (at == std::string::npos)
        return {};
    const std::string line = RestOfLine(description, at);
    return line.substr(0, line.find(", StartTime:"));
}

std::string SizeText(const std::string& description)
{
    const size_t at = description.find("File Size:", BodyStart(description));
    return at == std::string::npos ? std::string() : " " + Trimmed(RestOfLine(description, at + 10));
}

std::string DurationText(const std::string& description)
{
    const size_t at = description.find("Duration:", BodyStart(description));
    if (at == std::string::npos)
        return {};
    // " 01:02:03" without the fraction of a second.
    const std::string value = Trimmed(RestOfLine(description, at + 9));
    return " " + value.substr(0, value.find('.'));
}

std::string BitRateText(const std::string& description)
{
    const size_t at = description.find("Bit Rate:", BodyStart(description));
    if (at == std::string::npos)
        return {};
    return RestOfLine(description, at + 9).substr(0, 10);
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
    texts.videoDescription = StreamDescription(texts.description, "Video:");
    texts.audioDescription = StreamDescription(texts.description, "Audio:");
    texts.sizeText = SizeText(texts.description);
    texts.durationText = DurationText(texts.description);
    texts.bitRateText = BitRateText(texts.description);

    TAudioStreamInfo audio;
    texts.hasAudio = probe.AudioStreamCount() > 0;
    if (texts.hasAudio)
        probe.GetAudioStreamInfo(probe.FirstAudioStream(), audio);
    texts.sampleRate = std::to_string(audio.SampleRate);
    texts.channels = std::to_string(audio.Channels);
    texts.audioBitRate = std::to_string(audio.BitRate > 0 ? audio.BitRate / 1000 : 0);

    TVideoStreamInfo video;
    texts.hasVideo = probe.VideoStreamCount() > 0;
    if (texts.hasVideo)
        probe.GetVideoStreamInfo(probe.FirstVideoStream(), video);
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
