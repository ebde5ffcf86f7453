// The progress reports of an engine under test, collected from its callback (which may
// run on the job's worker).
#pragma once

#include <mutex>
#include <vector>

#include "engine/Engine.h"

namespace qv::test {

struct ProgressReports {
    std::mutex mutex;
    std::vector<TProgressFigures> figures; // guarded by mutex while the job runs
    static void Callback(void* user, TCustomFFmpeg*, const TProgressFigures& f)
    {
        auto* self = static_cast<ProgressReports*>(user);
        std::lock_guard lock(self->mutex);
        self->figures.push_back(f);
    }
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return figures.size();
    }
};

} // namespace qv::test
