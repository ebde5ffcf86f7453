// What the component's own files share: the ExtOptions lines, the callback glue and the
// termination delivery thread.
#pragma once

#include <string>
#include <vector>

#include "component/Converter.h"
#include "platform/Thread.h"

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

// Runs OnTerminate for one termination on a thread of its own, with its own copy of the
// record. An exception of the handler ends this thread only. The component owns the
// thread and joins it once Ended() says its work is over.
class TCustomConverter::TTerminationDeliveryThread : public TThread {
public:
    TTerminationDeliveryThread(TCustomConverter* converter, TTerminateEvent handler, const TTerminateInfo& info)
        : TThread(true), converter_(converter), handler_(std::move(handler)), info_(info)
    {
    }
    // Called under the component's deliveries lock.
    bool Ended() const { return ended_; }

protected:
    void Execute() override
    {
        try {
            if (handler_)
                handler_(converter_, info_);
        } catch (...) {
        }
        // The component joins this thread once it sees the count drop; nothing here
        // touches the component after that.
        std::lock_guard lock(converter_->deliveriesMutex_);
        ended_ = true;
        --converter_->deliveries_;
        converter_->deliveriesEnded_.notify_all();
    }

private:
    TCustomConverter* converter_;
    TTerminateEvent handler_;
    TTerminateInfo info_;
    bool ended_ = false; // guarded by the component's deliveriesMutex_
};

} // namespace qv
