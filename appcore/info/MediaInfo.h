// The texts the information dialog shows for a file, read from the probe's records (the
// file's size, duration and bit rate, each stream's coding) and, for "显示详细信息", its
// whole description. No Qt.
//
// Threads: the caller's (the main thread in the application).
#pragma once

#include <cstdint>
#include <string>

namespace qv {
class TCustomAVProbe;
}

namespace qv::app {

// A stream's bit rate that is neither stored nor measurable.
inline constexpr const char* kUnknownRate = "未知";

struct TMediaInfoTexts {
    std::string fileName, format, formatLongName, description;
    std::string videoDescription, audioDescription; // "无" stands for no stream in the dialog
    std::string sizeText, durationText, bitRateText;
    // The streams' bit rates in kbit/s: as the file stores them, else measured from its
    // packets, else kUnknownRate; "0" without such a stream.
    std::string sampleRate, channels, audioBitRate, videoBitRate, width, height, frameRate;
    bool hasVideo = false;
    bool hasAudio = false;
};

// Loads the file into the probe and collects the texts; false when the probe cannot open
// it (the texts are then empty).
bool ReadMediaInfo(TCustomAVProbe& probe, const std::string& fileName, TMediaInfoTexts& texts);

// The dialog's figures: " 1.25 MB"; " 01:02:03" (whole seconds) or " N/A" for an unknown
// duration (microseconds, negative: unknown); " 128 kb/s" or " N/A" (bits per second,
// below 1: unknown), at most ten characters as the dialog has always shown it.
std::string SizeFigure(int64_t size_bytes);
std::string DurationFigure(int64_t duration_us);
std::string BitRateFigure(int64_t bitRate);
// "单声道", "立体声", or the number itself.
std::string ChannelsText(const std::string& channels);

} // namespace qv::app
