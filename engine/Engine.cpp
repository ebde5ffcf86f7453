#include "engine/Engine.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/JobThread.h"
#include "platform/Exceptions.h"
#include "platform/MainThread.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/MediaIO.h"

namespace qv {

namespace {
constexpr uint32_t STOP_WAIT_SLICE_MS = 20;

bool IsZeroByteFile(const std::string& name)
{
    struct stat info {};
    return !name.empty() && ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}
} // namespace

std::mutex& PreviewLock()
{
    static std::mutex lock;
    return lock;
}

TOutputFile::~TOutputFile()
{
    muxer.reset();
    if (!partial.empty())
        ::unlink(partial.c_str());
    else if (created && IsZeroByteFile(name))
        ::unlink(name.c_str());
}

TCustomFFmpeg::TCustomFFmpeg(int maxFiles) : maxFiles_(maxFiles), jobOptions_(maxFiles, this, *this)
{
    Assert(maxFiles >= 1 && maxFiles <= 512, "FFmpeg");
    inputFiles_ = std::make_unique<TInputFile[]>(maxFiles_);
    outputFiles_ = std::make_unique<TOutputFile[]>(maxFiles_);
}

TCustomFFmpeg::~TCustomFFmpeg()
{
    if (running_)
        StopConvert(true);
    ReleaseJobThread();
    CloseAll();
}

void TCustomFFmpeg::InitEngine()
{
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
    errorKind_ = ErrorKind::Failure;
    lastError_.clear();
    lastErrorKind_ = ErrorKind::Failure;
    totalDuration_us_ = -1;
    jobOptions_.Init();
}

void TCustomFFmpeg::ResetOptions()
{
    jobOptions_.Reset();
    counters_ = TRunCounters{};
}

void TCustomFFmpeg::SetCodecThreads(int count)
{
    count = std::max(count, 0);
    codecThreads_ = count;
    auto apply = [count](std::array<TCodecContextPtr, MAX_STREAMS>& codecs) {
        for (TCodecContextPtr& codec : codecs) {
            if (codec != nullptr && !avcodec_is_open(codec.get()))
                codec->thread_count = count;
        }
    };
    for (int f = 0; f < nbInputFiles_; ++f)
        apply(inputFiles_[f].codecs);
    for (int f = 0; f < nbOutputFiles_; ++f)
        apply(outputFiles_[f].codecs);
}

void TCustomFFmpeg::CloseAll()
{
    // Outputs first (each closes its muxer and removes an empty file it created), then
    // the inputs with their decoder contexts.
    outputFiles_ = std::make_unique<TOutputFile[]>(maxFiles_);
    nbOutputFiles_ = 0;
    inputFiles_ = std::make_unique<TInputFile[]>(maxFiles_);
    nbInputFiles_ = 0;

    jobOptions_.Close();
    joinMode_ = false;
}

void TCustomFFmpeg::ReleaseCodecs()
{
    // Encoders first, then decoders; the contexts stay in their tables for CloseAll.
    // (An encoder's two-pass statistics go with its context.)
    for (int f = 0; f < maxFiles_; ++f) {
        for (TCodecContextPtr& codec : outputFiles_[f].codecs) {
            if (codec && avcodec_is_open(codec.get()))
                avcodec_close(codec.get());
        }
    }
    for (int f = 0; f < maxFiles_; ++f) {
        for (TCodecContextPtr& owner : inputFiles_[f].codecs) {
            AVCodecContext* codec = owner.get();
            if (codec && avcodec_is_open(codec))
                avcodec_close(codec);
        }
    }
}

// ---- direct setters -------------------------------------------------------------

void TCustomFFmpeg::SetFileFormat(const std::string& name) { jobOptions_.SetFileFormat(name); }
void TCustomFFmpeg::SetStartTime(int64_t time_us) { jobOptions_.SetStartTime(time_us); }
void TCustomFFmpeg::SetRecordingTime(int64_t time_us) { jobOptions_.SetRecordingTime(time_us); }
void TCustomFFmpeg::SetProgramId(int32_t id) { jobOptions_.SetProgramId(id); }

void TCustomFFmpeg::SetVerbose(int32_t level)
{
    options_.verbose = level;
}

void TCustomFFmpeg::SetPreviewFlags(uint8_t flags)
{
    std::lock_guard lock(PreviewLock());
    previewFlags_ = flags;
}

uint8_t TCustomFFmpeg::PreviewFlags() const
{
    std::lock_guard lock(PreviewLock());
    return previewFlags_;
}

void TCustomFFmpeg::SetVideoCodecName(const std::string& name) { jobOptions_.SetCodecName(0, name); }
void TCustomFFmpeg::SetAudioCodecName(const std::string& name) { jobOptions_.SetCodecName(1, name); }
void TCustomFFmpeg::SetSubtitleCodecName(const std::string& name) { jobOptions_.SetCodecName(3, name); }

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

// ---- option keys, handed to the options -------------------------------------------

void TCustomFFmpeg::SetOption(const std::string& key, const std::string& value)
{
    jobOptions_.SetOption(key, value);
}

bool TCustomFFmpeg::SetGenericOption(const std::string& key, const std::string& value)
{
    return jobOptions_.SetGenericOption(key, value);
}

bool TCustomFFmpeg::IsOptionKey(const std::string& key)
{
    return TJobOptions::IsOptionKey(key);
}

void TCustomFFmpeg::ApplyTarget(const std::string& target, const std::string& norm, const std::string& defaultNorm)
{
    jobOptions_.ApplyTarget(target, norm, defaultNorm);
}

void TCustomFFmpeg::ApplyPreset(const std::string& kind, const std::string& name)
{
    jobOptions_.ApplyPreset(kind, name);
}

void TCustomFFmpeg::ApplyGenericOptions(void* target, const void* optionSet, int mask)
{
    jobOptions_.ApplyGenericOptions(target, optionSet, mask);
}

void TCustomFFmpeg::AddMuxerPrivateOptions(const AVOutputFormat* format, AVDictionary** options) const
{
    jobOptions_.AddMuxerPrivateOptions(format, options);
}

AVDictionary* TCustomFFmpeg::EncoderPrivateOptions(int kind, const AVCodec* encoder) const
{
    return jobOptions_.EncoderPrivateOptions(kind, encoder);
}

// ---- job lifecycle --------------------------------------------------------------

void TCustomFFmpeg::FailJob(const std::string& message)
{
    Logger().Log(this, llQuiet, message);
    errorOccurred_ = true;
    errorMessage_ = message;
    DoTerminate();
}

TThread* TCustomFFmpeg::StartConvert(bool threaded, TThreadPriority priority)
{
    if (running_ || finished_)
        return nullptr;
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

    if (!threaded) {
        DoConvert();
        return nullptr;
    }
    ReleaseJobThread();
    auto thread = std::make_unique<TJobThread>(this, &TCustomFFmpeg::DoConvert, convertThreadDone_, priority);
    std::lock_guard lock(workerMutex_);
    worker_ = thread.get();
    jobThread_ = std::move(thread);
    return worker_;
}

void TCustomFFmpeg::DoConvert()
{
    auto guarded = [this](auto&& step) {
        try {
            step();
        } catch (const FFmpegException& e) {
            Logger().Log(this, llQuiet, e.what());
            errorOccurred_ = true;
            errorMessage_ = e.what();
            errorKind_ = e.Kind();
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
        std::lock_guard lock(CodecLock());
        ReleaseCodecs();
    });
    guarded([this] {
        // An output that cannot take its name is not a completed job.
        try {
            CommitOutputs(!errorOccurred_);
        } catch (...) {
            completed_ = false;
            throw;
        }
    });
    guarded([this] { CloseAll(); });
    guarded([this] { DoTerminate(); });
}

void TCustomFFmpeg::DoTerminate()
{
    running_ = false;
    finished_ = true;
    {
        std::lock_guard lock(workerMutex_);
        worker_ = nullptr;
    }
    if (terminateCallback_)
        terminateCallback_(terminateUser_, this);
}

void TCustomFFmpeg::StopConvert(bool wait)
{
    stopRequested_ = true;
    {
        std::lock_guard lock(workerMutex_);
        if (worker_ == nullptr)
            return;
        if (worker_->Suspended())
            worker_->Resume();
    }
    if (wait)
        WaitServingMainThread(convertThreadDone_, STOP_WAIT_SLICE_MS);
}

void TCustomFFmpeg::TerminateConvert(bool wait)
{
    if (running_) {
        StopConvert(wait);
        return;
    }
    if (finished_)
        return;
    ReleaseJobThread();
    TJobThread* started = nullptr;
    {
        std::lock_guard lock(workerMutex_);
        jobThread_ = std::make_unique<TJobThread>(this, &TCustomFFmpeg::DoTerminate, terminateDone_);
        started = jobThread_.get();
    }
    started->Resume();
    if (!wait)
        return;
    // The termination callback may hand itself to the main thread: keep draining.
    WaitServingMainThread(terminateDone_, STOP_WAIT_SLICE_MS);
}

void TCustomFFmpeg::ReleaseJobThread()
{
    std::unique_ptr<TJobThread> thread;
    {
        std::lock_guard lock(workerMutex_);
        thread = std::move(jobThread_);
    }
    if (thread == nullptr)
        return;
    WaitServingMainThread(thread->Done(), STOP_WAIT_SLICE_MS);
    thread->WaitFor();
}

void TCustomFFmpeg::PauseWorker()
{
    std::lock_guard lock(workerMutex_);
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
    return worker_ != nullptr && worker_->Suspended();
}



} // namespace qv
