// What the window tells a user about a failure, by its kind: one short Chinese reason
// per kind. The engine's own text goes to the log beside it.
//
// Threads: any.
#pragma once

#include <string>

#include "platform/Exceptions.h"

namespace qv::app {

// The reason shown for a failure of this kind (UTF-8).
const char* FailureReason(ErrorKind kind);

// The reason shown for a task whose conversion process ended without finishing it
// (ErrorKind::ProcessDied), from the termination record's ProcessSignal and
// ProcessExitStatus: "转换进程意外退出：段错误（信号 11）", or "…：退出状态 1" for a process
// that exited (a sanitizer's report ends a process that way).
std::string ProcessDiedReason(int signal, int exitStatus);

} // namespace qv::app
