#include "component/IsolatedEngine.h"

#include <poll.h>

#include <filesystem>

#include "component/WorkerProtocol.h"
#include "platform/PartialFiles.h"
#include "platform/Thread.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/UnicodeProtocol.h"

namespace qv {

namespace {
// How often the task's thread looks at its pause and stop requests while it waits for
// the process.
constexpr int REQUEST_POLL_MS = 20;
} // namespace

TIsolatedFFmpeg::TIsolatedFFmpeg(int maxFiles, std::shared_ptr<TWorkerPool> workers)
    : TFFmpeg(maxFiles), workers_(std::move(workers))
{
    SetOutputFilesPlanned(true);
}

bool TIsolatedFFmpeg::Deliver(TMessageReader& message)
{
    switch (message.Type()) {
    case TWorkerMessage::Log: {
        TWorkerLogLine line;
        VisitLogLine(line, message);
        // Lines of the libraries come from the log itself, the others from this job.
        const void* sender = line.fromLibraries ? static_cast<const void*>(&Logger()) : this;
        Logger().Log(sender, static_cast<TLogLevel>(line.level), line.text);
        return false;
    }
    case TWorkerMessage::Progress: {
        TProgressFigures figures;
        VisitProgress(figures, message);
        ReportProgress(figures);
        return false;
    }
    case TWorkerMessage::Ended: {
        TJobEnd end;
        VisitEnd(end, message);
        SetCompleted(end.completed);
        if (end.failed) {
            errorOccurred_ = true;
            errorMessage_ = end.message;
            errorKind_ = end.kind;
        }
        return true;
    }
    default:
        throw std::runtime_error("an unknown message of the conversion process");
    }
}

void TIsolatedFFmpeg::TranscodeMain()
{
    std::unique_ptr<TWorkerProcess> process = workers_->Take();
    TThread* const self = TThread::Current();
    TJobRun run;
    run.progressInterval_us = ProgressInterval_us;
    run.codecThreads = CodecThreads();
    run.priority = self ? self->Priority() : tpNormal;
    run.logLevel = Logger().LogLevel();
    TMessageWriter job(TWorkerMessage::Job);
    VisitRun(run, job);
    job(static_cast<uint32_t>(calls_.size()));
    for (const TJobCall& call : calls_)
        VisitCall(call, job);
    SendMessage(process->Link(), job);

    TMessageStream stream(process->Link());
    bool paused = false;
    bool stopSent = false;
    for (;;) {
        // Requests of the component: a stop (which also lets a paused task go), a pause
        // (this thread is asked to hold, which it passes on instead), a resume.
        if (StopRequested() && !stopSent) {
            TMessageWriter stop(TWorkerMessage::Stop);
            SendMessage(process->Link(), stop);
            stopSent = true;
        }
        const bool pauseWanted = self && self->Suspended() && !stopSent;
        if (pauseWanted != paused) {
            TMessageWriter request(pauseWanted ? TWorkerMessage::Pause : TWorkerMessage::Resume);
            SendMessage(process->Link(), request);
            paused = pauseWanted;
        }
        pollfd readable{process->Link(), POLLIN, 0};
        ::poll(&readable, 1, REQUEST_POLL_MS);
        TMessageReader* message = nullptr;
        TMessageStream::TRead read;
        while ((read = stream.Next(message, false)) == TMessageStream::TRead::Message) {
            if (Deliver(*message)) {
                workers_->Give(std::move(process)); // it takes the next task's job
                return;
            }
        }
        if (read == TMessageStream::TRead::Closed)
            break;
    }
    // The link closed before the job's end: the process died. What it was writing is
    // a failed output's partial file: it goes, as a failure here removes it.
    processEnd_ = process->Finish();
    for (const TJobCall& call : calls_) {
        if (call.kind != TJobCallKind::OpenOutputFile)
            continue;
        const std::string name = IsUnicodeURL(call.a) ? LibraryURLToName(call.a) : call.a;
        const std::string folder = std::filesystem::path(name).parent_path().string();
        RemoveLeftoverPartialFiles(folder.empty() ? "." : folder);
    }
    throw FFmpegException("The conversion process ended unexpectedly: " + processEnd_.Describe(),
                          ErrorKind::ProcessDied);
}

} // namespace qv
