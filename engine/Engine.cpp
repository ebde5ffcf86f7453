#include "engine/Engine.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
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

const AVMediaType kKindTypes[KIND_COUNT] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA,
                                            AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_ATTACHMENT};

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
    if (created && IsZeroByteFile(name))
        ::unlink(name.c_str());
}

TCustomFFmpeg::TCustomFFmpeg(int maxFiles) : maxFiles_(maxFiles)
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
    FreeGenericOptions();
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

    FreeGenericOptions();
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        genericCodecOptions_[kind].reset(avcodec_alloc_context3(nullptr));
        if (genericCodecOptions_[kind])
            genericCodecOptions_[kind]->codec_type = kKindTypes[kind];
    }
    genericFormatOptions_.reset(avformat_alloc_context());
    genericScalerOptions_.reset(sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P,
                                               options_.swsFlags, nullptr, nullptr, nullptr));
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
    for (TCodecContextPtr& context : genericCodecOptions_)
        context.reset();
    genericFormatOptions_.reset();
    genericScalerOptions_.reset();
    genericOptionNames_.clear();
    otherKindVideoKeys_.clear();
    privateOptions_ = {};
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

void TCustomFFmpeg::SetFileFormat(const std::string& name)
{
    options_.fileFormat = name;
}

void TCustomFFmpeg::SetStartTime(int64_t time_us)
{
    if (time_us != NO_TIME_US)
        options_.startTime_us = time_us;
}

void TCustomFFmpeg::SetRecordingTime(int64_t time_us)
{
    if (time_us == NO_TIME_US)
        return;
    options_.recordingTime_us = time_us;
    totalDuration_us_ = time_us;
}

void TCustomFFmpeg::SetProgramId(int32_t id)
{
    if (id >= 0)
        options_.optProgramId = id;
}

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
