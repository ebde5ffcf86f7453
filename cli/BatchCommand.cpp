/*
 * Turns quorvex-cli's batch arguments into one conversion task per input file, runs the tasks on
 * the conversion component and prints a summary. RunBatchCommand parses with ParseRequest, which
 * gives shared settings to ReadBatchSetting and output options to ReadOption. It then plans and
 * checks every output name, creates the output folders and clears leftovers from killed runs.
 * After that it hands a task-building lambda to RunBatch. RunBatch binds the main-thread
 * dispatcher, so termination callbacks from worker threads are posted back and counted on the main
 * thread. It then waits until every task has ended, stopping them if the signal handler sets
 * gInterrupted. TBatchDisplay draws all progress and end lines on standard error.
 */
#include "cli/BatchCommand.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "appcore/catalogue/JobRecords.h"
#include "appcore/settings/AppSettings.h"
#include "cli/ConvertCommand.h"
#include "cli/OptionSpelling.h"
#include "component/Converter.h"
#include "engine/options/OptionState.h"
#include "platform/MainThread.h"
#include "platform/PartialFiles.h"
#include "platform/TextFormat.h"
#include "probe/AVProbe.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"

namespace qv::cli {

namespace {

// Set only by OnInterrupt; RunBatch polls it in its wait loop and reads it again to pick the exit
// status.
std::atomic<bool> gInterrupted{false};

void OnInterrupt(int)
{
    // The handler only raises the flag; the stopping itself happens in RunBatch's loop, outside
    // the handler.
    gInterrupted = true;
}

struct TBatchRequest {
    TBatchSettings settings;
    std::string folder;
    // Kept without a leading dot: "--ext .mp4" and "--ext mp4" both store "mp4".
    std::string extension;
    std::string outputOptions; // "name=value" lines for TOutputOptions.ExtOptions
    // Every argument that is neither a setting nor an option, in the order given.
    std::vector<std::string> files;
};

// "[-j N] -o FOLDER --ext EXT [output options] FILE..."; false with the reason.
bool ParseRequest(const std::vector<std::string>& arguments, TBatchRequest& request, std::string& error)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // On Read, i has already been moved past the setting's value; on NotASetting i is
        // unchanged, so hasValue above still holds.
        const SettingRead setting = ReadBatchSetting(arguments, i, request.settings, error);
        if (setting == SettingRead::Refused)
            return false;
        if (setting == SettingRead::Read)
            continue;
        if (argument == "-o" || argument == "--ext") {
            if (!hasValue) {
                error = argument + " needs a value";
                return false;
            }
            // An empty value is stored as is; the check after the loop refuses an empty folder or
            // extension.
            const std::string& value = arguments[++i];
            if (argument == "-o")
                request.folder = value;
            else
                request.extension = value[0] == '.' ? value.substr(1) : value;
        } else if (argument == "-i" || argument == "-join") {
            error = argument + " has no place in a batch: every FILE is one task's input";
            return false;
        } else if (argument.size() > 1 && argument[0] == '-') {
            // Options are written with one dash, and "-" alone counts as a file because of the
            // size test.
            const std::string written = argument.substr(1);
            const OptionReading reading = ReadOption(written);
            if (reading.verdict == OptionVerdict::Unknown || reading.verdict == OptionVerdict::Unsupported) {
                error = reading.message;
                return false;
            }
            std::string value;
            // A flag option keeps an empty value, so "-vn" becomes the line "vn=", which
            // RunBatchCommand looks for.
            if (!IsFlagOption(written)) {
                if (!hasValue) {
                    error = argument + " needs a value";
                    return false;
                }
                value = arguments[++i];
            }
            // outputOptions holds one option per line, so a line break inside a value would split
            // it into a second, bogus option.
            if (value.find_first_of("\r\n") != std::string::npos) {
                error = argument + ": a value cannot span lines";
                return false;
            }
            // One written option may stand for several engine keys; each gets its own "key=value"
            // line.
            for (const std::string& key : KeysOf(reading, written, value))
                request.outputOptions += key + "=" + EngineValue(key, value) + "\n";
        } else {
            request.files.push_back(argument);
        }
    }
    if (request.folder.empty() || request.extension.empty() || request.files.empty()) {
        error = "a batch needs -o FOLDER, --ext EXT and at least one FILE";
        return false;
    }
    return true;
}

