// What make bench's application programs share: the main window's services as a
// measurement needs them, and the main thread's lateness: a 10 ms timer of the main
// thread, and how late each of its ticks fires (a user feels a late tick as a window that
// does not answer). Main thread only.
#pragma once

#include <algorithm>
#include <vector>

#include <QElapsedTimer>
#include <QTimer>

#include "app/AppContext.h"

namespace qv::app {

// The system's services, with nothing opened in other programs and no list kept: a
// measurement, not a session to offer again.
inline void UseBenchServices(TAppContext& context)
{
    context.UseSystemServices();
    context.shellOpen = [](const QString&) { return true; };
    context.ListSaveFile.clear();
}

class TLatenessMeter {
public:
    TLatenessMeter()
    {
        clock_.start();
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            const qint64 now_ns = clock_.nsecsElapsed();
            if (expected_ns_ > 0)
                lateness_ms_.push_back(static_cast<double>(std::max<qint64>(0, now_ns - expected_ns_)) / 1e6);
            expected_ns_ = now_ns + kTick_ms * 1'000'000;
        });
    }
    void Start() { ticker_.start(kTick_ms); }
    void Stop() { ticker_.stop(); }
    size_t Samples() const { return lateness_ms_.size(); }
    // The lateness at quantile q (0..1) of the ticks so far, in ms; 0 without ticks.
    double At(double q)
    {
        if (lateness_ms_.empty())
            return 0.0;
        std::sort(lateness_ms_.begin(), lateness_ms_.end());
        return lateness_ms_[std::min(lateness_ms_.size() - 1, static_cast<size_t>(q * lateness_ms_.size()))];
    }
    double Worst() { return At(1.0); }

private:
    static constexpr int kTick_ms = 10;
    QElapsedTimer clock_;
    QTimer ticker_;
    qint64 expected_ns_ = 0;
    std::vector<double> lateness_ms_;
};

} // namespace qv::app
