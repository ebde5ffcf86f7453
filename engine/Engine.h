// The conversion engine: one object per job. A job is described as the FFmpeg tool
// describes one, option keys interleaved with input and output files; the engine keeps
// the option state, opens the files, and runs the transcode to its end.
//
// Threads: options and file set-up run on the caller's thread before the job starts
// (nothing locks the option state). The transcode runs on the worker thread, or on the
// caller's thread when not threaded. StopConvert and TerminateConvert may be called from
// the main thread while the worker runs; they drain the main-thread dispatcher while
// they wait, so a worker that hands events to the main thread never deadlocks them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/options/JobOptions.h"
#include "engine/options/OptionState.h"
#include "engine/setup/JobFiles.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Event.h"
#include "platform/Thread.h"

#include "runtime/FrameHook.h"
#include "runtime/LibraryHandles.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
}

struct AVCodec;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct AVSubtitle;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVOutputFormat;
struct SwsContext;

namespace qv {

class TCustomFFmpeg;
class TJobThread;

struct TProgressFigures {
    int32_t fileIndex = -1;        // input being converted; -1 in the final report
    int32_t frameNumber = -1;      // -1 when no video figure was produced
    int32_t fps = -1;
    float quality = -1.0f;
    float bitrate_kbps = 0.0f;
    int64_t totalSize_bytes = 0;
    int64_t time_us = 0;
    int64_t totalDuration_us = -1; // -1 when unknown
    // The media time written to the output so far. time_us and totalDuration_us count a
    // loudness measurement's pass too (the first half); this is the output's own time.
    int64_t outputTime_us = 0;
};

using TProgressCallback = void (*)(void* user, TCustomFFmpeg* engine, const TProgressFigures& figures);
using TTerminateCallback = void (*)(void* user, TCustomFFmpeg* engine);
using TCustomHookCallback = void (*)(void* user, TCustomFFmpeg* engine, TBitmap* bitmap, int32_t frameNumber,
                                     int64_t pts_us, bool& update, bool& stopHook);
using TPreviewBitmapCallback = void (*)(void* user, TCustomFFmpeg* engine, TBitmap* bitmap, int32_t frameNumber,
                                        int64_t pts_us);

enum TPreviewFlag : uint8_t { pfWindow = 1, pfBitmap = 2 };

// The engine object owns the job's parts and hands its calls to them: the options
// (TJobOptions, engine/options/JobOptions.h), the opened files with their streams
// (TJobFiles, engine/setup/JobFiles.h), and, while the job runs, one transcode session
// (engine/transcode/TranscodeSession.h). It keeps the job's lifecycle and callbacks.
class TCustomFFmpeg {
public:
    // maxFiles bounds the inputs and the outputs of one job: 1..512.
    explicit TCustomFFmpeg(int maxFiles);
    virtual ~TCustomFFmpeg();
    TCustomFFmpeg(const TCustomFFmpeg&) = delete;
    TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

    int MaxFiles() const { return maxFiles_; }

    void InitEngine();
    void ResetOptions();
    void CloseAll();

    // Direct setters used by the component (each also reachable through a key).
    void SetFileFormat(const std::string& name);
    void SetStartTime(int64_t time_us);
    void SetRecordingTime(int64_t time_us);
    void SetProgramId(int32_t id);
    void SetVerbose(int32_t level);
    void SetPreviewFlags(uint8_t flags);
    uint8_t PreviewFlags() const;
    void SetVideoCodecName(const std::string& name);
    void SetAudioCodecName(const std::string& name);
    void SetSubtitleCodecName(const std::string& name);
    void SetAudioVolume(int32_t volume);
    void SetAudioSyncMethod(int32_t method);
    void SetVideoSyncMethod(int32_t method);
    void SetMuxMaxDelay(float seconds);
    void SetMuxPreload(float seconds);
    // The recording timestamp written into the outputs, seconds since 1970-01-01 UTC.
    void SetRecordingTimestamp(int64_t seconds);
    // Threads for every decoder and encoder the job has set up and not opened yet: 0 lets
    // each codec take what the machine has (frame or slice threads, as it supports), 1
    // keeps it on the job's own thread. Call before StartConvert. The job's option state
    // (the "threads" key, which decides for codecs set up after it) is left alone.
    void SetCodecThreads(int count);
    int CodecThreads() const { return files_.CodecThreads(); }

