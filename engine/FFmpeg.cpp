/*
 * Runs one conversion job, with the engine holding all of its state itself: per-file arrays sized
 * to maxFiles, the libraries' generic option contexts for codecs, formats and the scaler, and the
 * option state. InitEngine allocates the generic contexts. CloseAll releases every file, codec and
 * per-job option, outputs before inputs, so one engine can take job after job. StartConvert runs
 * DoConvert on the caller's thread or on a self-freeing TConvertThread, whose end is signalled
 * through convertThreadDone_; TerminateConvert does the same for DoTerminate with a
 * TDoTerminateThread and terminateDone_. StopConvert and the pause calls reach the worker through
 * worker_ under workerMutex_.
 */
#include "engine/FFmpeg.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "engine/ConvertThread.h"
#include "platform/Exceptions.h"
#include "platform/MainThread.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/MediaIO.h"

namespace qv {

namespace {
// Milliseconds per wait on a done event. A waiter on the main thread runs its pending calls
// between waits, so those calls are delayed by at most about this long.
constexpr uint32_t STOP_WAIT_SLICE_MS = 20;

// The media type of each kind index, in the order the generic codec contexts are kept: 0 video, 1
// audio, 2 data, 3 subtitle, 4 attachment.
const AVMediaType kKindTypes[KIND_COUNT] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA,
                                            AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_ATTACHMENT};

// True only for an existing regular file of size 0. An empty name or a failed stat gives false, so
// CloseAll leaves that path alone.
bool IsZeroByteFile(const std::string& name)
{
    struct stat info {};
    return !name.empty() && ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}
} // namespace

// A function-local static, so every engine in the process shares this one mutex.
std::mutex& PreviewLock()
{
    static std::mutex lock;
    return lock;
}

TCustomFFmpeg::TCustomFFmpeg(int maxFiles) : maxFiles_(maxFiles)
{
    // Counts outside 1..512 fail the assertion.
    Assert(maxFiles >= 1 && maxFiles <= 512, "FFmpeg");
    // Every per-file array gets maxFiles_ slots up front, so indexes 0..maxFiles-1 are valid for
    // inputs and outputs without later growth.
    inputFiles_.assign(maxFiles_, nullptr);
    inputFilesTsOffset_us_.assign(maxFiles_, 0);
    inputFilesTsScale_.assign(maxFiles_, {});
    outputFiles_.assign(maxFiles_, nullptr);
    outputFileNames_.assign(maxFiles_, {});
    outputFileCreated_.assign(maxFiles_, false);
    inputIdentity_.assign(maxFiles_, {});
    outputIdentity_.assign(maxFiles_, {});
    inputStreamCodecs_.assign(maxFiles_, {});
    inputStreamDecoders_.assign(maxFiles_, {});
    outputStreamCodecs_.assign(maxFiles_, {});
    outputStreamSetup_.assign(maxFiles_, {});
    outputMuxerOptions_.assign(maxFiles_, nullptr);
}

TCustomFFmpeg::~TCustomFFmpeg()
{
    // A running job is stopped and waited for before its files are closed. TConvertThread frees
    // itself, so nothing is joined here.
    if (running_)
        StopConvert(true);
    CloseAll();
    // The generic contexts are freed last, after CloseAll.
    FreeGenericOptions();
}

void TCustomFFmpeg::InitEngine()
{
    // Without the converter libraries loaded nothing is reset or allocated.
    if (!FFLoader().LibrariesLoaded(CONVERTER_LIBRARIES))
        return;
    CloseAll();
    ResetOptions();
    running_ = false;
    stopRequested_ = false;
    completed_ = false;
    finished_ = false;
    joinMode_ = false;
    errorOccurred_ = false;
    errorMessage_.clear();
    lastError_.clear();
    totalDuration_us_ = -1;

    // The previous generic contexts are freed first, so a repeated InitEngine replaces them
    // instead of keeping both sets.
    FreeGenericOptions();
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        // A context allocated with no codec carries only default values. Setting its codec_type
        // from kKindTypes lets options specific to that kind apply. A failed allocation leaves the
        // slot null.
        genericCodecOptions_[kind] = avcodec_alloc_context3(nullptr);
        if (genericCodecOptions_[kind])
            genericCodecOptions_[kind]->codec_type = kKindTypes[kind];
    }
    genericFormatOptions_ = avformat_alloc_context();
    // This 16x16 YUV420P-to-YUV420P scaler only holds scaler options; it takes the swsFlags that
    // ResetOptions has just restored.
    genericScalerOptions_ = sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P,
                                           options_.swsFlags, nullptr, nullptr, nullptr);
}

