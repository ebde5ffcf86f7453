// The conversion component: an ordered list of tasks, each one conversion job run by its
// own engine, built from option records and run one after another on the caller's thread
// or on worker threads, at most N at a time. It reports through four events.
//
// Threads. Every operation is called on the main thread (the dispatcher's, see
// platform/MainThread.h), except ClearTasks, which the handler of the all-tasks-done
// signal may also call on the thread it runs on (also while Stop waits on the main
// thread: the tasks are then freed when Stop returns). Events:
//
//   OnCustomHook     on the task's worker (or the caller's thread without threads); never
//                    moved to the main thread. Under the hook lock.
//   OnPreviewBitmap  on the main thread when TriggerEventInMainThread is set (the worker
//                    waits until it has run), otherwise on the worker. Under the preview lock.
//   OnProgress       like OnPreviewBitmap, under the progress lock.
//   OnTerminate      with threads: on a short-lived thread of its own, one per termination
//                    (two may run at once, in either order); the all-tasks-done signal
//                    (TaskIndex -1) likewise. Without threads: on the caller's thread, in
//                    task order, the signal last. A handler that hands the call to the
//                    main thread must post it without waiting (MainThreadDispatcher::Post):
//                    Stop(true) waits for the tasks while it holds the main thread.
//
// The records an event carries belong to the component and are valid only during the
// call: copy what you keep. Set the events and properties before StartTask.
//
// Where a task's job runs (Isolation, read when the task is added): by default in a
// conversion process of its own (the worker program beside this one), so that a crash
// of the libraries on one file ends that task only, as failed with
// ErrorKind::ProcessDied; or, chosen explicitly, in this process. The events are the
// same either way, on the same threads. A task runs in this process anyway when it
// needs this process's memory: an output with CustomHook (OnCustomHook hands the
// handler the task's pictures), or a preview (Preview, PreviewBitmap) set when the
// task is added. An isolated task opens its inputs here when it is added (the caller
// reads them) and checks its outputs here, refusing what a task in this process
// refuses; its process creates and writes them when it runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "component/JobCalls.h"
#include "engine/Engine.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Thread.h"
#include "probe/AVProbe.h"

