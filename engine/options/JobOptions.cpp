// The job's options: their life (made, reset, closed with the files), the direct
// setters, and what the file set-up reads of them.
#include "engine/options/JobOptions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "runtime/FFmpegLoader.h"

namespace qv {

namespace {
// Indexed by kind (0 video, 1 audio, 2 data, 3 subtitle, 4 attachment), the same order as the
// per-kind option flags in the generic options code.
const AVMediaType kKindTypes[KIND_COUNT] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA,
                                            AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_ATTACHMENT};
} // namespace

TJobOptions::TJobOptions(int maxFiles, const void* logSender, TOptionFileActions& files)
    : maxFiles_(maxFiles), logSender_(logSender), files_(files)
{
}

// Reset clears the state first, so the scaler set below is made with the default swsFlags. Any
// earlier contexts are then freed, and each set is allocated afresh.
void TJobOptions::Init()
{
    Reset();
    FreeGenericOptions();
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        genericCodecOptions_[kind].reset(avcodec_alloc_context3(nullptr));
        // If allocation fails, the slot stays null. SetTableOption then returns 0 (when it is the
        // video set) and Strictness reads 0.
        if (genericCodecOptions_[kind])
            genericCodecOptions_[kind]->codec_type = kKindTypes[kind];
    }
    genericFormatOptions_.reset(avformat_alloc_context());
    // This small scaler context serves only as the holder that the scaler options are found in and
    // written to.
    genericScalerOptions_.reset(sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P,
                                               state_.swsFlags, nullptr, nullptr, nullptr));
}

// Values already written into the kept contexts stay there. Because their names are forgotten,
// ApplyGenericOptions no longer copies them.
void TJobOptions::Reset()
{
    state_ = TOptionState{};
    // The generic option sets keep their contexts; the names set so far are forgotten.
    genericOptionNames_.clear();
    otherKindVideoKeys_.clear();
    // Empties every kind's private list and the muxer slot.
    privateOptions_ = {};
}

void TJobOptions::FreeGenericOptions()
{
    for (TCodecContextPtr& context : genericCodecOptions_)
        context.reset();
    genericFormatOptions_.reset();
    genericScalerOptions_.reset();
    genericOptionNames_.clear();
    otherKindVideoKeys_.clear();
    privateOptions_ = {};
}

void TJobOptions::Close()
{
    // Only per-file values are dropped; fileFormat, times, program id and the generic sets are
    // untouched.
    TOptionState& o = state_;
    o.intraMatrix.reset();
    o.interMatrix.reset();
    o.videoRcOverride.reset();
    o.videoCodecName.reset();
    o.audioCodecName.reset();
    o.subtitleCodecName.reset();
    o.videoStandard.reset();
    o.videoLanguage.clear();
    o.audioLanguage.clear();
    o.subtitleLanguage.clear();
    o.vstatsFileName.reset();
    streamMaps_.clear();
    metaDataMaps_.clear();
    ReleaseHooks(hookChain_);
}

// ---- direct setters -------------------------------------------------------------

void TJobOptions::SetFileFormat(const std::string& name)
{
    state_.fileFormat = name;
}

void TJobOptions::SetStartTime(int64_t time_us)
{
    // NO_TIME_US leaves the earlier value in place.
    if (time_us != NO_TIME_US)
        state_.startTime_us = time_us;
}

void TJobOptions::SetRecordingTime(int64_t time_us)
{
    if (time_us == NO_TIME_US)
        return;
    state_.recordingTime_us = time_us;
    // The file actions get the same duration as their total.
    files_.SetTotalDuration_us(time_us);
}

void TJobOptions::SetProgramId(int32_t id)
{
    // A negative id is ignored.
    if (id >= 0)
        state_.optProgramId = id;
}

// Any kind other than 0 or 1 sets the subtitle name; kind 2, for example, would. These names are
// the encoders SetPrivateOption tries first.
void TJobOptions::SetCodecName(int kind, const std::string& name)
{
    (kind == 0 ? state_.videoCodecName : kind == 1 ? state_.audioCodecName : state_.subtitleCodecName) = name;
}

// ---- what the file set-up reads -------------------------------------------------

int TJobOptions::Strictness(int kind) const
{
    // The kind is not range-checked, so callers must pass 0 to KIND_COUNT-1.
    const AVCodecContext* set = genericCodecOptions_[kind].get();
    return set ? set->strict_std_compliance : 0;
}

void TJobOptions::ApplyCodecOptions(AVCodecContext* codec, int kind, int mask)
{
    if (genericCodecOptions_[kind])
        ApplyGenericOptions(codec, genericCodecOptions_[kind].get(), mask);
}

void TJobOptions::ApplyFormatOptions(AVFormatContext* format, int mask)
{
    if (genericFormatOptions_)
        ApplyGenericOptions(format, genericFormatOptions_.get(), mask);
}

void TJobOptions::AddCodecFlags(int kind, int flags, int flags2)
{
    // These bits are not added to the set names, so ApplyGenericOptions copies them only if
    // "flags"/"flags2" was also set by name.
    if (AVCodecContext* set = genericCodecOptions_[kind].get()) {
        set->flags |= flags;
        set->flags2 |= flags2;
    }
}

} // namespace qv
