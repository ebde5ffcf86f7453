/*
 * Reads a short summary of each source file on worker threads. The constructor starts the workers.
 * Each one claims the next unread index from an atomic counter, probes that file and writes into
 * the summary slot of the same index, so no two workers touch one slot. A done counter tells when
 * every file is read, and the worker that brings it to the total calls the finished callback. A
 * reading counter lets the destructor wait until every worker has left its loop before joining
 * them.
 */
#include "appcore/list/SourceSurvey.h"

#include <algorithm>

#include "appcore/catalogue/JobRecords.h"
#include "platform/MainThread.h"
#include "probe/AVProbe.h"

namespace qv::app {

TSourceSummary SurveySource(const std::string& file)
{
    TSourceSummary summary;
    TAVProbe probe;
    try {
        // A false return, or a thrown exception below, leaves the summary unreadable and carries
        // the probe's error text.
        if (!probe.LoadFile(file, std::string(), TAVProbe::TReadDepth::rdHeaderWhenComplete)) {
            summary.error = probe.LastError();
            return summary;
        }
    } catch (const std::exception& error) { // the libraries are missing
        summary.error = error.what();
        return summary;
    }
    const TSourcePicture picture = SourcePictureOf(probe);
    summary.readable = true;
    summary.width = picture.width;
    summary.height = picture.height;
    summary.audioStreams = probe.AudioStreamCount();
    return summary;
}

TSourceSurvey::TSourceSurvey(std::vector<std::string> files, int threads, std::function<void()> finished)
    : files_(std::move(files)), summaries_(files_.size()), finished_(std::move(finished))
{
    // For example, threads 8 with 3 files gives 3 workers, and threads 0 gives 1. The upper bound
    // is at least 1, so an empty list cannot make clamp's range invalid.
    const int workers = std::clamp(threads, 1, std::max(1, Count()));
    if (files_.empty()) {
        if (finished_)
            finished_();
        return;
    }
    // Set before any thread starts, so the destructor waits for workers that have not yet run.
    reading_.store(workers);
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this] { Read(); });
}

TSourceSurvey::~TSourceSurvey()
{
    Cancel();
    // A reading worker may be logging through the main thread and waiting for it.
    MainThreadDispatcher& mainThread = MainThreadDispatcher::Instance();
    // On the main thread it keeps serving posted work, so a worker blocked on the main thread can
    // finish and decrement reading_.
    while (reading_.load() > 0) {
        if (mainThread.IsMainThread())
            mainThread.WaitAndProcess(5);
        else
            std::this_thread::yield();
    }
    for (std::thread& worker : workers_)
        worker.join();
}

void TSourceSurvey::Read()
{
    // Each fetch_add hands out one index exactly once. After Cancel sets next_ to Count, every
    // later claim is at least Count, and the loop ends.
    for (int index = next_.fetch_add(1); index < Count(); index = next_.fetch_add(1)) {
        summaries_[static_cast<size_t>(index)] = SurveySource(files_[static_cast<size_t>(index)]);
        // The worker that reads the last file says so; release: the summaries are seen.
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == Count() && finished_)
            finished_();
    }
    reading_.fetch_sub(1);
}

} // namespace qv::app
