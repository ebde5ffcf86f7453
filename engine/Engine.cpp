/*
 * Runs one conversion job's lifecycle and hands most set-up calls to the job's options
 * (jobOptions_) and opened files (files_). A job is set up with InitEngine, the setters and
 * OpenInputFile/OpenOutputFile. StartConvert then runs DoConvert either on the calling thread or
 * on a suspended TJobThread that the caller resumes. DoConvert always ends in DoTerminate, which
 * clears the worker and fires the termination callback. StopConvert, TerminateConvert and the
 * pause calls may come from another thread; they share the atomic state flags, and worker_ and
 * jobThread_ are guarded by workerMutex_.
 */
#include "engine/Engine.h"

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
// The slice, in milliseconds, handed to WaitServingMainThread for each wait by StopConvert,
// TerminateConvert and ReleaseJobThread.
constexpr uint32_t STOP_WAIT_SLICE_MS = 20;
} // namespace

// A function-local static, so one mutex is built on first use and shared by every engine in the
// process.
std::mutex& PreviewLock()
{
    static std::mutex lock;
    return lock;
}

// jobOptions_ and files_ are each handed a reference to the other, and maxFiles bounds the slots
// of both.
TCustomFFmpeg::TCustomFFmpeg(int maxFiles)
    : maxFiles_(maxFiles), jobOptions_(maxFiles, this, files_), files_(maxFiles, this, jobOptions_)
{
    // Counts outside 1..512, such as 0 or 513, fail the assertion.
    Assert(maxFiles >= 1 && maxFiles <= 512, "FFmpeg");
}

TCustomFFmpeg::~TCustomFFmpeg()
{
    // A running job is asked to stop and is waited for; ReleaseJobThread then joins the worker, so
    // this destructor must not run on that worker, where the join would wait on itself.
    if (running_)
        StopConvert(true);
    ReleaseJobThread();
    CloseAll();
}

void TCustomFFmpeg::InitEngine()
{
    // Without the converter libraries loaded nothing is reset, and the engine keeps whatever state
    // it had.
    if (!FFLoader().LibrariesLoaded(CONVERTER_LIBRARIES))
        return;
    CloseAll();
    ResetOptions();
    // Clearing finished_ here is what lets StartConvert accept another job on this engine.
    running_ = false;
    stopRequested_ = false;
    completed_ = false;
    finished_ = false;
    errorOccurred_ = false;
    errorMessage_.clear();
    errorKind_ = ErrorKind::Failure;
    files_.Reset();
    jobOptions_.Init();
}

void TCustomFFmpeg::ResetOptions()
{
    jobOptions_.Reset();
    // The options and run counters start over; open files and the lifecycle flags are left as they
    // are.
    counters_ = TRunCounters{};
}

void TCustomFFmpeg::SetCodecThreads(int count)
{
    files_.SetCodecThreads(count);
}

void TCustomFFmpeg::CloseAll()
{
    files_.Close();
    jobOptions_.Close();
}

void TCustomFFmpeg::ReleaseCodecs()
{
    files_.ReleaseCodecs();
}

bool TCustomFFmpeg::OpenInputFile(const std::string& fileName)
{
    return files_.OpenInputFile(fileName);
}

int TCustomFFmpeg::OpenOutputFile(const std::string& fileName, bool join)
{
    return files_.OpenOutputFile(fileName, join);
}

void TCustomFFmpeg::SetOutputFilesPlanned(bool planned)
{
    files_.SetOutputFilesPlanned(planned);
}

