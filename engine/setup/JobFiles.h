// The files of one job: its opened inputs with their decoder contexts, its outputs with
// their muxers, streams and encoder contexts, made from the options (read through
// TSetupOptions, engine/options/JobOptions.h). The engine object owns one; the
// transcode reads the files and opens their codecs.
//
// Threads: opening files and making streams run on the caller's thread before the job
// starts; the transcode uses the files on the job's thread while it runs; closing runs
// on the thread that ends the job.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/options/JobOptions.h"
#include "platform/Exceptions.h"
#include "runtime/LibraryHandles.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVStream;

namespace qv {

// What file set-up decided for one output stream; the transcode opens it.
struct TOutputStreamSetup {
    bool streamCopy = false;
    const AVCodec* encoderByName = nullptr;  // chosen by a codec name, or none
    const AVCodec* encoder = nullptr;        // the encoder to open: by name, or the format's default
    std::vector<std::string> bitstreamFilters;
    float quality = 0.0f;                    // fixed quality in lambda units, 0 = none
};

// What a local file was when a job opened it; not known for other protocols.
struct TFileIdentity {
    bool known = false;
    uint64_t device = 0, inode = 0;
    int64_t size_bytes = 0, modified_ns = 0;
};

// One opened input of the job and what its opening made for its streams.
struct TInputFile {
    TInputFormatPtr context;
    int64_t tsOffset_us = 0;
    std::array<double, MAX_STREAMS> tsScale{}; // "itsscale" per stream, 0 = none
    TFileIdentity identity;
    // Decoder context of every stream, made from the stream's parameters when the input
    // is opened (its time base is the inverse of the stream's frame rate).
    std::array<TCodecContextPtr, MAX_STREAMS> codecs;
    // Decoder chosen by name for each stream (none: the stream's default decoder).
    std::array<const AVCodec*, MAX_STREAMS> decoders{};
};

// One output entry of the job: its muxer, the encoder contexts and set-up of its streams,
// the muxer options for its header. In join mode every entry writes the first entry's
// muxer, which only the first owns. Destroying an entry closes what it owns and removes
// an output file that the entry created and left empty (a file that was there before stays).
struct TOutputFile {
    TOutputFormatPtr muxer;              // owned muxer, null for a join repeat
    AVFormatContext* context = nullptr;  // the muxer this entry writes
    std::string name;
    bool created = false;                // this job created the file it writes
    // The partial file written until the output is complete (platform/PartialFiles.h);
    // empty when the output is written under its name (devices, pipes, other protocols)
    // or has taken its name. An entry destroyed with a partial file removes it.
    std::string partial;
    TFileIdentity identity;              // of the file written (the partial one if any)
    // Encoder context of every stream, opened by the transcode.
    std::array<TCodecContextPtr, MAX_STREAMS> codecs;
    std::array<TOutputStreamSetup, MAX_STREAMS> setup;
    // Muxer options, handed over when the header is written.
    TDictionary muxerOptions;

    // The entry takes a muxer over and writes it.
    void TakeMuxer(TOutputFormatPtr owned)
    {
        context = owned.get();
        muxer = std::move(owned);
    }

    TOutputFile() = default;
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    ~TOutputFile();
};

class TJobFiles final : public TOptionFileActions {
public:
    // logSender names the job in the log; options are read and consumed by the set-up.
    TJobFiles(int maxFiles, const void* logSender, TSetupOptions& options);
    TJobFiles(const TJobFiles&) = delete;
    TJobFiles& operator=(const TJobFiles&) = delete;

    // The engine object's calls of the same names (engine/Engine.h says what each does).
    bool OpenInputFile(const std::string& fileName);
    int OpenOutputFile(const std::string& fileName, bool join);
    bool WritesFile(const std::string& fileName) const;
    void SetOutputFilesPlanned(bool planned) { outputsPlanned_ = planned; }
    void SetCodecThreads(int count);
    // Closes every codec the transcode left open: encoders first, then decoders.
    void ReleaseCodecs();
    // Closes the outputs (each removing an empty file it created), then the inputs.
    void Close();
    // Raises FFmpegException when an output file was removed or replaced while it was
    // written (the data went nowhere), or an input changed in place while it was read
    // (the output holds a mix, or less than the source).
    void CheckFilesKept() const;
    // At the end of a job: complete outputs (written to their trailers, stopped ones
    // included) take their names, the partial files of incomplete ones are removed.
    // Raises FFmpegException when a complete output cannot take its name.
    void CommitOutputs(bool complete);
    // Forgets the last error, the total duration and join mode (a new job).
    void Reset();

