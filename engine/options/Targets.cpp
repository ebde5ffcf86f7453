// Disc and camcorder target profiles: a norm (PAL, NTSC or FILM) and a table of
// settings per target, applied through the option keys and the generic options.
#include "engine/options/JobOptions.h"

#include <cstdio>

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/Exceptions.h"
#include "runtime/FFmpegLogger.h"

namespace qv {

namespace {

// The television norm a target is made for; it picks the frame rate and GOP length through
// SettingsOf, the picture size from the profile, and for "dv" the pixel format.
enum class TNorm { PAL, NTSC, FILM };

struct TNormSettings {
    const char* frameRate;
    const char* gopSize;
};
// NTSC and FILM differ only in frame rate; both use a GOP of 18 pictures, PAL uses 15.
TNormSettings SettingsOf(TNorm norm)
{
    switch (norm) {
    case TNorm::PAL: return {"25", "15"};
    case TNorm::NTSC: return {"30000/1001", "18"};
    case TNorm::FILM: return {"24000/1001", "18"};
    }
    // Reached only for a value outside the three enumerators; it gets the PAL settings.
    return {"25", "15"};
}

// Frame rates in thousandths that reveal a norm.
bool NormOfRate(int64_t rate_mHz, TNorm& norm)
{
    // Both 23.976 and 29.97 give NTSC, so FILM is never found from a rate, only from the "film"
    // argument or the default. Any other rate, such as 24000 or 30000, reveals nothing: it returns
    // false and leaves norm unchanged.
    if (rate_mHz == 23976 || rate_mHz == 29970) {
        norm = TNorm::NTSC;
        return true;
    }
    if (rate_mHz == 25000) {
        norm = TNorm::PAL;
        return true;
    }
    return false;
}

// Keep leaves the channel count as set, Stereo always makes it 2, and StereoWhenMono raises only a
// count of 1 to 2.
enum class TChannelRule { Keep, Stereo, StereoWhenMono };

struct TOptionPair {
    const char* key;
    const char* value;
};

// One target's row; the sizes are "WxH" texts for the "s" option, and the codec and format names
// go to the codec and format setters unchanged.
struct TTargetProfile {
    const char* name;
    const char* videoCodec; // nullptr: unchanged
    const char* audioCodec;
    const char* format;
    const char* sizePal;
    const char* sizeOther; // NTSC and FILM
    // Whether the norm's GOP length is set as "g"; false for both DV rows.
    bool setsGop;
    std::vector<TOptionPair> genericOptions; // in this order ("ab" after "b")
    // Always written over the audio sample rate, whatever was set before.
    int32_t sampleRate_Hz;
    TChannelRule channels;
    float muxPreload_s;        // 0: unchanged
    const char* defaultAspect; // set when no aspect ratio is known; nullptr: none
    std::vector<const char*> frameShapes; // the displayed shapes the disc allows
};

// Built once, on the first call; ApplyTarget matches a target against the names by exact,
// case-sensitive comparison.
const std::vector<TTargetProfile>& Profiles()
{
    static const std::vector<TTargetProfile> kProfiles = {
        {"vcd", "mpeg1video", "mp2", "vcd", "352x288", "352x240", true,
         {{"b", "1150000"}, {"maxrate", "1150000"}, {"minrate", "1150000"}, {"bufsize", "327680"}, {"ab", "224000"},
          {"packetsize", "2324"}, {"muxrate", "1411200"}},
         44100, TChannelRule::Stereo, 0.44f, "4:3", {"4:3"}},
        {"svcd", "mpeg2video", "mp2", "svcd", "480x576", "480x480", true,
         {{"b", "2040000"}, {"maxrate", "2516000"}, {"minrate", "0"}, {"bufsize", "1835008"},
          {"flags", "+scan_offset"}, {"ab", "224000"}, {"packetsize", "2324"}},
         44100, TChannelRule::StereoWhenMono, 0, "4:3", {"4:3", "16:9"}},
        {"dvd", "mpeg2video", "ac3", "dvd", "720x576", "720x480", true,
         {{"b", "6000000"}, {"maxrate", "9000000"}, {"minrate", "0"}, {"bufsize", "1835008"}, {"packetsize", "2048"},
          {"muxrate", "10080000"}, {"ab", "448000"}},
         48000, TChannelRule::StereoWhenMono, 0, "16:9", {"4:3", "16:9"}},
        {"dv", nullptr, nullptr, "dv", "720x576", "720x480", false, {}, 48000, TChannelRule::Stereo, 0, nullptr, {}},
        {"dv50", nullptr, nullptr, "dv", "720x576", "720x480", false, {}, 48000, TChannelRule::Stereo, 0, nullptr, {}},
    };
    return kProfiles;
}

} // namespace

// The norm and the target names are compared case-sensitively. Settings go in a fixed order
// (codecs, format, size, pixel format, rate, GOP, generic options, audio, preload, frame shapes,
// aspect), so each value overrides whatever an earlier option set for the same key.
void TJobOptions::ApplyTarget(const std::string& target, const std::string& norm, const std::string& defaultNorm)
{
    TNorm chosen = TNorm::PAL;
    if (norm == "pal") {
        chosen = TNorm::PAL;
    } else if (norm == "ntsc") {
        chosen = TNorm::NTSC;
    } else if (norm == "film") {
        chosen = TNorm::FILM;
    } else {
        // Found from the frame rate set so far, else from the video streams of the inputs.
        const AVRational rate = state_.frameRate;
        // A zero denominator fails before the inputs are consulted.
        if (rate.den == 0)
            throw FFmpegException("frame_rate is invalid.", ErrorKind::InvalidOption);
        // For example, 30000/1001 gives 29970.03, rounded to 29970 (NTSC); 24000/1001 gives 23976
        // (NTSC); 25/1 gives 25000 (PAL).
        bool found = NormOfRate(std::llround(rate.num * 1000.0 / rate.den), chosen);
        const std::vector<int64_t> inputRates_mHz = files_.InputFrameRates_mHz();
        // Inputs are tried in order; the first whose rate reveals a norm decides.
        for (size_t i = 0; i < inputRates_mHz.size() && !found; ++i)
            found = NormOfRate(inputRates_mHz[i], chosen);
        if (!found)
            chosen = defaultNorm == "film" ? TNorm::FILM : defaultNorm == "ntsc" ? TNorm::NTSC : TNorm::PAL;
        if (state_.verbose > 0)
            Logger().LogFmt(logSender_, llVerbose, "Assuming %s for target.", chosen == TNorm::PAL ? "PAL" : "NTSC");
    }

    const TTargetProfile* profile = nullptr;
    for (const TTargetProfile& candidate : Profiles()) {
        if (target == candidate.name)
            profile = &candidate;
    }
    // An unknown target fails only after the norm has been worked out.
    if (profile == nullptr)
        throw FFmpegException("Unknown target type", ErrorKind::InvalidOption);

    const TNormSettings settings = SettingsOf(chosen);
    // Index 0 is video and 1 audio; the DV rows leave both codecs as they were.
    if (profile->videoCodec)
        SetCodecNameOption(0, profile->videoCodec);
    if (profile->audioCodec)
        SetCodecNameOption(1, profile->audioCodec);
    SetFileFormat(profile->format);
    // FILM takes the NTSC size: "dvd" with "film" gives 720x480.
    SetOption("s", chosen == TNorm::PAL ? profile->sizePal : profile->sizeOther);
    // dv50 is 4:2:2 in every norm; dv is 4:2:0 for PAL and 4:1:1 for NTSC and FILM.
    if (target == "dv50")
        SetOption("pix_fmt", "yuv422p");
    else if (target == "dv")
        SetOption("pix_fmt", chosen == TNorm::PAL ? "yuv420p" : "yuv411p");
    SetOption("r", settings.frameRate);
    if (profile->setsGop)
        SetGenericOption("g", settings.gopSize);
    for (const TOptionPair& option : profile->genericOptions)
        SetGenericOption(option.key, option.value);
    state_.audioSampleRate = profile->sampleRate_Hz;
    // For example, svcd turns 1 channel into 2 but leaves 6 as 6; vcd makes any count 2.
    if (profile->channels == TChannelRule::Stereo ||
        (profile->channels == TChannelRule::StereoWhenMono && state_.audioChannels == 1))
        state_.audioChannels = 2;
    // Only vcd has a preload here (0.44 s); the other targets keep the earlier value.
    if (profile->muxPreload_s > 0)
        state_.muxPreload_s = profile->muxPreload_s;
    // The frame shapes the disc allows, which a picture fitted with bars ("fit" "pad")
    // takes the nearest of.
    state_.standardFrameAspects.clear();
    // Cleared first, so an earlier target's shapes never linger; "16:9" becomes about 1.778, and a
    // text that fails to parse or has a zero denominator is skipped. The DV rows leave the list
    // empty.
    for (const char* shape : profile->frameShapes) {
        int num = 0, den = 0;
        if (std::sscanf(shape, "%d:%d", &num, &den) == 2 && den > 0)
            state_.standardFrameAspects.push_back(static_cast<float>(num) / static_cast<float>(den));
    }
    // Only when no aspect ratio is known yet, e.g. "dvd" with none sets "16:9"; the note is logged
    // whatever the verbosity.
    if (profile->defaultAspect && state_.frameAspectRatio == 0) {
        Logger().LogFmt(logSender_, llInfo, "Assuming %s for aspect ratio", profile->defaultAspect);
        SetOption("aspect", profile->defaultAspect);
    }
}

} // namespace qv
