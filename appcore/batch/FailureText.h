// What the window tells a user about a failure, by its kind: one short Chinese reason
// per kind. The engine's own text goes to the log beside it.
//
// Threads: any.
#pragma once

#include "platform/Exceptions.h"

namespace qv::app {

// The reason shown for a failure of this kind (UTF-8).
const char* FailureReason(ErrorKind kind);

} // namespace qv::app