void TCustomFFmpeg::ResetOptions()
{
    options_ = TOptionState{};
    counters_ = TRunCounters{};
    // The generic option sets are forgotten here; CloseAll frees them.
    genericOptionNames_.clear();
    otherKindVideoKeys_.clear();
    privateOptions_ = {};
}

void TCustomFFmpeg::FreeGenericOptions()
{
    // avcodec_free_context accepts a null slot and nulls each one it frees; sws_freeContext
    // ignores null.
    for (AVCodecContext*& context : genericCodecOptions_)
        avcodec_free_context(&context);
    if (genericFormatOptions_) {
        avformat_free_context(genericFormatOptions_);
        genericFormatOptions_ = nullptr;
    }
    sws_freeContext(genericScalerOptions_);
    genericScalerOptions_ = nullptr;
    genericOptionNames_.clear();
    otherKindVideoKeys_.clear();
    privateOptions_ = {};
}

void TCustomFFmpeg::SetCodecThreads(int count)
{
    // Negative counts become 0; for example, -3 gives 0, which lets each codec choose its own
    // count.
    count = std::max(count, 0);
    codecThreads_ = count;
    auto apply = [count](std::vector<std::array<AVCodecContext*, MAX_STREAMS>>& files, int fileCount) {
        for (int f = 0; f < fileCount; ++f) {
            for (AVCodecContext* codec : files[f]) {
                // Opened codecs keep their count, since FFmpeg reads thread_count when a codec is
                // opened. Only the first nbInputFiles_ and nbOutputFiles_ files are visited.
                if (codec != nullptr && !avcodec_is_open(codec))
                    codec->thread_count = count;
            }
        }
    };
    apply(inputStreamCodecs_, nbInputFiles_);
    apply(outputStreamCodecs_, nbOutputFiles_);
}

void TCustomFFmpeg::CloseAll()
{
    // In join mode every output entry is the same context: close it once.
    const int outputsToClose = joinMode_ ? std::min(nbOutputFiles_, 1) : nbOutputFiles_;
    // Output codec contexts are freed in every slot, not only in the counted ones.
    for (auto& codecs : outputStreamCodecs_) {
        for (AVCodecContext*& codec : codecs)
            avcodec_free_context(&codec);
    }
    for (int i = 0; i < outputsToClose; ++i) {
        AVFormatContext* output = outputFiles_[i];
        if (output == nullptr)
            continue;
        // Formats flagged AVFMT_NOFILE have no IO of their own to close.
        if (output->oformat && !(output->oformat->flags & AVFMT_NOFILE))
            CloseOutputIO(output);
        // The context is freed before the size check, so the file is already closed and the check
        // sees its final size.
        avformat_free_context(output);
        // An empty output this job created goes again; a file that was there before stays.
        if (outputFileCreated_[i] && IsZeroByteFile(outputFileNames_[i]))
            ::unlink(outputFileNames_[i].c_str());
    }
    for (AVDictionary*& muxerOptions : outputMuxerOptions_)
        av_dict_free(&muxerOptions);
    // Every output slot is cleared, so the next OpenOutputFile starts again at index 0.
    std::fill(outputStreamSetup_.begin(), outputStreamSetup_.end(), std::array<TOutputStreamSetup, MAX_STREAMS>{});
    std::fill(outputFiles_.begin(), outputFiles_.end(), nullptr);
    std::fill(outputFileNames_.begin(), outputFileNames_.end(), std::string());
    std::fill(outputFileCreated_.begin(), outputFileCreated_.end(), false);
    std::fill(outputIdentity_.begin(), outputIdentity_.end(), TFileIdentity{});
    nbOutputFiles_ = 0;

    for (auto& codecs : inputStreamCodecs_) {
        for (AVCodecContext*& codec : codecs)
            avcodec_free_context(&codec);
    }
    // Only the counted inputs are closed; the fill below then clears every slot.
    for (int i = 0; i < nbInputFiles_; ++i) {
        if (inputFiles_[i])
            CloseInput(&inputFiles_[i]);
    }
    std::fill(inputFiles_.begin(), inputFiles_.end(), nullptr);
    std::fill(inputIdentity_.begin(), inputIdentity_.end(), TFileIdentity{});
    std::fill(inputStreamDecoders_.begin(), inputStreamDecoders_.end(), std::array<const AVCodec*, MAX_STREAMS>{});
    std::fill(inputFilesTsOffset_us_.begin(), inputFilesTsOffset_us_.end(), 0);
    std::fill(inputFilesTsScale_.begin(), inputFilesTsScale_.end(), std::array<double, MAX_STREAMS>{});
    nbInputFiles_ = 0;

    // Per-job options go too. Codec names from the direct setters, languages, matrices, stream and
    // metadata maps and hooks must all be set again for the next job, including after a
    // StartConvert that failed its checks.
    options_.intraMatrix.reset();
    options_.interMatrix.reset();
    options_.videoRcOverride.reset();
    options_.videoCodecName.reset();
    options_.audioCodecName.reset();
    options_.subtitleCodecName.reset();
    options_.videoStandard.reset();
    options_.videoLanguage.clear();
    options_.audioLanguage.clear();
    options_.subtitleLanguage.clear();
    options_.vstatsFileName.reset();
    streamMaps_.clear();
    metaDataMaps_.clear();
    ReleaseHooks(hookChain_);
    videoPath_.reset(); // closes the vstats file and the preview window
    joinMode_ = false;
}