// A negative time means unknown. For example, 3723450000 µs gives seconds 3723 and hundredths
// 372345 % 100 = 45, so "01:02:03.45".
std::string Clock(int64_t time_us)
{
    if (time_us < 0)
        return "--:--:--";
    const int64_t seconds = time_us / 1000000;
    return FormatText("%02d:%02d:%02d.%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60), static_cast<int>(time_us / 10000 % 100));
}

// What the batch shows on standard error: one line per running task, redrawn in place on
// a terminal, or plain lines otherwise; one line per ended task. Main thread only.
class TBatchDisplay {
public:
    explicit TBatchDisplay(bool terminal) : terminal_(terminal) {}

    void Progress(const std::string& name, int task, int64_t done_us, int64_t total_us)
    {
        std::string line = name + "  ";
        // With no known total, no percentage is shown. Done 30 s of 120 s gives " 25%", and
        // overshoot is capped at 100.
        if (total_us > 0)
            line += FormatText("%3.0f%%  ", std::min(100.0, 100.0 * static_cast<double>(done_us) / total_us));
        line += Clock(done_us) + " / " + Clock(total_us);
        if (!terminal_) {
            Write(line + "\n");
            return;
        }
        // On a terminal the line is kept by task index, and every running line is drawn again.
        running_[task] = line;
        Redraw("");
    }
    void Ended(int task, const std::string& line)
    {
        // The end line goes above the remaining running lines, so it stays on screen after they
        // are redrawn.
        running_.erase(task);
        if (terminal_)
            Redraw(line + "\n");
        else
            Write(line + "\n");
    }
    // Removes the running lines (before the summary).
    void Close()
    {
        running_.clear();
        if (terminal_)
            Redraw("");
    }
    // A log line above the running lines.
    void Log(const std::string& line)
    {
        if (terminal_)
            Redraw(line + "\n");
        else
            Write(line + "\n");
    }

private:
    // Climbs back over the drawn_ lines drawn last time, returns to the line start and clears to
    // the end of the screen. It writes `above` there, then the running lines ordered by task
    // index, each with the rest of its line cleared. drawn_ then records how many lines to climb
    // next time.
    void Redraw(const std::string& above)
    {
        std::string text;
        if (drawn_ > 0)
            text += FormatText("\033[%dA", drawn_);
        text += "\r\033[J" + above;
        for (const auto& [task, line] : running_)
            text += line + "\033[K\n";
        drawn_ = static_cast<int>(running_.size());
        Write(text);
    }
    static void Write(const std::string& text)
    {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }

    const bool terminal_;
    std::map<int, std::string> running_;
    // How many running lines are on screen now; 0 before the first redraw, so nothing is climbed.
    int drawn_ = 0;
};

struct TTaskEnd {
    std::string name;
    TTerminateInfo info;
    // Set when the termination arrives. The summary sorts tasks by info alone: Completed, Failed,
    // or else stopped.
    bool ended = false;
};

} // namespace

