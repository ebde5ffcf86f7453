// The options of one job: what the option keys, presets, target profiles and the
// libraries' generic options write (engine/options/), kept until the files are set up
// and the transcode reads them. The engine object (engine/Engine.h) owns one and hands
// its keys to it.
//
// Threads: the caller's thread, before the job starts (nothing locks it); the transcode
// only reads it while the job runs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/options/OptionState.h"
#include "runtime/FrameHook.h"
#include "runtime/LibraryHandles.h"

extern "C" {
#include <libavutil/avutil.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVOutputFormat;

namespace qv {

class TCustomFFmpeg;

// "map": input file and stream, and the stream it is synchronised to.
struct TStreamMap {
    int32_t fileIndex = 0;
    int32_t streamIndex = 0;
    int32_t syncFileIndex = 0;
    int32_t syncStreamIndex = 0;
};

// "map_meta_data": copy the metadata of an input file to an output file.
struct TMetaDataMap {
    int32_t outFile = 0;
    int32_t inFile = 0;
};

// Masks of the libraries' option flags that select which generic options apply where.
enum TGenericOptionMask : int {
    gmOutputFormat = 1,   // AV_OPT_FLAG_ENCODING_PARAM
    gmInputFormat = 2,    // AV_OPT_FLAG_DECODING_PARAM
    gmEncodeAudio = 9,    // encoding | audio
    gmDecodeAudio = 10,   // decoding | audio
    gmEncodeVideo = 17,   // encoding | video
    gmDecodeVideo = 18,   // decoding | video
    gmSubtitle = 33,      // encoding | subtitle
};

// The few keys that act on the job's files rather than on the options; the file set-up
// answers them. Each raises FFmpegException with the user's message when it cannot.
class TOptionFileActions {
public:
    // "itsscale": the timestamp scale of a stream of the input opened next.
    virtual void ScaleNextInputStream(int stream, double scale) = 0;
    // "newvideo", "newaudio", "newsubtitle": one more stream of the kind in the output
    // opened last.
    virtual void AddStreamToLastOutput(AVMediaType kind) = 0;
    // "t": the job's total duration becomes the recording time.
    virtual void SetTotalDuration_us(int64_t duration_us) = 0;
    // "target" without a norm: the frame rates of the opened inputs' video streams in
    // thousandths of a frame per second, in file and stream order.
    virtual std::vector<int64_t> InputFrameRates_mHz() const = 0;

protected:
    ~TOptionFileActions() = default;
};

// What the file and stream set-up reads of the options, and the per-file fields it
// consumes (codec names, formats, languages, bitstream filters: those of State()).
class TSetupOptions {
public:
    // Opening an input also writes the file's properties back into the state.
    virtual TOptionState& State() = 0;
    // The strictness set for codecs of a kind (0 when there is no generic set).
    virtual int Strictness(int kind) const = 0;
    // Copies the generic options of the kind's codec set, or of the format set, whose
    // flags carry all bits of mask into a codec or format context.
    virtual void ApplyCodecOptions(AVCodecContext* codec, int kind, int mask) = 0;
    virtual void ApplyFormatOptions(AVFormatContext* format, int mask) = 0;
    // Header flags a new stream of the kind sets, also kept in the kind's generic set.
    virtual void AddCodecFlags(int kind, int flags, int flags2) = 0;
    // Adds the muxer's own options set for the job to the options its header is written with.
    virtual void AddMuxerPrivateOptions(const AVOutputFormat* format, AVDictionary** options) const = 0;

protected:
    ~TSetupOptions() = default;
};

class TJobOptions final : public TSetupOptions {
public:
    // logSender names the job in the log; files answers the keys that act on files.
    TJobOptions(int maxFiles, const void* logSender, TOptionFileActions& files);
    TJobOptions(const TJobOptions&) = delete;
    TJobOptions& operator=(const TJobOptions&) = delete;

    // Every field to its default, the generic sets made anew (with the libraries loaded).
    void Init();
    // Every field to its default; the generic sets keep their contexts but forget the
    // names set so far.
    void Reset();
    // What closing the job's files forgets of the options: the per-file fields, maps
    // and frame hooks.
    void Close();

    // What the engine object's option calls of the same names do (engine/Engine.h says
    // what each does). Failures raise FFmpegException with the message the user sees.
    static bool IsOptionKey(const std::string& key);
    void SetOption(const std::string& key, const std::string& value);
    bool SetGenericOption(const std::string& key, const std::string& value);
    void ApplyGenericOptions(void* target, const void* optionSet, int mask);
    AVDictionary* EncoderPrivateOptions(int kind, const AVCodec* encoder) const;
    void ApplyTarget(const std::string& target, const std::string& norm, const std::string& defaultNorm);
    void ApplyPreset(const std::string& kind, const std::string& name);

    // Direct setters (each also reachable through a key).
    void SetFileFormat(const std::string& name);
    void SetStartTime(int64_t time_us);
    void SetRecordingTime(int64_t time_us);
    void SetProgramId(int32_t id);
    void SetCodecName(int kind, const std::string& name);

    // TSetupOptions
    TOptionState& State() override { return state_; }
    int Strictness(int kind) const override;
    void ApplyCodecOptions(AVCodecContext* codec, int kind, int mask) override;
    void ApplyFormatOptions(AVFormatContext* format, int mask) override;
    void AddCodecFlags(int kind, int flags, int flags2) override;
    void AddMuxerPrivateOptions(const AVOutputFormat* format, AVDictionary** options) const override;

private:
    // The engine object shows the fields below to the transcode session and the tests.
    friend class TCustomFFmpeg;
    // TOptionKeys holds the handlers of the key table (options/OptionKeys.cpp).
    friend struct TOptionKeys;

    // "vcodec" and its kin: a codec name, or stream copy for "copy".
    void SetCodecNameOption(int kind, const std::string& value);
    // The libraries' generic tables: 1 set, 0 unknown, -1 known but the value refused.
    int SetTableOption(const std::string& key, const std::string& value);
    // Encoders' and muxers' private tables, with the same results.
    int SetPrivateOption(const std::string& key, const std::string& value);
    // Legacy flag values whose bits moved to private options; -1 when none of ours.
    int SetLegacyFlagsOption(const std::string& key, const std::string& value);
    // Whether one of the tables SetTableOption and SetPrivateOption search has the key.
    static bool IsGenericOptionKey(const std::string& key);
    void FreeGenericOptions();

    const int maxFiles_;
    const void* const logSender_;
    TOptionFileActions& files_;

    TOptionState state_;
    std::vector<TStreamMap> streamMaps_;     // at most MaxFiles x 20
    std::vector<TMetaDataMap> metaDataMaps_; // at most MaxFiles
    TFrameHookChain hookChain_;

    // Generic library options (one codec context per media kind, the format context,
    // the scaler context) and the names set so far.
    std::array<TCodecContextPtr, KIND_COUNT> genericCodecOptions_;
    TFormatContextPtr genericFormatOptions_;
    TScalerPtr genericScalerOptions_;
    std::vector<std::string> genericOptionNames_;
    // Of those, the video-only keys ("b", "maxrate" ...) that a prefixed key ("ab") also set
    // in the audio or subtitle set. For the others these sets hold the library's default,
    // which is not copied to their encoders.
    std::vector<std::string> otherKindVideoKeys_;
    // Options that only private tables know, in the order set (a later value of a key
    // replaces the earlier one): one list per media kind for its encoders, and one for
    // the muxer at index KIND_COUNT. Forgotten with the generic option names.
    std::array<std::vector<std::pair<std::string, std::string>>, KIND_COUNT + 1> privateOptions_;
};

} // namespace qv