// ---- direct setters -------------------------------------------------------------

void TCustomFFmpeg::SetFileFormat(const std::string& name)
{
    options_.fileFormat = name;
}

void TCustomFFmpeg::SetStartTime(int64_t time_us)
{
    // NO_TIME_US leaves the start time as it was.
    if (time_us != NO_TIME_US)
        options_.startTime_us = time_us;
}

void TCustomFFmpeg::SetRecordingTime(int64_t time_us)
{
    if (time_us == NO_TIME_US)
        return;
    options_.recordingTime_us = time_us;
    // The recording time also becomes the job's total duration, as TotalDuration_us reports it.
    totalDuration_us_ = time_us;
}

void TCustomFFmpeg::SetProgramId(int32_t id)
{
    // A negative id is ignored and the previous one stays.
    if (id >= 0)
        options_.optProgramId = id;
}

void TCustomFFmpeg::SetVerbose(int32_t level)
{
    options_.verbose = level;
}

void TCustomFFmpeg::SetPreviewFlags(uint8_t flags)
{
    // The process-wide lock serializes these flags with the preview path of every engine.
    std::lock_guard lock(PreviewLock());
    previewFlags_ = flags;
}

uint8_t TCustomFFmpeg::PreviewFlags() const
{
    std::lock_guard lock(PreviewLock());
    return previewFlags_;
}

void TCustomFFmpeg::SetVideoCodecName(const std::string& name) { options_.videoCodecName = name; }
void TCustomFFmpeg::SetAudioCodecName(const std::string& name) { options_.audioCodecName = name; }
void TCustomFFmpeg::SetSubtitleCodecName(const std::string& name) { options_.subtitleCodecName = name; }

void TCustomFFmpeg::SetAudioVolume(int32_t volume)
{
    if (volume >= 0)
        options_.audioVolume = volume;
}

void TCustomFFmpeg::SetAudioSyncMethod(int32_t method) { options_.audioSyncMethod = method; }
void TCustomFFmpeg::SetVideoSyncMethod(int32_t method) { options_.videoSyncMethod = method; }

void TCustomFFmpeg::SetMuxMaxDelay(float seconds)
{
    if (seconds > 0)
        options_.muxMaxDelay_s = seconds;
}

void TCustomFFmpeg::SetMuxPreload(float seconds)
{
    if (seconds > 0)
        options_.muxPreload_s = seconds;
}

void TCustomFFmpeg::SetRecordingTimestamp(int64_t seconds)
{
    options_.recordingTimestamp_s = seconds;
}

void TCustomFFmpeg::SetProgressCallback(TProgressCallback callback, void* user)
{
    progressCallback_ = callback;
    progressUser_ = user;
}

void TCustomFFmpeg::SetTerminateCallback(TTerminateCallback callback, void* user)
{
    terminateCallback_ = callback;
    terminateUser_ = user;
}

void TCustomFFmpeg::SetCustomHookCallback(TCustomHookCallback callback, void* user)
{
    customHookCallback_ = callback;
    customHookUser_ = user;
}

void TCustomFFmpeg::SetPreviewBitmapCallback(TPreviewBitmapCallback callback, void* user)
{
    previewBitmapCallback_ = callback;
    previewBitmapUser_ = user;
}

// ---- job lifecycle --------------------------------------------------------------

void TCustomFFmpeg::FailJob(const std::string& message)
{
    Logger().Log(this, llQuiet, message);
    errorOccurred_ = true;
    errorMessage_ = message;
    // Ends in DoTerminate, so finished_ is set and the termination callback fires although no
    // transcode ran.
    DoTerminate();
}