int RunBatchCommand(const std::vector<std::string>& arguments)
{
    TBatchRequest request;
    std::string error;
    if (!ParseRequest(arguments, request, error)) {
        std::fprintf(stderr, "quorvex-cli: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    namespace fs = std::filesystem;
    std::error_code folderError;
    if (!fs::is_directory(request.folder, folderError)) {
        std::fprintf(stderr, "quorvex-cli: output folder '%s' does not exist\n", request.folder.c_str());
        return EXIT_USAGE;
    }
    // The names the template makes (the picture size from "-s", else the source's, read
    // only when the template asks for it); two inputs of one name would write one output.
    const app::TNamingChoice& naming = request.settings.naming;
    // Picture sizes are needed only when the template names {width} or {height}.
    const bool sized = naming.nameTemplate.find("{width}") != std::string::npos ||
                       naming.nameTemplate.find("{height}") != std::string::npos;
    int givenWidth = 0, givenHeight = 0;
    std::istringstream lines(request.outputOptions);
    for (std::string line; std::getline(lines, line);) {
        // "s=1280x720" gives 1280 and 720. If sscanf fails the width stays 0, as if no size were
        // given.
        if (line.starts_with("s="))
            std::sscanf(line.c_str() + 2, "%dx%d", &givenWidth, &givenHeight);
        if (line == "vn=")
            givenWidth = givenHeight = -1; // no picture
    }
    // The libraries are loaded only to probe sources: a sized template with neither "-s" nor
    // "-vn".
    if (sized && givenWidth == 0)
        FFLoader().LoadLibraries(CONVERTER_LIBRARIES);
    const std::string treeRoot = app::CommonFolder(request.files);
    std::vector<std::string> outputs;
    std::set<std::string> seen;
    for (const std::string& file : request.files) {
        app::TNameFields fields;
        fields.name = fs::path(file).stem().string();
        // The target field is the extension in capitals: "mp4" gives "MP4".
        for (const char c : request.extension)
            fields.target += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (sized && givenWidth > 0) {
            fields.width = givenWidth;
            fields.height = givenHeight;
        } else if (sized && givenWidth == 0 && FFLoader().LibrariesLoaded(CONVERTER_LIBRARIES)) {
            TAVProbe probe;
            if (probe.LoadFile(file, std::string(), TAVProbe::TReadDepth::rdHeaderWhenComplete)) {
                const app::TSourcePicture picture = app::SourcePictureOf(probe);
                fields.width = picture.width;
                fields.height = picture.height;
            }
        }
        const std::string output =
            app::PlannedOutputName(request.folder, naming, treeRoot, file, fields, "." + request.extension);
        // An empty planned name is taken to mean that the input's folders would leave the output
        // folder through a symbolic link.
        if (output.empty()) {
            std::fprintf(stderr, "quorvex-cli: the folders of '%s' would lead out of '%s' through a symbolic link\n",
                         file.c_str(), request.folder.c_str());
            return EXIT_USAGE;
        }
        // Collisions are refused before any task starts, so no two tasks write to the same output.
        if (!seen.insert(output).second) {
            std::fprintf(stderr, "quorvex-cli: two inputs would both be written to '%s'\n", output.c_str());
            return EXIT_USAGE;
        }
        outputs.push_back(output);
    }
    // The source tree's folders, under the output folder; what killed runs left in them goes.
    std::set<std::string> folders;
    for (const std::string& output : outputs)
        folders.insert(fs::path(output).parent_path().string());
    // The set makes each folder be created and cleaned once, all before any task writes there.
    for (const std::string& folder : folders) {
        app::MakeFolders(folder);
        RemoveLeftovers(folder);
    }

    const TBatchSettings& settings = request.settings;
    // One task per input, built as the application builds them.
    return RunBatch(settings, request.files.size(), [&](TConverter& converter, TBatchTasks& tasks) {
        for (size_t i = 0; i < request.files.size(); ++i) {
            const std::string& file = request.files[i];
            TInputOptions input;
            const int task = converter.AddTask(file, &input);
            if (task < 0) {
                tasks.refused.emplace_back(file, converter.LastErrorMessage());
                continue;
            }
            TOutputOptions output;
            output.ExtOptions = request.outputOptions;
            // Without --loudness the option gets 0.0.
            output.AudioLoudness = settings.loudness_lufs.value_or(0.0);
            if (!converter.SetOutputFile(task, outputs[i], &output)) {
                tasks.refused.emplace_back(file, converter.LastErrorMessage());
                // A task whose output was refused is removed, so it neither runs nor gets a name.
                converter.RemoveTask(task);
                continue;
            }
            tasks.names.push_back(fs::path(file).filename().string());
        }
    });
}

int RunBatch(const TBatchSettings& settings, size_t fileCount, const TBuildTasks& build)
{
    namespace fs = std::filesystem;
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::Instance();
    // Posts from termination threads then run here, inside WaitAndProcess.
    dispatcher.BindToCurrentThread();
    TBatchDisplay display(::isatty(STDERR_FILENO) != 0);
    // The tasks' own errors reach the summary; of the log only errors are shown.
    TFFLogger& logger = Logger();
    logger.SetTriggerEventInMainThread(true);
    // Only levels in the llPanic..llError range are shown; the tasks' own errors arrive through
    // OnTerminate instead.
    logger.OnLog = [&display](const void*, uint32_t, TLogLevel level, const std::string& message) {
        if (level >= llPanic && level <= llError)
            display.Log("error: " + message);
    };

    TConverter converter;
    converter.SetIsolation(settings.inProcess ? TaskIsolation::InProcess : TaskIsolation::ChildProcess);
    if (!converter.LibraryLoaded() && !converter.LoadLibraries(FFLoader().LibraryPath())) {
        std::fprintf(stderr, "quorvex-cli: %s\n", converter.LastErrorMessage().c_str());
        // OnLog captures display by reference, and display goes out of scope on return.
        logger.OnLog = nullptr;
        return EXIT_FAILED;
    }

    // A file that cannot be added is a failed task of the batch.
    TBatchTasks built;
    build(converter, built);
    // Filled from built.names in task order; OnProgress and OnTerminate index it by TaskIndex.
    std::vector<TTaskEnd> ends; // by task index
    for (const std::string& name : built.names)
        ends.push_back({name, {}, false});
    const auto& refused = built.refused;
    for (const auto& [file, reason] : refused)
        display.Log(fs::path(file).filename().string() + ": failed: " + reason);

    // With no tasks nothing is started, so no final termination would ever set this.
    bool allDone = ends.empty();
    size_t endedCount = 0;
    converter.SetProgressInterval(settings.progressInterval_ms);
    converter.SetCodecThreads(settings.codecThreads);
    if (!settings.quiet) {
        // Left unset with --quiet, so no progress reaches the display.
        converter.OnProgress = [&](TCustomConverter*, PProgressInfo info) {
            display.Progress(ends[static_cast<size_t>(info->TaskIndex)].name, info->TaskIndex,
                             info->CurrentDuration, info->TotalDuration);
        };
    }
    // Terminations arrive on threads of their own: hand them over without waiting.
    converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) {
        // info is copied into the posted closure. ends, allDone and endedCount are then touched
        // only on the main thread, with no lock. A negative TaskIndex marks the end of the whole
        // run.
        dispatcher.Post([&, info] {
            if (info.TaskIndex < 0) {
                allDone = true;
                return;
            }
            TTaskEnd& end = ends[static_cast<size_t>(info.TaskIndex)];
            end.info = info;
            end.ended = true;
            ++endedCount;
            const std::string state = info.Completed ? "completed"
                                      : info.Failed  ? "failed: " + info.ErrorText
                                                     : "stopped";
            display.Ended(info.TaskIndex, end.name + ": " + state);
        });
    };

    // The handler only sets gInterrupted; it is installed after the callbacks and before the tasks
    // start.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (!ends.empty()) {
        const int threads =
            settings.threads > 0 ? settings.threads : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        converter.StartTask(threads);
    }
    bool stopped = false;
    // The signal and the last terminations may arrive in any order.
    while (!allDone || endedCount < ends.size()) {
        // The wait is bounded, so the interrupt flag is checked even when nothing is posted.
        dispatcher.WaitAndProcess(50);
        // Stop is asked for once, however many signals arrive.
        if (gInterrupted && !stopped) {
            stopped = true;
            // Running tasks finish their files; waiting ones never start.
            converter.Stop(true);
        }
    }
    // Clears the running lines from standard error before the summary goes to standard output.
    display.Close();
    logger.OnLog = nullptr;

    int completed = 0;
    std::vector<const TTaskEnd*> failed, halted;
    for (const TTaskEnd& end : ends) {
        if (end.info.Completed)
            ++completed;
        else if (end.info.Failed)
            failed.push_back(&end);
        else
            halted.push_back(&end);
    }
    // Files that could not be added are counted among the failed.
    std::printf("%d completed, %zu failed, %zu stopped\n", completed, failed.size() + refused.size(),
                halted.size());
    for (const auto& [file, reason] : refused)
        std::printf("failed: %s: %s\n", file.c_str(), reason.c_str());
    for (const TTaskEnd* end : failed)
        std::printf("failed: %s: %s\n", end->name.c_str(), end->info.ErrorText.c_str());
    for (const TTaskEnd* end : halted)
        std::printf("stopped: %s\n", end->name.c_str());
    std::fflush(stdout);
    if (gInterrupted)
        return EXIT_INTERRUPTED;
    // An interrupt outweighs everything. Otherwise any refused, failed or stopped file keeps
    // completed below fileCount.
    return completed == static_cast<int>(fileCount) ? EXIT_DONE : EXIT_FAILED;
}

