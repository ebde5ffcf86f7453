#include "cli/ConvertCommand.h"
#include "cli/BatchCommand.h"
#include "cli/OptionSpelling.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/Engine.h"
#include "platform/Exceptions.h"
#include "platform/MainThread.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"

namespace qv::cli {

namespace {

std::atomic<bool> gInterrupted{false};

void OnInterrupt(int)
{
    gInterrupted = true;
}

// Log lines and the progress line share standard error.
std::mutex gOutputMutex;
bool gProgressShown = false; // protected by gOutputMutex: a progress line is on screen
const bool gTerminal = ::isatty(STDERR_FILENO) != 0;

void EndProgressLine()
{
    if (gProgressShown && gTerminal)
        std::fputc('\n', stderr);
    gProgressShown = false;
}

void PrintLog(const void*, uint32_t, TLogLevel level, const std::string& message)
{
    std::lock_guard lock(gOutputMutex);
    // A failing step logs its message, and the job then reports the same text as its
    // error: the user reads it once.
    static std::string lastMessage; // protected by gOutputMutex
    if (message == lastMessage)
        return;
    lastMessage = message;
    EndProgressLine();
    static const char* const kLevels[] = {"", "panic: ", "fatal: ", "error: ", "warning: ", "", "", "debug: "};
    std::fprintf(stderr, "%s%s\n", kLevels[level], message.c_str());
}

std::string Clock(int64_t time_us)
{
    if (time_us < 0)
        return "--:--:--";
    const int64_t seconds = time_us / 1000000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                  static_cast<int>(time_us / 10000 % 100));
    return text;
}

void PrintProgress(void*, TCustomFFmpeg*, const TProgressFigures& figures)
{
    char line[256];
    int used = 0;
    if (figures.frameNumber >= 0)
        used = std::snprintf(line, sizeof line, "frame=%5d fps=%3d q=%4.1f ", figures.frameNumber, figures.fps,
                             figures.quality);
    used += std::snprintf(line + used, sizeof line - used, "size=%8.0fkB time=%s bitrate=%7.1fkbit/s",
                          figures.totalSize_bytes / 1024.0, Clock(figures.time_us).c_str(), figures.bitrate_kbps);
    if (figures.totalDuration_us > 0)
        std::snprintf(line + used, sizeof line - used, " (%3.0f%%)",
                      std::min(100.0, 100.0 * figures.time_us / figures.totalDuration_us));
    std::lock_guard lock(gOutputMutex);
    if (gTerminal) {
        std::fprintf(stderr, "\r%s\033[K", line);
        gProgressShown = true;
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
    if (figures.fileIndex < 0)
        EndProgressLine();
}

// Runs on the thread that ends the job: a call handed to the main thread wakes its wait at
// once, so the command returns when the job ends rather than at the next wait slice.
void WakeMainThread(void*, TCustomFFmpeg*)
{
    RunInMainThread([] {});
}

int Fail(const std::string& message)
{
    std::lock_guard lock(gOutputMutex);
    EndProgressLine();
    std::fprintf(stderr, "quorvex-cli: %s\n", message.c_str());
    return EXIT_FAILED;
}

// Usage errors: the message and exit status 2, as for the FFmpeg tool's unknown options.
int Refuse(const std::string& message)
{
    std::fprintf(stderr, "quorvex-cli: %s\n", message.c_str());
    return EXIT_USAGE;
}

// One step of the job in command-line order: an option (key = value), "-join", an input
// file or an output file.
struct JobStep {
    enum Kind { Option, Join, Input, Output } kind;
    std::string key;
    std::string text; // the option's value or the file's name
};

} // namespace

int RunConvertCommand(const std::vector<std::string>& arguments)
{
    MainThreadDispatcher::Instance().BindToCurrentThread();
    TFFLogger& logger = Logger();
    logger.SetTriggerEventInMainThread(false);
    logger.OnLog = PrintLog;
    if (!FFLoader().LoadLibraries(CONVERTER_LIBRARIES))
        return Fail(FFLoader().LastError());

    TFFmpeg engine(20);
    engine.InitEngine();
    engine.SetProgressCallback(PrintProgress, nullptr);
    engine.SetTerminateCallback(WakeMainThread, nullptr);
    // The whole command line is read before anything is opened, so that an option nothing
    // takes is refused before an output exists.
    std::vector<JobStep> steps;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.size() < 2 || argument[0] != '-') {
            steps.push_back({JobStep::Output, {}, argument});
            continue;
        }
        if (argument == "--loudness") {
            const std::optional<double> lufs = i + 1 < arguments.size() ? ReadLoudness(arguments[++i]) : std::nullopt;
            if (!lufs)
                return Refuse(LoudnessRefusal());
            steps.push_back({JobStep::Option, "loudness", arguments[i]});
            continue;
        }
        const std::string written = argument.substr(1);
        if (written == "join") {
            steps.push_back({JobStep::Join, {}, {}});
            continue;
        }
        if (written == "i") {
            if (i + 1 >= arguments.size())
                return Fail("-i needs a file name");
            steps.push_back({JobStep::Input, {}, arguments[++i]});
            continue;
        }
        const OptionReading reading = ReadOption(written);
        if (reading.verdict == OptionVerdict::Unknown || reading.verdict == OptionVerdict::Unsupported)
            return Refuse(reading.message);
        std::string value;
        if (!IsFlagOption(written)) {
            if (i + 1 >= arguments.size())
                return Fail("-" + written + " needs a value");
            value = arguments[++i];
        }
        for (const std::string& key : KeysOf(reading, written, value))
            steps.push_back({JobStep::Option, key, EngineValue(key, value)});
    }

    bool joinNextOutput = false;
    try {
        for (const JobStep& step : steps) {
            switch (step.kind) {
            case JobStep::Option: engine.SetOption(step.key, step.text); break;
            case JobStep::Join: joinNextOutput = true; break;
            case JobStep::Input:
                if (!engine.OpenInputFile(step.text))
                    return Fail(engine.LastError());
                break;
            case JobStep::Output:
                if (engine.OpenOutputFile(step.text, joinNextOutput) < 0)
                    return Fail(engine.LastError());
                joinNextOutput = false;
                break;
            }
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    TThread* worker = engine.StartConvert(true);
    if (worker)
        worker->Resume();
    // The job runs on its worker; this thread serves its main-thread calls and Ctrl-C.
    bool stopSent = false;
    while (!engine.Finished()) {
        MainThreadDispatcher::Instance().WaitAndProcess(20);
        if (gInterrupted && !stopSent) {
            engine.StopConvert(false);
            stopSent = true;
        }
    }
    // The worker may still be handing its last call to this thread.
    while (!engine.ConvertThreadDone().WaitFor(20))
        MainThreadDispatcher::Instance().ProcessPending();
    {
        std::lock_guard lock(gOutputMutex);
        EndProgressLine();
    }
    logger.OnLog = nullptr;
    if (engine.ErrorOccurred())
        return EXIT_FAILED; // the engine has logged its message

    if (gInterrupted)
        return EXIT_INTERRUPTED;
    return engine.Completed() ? EXIT_DONE : EXIT_FAILED;
}

} // namespace qv::cli