TThread* TCustomFFmpeg::StartConvert(bool threaded, TThreadPriority priority)
{
    // A finished engine refuses a new start until InitEngine clears finished_.
    if (running_ || finished_)
        return nullptr;
    // Outputs are checked before inputs, so a job with neither reports the missing output;
    // everything opened so far is closed first.
    if (nbOutputFiles_ <= 0) {
        CloseAll();
        FailJob("At least one output file must be specified");
        return nullptr;
    }
    if (nbInputFiles_ <= 0) {
        CloseAll();
        FailJob("At least one input file must be specified");
        return nullptr;
    }
    running_ = true;
    stopRequested_ = false;
    completed_ = false;
    finished_ = false;

    // Unthreaded, the job and its termination callback have run before this returns.
    if (!threaded) {
        DoConvert();
        return nullptr;
    }
    // The thread is created suspended and frees itself when it ends, so the engine does not own
    // it; its constructor also resets convertThreadDone_ before any wait can start. The caller
    // must resume it.
    auto* thread = new TConvertThread(this, priority);
    // worker_ is published under the lock because Pause, Resume and Stop read it from other
    // threads.
    std::lock_guard lock(workerMutex_);
    worker_ = thread;
    return thread;
}

void TCustomFFmpeg::DoConvert()
{
    // Each step has its own guard, so a failure is logged and recorded while later steps still
    // run, and DoTerminate is always reached. A later error overwrites an earlier message.
    auto guarded = [this](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            Logger().Log(this, llQuiet, e.what());
            errorOccurred_ = true;
            errorMessage_ = e.what();
        } catch (...) {
            Logger().Log(this, llQuiet, "Unknown error");
            errorOccurred_ = true;
            errorMessage_ = "Unknown error";
        }
    };
    guarded([this] { TranscodeMain(); });
    guarded([this] {
        // Codec release happens under the shared CodecLock.
        std::lock_guard lock(CodecLock());
        ReleaseCodecs();
    });
    // CloseAll comes before DoTerminate, so the termination callback runs with every file already
    // closed.
    guarded([this] { CloseAll(); });
    guarded([this] { DoTerminate(); });
}

void TCustomFFmpeg::DoTerminate()
{
    running_ = false;
    finished_ = true;
    {
        // Once worker_ is null, Pause, Resume and Stop find no worker and do nothing.
        std::lock_guard lock(workerMutex_);
        worker_ = nullptr;
    }
    // In a threaded job the callback runs on the worker, and TConvertThread sets
    // convertThreadDone_ only after DoConvert returns.
    if (terminateCallback_)
        terminateCallback_(terminateUser_, this);
}

void TCustomFFmpeg::StopConvert(bool wait)
{
    // The request is recorded even when there is no worker to wake.
    stopRequested_ = true;
    {
        std::lock_guard lock(workerMutex_);
        if (worker_ == nullptr)
            return;
        // A paused worker is resumed so it can reach the stop request and end.
        if (worker_->Suspended())
            worker_->Resume();
    }
    // The wait runs outside the lock, because DoTerminate on the worker needs workerMutex_ to
    // clear worker_.
    if (!wait)
        return;
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::Instance();
    // Only a waiter on the main thread serves pending dispatcher calls between slices. A worker
    // that has handed a call to the main thread could not end while the main thread waits without
    // serving it.
    const bool onMainThread = dispatcher.IsMainThread();
    while (!convertThreadDone_.WaitFor(STOP_WAIT_SLICE_MS)) {
        if (onMainThread)
            dispatcher.ProcessPending();
    }
}

void TCustomFFmpeg::TerminateConvert(bool wait)
{
    if (running_) {
        StopConvert(wait);
        return;
    }
    if (finished_)
        return;
    // A job that was set up but never started is terminated on its own self-freeing thread. That
    // thread's constructor resets terminateDone_ before Start, so the wait below does not return
    // on an earlier signal.
    auto* thread = new TDoTerminateThread(this);
    thread->Start();
    if (!wait)
        return;
    // The termination callback may hand itself to the main thread: keep draining.
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::Instance();
    const bool onMainThread = dispatcher.IsMainThread();
    while (!terminateDone_.WaitFor(STOP_WAIT_SLICE_MS)) {
        if (onMainThread)
            dispatcher.ProcessPending();
    }
}

void TCustomFFmpeg::PauseWorker()
{
    std::lock_guard lock(workerMutex_);
    // Does nothing when there is no worker or it is already suspended.
    if (worker_ && !worker_->Suspended())
        worker_->Suspend();
}

void TCustomFFmpeg::ResumeWorker()
{
    std::lock_guard lock(workerMutex_);
    if (worker_ && worker_->Suspended())
        worker_->Resume();
}

bool TCustomFFmpeg::WorkerSuspended() const
{
    std::lock_guard lock(workerMutex_);
    // Returns false when no job is running.
    return worker_ != nullptr && worker_->Suspended();
}



} // namespace qv