    int InputFileCount() const { return nbInputFiles_; }
    int OutputFileCount() const { return nbOutputFiles_; }
    int CodecThreads() const { return codecThreads_; }
    const std::string& LastError() const { return lastError_; }
    ErrorKind LastErrorKind() const { return lastErrorKind_; }

    // TOptionFileActions
    void ScaleNextInputStream(int stream, double scale) override;
    void AddStreamToLastOutput(AVMediaType kind) override;
    void SetTotalDuration_us(int64_t duration_us) override { totalDuration_us_ = duration_us; }
    std::vector<int64_t> InputFrameRates_mHz() const override;

private:
    // The engine object shows the fields below to the transcode session and the tests.
    friend class TCustomFFmpeg;

    void SetLastError(ErrorKind kind, std::string text)
    {
        lastErrorKind_ = kind;
        lastError_ = std::move(text);
    }
    // Add one stream of a kind to an output from the current option state.
    void NewVideoStream(AVFormatContext* output, int fileIndex);
    void NewAudioStream(AVFormatContext* output, int fileIndex);
    void NewSubtitleStream(AVFormatContext* output, int fileIndex);
    // Codec lookup by name: true with the codec (nullptr for an empty name), or false
    // with the reason in LastError.
    bool FindCodecByName(const std::string& name, AVMediaType kind, bool encoder, int strictness,
                         const AVCodec*& codec);
    // The encoder of a new stream: by name (raising with LastError when the lookup fails),
    // else the container's default for the kind (guessedId tells which codec that is).
    const AVCodec* ChooseEncoder(const AVFormatContext* output, AVMediaType kind,
                                 const std::optional<std::string>& name, int kindIndex, AVCodecID& guessedId);
    // What every new stream starts with: the encoder (unless copied), the stream and its
    // encoder context, the kind's bitstream filters (moved out of the option state), the
    // thread count and the codec tag.
    struct TNewStream {
        AVStream* stream = nullptr;
        AVCodecContext* codec = nullptr;
        TOutputStreamSetup* setup = nullptr;
        const AVCodec* encoder = nullptr;
        AVCodecID guessedId = AV_CODEC_ID_NONE;
    };
    TNewStream BeginStream(AVFormatContext* output, int fileIndex, AVMediaType kind, int kindIndex, bool streamCopy,
                           std::optional<std::string>& codecName, std::vector<std::string>& bitstreamFilters,
                           uint32_t codecTag);
    // has video, audio, subtitle among the opened inputs (only the first when joining).
    struct TInputKinds { bool video = false, audio = false, subtitle = false; };
    TInputKinds CheckAudioVideoSubInputs(bool join) const;
    // Whether the output takes the sources' subtitles, and how: as they are (a copy) where
    // the container holds their kind and no encoder was named, converted to the
    // container's text format (SRT into MP4 becomes mov_text), or not at all, with a log
    // line, where the container cannot hold them. May turn the subtitle copy on.
    bool SubtitlesFit(const AVOutputFormat* format, const std::string& fileName, bool join);
    void JoinSetUp(AVFormatContext* output);
    // Before an output file is opened for writing: refuses a file that is one of the
    // job's inputs, and an existing file unless "y" was given; for a local file (new, or
    // a regular file to replace) creates the partial file to write instead (partial
    // names it, created tells so). False with the reason in LastError. With planned
    // outputs it creates nothing and refuses a folder that could not take the file.
    bool GuardOutputFile(const std::string& fileName, bool& created, std::string& partial);
    static TFileIdentity IdentifyFile(const std::string& fileName);

    const int maxFiles_;
    const void* const logSender_;
    TSetupOptions& options_;

    // Opened inputs and outputs of the job, MaxFiles entries each; the first
    // InputFileCount / OutputFileCount are in use. Closing the job replaces them.
    std::unique_ptr<TInputFile[]> inputFiles_;
    int nbInputFiles_ = 0;
    std::unique_ptr<TOutputFile[]> outputFiles_;
    int nbOutputFiles_ = 0;
    int codecThreads_ = 1; // last SetCodecThreads
    bool outputsPlanned_ = false; // SetOutputFilesPlanned: outputs are checked, never created

    int64_t totalDuration_us_ = -1;
    bool joinMode_ = false;
    std::string lastError_;
    ErrorKind lastErrorKind_ = ErrorKind::Failure;
};

} // namespace qv