std::optional<double> ReadLoudness(const std::string& value)
{
    char* end = nullptr;
    const double lufs = std::strtod(value.c_str(), &end);
    // The whole text must be a number. "-23" passes, "-23dB" is refused for its trailing text, and
    // the negated range test also refuses NaN.
    if (value.empty() || end == value.c_str() || *end != '\0' || !(lufs >= LOUDNESS_MIN_LUFS && lufs <= LOUDNESS_MAX_LUFS))
        return std::nullopt;
    return lufs;
}

std::string LoudnessRefusal()
{
    return FormatText("--loudness needs a target loudness from %.0f to %.0f (LUFS), such as -23, -16 or -14",
                      LOUDNESS_MIN_LUFS, LOUDNESS_MAX_LUFS);
}

void RemoveLeftovers(const std::string& folder)
{
    // Nothing is printed when no file was removed; "output" takes an "s" for more than one.
    if (const int removed = RemoveLeftoverPartialFiles(folder); removed > 0)
        std::fprintf(stderr, "quorvex-cli: removed %d unfinished output%s of an earlier run in '%s'\n", removed,
                     removed == 1 ? "" : "s", folder.c_str());
}

// i moves only past a value the setting takes. On NotASetting both i and settings are untouched.
SettingRead ReadBatchSetting(const std::vector<std::string>& arguments, size_t& i, TBatchSettings& settings,
                             std::string& error)
{
    const std::string& argument = arguments[i];
    if (argument == "--quiet") {
        settings.quiet = true; // no progress lines (no progress events at all)
        return SettingRead::Read;
    }
    if (argument == "--keep-tree") {
        settings.naming.keepTree = true;
        return SettingRead::Read;
    }
    if (argument == "--name") {
        if (i + 1 >= arguments.size()) {
            error = "--name needs a template, such as {name}_{target}";
            return SettingRead::Refused;
        }
        const std::string& text = arguments[++i];
        std::string field;
        switch (app::CheckNameTemplate(text, &field)) {
        case app::TNameTemplateError::ntNone: settings.naming.nameTemplate = text; return SettingRead::Read;
        case app::TNameTemplateError::ntEmpty: error = "--name: the template is empty"; break;
        case app::TNameTemplateError::ntUnknownField:
            error = "--name: unknown field {" + field + "}; the fields are {name}, {target}, {width} and {height}";
            break;
        case app::TNameTemplateError::ntUnclosed: error = "--name: a brace of the template is not closed"; break;
        case app::TNameTemplateError::ntSlash: error = "--name: a template cannot contain '/'"; break;
        }
        return SettingRead::Refused;
    }
    if (argument == "--loudness") {
        // A missing value gives nothing, which is refused like a bad one.
        settings.loudness_lufs = i + 1 < arguments.size() ? ReadLoudness(arguments[++i]) : std::nullopt;
        if (!settings.loudness_lufs) {
            error = LoudnessRefusal();
            return SettingRead::Refused;
        }
        return SettingRead::Read;
    }
    if (argument == "--in-process") {
        settings.inProcess = true;
        return SettingRead::Read;
    }
    struct Numeric {
        const char* name;
        long lowest, highest;
        int TBatchSettings::*field;
        const char* refusal;
    };
    // Each entry holds an option's name, its inclusive range and a pointer to the field it fills.
    // "-j 8" sets threads to 8, "-j 0" is refused, and "--codec-threads 0" is allowed.
    static const Numeric kNumbers[] = {
        {"-j", 1, 64, &TBatchSettings::threads, "-j needs a number of tasks from 1 to 64"},
        {"--progress-ms", 1, 3600000, &TBatchSettings::progressInterval_ms,
         "--progress-ms needs a number of milliseconds"},
        {"--codec-threads", 0, 64, &TBatchSettings::codecThreads,
         "--codec-threads needs a number of threads from 0 (the spare cores) to 64"},
    };
    for (const Numeric& option : kNumbers) {
        if (argument != option.name)
            continue;
        if (i + 1 >= arguments.size()) {
            error = argument + " needs a value";
            return SettingRead::Refused;
        }
        const std::string& value = arguments[++i];
        char* end = nullptr;
        const long number = std::strtol(value.c_str(), &end, 10);
        // The whole value must be a base-10 number: "8x" or "" is refused, as is anything outside
        // the range.
        if (end == value.c_str() || *end != '\0' || number < option.lowest || number > option.highest) {
            error = option.refusal;
            return SettingRead::Refused;
        }
        settings.*option.field = static_cast<int>(number);
        return SettingRead::Read;
    }
    return SettingRead::NotASetting;
}

} // namespace qv::cli