    // Callbacks, each with an opaque user pointer handed back on every call.
    void SetProgressCallback(TProgressCallback callback, void* user);
    void SetTerminateCallback(TTerminateCallback callback, void* user);
    void SetCustomHookCallback(TCustomHookCallback callback, void* user);
    void SetPreviewBitmapCallback(TPreviewBitmapCallback callback, void* user);

    // Option keys as the FFmpeg tool knows them; unknown keys go to the libraries'
    // option tables. Failures raise FFmpegException with the message the user sees.
    void SetOption(const std::string& key, const std::string& value);
    bool SetGenericOption(const std::string& key, const std::string& value);
    // Whether SetOption has a use for the key: one of the keys above, or an option of the
    // libraries' codec, format or scaler tables or of some encoder's or muxer's private
    // table. SetOption ignores any other key; a command line refuses it before it starts.
    static bool IsOptionKey(const std::string& key);
    void ApplyTarget(const std::string& target, const std::string& norm, const std::string& defaultNorm);
    void ApplyPreset(const std::string& kind, const std::string& name);
    // Copies every generic option set so far whose flags carry all bits of mask, with
    // its value taken from optionSet, into target (a codec, format or scaler context).
    void ApplyGenericOptions(void* target, const void* optionSet, int mask);
    // Options for an encoder of the given kind that only its private table knows
    // (libx264's presets among them): a new dictionary for avcodec_open2, or nullptr.
    AVDictionary* EncoderPrivateOptions(int kind, const AVCodec* encoder) const;
    // Adds the muxer's own options set for the job to the options its header is written with.
    void AddMuxerPrivateOptions(const AVOutputFormat* format, AVDictionary** options) const;

    // File set-up. OpenInputFile returns success; OpenOutputFile the number of output
    // entries after the addition, or -1. The reason of a failure is in LastError, its
    // kind in LastErrorKind. Failures of the options they consume raise FFmpegException.
    bool OpenInputFile(const std::string& fileName);
    int OpenOutputFile(const std::string& fileName, bool join = false);
    // With planned set, OpenOutputFile makes every check and sets the output's muxer and
    // streams up, but creates and opens no file: the job is only described here, and
    // another engine given the same calls writes it (the component's child processes).
    void SetOutputFilesPlanned(bool planned);

    // Job lifecycle. StartConvert returns the suspended worker (the caller resumes it; the
    // engine owns it) or nullptr: not threaded, already running or finished, or failed its
    // checks. The engine must not be destroyed on its own worker (in the termination
    // callback): its destructor joins that thread.
    TThread* StartConvert(bool threaded, TThreadPriority priority = tpNormal);
    void StopConvert(bool wait);
    void TerminateConvert(bool wait);
    void DoConvert();
    void DoTerminate();

    // Pausing holds the worker at its next pause point; it holds no lock there.
    void PauseWorker();
    void ResumeWorker();
    bool WorkerSuspended() const;

    bool Running() const { return running_.load(); }
    bool Finished() const { return finished_.load(); }
    bool Completed() const { return completed_.load(); }
    bool StopRequested() const { return stopRequested_.load(); }
    bool JoinMode() const { return joinMode_; }
    bool ErrorOccurred() const { return errorOccurred_; }
    const std::string& ErrorMessage() const { return errorMessage_; }
    // What kind of failure ended the job (Failure when none says more).
    ErrorKind FailureKind() const { return errorKind_; }
    const std::string& LastError() const { return files_.LastError(); }
    ErrorKind LastErrorKind() const { return files_.LastErrorKind(); }
    int InputFileCount() const { return nbInputFiles_; }
    // An opened input's container (null outside 0..InputFileCount-1); owned by the engine
    // and closed when the job ends.
    AVFormatContext* InputContext(int index) const
    {
        return index >= 0 && index < nbInputFiles_ ? inputFiles_[index].context.get() : nullptr;
    }
    int OutputFileCount() const { return nbOutputFiles_; }
    // Whether one of the job's outputs is that local file, under whatever name (a relative
    // path, a link).
    bool WritesFile(const std::string& fileName) const;
    int64_t TotalDuration_us() const { return totalDuration_us_; }

    int64_t ProgressInterval_us = 500000;
    int64_t PreviewInterval_us = 100000;

    const TOptionState& Options() const { return options_; }
    const TRunCounters& Counters() const { return counters_; }
    TEvent& ConvertThreadDone() { return convertThreadDone_; }
    TEvent& TerminateDone() { return terminateDone_; }

protected:
    // The job itself: one transcode session (engine/transcode/TranscodeSession.h) from
    // the set-up of its streams to the trailers. Raises FFmpegException on errors of
    // set-up; ends normally otherwise.
    virtual void TranscodeMain();
    // Closes every codec the transcode still has open.
    virtual void ReleaseCodecs();
    // After the trailers: raises FFmpegException when an output or an input file did not
    // stay what the job opened (TJobFiles::CheckFilesKept).
    void CheckFilesKept() const { files_.CheckFilesKept(); }

