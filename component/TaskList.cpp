// The task list: building tasks from the option records, and its guards.
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
}

#include "runtime/Previewer.h"
#include "component/ConverterInternal.h"
#include "component/IsolatedEngine.h"
#include "platform/MainThread.h"
#include "platform/TextFormat.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/MediaIO.h"

namespace qv {

namespace {
// Slice, in milliseconds, that the task destructor passes to WaitServingMainThread for each of its
// two events.
constexpr uint32_t WAIT_SLICE_MS = 10;

// Output record fields in the order they are applied: each gives its key and its value
// as text, or nothing when the field leaves the engine's setting alone.
using TFieldText = std::optional<std::string> (*)(const TOutputOptions&);
struct TOutputField {
    const char* key;
    bool generic; // straight to SetGenericOption
    // A nullopt leaves the field out. An empty string still sends the key, which the flag keys
    // such as "an" and "vn" use.
    TFieldText text;
};

// Zero and negatives mean unset. For example, PacketSize 0 gives nullopt and 188 gives "188".
std::optional<std::string> Positive(int32_t value)
{
    return value > 0 ? std::optional(std::to_string(value)) : std::nullopt;
}
std::optional<std::string> NotEmpty(const std::string& value)
{
    return value.empty() ? std::nullopt : std::optional(value);
}
// True sends the key with an empty value; false leaves it out.
std::optional<std::string> WhenSet(bool value)
{
    return value ? std::optional(std::string()) : std::nullopt;
}

// ApplyOutputOptions sends these in array order. "alang", "vlang", "slang", "async", "vsync" and
// "isync" always produce a value, so they are sent every time, even as an empty language.
const TOutputField kOutputFields[] = {
    {"f", false, [](const TOutputOptions& o) { return NotEmpty(o.FileFormat); }},
    {"packetsize", true, [](const TOutputOptions& o) { return Positive(o.PacketSize); }},
    {"muxrate", true, [](const TOutputOptions& o) { return Positive(o.MuxRate); }},
    {"muxdelay", false,
     [](const TOutputOptions& o) { return o.MuxDelay > 0 ? std::optional(std::to_string(o.MuxDelay)) : std::nullopt; }},
    {"muxpreload", false,
     [](const TOutputOptions& o) {
         return o.MuxPreload > 0 ? std::optional(std::to_string(o.MuxPreload)) : std::nullopt;
     }},
    {"an", false, [](const TOutputOptions& o) { return WhenSet(o.DisableAudio); }},
    {"vol", false,
     [](const TOutputOptions& o) {
         // Zero is a real volume here; only a negative value leaves it unset.
         return o.AudioVolume >= 0 ? std::optional(std::to_string(o.AudioVolume)) : std::nullopt;
     }},
    {"loudness", false,
     [](const TOutputOptions& o) {
         // 0.0 means unset. Any other value is sent with one decimal, so -23.04 becomes "-23.0".
         return o.AudioLoudness != 0.0 ? std::optional(FormatText("%.1f", o.AudioLoudness)) : std::nullopt;
     }},
    {"ac", false, [](const TOutputOptions& o) { return Positive(o.AudioChannels); }},
    {"ar", false, [](const TOutputOptions& o) { return Positive(o.AudioSampleRate); }},
    {"ab", true, [](const TOutputOptions& o) { return Positive(o.AudioBitrate); }},
    {"abt", true, [](const TOutputOptions& o) { return Positive(o.AudioBitrateTolerance); }},
    {"alang", false, [](const TOutputOptions& o) { return std::optional(o.AudioLanguage); }},
    {"async", false, [](const TOutputOptions& o) { return std::optional(std::to_string(o.AudioSync)); }},
    {"atag", false, [](const TOutputOptions& o) { return NotEmpty(o.AudioTag); }},
    {"vn", false, [](const TOutputOptions& o) { return WhenSet(o.DisableVideo); }},
    {"r", false, [](const TOutputOptions& o) { return NotEmpty(o.FrameRate); }},
    {"aspect", false, [](const TOutputOptions& o) { return NotEmpty(o.FrameAspectRatio); }},
    {"croptop", false, [](const TOutputOptions& o) { return Positive(o.CropTop); }},
    {"cropbottom", false, [](const TOutputOptions& o) { return Positive(o.CropBottom); }},
    {"cropleft", false, [](const TOutputOptions& o) { return Positive(o.CropLeft); }},
    {"cropright", false, [](const TOutputOptions& o) { return Positive(o.CropRight); }},
    {"g", true, [](const TOutputOptions& o) { return Positive(o.GroupOfPictures); }},
    {"vb", true, [](const TOutputOptions& o) { return Positive(o.VideoBitrate); }},
    {"maxrate", true, [](const TOutputOptions& o) { return Positive(o.VideoMaxRate); }},
    {"minrate", true, [](const TOutputOptions& o) { return Positive(o.VideoMinRate); }},
    {"bt", true, [](const TOutputOptions& o) { return Positive(o.VideoBitrateTolerance); }},
    {"bufsize", true, [](const TOutputOptions& o) { return Positive(o.VideoBufferSize); }},
    {"vsync", false, [](const TOutputOptions& o) { return std::optional(std::to_string(o.VideoSync)); }},
    {"vtag", false, [](const TOutputOptions& o) { return NotEmpty(o.VideoTag); }},
    {"vlang", false, [](const TOutputOptions& o) { return std::optional(o.VideoLanguage); }},
    {"sn", false, [](const TOutputOptions& o) { return WhenSet(o.DisableSubtitle); }},
    {"slang", false, [](const TOutputOptions& o) { return std::optional(o.SubtitleLanguage); }},
    {"isync", false, [](const TOutputOptions& o) { return std::optional(std::string(o.InputSync ? "1" : "0")); }},
    {"copyts", false, [](const TOutputOptions& o) { return WhenSet(o.CopyTimestamps); }},
};

// Metadata entries of TStreamInfo, in the order they are written.
struct TInfoField {
    const char* key;
    // ApplyOutputOptions turns each present entry into a "metadata" option "key=value". For
    // example, Title "Intro" gives "title=Intro".
    std::optional<std::string> (*text)(const TStreamInfo&);
};
const TInfoField kInfoFields[] = {
    {"year", [](const TStreamInfo& i) { return Positive(i.Year); }},
    {"track", [](const TStreamInfo& i) { return Positive(i.Track); }},
    {"title", [](const TStreamInfo& i) { return NotEmpty(i.Title); }},
    {"author", [](const TStreamInfo& i) { return NotEmpty(i.Author); }},
    {"copyright", [](const TStreamInfo& i) { return NotEmpty(i.Copyright); }},
    {"comment", [](const TStreamInfo& i) { return NotEmpty(i.Comment); }},
    {"album", [](const TStreamInfo& i) { return NotEmpty(i.Album); }},
    {"genre", [](const TStreamInfo& i) { return NotEmpty(i.Genre); }},
};

// ExtOptions names that SetOutputFile handles itself, and those that only inputs pass.
bool IsStreamSetupName(const std::string& name)
{
    // ApplyExtOptions skips these names because SetOutputFile feeds them itself, through the
    // default list and its new-stream loop.
    for (const char* skipped : {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"}) {
        if (name == skipped)
            return true;
    }
    return false;
}
bool IsCodecName(const std::string& name)
{
    // These pass only when ApplyExtOptions is called with codecs true, which is the input path.
    // Outputs get them through the default list.
    return name == "acodec" || name == "vcodec" || name == "scodec" || name == "s";
}

// The default list of SetOutputFile: "def_" items and the per-stream lines, in order.
class TDefaultList {
public:
    // A linear search that returns the first item of that name. The pointer is invalidated by a
    // later Append, a Set of a new name or a Take, since each can resize or shift items_.
    const std::string* Find(const std::string& name) const
    {
        for (const auto& item : items_) {
            if (item.first == name)
                return &item.second;
        }
        return nullptr;
    }
    // A missing name gives an empty string, which every caller treats as unset.
    std::string Value(const std::string& name) const
    {
        const std::string* value = Find(name);
        return value ? *value : std::string();
    }
    void Set(const std::string& name, const std::string& value)
    {
        // Empty values are ignored, so an empty record field never creates a "def_" item.
        if (value.empty())
            return;
        // An existing name is overwritten in place and keeps its position.
        for (auto& item : items_) {
            if (item.first == name) {
                item.second = value;
                return;
            }
        }
        items_.emplace_back(name, value);
    }
    // Unlike Set, Append keeps duplicates, so each ExtOptions line of a per-stream name stays
    // queued for one added stream.
    void Append(const std::string& name, const std::string& value) { items_.emplace_back(name, value); }
    // The first item of that name, removed; or the kind's default.
    std::string Take(const std::string& name)
    {
        // Take("vcodec") never matches "def_vcodec". With items def_vcodec=x, vcodec=a and
        // vcodec=b, three Takes give a, then b, then x, and the def_ item is never removed.
        for (auto item = items_.begin(); item != items_.end(); ++item) {
            if (item->first == name) {
                std::string value = std::move(item->second);
                items_.erase(item);
                return value;
            }
        }
        return Value("def_" + name);
    }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

TDefaultList BuildDefaultList(const TOutputOptions& options)
{
    // The record fields are set first, so a non-empty field stays the default over any ExtOptions
    // line of the same kind.
    TDefaultList list;
    list.Set("def_acodec", options.AudioCodec);
    list.Set("def_vcodec", options.VideoCodec);
    list.Set("def_scodec", options.SubtitleCodec);
    list.Set("def_apre", options.AudioPreset);
    list.Set("def_vpre", options.VideoPreset);
    list.Set("def_spre", options.SubtitlePreset);
    list.Set("def_s", options.FrameSize);
    list.Set("def_vf", options.VideoFilters);
    for (const TExtOptionLine& line : SplitExtOptions(options.ExtOptions)) {
        static const char* const kPerStream[] = {"acodec", "vcodec", "scodec", "apre", "vpre",
                                                 "spre",   "s",      "vfilters", "vf"};
        bool perStream = false;
        for (const char* name : kPerStream)
            perStream = perStream || line.name == name;
        // Lines with no value are dropped, so they neither set a default nor use up a stream.
        if (!perStream || line.value.empty())
            continue;
        // "vfilters" is folded into "vf", so both spellings share one default and one queue.
        const std::string name = line.name == "vfilters" ? "vf" : line.name;
        // With VideoCodec empty and lines vcodec=a and vcodec=b, def_vcodec becomes a, and both a
        // and b are queued for Take.
        if (list.Find("def_" + name) == nullptr)
            list.Set("def_" + name, line.value);
        list.Append(name, line.value);
    }
    return list;
}

} // namespace

// ---- tasks and the list ------------------------------------------------------------

TConverterTask::TConverterTask(std::unique_ptr<TFFmpeg> engine, int maxFiles)
    : Engine(std::move(engine)), InputProbes(maxFiles), InputOptions(maxFiles), OutputOptions(maxFiles)
{
}

TConverterTask::~TConverterTask()
{
    // The worker (or a thread delivering a termination) may still be on its way out of
    // the engine: wait for it, serving its main-thread calls meanwhile.
    InputProbes.clear();
    // A conversion that is still running is stopped first with StopConvert(true), so the waits
    // below can end.
    if (Engine->Running())
        Engine->StopConvert(true);
    // The two events are waited on in turn: the end of the conversion thread, then the end of a
    // termination delivery.
    for (TEvent* done : {&Engine->ConvertThreadDone(), &Engine->TerminateDone()})
        WaitServingMainThread(*done, WAIT_SLICE_MS);
}

TConverterTask& TFFmpegList::Item(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range(FormatText("List index out of bounds (%d)", index));
    return *tasks_[static_cast<size_t>(index)];
}

int TFFmpegList::IndexOf(const TCustomFFmpeg* engine) const
{
    for (size_t i = 0; i < tasks_.size(); ++i) {
        // Tasks are matched by engine pointer; -1 means no task owns that engine.
        if (tasks_[i]->Engine.get() == engine)
            return static_cast<int>(i);
    }
    return -1;
}

int TFFmpegList::Add(std::unique_ptr<TConverterTask> task)
{
    tasks_.push_back(std::move(task));
    // New tasks go at the end, so the returned index is the count before the push.
    return Count() - 1;
}

std::unique_ptr<TConverterTask> TFFmpegList::Extract(int index)
{
    // Called only for its bounds check, so a bad index throws before anything is moved.
    Item(index);
    auto task = std::move(tasks_[static_cast<size_t>(index)]);
    tasks_.erase(tasks_.begin() + index);
    return task;
}

std::vector<std::unique_ptr<TConverterTask>> TFFmpegList::ExtractAll()
{
    // Leaves the list empty and hands every task to the caller, who can destroy them outside
    // terminationLock_.
    return std::exchange(tasks_, {});
}

// ---- the component -----------------------------------------------------------------

TCustomConverter::TCustomConverter() : probe_(std::make_unique<TAVProbe>()), workers_(std::make_shared<TWorkerPool>(FindWorkerProgram()))
{
    // Tasks with a window preview run in this process, which shows it.
    UsePreviewWindows();
}

TCustomConverter::~TCustomConverter()
{
    bool running;
    {
        std::lock_guard lock(terminationLock_);
        // A stop is needed only while a run has started, has not finished and still has tasks.
        running = working_ && !allDone_ && tasks_.Count() > 0;
    }
    if (running)
        Stop(true);
    WaitForDeliveries();
    std::vector<std::unique_ptr<TConverterTask>> tasks;
    {
        std::lock_guard lock(terminationLock_);
        tasks = tasks_.ExtractAll();
    }
    // The tasks are destroyed outside terminationLock_, because each destructor may wait for its
    // worker to leave the engine.
    tasks.clear();
    std::lock_guard retireLock(retireMutex_);
    // Tasks parked by ClearTasks during a busy section are destroyed last.
    retired_.clear();
}

bool TCustomConverter::LibraryLoaded() const
{
    return FFLoader().LibrariesLoaded(CONVERTER_LIBRARIES);
}

bool TCustomConverter::LoadLibraries(const std::string& folder)
{
    FFLoader().SetLibraryPath(folder);
    if (FFLoader().LoadLibraries(CONVERTER_LIBRARIES))
        return true;
    // The loader's own message becomes the component's last error.
    SetLastError(ErrorKind::Failure, FFLoader().LastError());
    return false;
}

void TCustomConverter::SetLastError(ErrorKind kind, const std::string& message, int otherTask)
{
    lastErrorMessage_ = message;
    // otherTask carries the index of the conflicting task, as SetOutputFile passes it for
    // OutputOfAnotherTask.
    lastError_ = {kind, otherTask};
}

void TCustomConverter::CheckNotWorking(const char* operation) const
{
    std::lock_guard lock(terminationLock_);
    // working_ is read under terminationLock_, as everywhere in this file.
    if (working_)
        throw std::runtime_error(FormatText("Cannot %s while working.", operation));
}

uint8_t TCustomConverter::PreviewFlags() const
{
    // Window and bitmap previews combine as bits. A value of 0 means no preview, and AddTask
    // isolates a task only in that case.
    return static_cast<uint8_t>((preview_ ? pfWindow : 0) | (previewBitmap_ ? pfBitmap : 0));
}

void TCustomConverter::SetPreview(bool value)
{
    preview_ = value;
    // Tasks that already exist take the new flags at once.
    for (int i = 0; i < tasks_.Count(); ++i)
        tasks_.Item(i).Engine->SetPreviewFlags(PreviewFlags());
}

void TCustomConverter::SetPreviewBitmap(bool value)
{
    previewBitmap_ = value;
    // Same update as in SetPreview, for the bitmap bit.
    for (int i = 0; i < tasks_.Count(); ++i)
        tasks_.Item(i).Engine->SetPreviewFlags(PreviewFlags());
}

TJobCalls TCustomConverter::CallsOf(TConverterTask& task)
{
    auto* isolated = dynamic_cast<TIsolatedFFmpeg*>(task.Engine.get());
    // Only an isolated engine carries a record; an in-process engine gets calls only.
    return TJobCalls(*task.Engine, isolated ? &isolated->Calls() : nullptr);
}

void TCustomConverter::BringIntoProcess(TConverterTask& task)
{
    const auto* isolated = dynamic_cast<const TIsolatedFFmpeg*>(task.Engine.get());
    // A task already in this process is left as it is.
    if (isolated == nullptr)
        return;
    auto engine = std::make_unique<TFFmpeg>(maxFiles_);
    // The new engine is set up in the same order as in AddTask: the record is replayed between the
    // preview settings and the progress and termination callbacks.
    engine->InitEngine();
    engine->SetPreviewFlags(PreviewFlags());
    engine->SetPreviewBitmapCallback(&TCallbackGlue::Preview, this);
    // A replay failure throws here, before task.Engine is replaced, so the task keeps its isolated
    // engine.
    ReplayJobCalls(*engine, isolated->Calls());
    engine->SetProgressCallback(&TCallbackGlue::Progress, this);
    engine->SetTerminateCallback(&TCallbackGlue::Terminate, this);
    // The probes describe the inputs of the engine that goes: they follow the new one's.
    for (int input = 0; input < engine->InputFileCount(); ++input) {
        // Probes exist only for inputs that opened. Each one is rebuilt on the new engine's
        // context, so none points into the engine that is about to be freed.
        auto& probe = task.InputProbes[static_cast<size_t>(input)];
        if (probe == nullptr)
            continue;
        probe = std::make_unique<TAVProbe>();
        probe->AttachContext(engine->InputContext(input));
    }
    std::lock_guard lock(terminationLock_);
    // The old engine is destroyed here, when the unique_ptr is overwritten under the lock.
    task.Engine = std::move(engine);
}

void TCustomConverter::ApplyExtOptions(TJobCalls& engine, const std::string& text, bool codecs)
{
    for (const TExtOptionLine& line : SplitExtOptions(text)) {
        if (IsStreamSetupName(line.name))
            continue;
        // Codec names pass only when codecs is true, which happens for inputs.
        if (IsCodecName(line.name) && !codecs)
            continue;
        // Each line goes through the recording calls, so an isolated task repeats it. A line
        // without '=' is set with an empty value.
        engine.SetOption(line.name, line.value);
    }
}

int TCustomConverter::AddTask(const std::string& fileName, TInputOptions* options)
{
    CheckNotWorking("AddTask");
    // A preview shows this process's pictures: such a task stays here.
    const bool isolated = isolation_ == TaskIsolation::ChildProcess && PreviewFlags() == 0;
    // An isolated task gets an engine whose record is meant for a worker process from workers_.
    // maxFiles_ sizes the slots for inputs and outputs.
    auto task = std::make_unique<TConverterTask>(
        isolated ? std::make_unique<TIsolatedFFmpeg>(maxFiles_, workers_) : std::make_unique<TFFmpeg>(maxFiles_),
        maxFiles_);
    TFFmpeg& engine = *task->Engine;
    TJobCalls calls = CallsOf(*task);
    try {
        // InitEngine is not recorded; the replaying side calls it itself, as BringIntoProcess
        // shows.
        engine.InitEngine();
        // Only the verbosity goes through calls. The preview flags and callbacks are set on this
        // engine only and stay out of the record.
        calls.SetVerbose(verbosity_);
        engine.SetPreviewFlags(PreviewFlags());
        engine.SetPreviewBitmapCallback(&TCallbackGlue::Preview, this);
        // OpenInput has already set the last error, and the unfinished task is destroyed on
        // return.
        if (!OpenInput(*task, fileName, options))
            return -1;
        // The progress and termination callbacks are set only once the first input has opened.
        engine.SetProgressCallback(&TCallbackGlue::Progress, this);
        engine.SetTerminateCallback(&TCallbackGlue::Terminate, this);
    } catch (const FFmpegException& e) {
        // Engine errors keep their own kind, while any other exception becomes Failure. Either way
        // the caller gets -1.
        SetLastError(e.Kind(), e.what());
        return -1;
    } catch (const std::exception& e) {
        SetLastError(ErrorKind::Failure, e.what());
        return -1;
    }
    std::lock_guard lock(terminationLock_);
    // The task is added under terminationLock_, which TasksCount also takes.
    return tasks_.Add(std::move(task));
}

bool TCustomConverter::AddInput(int taskIndex, const std::string& fileName, TInputOptions* options)
{
    CheckNotWorking("AddInput");
    TConverterTask& task = tasks_.Item(taskIndex);
    // maxFiles_ caps the inputs of each task, and the InputOptions and InputProbes slots are sized
    // to it.
    if (task.Engine->InputFileCount() >= maxFiles_) {
        SetLastError(ErrorKind::Failure, FormatText("max input files %d reached", maxFiles_));
        return false;
    }
    // All inputs must come before the first output.
    if (task.Engine->OutputFileCount() > 0) {
        SetLastError(ErrorKind::Failure, "Cannot add an input to a task whose output is set");
        return false;
    }
    try {
        return OpenInput(task, fileName, options);
    } catch (const FFmpegException& e) {
        SetLastError(e.Kind(), e.what());
    } catch (const std::exception& e) {
        SetLastError(ErrorKind::Failure, e.what());
    }
    return false;
}

bool TCustomConverter::OpenInput(TConverterTask& task, const std::string& fileName, TInputOptions* options)
{
    TFFmpeg& engine = *task.Engine;
    TJobCalls calls = CallsOf(task);
    // The new input's slot is the current count, for example 0 for the first input.
    const int inputIndex = engine.InputFileCount();
    if (options) {
        if (options->FileName.empty())
            options->FileName = fileName;
        // The options are stored before the open and reset on each failure below, so a slot keeps
        // options only for an input that opened.
        task.InputOptions[static_cast<size_t>(inputIndex)] = *options;
        // ExtOptions are applied first, codecs included, so the record fields below override them.
        ApplyExtOptions(calls, options->ExtOptions, true);
        // An empty field means "detect": it must not undo an "f" line of ExtOptions.
        if (!options->FileFormat.empty())
            calls.SetFileFormat(options->FileFormat);
        // NO_TIME_VALUE means no start time, and a negative ProgramID means no program.
        if (options->StartTime != NO_TIME_VALUE)
            calls.SetStartTime(options->StartTime);
        if (options->ProgramID >= 0)
            calls.SetProgramId(options->ProgramID);
    }
    // Checked before the open, so a pipe or socket never reaches the engine.
    if (IsPipeOrSocket(fileName)) {
        SetLastError(ErrorKind::InputUnreadable,
                     fileName + ": a named pipe or socket, not a file; only files can be converted");
        task.InputOptions[static_cast<size_t>(inputIndex)].reset();
        return false;
    }
    if (!calls.OpenInputFile(fileName)) {
        // The engine's own message and kind become the component's last error.
        SetLastError(engine.LastErrorKind(), engine.LastError());
        task.InputOptions[static_cast<size_t>(inputIndex)].reset();
        return false;
    }
    auto probe = std::make_unique<TAVProbe>();
    // The probe reads the context of the input that has just opened, in the same slot.
    probe->AttachContext(engine.InputContext(inputIndex));
    task.InputProbes[static_cast<size_t>(inputIndex)] = std::move(probe);
    return true;
}

void TCustomConverter::ApplyOutputOptions(TJobCalls& engine, const TOutputOptions& options)
{
    for (const TOutputField& field : kOutputFields) {
        const std::optional<std::string> text = field.text(options);
        if (!text)
            continue;
        if (field.generic)
            engine.SetGenericOption(field.key, *text);
        else
            engine.SetOption(field.key, *text);
    }
    // Times are applied after the keyed fields, then the recording timestamp, then the metadata
    // entries.
    if (options.StartTime != NO_TIME_VALUE)
        engine.SetStartTime(options.StartTime);
    if (options.RecordingTime != NO_TIME_VALUE)
        engine.SetRecordingTime(options.RecordingTime);
    // A negative Timestamp means unset. 0.0 means the current time, which TimestampToUnixSeconds
    // returns unchanged.
    if (options.Info.Timestamp >= 0.0)
        engine.SetRecordingTimestamp(TimestampToUnixSeconds(options.Info.Timestamp));
    for (const TInfoField& field : kInfoFields) {
        if (const std::optional<std::string> text = field.text(options.Info))
            engine.SetOption("metadata", std::string(field.key) + "=" + *text);
    }
}

bool TCustomConverter::SetOutputFile(int taskIndex, const std::string& fileName, TOutputOptions* options)
{
    CheckNotWorking("SetOutputFile");
    TConverterTask& task = tasks_.Item(taskIndex);
    // Same cap as for inputs, applied to outputs.
    if (task.Engine->OutputFileCount() >= maxFiles_) {
        SetLastError(ErrorKind::Failure, FormatText("max output files %d reached", maxFiles_));
        return false;
    }
    // Two tasks writing one file would leave neither output whole.
    for (int other = 0; other < tasks_.Count(); ++other) {
        // Every other task is asked whether it writes fileName, and the error names the first one
        // that does.
        if (other != taskIndex && tasks_.Item(other).Engine->WritesFile(fileName)) {
            SetLastError(ErrorKind::OutputOfAnotherTask,
                         "Output file '" + fileName + "' is already the output of task " + std::to_string(other), other);
            return false;
        }
    }
    const auto outputIndex = static_cast<size_t>(task.Engine->OutputFileCount());
    // A refused output leaves no call of its own behind for the task's process (once
    // opened, the output stays, as it stays in an engine of this process).
    const auto* isolated = dynamic_cast<const TIsolatedFFmpeg*>(task.Engine.get());
    // The record's length before this output, so refuse can cut back to it.
    const size_t callsBefore = isolated ? isolated->Calls().size() : 0;
    bool opened = false;
    auto refuse = [&](ErrorKind kind, const std::string& message) {
        SetLastError(kind, message);
        // The engine is re-read because BringIntoProcess may have replaced it; in that case the
        // cast fails and nothing is cut.
        if (auto* stillIsolated = dynamic_cast<TIsolatedFFmpeg*>(task.Engine.get()); stillIsolated && !opened)
            stillIsolated->Calls().resize(callsBefore);
        return false;
    };
    try {
        // OnCustomHook hands the handler the task's pictures: such a task runs here.
        if (options && options->CustomHook)
            BringIntoProcess(task);
        // Taken after BringIntoProcess, so the engine and calls refer to the task's current
        // engine.
        TFFmpeg& engine = *task.Engine;
        TJobCalls calls = CallsOf(task);
        TDefaultList defaults;
        bool join = false;
        if (options) {
            if (options->FileName.empty())
                options->FileName = fileName;
            task.OutputOptions[outputIndex] = *options;
            defaults = BuildDefaultList(*options);
            // TargetType 1 to 3 maps to vcd, svcd or dvd, and a norm outside 0 to 2 falls back to
            // auto. For example, type 3 with norm 5 gives "dvd" and "auto"; a TargetDefaultNorm of
            // 1 gives "pal", and any other value gives "ntsc".
            if (options->TargetType >= 1 && options->TargetType <= 3) {
                static const char* const kTargets[] = {"vcd", "svcd", "dvd"};
                static const char* const kNorms[] = {"auto", "pal", "ntsc"};
                const int norm = options->TargetNorm >= 0 && options->TargetNorm <= 2 ? options->TargetNorm : 0;
                calls.ApplyTarget(kTargets[options->TargetType - 1], kNorms[norm],
                                   options->TargetDefaultNorm == 1 ? "pal" : "ntsc");
            }
            // Through the codec keys, which also know "copy".
            for (const char* kind : {"acodec", "vcodec", "scodec"}) {
                if (const std::string codec = defaults.Value(std::string("def_") + kind); !codec.empty())
                    calls.SetOption(kind, codec);
            }
            // Presets come after the codecs and before ExtOptions and the record fields.
            calls.ApplyPreset("apre", defaults.Value("def_apre"));
            calls.ApplyPreset("vpre", defaults.Value("def_vpre"));
            calls.ApplyPreset("spre", defaults.Value("def_spre"));
            // Codec and stream-setup lines are skipped here. Size and filters come last, so the
            // default list has the final word on them.
            ApplyExtOptions(calls, options->ExtOptions, false);
            ApplyOutputOptions(calls, *options);
            if (const std::string size = defaults.Value("def_s"); !size.empty())
                calls.SetOption("s", size);
            if (const std::string filters = defaults.Value("def_vf"); !filters.empty())
                calls.SetOption("vf", filters);
            if (options->CustomHook)
                engine.SetCustomHookCallback(&TCallbackGlue::Hook, this);
            join = options->Join;
        } else {
            // Without options, the slot is cleared so it holds nothing left over from before.
            task.OutputOptions[outputIndex].reset();
        }
        if (calls.OpenOutputFile(fileName, join) < 0) {
            task.OutputOptions[outputIndex].reset();
            // refuse also drops the option calls recorded since callsBefore.
            return refuse(engine.LastErrorKind(), engine.LastError());
        }
        // From here on a failure keeps the recorded calls, because the output stays open in the
        // engine.
        opened = true;
        if (options) {
            // Each added stream takes the next unused line of its kind, else the default.
            auto take = [&](const char* name) { calls.SetOption(name, defaults.Take(name)); };
            // Lines vcodec=a and vcodec=b followed by two newvideo lines give the first new stream
            // a and the second b; a third would take the default, which is a.
            for (const TExtOptionLine& line : SplitExtOptions(options->ExtOptions)) {
                if (line.name == "newaudio") {
                    take("acodec");
                    take("apre");
                } else if (line.name == "newvideo") {
                    take("vcodec");
                    take("vpre");
                    take("s");
                    take("vf");
                } else if (line.name == "newsubtitle") {
                    take("scodec");
                    take("spre");
                } else {
                    continue;
                }
                // The new-stream option itself comes after the codec, preset, size and filter of
                // that stream.
                calls.SetOption(line.name, line.value);
            }
        }
    } catch (const FFmpegException& e) {
        return refuse(e.Kind(), e.what());
    } catch (const std::exception& e) {
        return refuse(ErrorKind::Failure, e.what());
    }
    return true;
}

AVFormatContext* TCustomConverter::InputContext(int taskIndex, int inputIndex) const
{
    return tasks_.Item(taskIndex).Engine->InputContext(inputIndex);
}

int64_t TCustomConverter::InputDuration(int taskIndex, int inputIndex) const
{
    const AVFormatContext* input = InputContext(taskIndex, inputIndex);
    // An unknown duration or a missing context gives -1; otherwise the value is in AV_TIME_BASE
    // units.
    return input && input->duration != AV_NOPTS_VALUE ? input->duration : -1;
}

int TCustomConverter::TasksCount() const
{
    std::lock_guard lock(terminationLock_);
    return tasks_.Count();
}

void TCustomConverter::RemoveTask(int taskIndex)
{
    CheckNotWorking("RemoveTask");
    std::unique_ptr<TConverterTask> task;
    {
        std::lock_guard lock(terminationLock_);
        // The extracted task is destroyed when the function returns, outside the lock.
        task = tasks_.Extract(taskIndex);
    }
}

void TCustomConverter::ClearTasks()
{
    std::vector<std::unique_ptr<TConverterTask>> tasks;
    {
        std::lock_guard lock(terminationLock_);
        // Unlike CheckNotWorking, this also allows clearing once every task is done.
        if (working_ && !allDone_)
            throw std::runtime_error("Cannot ClearTasks while working.");
        tasks = tasks_.ExtractAll();
        lastErrorMessage_.clear();
        lastError_ = TConverterError();
        finishedCount_ = 0;
        nextTask_ = -1;
        waitingCount_ = 0;
        allDone_ = false;
        threadMode_ = false;
        working_ = false;
    }
    {
        std::lock_guard lock(retireMutex_);
        // While a busy section is open, the tasks are parked in retired_, and LeaveBusy frees them
        // when the count drops to zero. In that case the worker pool is not closed here.
        if (busy_ > 0) {
            for (auto& task : tasks)
                retired_.push_back(std::move(task));
            return;
        }
    }
    tasks.clear(); // each waits until its worker has left the engine
    workers_->Close();
}

void TCustomConverter::EnterBusy()
{
    std::lock_guard lock(retireMutex_);
    ++busy_;
}

void TCustomConverter::LeaveBusy()
{
    std::vector<std::unique_ptr<TConverterTask>> retired;
    {
        std::lock_guard lock(retireMutex_);
        // The last section to leave takes the parked tasks, which are destroyed when retired goes
        // out of scope, after retireMutex_ is released.
        if (--busy_ == 0)
            retired.swap(retired_);
    }
}

} // namespace qv