namespace qv {

// Times are microseconds; this value means "not set".
constexpr int64_t NO_TIME_VALUE = INT64_MIN;

struct TInputOptions {
    std::string FileName;          // filled by AddTask with its file name when empty
    std::string FileFormat;        // forced demuxer ("f"); empty = detect
    int64_t StartTime = NO_TIME_VALUE; // "ss" before the input
    int32_t ProgramID = -1;        // "programid"; negative = all programs
    std::string ExtOptions;        // further options, one "name=value" a line
};
void InitInputOptions(TInputOptions& options);

// The metadata of an output.
struct TStreamInfo {
    double Timestamp = -1.0; // local date-time in days since 1899-12-30; 0 = now; < 0 = not set
    int32_t Year = -1;
    int32_t Track = -1;
    std::string Title, Author, Copyright, Comment, Album, Genre;
};

struct TOutputOptions {
    std::string FileName;
    std::string FileFormat;
    int32_t PacketSize = -1;
    int32_t MuxRate = -1;
    float MuxDelay = -1.0f;   // seconds
    float MuxPreload = -1.0f; // seconds
    std::string AudioCodec;
    std::string AudioPreset;
    bool DisableAudio = false;
    int32_t AudioVolume = -1; // 256 = unity
    // Loudness normalisation: the integrated loudness (EBU R128) the audio is brought to,
    // in LUFS (-23, -16 ...); 0 = off. Needs encoded audio (not a stream copy).
    double AudioLoudness = 0.0;
    int32_t AudioChannels = -1;
    int32_t AudioSampleRate = -1;       // Hz
    int32_t AudioBitrate = -1;          // bits per second
    int32_t AudioBitrateTolerance = -1;
    std::string AudioLanguage;
    int32_t AudioSync = 0;
    std::string AudioTag;
    std::string VideoCodec;
    std::string VideoPreset;
    bool DisableVideo = false;
    std::string FrameRate;
    std::string FrameSize;
    std::string FrameAspectRatio;
    int32_t CropTop = -1, CropBottom = -1, CropLeft = -1, CropRight = -1;
    int32_t GroupOfPictures = -1;
    int32_t VideoBitrate = -1; // bits per second
    int32_t VideoMaxRate = -1;
    int32_t VideoMinRate = -1;
    int32_t VideoBitrateTolerance = -1;
    int32_t VideoBufferSize = -1;
    int32_t VideoSync = -1;
    std::string VideoTag;
    std::string VideoFilters;
    std::string VideoLanguage;
    std::string SubtitleCodec;
    std::string SubtitlePreset;
    bool DisableSubtitle = false;
    std::string SubtitleLanguage;
    bool InputSync = false;
    bool CopyTimestamps = false;
    int64_t StartTime = NO_TIME_VALUE;
    int64_t RecordingTime = NO_TIME_VALUE;
    TStreamInfo Info;
    int32_t TargetType = 0;        // 1 "vcd", 2 "svcd", 3 "dvd"; others none
    int32_t TargetNorm = 0;        // 0 "auto", 1 "pal", 2 "ntsc"
    int32_t TargetDefaultNorm = 1; // 1 "pal", others "ntsc"
    bool CustomHook = false;
    bool Join = false;
    std::string ExtOptions;
};
void InitOutputOptions(TOutputOptions& options);

// Seconds since 1970-01-01 UTC of a Timestamp day count (0.0 = now), with the local
// standard offset from UTC taken off (daylight saving is not applied).
int64_t TimestampToUnixSeconds(double days);

struct THookInfo {
    int32_t TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    int32_t FrameNumber = 0;
    int64_t PTS = 0;
    bool Update = true;    // in and out: leave true to write the bitmap back
    bool StopHook = false; // in and out: set to stop the hook calls of this task
};
using PHookInfo = THookInfo*;

struct TPreviewInfo {
    int32_t TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    int32_t FrameNumber = 0;
    int64_t PTS = 0;
};

struct TProgressInfo {
    int32_t TaskIndex = 0;
    int32_t FileIndex = 0;       // -1 in a task's final report
    int32_t FrameNumber = 0;     // -1 without video output
    int32_t FPS = 0;             // -1 without video output
    float Quality = 0.0f;        // -1 when none
    float BitRate = 0.0f;        // kbit/s
    int64_t TotalSize = 0;       // bytes
    int64_t CurrentDuration = 0; // microseconds
    int64_t TotalDuration = 0;   // microseconds; -1 when unknown
    // Microseconds written to the output so far. With loudness normalisation the two
    // figures above count the measuring pass too (the first half of the total).
    int64_t OutputDuration = 0;
};
using PProgressInfo = TProgressInfo*;

struct TTerminateInfo {
    int32_t TaskIndex = 0; // -1: all tasks done
    bool Completed = false;
    bool Failed = false;
    std::string ErrorText;                 // the engine's own text (for the log)
    ErrorKind Kind = ErrorKind::Failure;   // what failed, when Failed
    // Kind ProcessDied: how the task's conversion process ended, by a signal (a crash,
    // a kill) or with an exit status (a sanitizer's report); 0 otherwise.
    int32_t ProcessSignal = 0;
    int32_t ProcessExitStatus = 0;
};

// Where the component runs a task's job (see the top of this file).
enum class TaskIsolation : uint8_t {
    ChildProcess, // a conversion process per running task
    InProcess,    // a thread of this process
};

class TCustomConverter;
class TWorkerPool;
using TCustomHookEvent = std::function<void(TCustomConverter* Sender, PHookInfo AHookInfo)>;
using TPreviewBitmapEvent = std::function<void(TCustomConverter* Sender, const TPreviewInfo& APreviewInfo)>;
using TProgressEvent = std::function<void(TCustomConverter* Sender, PProgressInfo AProgressInfo)>;
using TTerminateEvent = std::function<void(TCustomConverter* Sender, const TTerminateInfo& ATerminateInfo)>;

// One task: its engine, and per input the probe and the options it was opened with,
// per output the options it was created with.
struct TConverterTask {
    TConverterTask(std::unique_ptr<TFFmpeg> engine, int maxFiles);
    // Waits until no worker uses the engine any more, then frees it.
    ~TConverterTask();
    TConverterTask(const TConverterTask&) = delete;
    TConverterTask& operator=(const TConverterTask&) = delete;

    std::unique_ptr<TFFmpeg> Engine;
    // Loaded from the opened input when the task is added; describes it until the task runs.
    std::vector<std::unique_ptr<TAVProbe>> InputProbes;
    std::vector<std::optional<TInputOptions>> InputOptions;
    std::vector<std::optional<TOutputOptions>> OutputOptions;
};

// The task list; it owns its tasks.
class TFFmpegList {
public:
    int Count() const { return static_cast<int>(tasks_.size()); }
    // An index outside the list raises std::out_of_range "List index out of bounds (%d)".
    TConverterTask& Item(int index) const;
    int IndexOf(const TCustomFFmpeg* engine) const;
    int Add(std::unique_ptr<TConverterTask> task);
    std::unique_ptr<TConverterTask> Extract(int index);
    std::vector<std::unique_ptr<TConverterTask>> ExtractAll();

private:
    std::vector<std::unique_ptr<TConverterTask>> tasks_;
};

// The last refusal of LoadLibraries, AddTask or SetOutputFile, beside its text: what went
// wrong, and for an output another task already writes, that task.
struct TConverterError {
    ErrorKind Kind = ErrorKind::Failure;
    int OtherTask = -1; // OutputOfAnotherTask: the task writing the file; -1 otherwise
};

class TCustomConverter {
public:
    TCustomConverter();
    virtual ~TCustomConverter();
    TCustomConverter(const TCustomConverter&) = delete;
    TCustomConverter& operator=(const TCustomConverter&) = delete;