    // Ends a job that could not start: log, remember the error, terminate.
    void FailJob(const std::string& message);
    // For a TranscodeMain that runs the job elsewhere: what the job came to, and its
    // progress handed to the progress callback as the transcode would.
    void SetCompleted(bool completed) { completed_ = completed; }
    void ReportProgress(const TProgressFigures& figures)
    {
        if (progressCallback_)
            progressCallback_(progressUser_, this, figures);
    }

    const int maxFiles_;
    TJobOptions jobOptions_;
    TJobFiles files_;
    TRunCounters counters_;

    // The parts as the transcode session and the tests read them: views of jobOptions_'s
    // and files_'s fields (engine/options/JobOptions.h and engine/setup/JobFiles.h say
    // what each holds).
    TOptionState& options_ = jobOptions_.state_;
    std::vector<TStreamMap>& streamMaps_ = jobOptions_.streamMaps_;
    std::vector<TMetaDataMap>& metaDataMaps_ = jobOptions_.metaDataMaps_;
    TFrameHookChain& hookChain_ = jobOptions_.hookChain_;
    std::array<TCodecContextPtr, KIND_COUNT>& genericCodecOptions_ = jobOptions_.genericCodecOptions_;
    TFormatContextPtr& genericFormatOptions_ = jobOptions_.genericFormatOptions_;
    TScalerPtr& genericScalerOptions_ = jobOptions_.genericScalerOptions_;
    std::vector<std::string>& genericOptionNames_ = jobOptions_.genericOptionNames_;
    std::unique_ptr<TInputFile[]>& inputFiles_ = files_.inputFiles_;
    int& nbInputFiles_ = files_.nbInputFiles_;
    std::unique_ptr<TOutputFile[]>& outputFiles_ = files_.outputFiles_;
    int& nbOutputFiles_ = files_.nbOutputFiles_;
    int64_t& totalDuration_us_ = files_.totalDuration_us_;
    bool& joinMode_ = files_.joinMode_;
    // The transcode's filter graph also leaves its error text here.
    std::string& lastError_ = files_.lastError_;

    bool errorOccurred_ = false;
    // The run was stopped before it wrote anything worth keeping (while it measured the
    // loudness): its outputs are removed, not committed. The job's thread only.
    bool outputsAbandoned_ = false;
    std::string errorMessage_;
    ErrorKind errorKind_ = ErrorKind::Failure;

private:
    // The transcode reads the option state and the files, and reports through the callbacks.
    friend class TTranscodeSession;

    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> completed_{false};
    std::atomic<bool> finished_{false};

    // The worker while the job runs; cleared by DoTerminate. Protected by workerMutex_.
    mutable std::mutex workerMutex_;
    TThread* worker_ = nullptr;
    // The engine's last thread: the conversion's worker, or the one terminating a job that
    // never ran. Owned here and released by ReleaseJobThread, never by the thread itself:
    // when the next one is made (on the thread calling StartConvert or TerminateConvert)
    // and when the engine is destroyed (on the destroying thread). Protected by workerMutex_.
    std::unique_ptr<TJobThread> jobThread_;
    // Waits for the last thread's step to end (serving the main thread meanwhile, as its
    // termination callback may hand a call to it), joins the thread and frees it.
    void ReleaseJobThread();

    TEvent convertThreadDone_{true};
    TEvent terminateDone_{true};

    uint8_t previewFlags_ = 0; // protected by the process-wide preview lock

    TProgressCallback progressCallback_ = nullptr;
    void* progressUser_ = nullptr;
    TTerminateCallback terminateCallback_ = nullptr;
    void* terminateUser_ = nullptr;
    TCustomHookCallback customHookCallback_ = nullptr;
    void* customHookUser_ = nullptr;
    TPreviewBitmapCallback previewBitmapCallback_ = nullptr;
    void* previewBitmapUser_ = nullptr;
};

// The process-wide lock that keeps a job's preview flags consistent for its preview path.
std::mutex& PreviewLock();

} // namespace qv

namespace qv {
// The engine as the conversion component names it, one per task.
using TFFmpeg = TCustomFFmpeg;
} // namespace qv
