/*
 * Forwards each job-setup call to the wrapped engine and, when a record vector is given, appends a
 * TJobCall holding the call's kind and arguments, so the list can later be made again, in order,
 * on another engine. The setters append only after the engine call returns, so one that throws
 * leaves no entry. The two file openers append only when the engine reports success.
 * ReplayJobCalls walks a record and repeats each call through a TJobCalls with no record, turning
 * a failed open into an FFmpegException.
 */
#include "component/JobCalls.h"

namespace qv {

void TJobCalls::Record(TJobCall call)
{
    // A null record means calls only; ReplayJobCalls relies on this so that replaying appends
    // nothing.
    if (record_)
        record_->push_back(std::move(call));
}

void TJobCalls::SetVerbose(int32_t level)
{
    engine_.SetVerbose(level);
    // Numeric arguments go in the number field; unused string fields stay empty.
    Record({TJobCallKind::SetVerbose, {}, {}, {}, level});
}

void TJobCalls::SetOption(const std::string& key, const std::string& value)
{
    engine_.SetOption(key, value);
    Record({TJobCallKind::SetOption, key, value, {}, 0});
}

void TJobCalls::SetGenericOption(const std::string& key, const std::string& value)
{
    engine_.SetGenericOption(key, value);
    Record({TJobCallKind::SetGenericOption, key, value, {}, 0});
}

void TJobCalls::SetFileFormat(const std::string& name)
{
    engine_.SetFileFormat(name);
    Record({TJobCallKind::SetFileFormat, name, {}, {}, 0});
}

void TJobCalls::SetStartTime(int64_t time_us)
{
    engine_.SetStartTime(time_us);
    Record({TJobCallKind::SetStartTime, {}, {}, {}, time_us});
}

void TJobCalls::SetRecordingTime(int64_t time_us)
{
    engine_.SetRecordingTime(time_us);
    Record({TJobCallKind::SetRecordingTime, {}, {}, {}, time_us});
}

void TJobCalls::SetProgramId(int32_t id)
{
    engine_.SetProgramId(id);
    Record({TJobCallKind::SetProgramId, {}, {}, {}, id});
}

void TJobCalls::SetRecordingTimestamp(int64_t seconds)
{
    engine_.SetRecordingTimestamp(seconds);
    Record({TJobCallKind::SetRecordingTimestamp, {}, {}, {}, seconds});
}

void TJobCalls::ApplyTarget(const std::string& target, const std::string& norm, const std::string& defaultNorm)
{
    engine_.ApplyTarget(target, norm, defaultNorm);
    Record({TJobCallKind::ApplyTarget, target, norm, defaultNorm, 0});
}

void TJobCalls::ApplyPreset(const std::string& kind, const std::string& name)
{
    engine_.ApplyPreset(kind, name);
    Record({TJobCallKind::ApplyPreset, kind, name, {}, 0});
}

bool TJobCalls::OpenInputFile(const std::string& fileName)
{
    // A refused file leaves no entry, so a replay never tries a file this engine could not open.
    if (!engine_.OpenInputFile(fileName))
        return false;
    Record({TJobCallKind::OpenInputFile, fileName, {}, {}, 0});
    return true;
}

int TJobCalls::OpenOutputFile(const std::string& fileName, bool join)
{
    const int count = engine_.OpenOutputFile(fileName, join);
    // A negative count is failure. Join is stored as 1 or 0 in number, and ReplayJobCalls reads it
    // back as number != 0.
    if (count >= 0)
        Record({TJobCallKind::OpenOutputFile, fileName, {}, {}, join ? 1 : 0});
    return count;
}

void ReplayJobCalls(TFFmpeg& engine, const std::vector<TJobCall>& calls)
{
    TJobCalls replay(engine, nullptr);
    for (const TJobCall& call : calls) {
        switch (call.kind) {
        // Values that were int32 are widened to int64 when recorded, so narrowing them back
        // restores them.
        case TJobCallKind::SetVerbose: replay.SetVerbose(static_cast<int32_t>(call.number)); break;
        case TJobCallKind::SetOption: replay.SetOption(call.a, call.b); break;
        case TJobCallKind::SetGenericOption: replay.SetGenericOption(call.a, call.b); break;
        case TJobCallKind::SetFileFormat: replay.SetFileFormat(call.a); break;
        case TJobCallKind::SetStartTime: replay.SetStartTime(call.number); break;
        case TJobCallKind::SetRecordingTime: replay.SetRecordingTime(call.number); break;
        case TJobCallKind::SetProgramId: replay.SetProgramId(static_cast<int32_t>(call.number)); break;
        case TJobCallKind::SetRecordingTimestamp: replay.SetRecordingTimestamp(call.number); break;
        case TJobCallKind::ApplyTarget: replay.ApplyTarget(call.a, call.b, call.c); break;
        case TJobCallKind::ApplyPreset: replay.ApplyPreset(call.a, call.b); break;
        case TJobCallKind::OpenInputFile:
            if (!replay.OpenInputFile(call.a))
                throw FFmpegException(engine.LastError(), engine.LastErrorKind());
            break;
        case TJobCallKind::OpenOutputFile:
            if (replay.OpenOutputFile(call.a, call.number != 0) < 0)
                throw FFmpegException(engine.LastError(), engine.LastErrorKind());
            break;
        }
    }
}

} // namespace qv
