// The texts the information dialog shows for a file: read from the probe's records and
// cut from its description. No Qt.
//
// Threads: the caller's (the main thread in the application).
#pragma once

#include <string>

namespace qv {
class TCustomAVProbe;
}

namespace qv::app {

struct TMediaInfoTexts {
    std::string fileName, format, formatLongName, description;
    std::string videoDescription, audioDescription; // "无" stands for no stream in the dialog
    std::string sizeText, durationText, bitRateText;
    std::string sampleRate, channels, audioBitRate, videoBitRate, width, height, frameRate;
    bool hasVideo = false;
    bool hasAudio = false;
};

// Loads the file into the probe and collects the texts; false when the probe cannot open
// it (the texts are then empty).
bool ReadMediaInfo(TCustomAVProbe& probe, const std::string& fileName, TMediaInfoTexts& texts);

// The parts of a description: the stream text after "Video:" or "Audio:" up to its
// ", StartTime:", the size, the duration (hours, minutes, seconds) and the bit rate.
// The markers are looked for after the "File Name" line, so a file name holding them
// cannot mislead; a missing marker gives an empty text.
std::string StreamDescription(const std::string& description, const char* kind);
std::string SizeText(const std::string& description);
std::string DurationText(const std::string& description);
std::string BitRateText(const std::string& description);
// "单声道", "立体声", or the number itself.
std::string ChannelsText(const std::string& channels);

} // namespace qv::app