    // ---- building the list (main thread) ----
    bool LibraryLoaded() const;
    bool LoadLibraries(const std::string& folder);
    TAVProbe& Probe() { return *probe_; }
    // The new task's index, or -1 with LastErrorMessage. Raises "Cannot AddTask while
    // working." during and after a batch until ClearTasks.
    int AddTask(const std::string& fileName, TInputOptions* options = nullptr);
    // Opens one more input into a task, before its output is set; an output set with Join
    // then writes the task's inputs one after another. False with LastErrorMessage: the
    // task is then to be removed (what the options set for that input may stay set).
    bool AddInput(int taskIndex, const std::string& fileName, TInputOptions* options = nullptr);
    bool SetOutputFile(int taskIndex, const std::string& fileName, TOutputOptions* options = nullptr);
    // An opened input of a task: its container, and its duration (microseconds; -1 when
    // unknown). Valid until the task runs: the engine closes its files when it ends.
    AVFormatContext* InputContext(int taskIndex, int inputIndex) const;
    int64_t InputDuration(int taskIndex, int inputIndex) const;
    int TasksCount() const;
    void RemoveTask(int taskIndex);
    void ClearTasks();
    const std::string& LastErrorMessage() const { return lastErrorMessage_; }
    const TConverterError& LastError() const { return lastError_; }

    // ---- running a batch (main thread) ----
    // threadCount <= 0: every task on the caller's thread, returning after the
    // all-tasks-done signal; > 0: at most that many tasks at a time on worker threads.
    void StartTask(int threadCount);
    void Pause();
    void Resume();
    // No task starts any more; every running task is asked to stop (with wait: and
    // waited for), and every task that never ran delivers its termination.
    void Stop(bool wait);

    int MaxFiles() const { return maxFiles_; }

    // Properties.
    const std::string& About() const { return about_; }
    void SetAbout(const std::string& text) { about_ = text; }
    std::string Version() const { return "3.3"; }
    bool Preview() const { return preview_; }
    void SetPreview(bool value);
    bool PreviewBitmap() const { return previewBitmap_; }
    void SetPreviewBitmap(bool value);
    int32_t ProgressInterval() const { return progressInterval_ms_; }
    void SetProgressInterval(int32_t interval_ms) { progressInterval_ms_ = interval_ms <= 100 ? 100 : interval_ms; }
    // Threads for each running task's decoders and encoders: 0 (the default) gives each the
    // cores no other running task uses, N gives N to each. Set before StartTask.
    int32_t CodecThreads() const { return codecThreads_; }
    void SetCodecThreads(int32_t count) { codecThreads_ = count < 0 ? 0 : count; }
    TThreadPriority ThreadPriority() const { return threadPriority_; }
    void SetThreadPriority(TThreadPriority priority) { threadPriority_ = priority; }
    bool TriggerEventInMainThread() const { return triggerEventInMainThread_; }
    void SetTriggerEventInMainThread(bool value) { triggerEventInMainThread_ = value; }
    // Where the tasks added from now on run; ChildProcess by default.
    TaskIsolation Isolation() const { return isolation_; }
    void SetIsolation(TaskIsolation isolation) { isolation_ = isolation; }

    // Events: set before StartTask; read by the workers while a batch runs.
    TCustomHookEvent OnCustomHook;
    TPreviewBitmapEvent OnPreviewBitmap;
    TProgressEvent OnProgress;
    TTerminateEvent OnTerminate;

protected:
    // Callbacks the task engines call; they turn into the events.
    virtual void HookCallback(TCustomFFmpeg* engine, TBitmap* bitmap, int32_t frameNumber, int64_t pts_us,
                              bool& update, bool& stopHook);
    virtual void PreviewCallback(TCustomFFmpeg* engine, TBitmap* bitmap, int32_t frameNumber, int64_t pts_us);
    virtual void ProgressCallback(TCustomFFmpeg* engine, const TProgressFigures& figures);
    virtual void TerminateCallback(TCustomFFmpeg* engine);


private:
    class TTerminationDeliveryThread;
    struct TCallbackGlue;

