// The engine calls that set a task's job up, made and recorded at once. The component
// builds every task through them (AddTask, SetOutputFile); a task that runs in a process
// of its own sends the record there, and that process repeats the calls on its own
// engine (ReplayJobCalls), so that both engines hold the same job.
//
// Threads: the caller's (the component's main thread; the conversion process's reader).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Engine.h"

namespace qv {

enum class TJobCallKind : uint8_t {
    SetVerbose,            // number
    SetOption,             // key, value
    SetGenericOption,      // key, value
    SetFileFormat,         // name
    SetStartTime,          // number (microseconds)
    SetRecordingTime,      // number (microseconds)
    SetProgramId,          // number
    SetRecordingTimestamp, // number (seconds since 1970)
    ApplyTarget,           // target, norm, default norm
    ApplyPreset,           // kind, name
    OpenInputFile,         // file name
    OpenOutputFile,        // file name, number: join
};

struct TJobCall {
    TJobCallKind kind = TJobCallKind::SetOption;
    std::string a, b, c;
    int64_t number = 0;
};
template <typename Record, typename Visit> void VisitCall(Record& r, Visit&& visit)
{
    visit(r.kind);
    visit(r.a);
    visit(r.b);
    visit(r.c);
    visit(r.number);
}

// Makes each call on the engine and, when it succeeds, appends it to the record (none:
// calls only). Raises what the engine raises; the two file calls return its result.
class TJobCalls {
public:
    TJobCalls(TFFmpeg& engine, std::vector<TJobCall>* record) : engine_(engine), record_(record) {}

    void SetVerbose(int32_t level);
    void SetOption(const std::string& key, const std::string& value);
    void SetGenericOption(const std::string& key, const std::string& value);
    void SetFileFormat(const std::string& name);
    void SetStartTime(int64_t time_us);
    void SetRecordingTime(int64_t time_us);
    void SetProgramId(int32_t id);
    void SetRecordingTimestamp(int64_t seconds);
    void ApplyTarget(const std::string& target, const std::string& norm, const std::string& defaultNorm);
    void ApplyPreset(const std::string& kind, const std::string& name);
    bool OpenInputFile(const std::string& fileName);
    int OpenOutputFile(const std::string& fileName, bool join);

    TFFmpeg& Engine() { return engine_; }

private:
    void Record(TJobCall call);
    TFFmpeg& engine_;
    std::vector<TJobCall>* record_;
};

// Makes the recorded calls on a new engine (InitEngine done). A file that cannot be
// opened now raises FFmpegException with the engine's reason and its kind.
void ReplayJobCalls(TFFmpeg& engine, const std::vector<TJobCall>& calls);

} // namespace qv
