// What a task of the component and the conversion process running its job say to each
// other (component/worker/ is that process's program). One connection per process, a
// socket pair: the parent keeps one end, the process gets the other as WORKER_LINK_FD.
// Each message is a frame: its length (4 bytes, little-endian, counting what follows),
// its type (1 byte) and its fields, each written by its type (integers and floats as
// their bytes, texts as a length and the bytes, lists as a count and the items).
//
// The records that cross are described once, by a VisitFields function that names their
// fields in order: writing and reading both walk it, so a new field crosses with its one
// line there. The job itself crosses as the engine calls the component made for it
// (component/JobCalls.h), so a new field of the option records crosses with the line
// that turns it into an engine call.
//
// Threads: a TMessageWriter or TMessageReader belongs to the thread that uses it;
// SendMessage may be called from several threads when the caller serialises them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/Engine.h"
#include "platform/Exceptions.h"

namespace qv {

// The descriptor the conversion process finds its end of the link on.
constexpr int WORKER_LINK_FD = 3;

enum class TWorkerMessage : uint8_t {
    // to the conversion process
    Job = 1, // TJobRequest: run a job (one at a time)
    Pause,   // hold the job at its next pause point
    Resume,  // let a held job go on
    Stop,    // finish the job's outputs now (trailers written) and end it
    // from the conversion process
    Log = 16, // TWorkerLogLine
    Progress, // TProgressFigures
    Ended,    // TJobEnd: the job's outputs are closed and committed; the next Job may come
};

// How the job runs, besides its calls.
struct TJobRun {
    int64_t progressInterval_us = 500000;
    int32_t codecThreads = 0;
    uint8_t priority = 3;  // TThreadPriority of the job's thread
    uint8_t logLevel = 5;  // TLogLevel of the parent's log
};
template <typename Record, typename Visit> void VisitRun(Record& r, Visit&& visit)
{
    visit(r.progressInterval_us);
    visit(r.codecThreads);
    visit(r.priority);
    visit(r.logLevel);
}

struct TWorkerLogLine {
    uint8_t level = 0;        // TLogLevel
    bool fromLibraries = false; // a line of the media libraries, not of the engine
    std::string text;
};
template <typename Record, typename Visit> void VisitLogLine(Record& r, Visit&& visit)
{
    visit(r.level);
    visit(r.fromLibraries);
    visit(r.text);
}

template <typename Record, typename Visit> void VisitProgress(Record& r, Visit&& visit)
{
    visit(r.fileIndex);
    visit(r.frameNumber);
    visit(r.fps);
    visit(r.quality);
    visit(r.bitrate_kbps);
    visit(r.totalSize_bytes);
    visit(r.time_us);
    visit(r.totalDuration_us);
    visit(r.outputTime_us);
}

// What a job came to, as the engine's termination says it.
struct TJobEnd {
    bool completed = false;
    bool failed = false;
    ErrorKind kind = ErrorKind::Failure;
    std::string message;
};
template <typename Record, typename Visit> void VisitEnd(Record& r, Visit&& visit)
{
    visit(r.completed);
    visit(r.failed);
    visit(r.kind);
    visit(r.message);
}

// A message under construction.
class TMessageWriter {
public:
    explicit TMessageWriter(TWorkerMessage type) : bytes_(5, '\0') { bytes_[4] = static_cast<char>(type); }

    template <typename T> void operator()(const T& value)
    {
        if constexpr (std::is_same_v<T, std::string>) {
            (*this)(static_cast<uint32_t>(value.size()));
            bytes_ += value;
        } else {
            static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "a field of a type that cannot cross");
            char raw[sizeof(T)];
            std::memcpy(raw, &value, sizeof(T));
            bytes_.append(raw, sizeof(T));
        }
    }
    // The frame, its length filled in.
    const std::string& Frame()
    {
        const auto length = static_cast<uint32_t>(bytes_.size() - 4);
        std::memcpy(bytes_.data(), &length, 4);
        return bytes_;
    }

private:
    std::string bytes_;
};

// A received message's fields, read in the order they were written. A message shorter
// than its fields raises std::runtime_error.
class TMessageReader {
public:
    TMessageReader(TWorkerMessage type, std::string fields) : type_(type), fields_(std::move(fields)) {}
    TWorkerMessage Type() const { return type_; }

    template <typename T> void operator()(T& value)
    {
        if constexpr (std::is_same_v<T, std::string>) {
            uint32_t size = 0;
            (*this)(size);
            Need(size);
            value.assign(fields_, at_, size);
            at_ += size;
        } else {
            Need(sizeof(T));
            std::memcpy(&value, fields_.data() + at_, sizeof(T));
            at_ += sizeof(T);
        }
    }

private:
    void Need(size_t bytes) const
    {
        if (fields_.size() - at_ < bytes)
            throw std::runtime_error("a message of the conversion process is cut short");
    }
    TWorkerMessage type_;
    std::string fields_;
    size_t at_ = 0;
};

// Writes the whole frame; false when the link is gone.
bool SendMessage(int fd, TMessageWriter& message);

// Reads frames from one end of a link.
class TMessageStream {
public:
    explicit TMessageStream(int fd) : fd_(fd) {}
    enum class TRead { Message, NothingYet, Closed };
    // Takes what the link holds (waiting for it when blocking) and hands out the next
    // whole message. NothingYet only without blocking; Closed once the other end is gone
    // and every whole message has been handed out.
    TRead Next(TMessageReader*& message, bool blocking);

private:
    bool TakeFrame();
    int fd_;
    std::string buffer_;
    std::unique_ptr<TMessageReader> current_;
};

} // namespace qv