    void CheckNotWorking(const char* operation) const;
    // Opens an input into the task with its options (AddTask, AddInput).
    bool OpenInput(TConverterTask& task, const std::string& fileName, TInputOptions* options);
    void ApplyExtOptions(TJobCalls& engine, const std::string& text, bool codecs);
    void ApplyOutputOptions(TJobCalls& engine, const TOutputOptions& options);
    // The calls that set a task up: recorded when the task runs in a process of its own.
    static TJobCalls CallsOf(TConverterTask& task);
    // Moves an isolated task into this process: a new engine of this process gets the
    // task's calls. Raises what the engine raises on them.
    void BringIntoProcess(TConverterTask& task);
    uint8_t PreviewFlags() const;
    void StartNextTask();
    void AllTasksDone();
    // Hands a termination record to OnTerminate: on a delivery thread with threads, at
    // once otherwise. Called under the termination lock.
    void DeliverTermination(const TTerminateInfo& info);
    // Blocks until every delivery thread has ended; drains the dispatcher meanwhile
    // when called on the main thread.
    void WaitForDeliveries();
    // Joins and frees the delivery threads whose work has ended, on the calling thread.
    void ReleaseEndedDeliveries();

    const int maxFiles_ = 20;
    std::unique_ptr<TAVProbe> probe_;

    // Main thread only.
    std::string lastErrorMessage_;
    TConverterError lastError_;
    void SetLastError(ErrorKind kind, const std::string& message, int otherTask = -1);
    std::string about_;
    bool preview_ = false;
    bool previewBitmap_ = false;
    std::atomic<int32_t> progressInterval_ms_{500};
    std::atomic<TThreadPriority> threadPriority_{tpNormal};
    std::atomic<int32_t> codecThreads_{0};
    std::atomic<bool> triggerEventInMainThread_{true};
    TaskIsolation isolation_ = TaskIsolation::ChildProcess;
    // The conversion processes of isolated tasks; their program is found once, when the
    // component is made. Closed when a batch ends (no process waits between batches).
    const std::shared_ptr<TWorkerPool> workers_;
    const int32_t verbosity_ = 1;
    // While StartTask runs the tasks on the caller's thread, or Stop waits for them, their
    // engines are on that thread's stack: a ClearTasks meanwhile (from a handler, or a call
    // the wait serves) leaves the tasks in retired_, freed when the outermost of those
    // operations returns.
    void EnterBusy();
    void LeaveBusy();
    std::mutex retireMutex_;
    int busy_ = 0;                                         // guarded by retireMutex_
    std::vector<std::unique_ptr<TConverterTask>> retired_; // guarded by retireMutex_

    // The task list and the batch state: changed on the main thread while no batch runs,
    // and only under terminationLock_ while one does.
    TFFmpegList tasks_;
    bool working_ = false;
    bool allDone_ = false;
    bool threadMode_ = false;
    int32_t finishedCount_ = 0;
    int32_t nextTask_ = -1;
    int32_t waitingCount_ = 0;
    int32_t batchThreads_ = 0; // tasks at a time in thread mode

    // One lock per event kind; each guards its record while it is filled and delivered.
    std::mutex hookLock_;
    THookInfo hookInfo_;         // guarded by hookLock_
    std::mutex previewLock_;
    TPreviewInfo previewInfo_;   // guarded by previewLock_
    std::mutex progressLock_;
    TProgressInfo progressInfo_; // guarded by progressLock_
    // Re-entrant: starting the next task inside a termination may end that task at once.
    mutable std::recursive_mutex terminationLock_;
    TTerminateInfo terminateInfo_; // guarded by terminationLock_

    // The delivery threads, owned here: each is joined and freed by the component, never by
    // itself; by the next delivery (on the thread that delivers: a task's worker or the
    // thread terminating a task that never ran), by StartTask (main thread), or by the
    // destructor after every handler has returned (the destroying thread). deliveries_
    // counts those whose handler has not returned yet (it may call back into us).
    std::mutex deliveriesMutex_;
    std::condition_variable deliveriesEnded_;
    int deliveries_ = 0; // guarded by deliveriesMutex_
    std::vector<std::unique_ptr<TTerminationDeliveryThread>> deliveryThreads_; // guarded by deliveriesMutex_
};

// The component as the application and quorvex-cli name it.
using TConverter = TCustomConverter;

// How many conversion processes of this program ended badly after their work: asked to
// end while idle, they exited with a status other than 0 or died of a signal (a
// sanitizer's or a leak check's report that no job saw; each is logged). Any thread.
int ConversionProcessFaults();

} // namespace qv