bool TCustomFFmpeg::WritesFile(const std::string& fileName) const
{
    return files_.WritesFile(fileName);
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
    // The lock is process-wide, so flag reads and writes of every engine are serialized against
    // one another's preview path.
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
// Subtitles go to kind index 3; index 2 is not set by any direct setter.
void TCustomFFmpeg::SetSubtitleCodecName(const std::string& name) { jobOptions_.SetCodecName(3, name); }

void TCustomFFmpeg::SetAudioVolume(int32_t volume)
{
    // A negative volume is ignored and the previous value stays.
    if (volume >= 0)
        options_.audioVolume = volume;
}

void TCustomFFmpeg::SetAudioSyncMethod(int32_t method) { options_.audioSyncMethod = method; }
void TCustomFFmpeg::SetVideoSyncMethod(int32_t method) { options_.videoSyncMethod = method; }

void TCustomFFmpeg::SetMuxMaxDelay(float seconds)
{
    // A zero or negative delay is ignored, keeping the previous value; SetMuxPreload below does
    // the same.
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
    // Ends in DoTerminate, so finished_ becomes true and the termination callback fires even
    // though no transcode ran.
    Logger().Log(this, llQuiet, message);
    errorOccurred_ = true;
    errorMessage_ = message;
    DoTerminate();
}

TThread* TCustomFFmpeg::StartConvert(bool threaded, TThreadPriority priority)
{
    // A finished engine refuses a new start until InitEngine clears finished_.
    if (running_ || finished_)
        return nullptr;
    // Outputs are checked before inputs, so a job with neither reports the missing output.
    // Whatever was opened is closed before the job fails.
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
    outputsAbandoned_ = false;
    stopRequested_ = false;
    completed_ = false;
    finished_ = false;

    // Unthreaded, the whole job, including DoTerminate and its callback, has run before this
    // returns.
    if (!threaded) {
        DoConvert();
        return nullptr;
    }
    // jobThread_ holds only one thread, so any earlier one is joined and freed first.
    ReleaseJobThread();
    auto thread = std::make_unique<TJobThread>(this, &TCustomFFmpeg::DoConvert, convertThreadDone_, priority);
    // worker_ is published under the lock because Pause, Resume and Stop read it from other
    // threads.
    std::lock_guard lock(workerMutex_);
    worker_ = thread.get();
    jobThread_ = std::move(thread);
    return worker_;
}

void TCustomFFmpeg::DoConvert()
{
    // Each step runs in its own guard, so a failure is logged and recorded while later steps still
    // run, and DoTerminate is always reached. An FFmpegException also records its kind; other
    // exceptions leave errorKind_ unchanged. A later error overwrites an earlier message.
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
        // Codec release happens under the shared CodecLock.
        std::lock_guard lock(CodecLock());
        ReleaseCodecs();
    });
    guarded([this] {
        // An output that cannot take its name is not a completed job.
        try {
            // Outputs are committed only when no step so far, codec release included, recorded an
            // error and the run was not abandoned.
            files_.CommitOutputs(!errorOccurred_ && !outputsAbandoned_);
        } catch (...) {
            // A failed commit clears completed_; the rethrow lets the guard record the error.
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
        // Once worker_ is null, Pause, Resume and Stop find no worker and do nothing.
        std::lock_guard lock(workerMutex_);
        worker_ = nullptr;
    }
    // The callback runs on whichever thread called DoTerminate, which is the worker in a threaded
    // job.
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
    // The wait starts only after the lock is released, because DoTerminate on the worker needs
    // workerMutex_ to clear worker_.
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
    // A job that was set up but never started still gets DoTerminate on a thread of its own, so
    // finished_ is set and the callback fires as it would for a job that ran.
    ReleaseJobThread();
    TJobThread* started = nullptr;
    {
        std::lock_guard lock(workerMutex_);
        jobThread_ = std::make_unique<TJobThread>(this, &TCustomFFmpeg::DoTerminate, terminateDone_);
        started = jobThread_.get();
    }
    // Resumed outside the lock, because DoTerminate on that thread takes workerMutex_.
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
        // The thread is taken out under the lock but waited for outside it, because its
        // DoTerminate takes workerMutex_ too.
        thread = std::move(jobThread_);
    }
    if (thread == nullptr)
        return;
    // The wait for the step's done event comes first, then WaitFor joins the thread before it is
    // freed.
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
    // Returns false when no job is running.
    return worker_ != nullptr && worker_->Suspended();
}



} // namespace qv
