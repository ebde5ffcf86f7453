// quorvex-worker: the conversion process of the component's tasks, one job at a time,
// one after another as long as its link stays open. The component starts it
// (component/WorkerProcess.h) with its link on WORKER_LINK_FD, sends it a job, and reads
// back the job's log lines, progress and end (component/WorkerProtocol.h). Not a program for people: it refuses to run without
// its link.
//
// Threads: the main thread reads the link and acts on the requests; the job runs on the
// engine's own thread, whose callbacks write to the link; log lines are written from
// whatever thread logs them. Writes take turns under one lock.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "component/JobCalls.h"
#include "component/WorkerProtocol.h"
#include "platform/MainThread.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"

namespace qv {
namespace {

// The process's end of the link, written from several threads.
class TLink {
public:
    void Send(TMessageWriter& message)
    {
        std::lock_guard lock(mutex_);
        SendMessage(WORKER_LINK_FD, message); // a parent that is gone is noticed by the reader
    }

private:
    std::mutex mutex_;
};

TLink gLink;

void SendEnd(const TJobEnd& end)
{
    TMessageWriter message(TWorkerMessage::Ended);
    VisitEnd(end, message);
    gLink.Send(message);
}

void OnProgress(void*, TCustomFFmpeg*, const TProgressFigures& figures)
{
    TMessageWriter message(TWorkerMessage::Progress);
    VisitProgress(figures, message);
    gLink.Send(message);
}

// On the job's thread, when its outputs are closed and committed.
void OnTerminate(void*, TCustomFFmpeg* engine)
{
    SendEnd({engine->Completed(), engine->ErrorOccurred(), engine->FailureKind(), engine->ErrorMessage()});
}

// Sets up and starts one job; a job that cannot even start ends at once.
std::unique_ptr<TFFmpeg> StartJob(TMessageReader& request, const std::string& loadError)
{
    TJobRun run;
    VisitRun(run, request);
    uint32_t count = 0;
    request(count);
    std::vector<TJobCall> calls(count);
    for (TJobCall& call : calls)
        VisitCall(call, request);
    Logger().SetLogLevel(static_cast<TLogLevel>(run.logLevel));
    if (!loadError.empty()) {
        Logger().Log(nullptr, llQuiet, loadError);
        SendEnd({false, true, ErrorKind::Failure, loadError});
        return nullptr;
    }
    auto engine = std::make_unique<TFFmpeg>(20);
    try {
        engine->InitEngine();
        ReplayJobCalls(*engine, calls);
    } catch (const FFmpegException& e) {
        Logger().Log(engine.get(), llQuiet, e.what());
        SendEnd({false, true, e.Kind(), e.what()});
        return nullptr;
    } catch (const std::exception& e) {
        Logger().Log(engine.get(), llQuiet, e.what());
        SendEnd({false, true, ErrorKind::Failure, e.what()});
        return nullptr;
    }
    engine->ProgressInterval_us = run.progressInterval_us;
    engine->SetCodecThreads(run.codecThreads);
    Logger().LogFmt(engine.get(), llDebug, "Codec threads: %d", engine->CodecThreads());
    engine->SetProgressCallback(&OnProgress, nullptr);
    engine->SetTerminateCallback(&OnTerminate, nullptr);
    if (TThread* worker = engine->StartConvert(true, static_cast<TThreadPriority>(run.priority)))
        worker->Resume();
    return engine;
}

int Serve()
{
    MainThreadDispatcher::Instance().BindToCurrentThread();
    TFFLogger& logger = Logger();
    logger.SetTriggerEventInMainThread(false);
    logger.OnLog = [&logger](const void* sender, uint32_t, TLogLevel level, const std::string& text) {
        TWorkerLogLine line{static_cast<uint8_t>(level), sender == &logger, text};
        TMessageWriter message(TWorkerMessage::Log);
        VisitLogLine(line, message);
        gLink.Send(message);
    };
    const std::string loadError =
        FFLoader().LoadLibraries(CONVERTER_LIBRARIES) ? std::string() : FFLoader().LastError();

    TMessageStream stream(WORKER_LINK_FD);
    std::unique_ptr<TFFmpeg> engine;
    for (;;) {
        TMessageReader* message = nullptr;
        if (stream.Next(message, true) != TMessageStream::TRead::Message) {
            // The link is closed: the parent is done with us, or gone. A job still
            // running ends with the process at once (its partial outputs are a killed
            // program's leftovers); an idle process ends as any program does, with
            // what runs at a normal exit (a leak check of its own included), and its
            // exit status tells the parent how that went.
            if (engine && engine->Running())
                ::_exit(0);
            engine.reset();
            return 0;
        }
        switch (message->Type()) {
        case TWorkerMessage::Job:
            engine.reset(); // the last job has ended (its end was sent); wait for its thread
            ::malloc_trim(0); // and give back what it freed before the next one grows
            engine = StartJob(*message, loadError);
            break;
        case TWorkerMessage::Pause:
            if (engine)
                engine->PauseWorker();
            break;
        case TWorkerMessage::Resume:
            if (engine)
                engine->ResumeWorker();
            break;
        case TWorkerMessage::Stop:
            if (engine)
                engine->StopConvert(false);
            break;
        default:
            break;
        }
    }
}

} // namespace
} // namespace qv

int main(int argc, char** argv)
{
    if (argc != 2 || std::string(argv[1]) != "--conversion-process" || ::fcntl(qv::WORKER_LINK_FD, F_GETFD) < 0) {
        std::fputs("quorvex-worker: the conversion process of Quorvex's tasks; Quorvex starts it itself\n", stderr);
        return 2;
    }
    // Ctrl-C in a terminal reaches the whole process group: the program that started us
    // stops our job through the link instead.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    // An output that reaches the file size limit is a write that fails ("File too large"),
    // reported and cleaned up as any full disk is, not a process killed mid-write.
    ::signal(SIGXFSZ, SIG_IGN);
    return qv::Serve();
}
