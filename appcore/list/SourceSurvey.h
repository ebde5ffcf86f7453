// What an add needs to know of each source before its row is made (whether the libraries
// read it, its picture size, whether it has sound), read by probes on worker threads:
// a folder of a thousand files is read as fast as the cores allow while the main thread
// goes on drawing the window.
//
// Threads: made, asked and destroyed on one thread (the main thread); the reading runs on
// the survey's own workers. The finished callback runs once, on the worker that read the
// last file (or on the destroying thread when nothing was left to read): post from it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::app {

struct TSourceSummary {
    bool readable = false;     // the libraries opened it and found its streams
    int width = 0, height = 0; // 0: no picture
    int audioStreams = 0;
    std::string error;         // why it is not readable (the probe's text)
};

class TSourceSurvey {
public:
    // Starts reading files on at most threads workers (at least one). The libraries must
    // be loaded.
    TSourceSurvey(std::vector<std::string> files, int threads, std::function<void()> finished);
    // Files not yet taken are left unread; waits for the files being read.
    ~TSourceSurvey();
    TSourceSurvey(const TSourceSurvey&) = delete;
    TSourceSurvey& operator=(const TSourceSurvey&) = delete;

    int Count() const { return static_cast<int>(files_.size()); }
    // Files read so far.
    int Done() const { return done_.load(); }
    bool Finished() const { return done_.load() == Count(); }
    // No further file is taken; the ones being read finish. Finished() stays false.
    void Cancel() { next_.store(Count()); }
    // The summary of file index, in the order given; valid once Finished().
    const TSourceSummary& Summary(int index) const { return summaries_.at(static_cast<size_t>(index)); }

private:
    void Read();

    const std::vector<std::string> files_;
    std::vector<TSourceSummary> summaries_; // each written by the worker that took its file
    std::function<void()> finished_;
    std::atomic<int> next_{0}; // the next file a worker takes
    std::atomic<int> done_{0};
    std::atomic<int> reading_{0}; // workers still in their loop
    std::vector<std::thread> workers_;
};

// The summary of one source, read on the calling thread.
TSourceSummary SurveySource(const std::string& file);

} // namespace qv::app
