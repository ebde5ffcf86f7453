// What the component's own files share: the ExtOptions lines and the callback glue.
#pragma once

#include <string>
#include <vector>

#include "component/Converter.h"

namespace qv {

struct TExtOptionLine {
    std::string name;  // lower case
    std::string value; // unchanged; empty when the line has no "="
};

// Trims the text, takes CR LF, CR, LF and the literal "<CRLF>" as line breaks, and cuts
// each line at its first "=". Empty lines are skipped.
std::vector<TExtOptionLine> SplitExtOptions(const std::string& text);

// The plain functions the engines call, with the component as their user pointer.
struct TCustomConverter::TCallbackGlue {
    static void Hook(void* user, TCustomFFmpeg* engine, TBitmap* bitmap, int32_t frameNumber, int64_t pts_us,
                     bool& update, bool& stopHook)
    {
        static_cast<TCustomConverter*>(user)->HookCallback(engine, bitmap, frameNumber, pts_us, update, stopHook);
    }
    static void Preview(void* user, TCustomFFmpeg* engine, TBitmap* bitmap, int32_t frameNumber, int64_t pts_us)
    {
        static_cast<TCustomConverter*>(user)->PreviewCallback(engine, bitmap, frameNumber, pts_us);
    }
    static void Progress(void* user, TCustomFFmpeg* engine, const TProgressFigures& figures)
    {
        static_cast<TCustomConverter*>(user)->ProgressCallback(engine, figures);
    }
    static void Terminate(void* user, TCustomFFmpeg* engine)
    {
        static_cast<TCustomConverter*>(user)->TerminateCallback(engine);
    }
};

} // namespace qv
