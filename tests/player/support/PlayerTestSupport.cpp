/*
 * Gives the player's tests their fixture paths, library loading, SDL's dummy drivers and two
 * recorders. LogRecorder and EventRecorder each install lambdas that capture this, one on the
 * global logger and one on a player. The lambdas append what arrives under a mutex, and queries
 * answer from the stored lines or copies of them. EventRecorder's waits block on a condition
 * variable that every state or position callback signals.
 */
#include "PlayerTestSupport.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"

namespace qv::test {

std::string PlayerFixture(const std::string& name)
{
    // Joins the compiled-in fixture directory and the name with a single slash.
    return std::string(QV_PLAYER_FIXTURES) + "/" + name;
}

void LoadPlayerLibraries()
{
    // ASSERT_TRUE returns only from this helper on failure, so callers should check
    // HasFatalFailure before going on.
    ASSERT_TRUE(FFLoader().LoadLibraries(PLAYER_LIBRARIES)) << FFLoader().LastError();
}

void UseDummyDrivers()
{
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
}

LogRecorder::LogRecorder()
{
    // Main-thread delivery is switched off so the lambda can be called from other threads, which
    // is why every access to lines_ takes mutex_.
    Logger().SetTriggerEventInMainThread(false);
    // Assigning replaces whatever handler the logger had, so only one recorder should be alive at
    // a time.
    Logger().OnLog = [this](const void*, uint32_t, TLogLevel, const std::string& message) {
        std::lock_guard lock(mutex_);
        lines_.push_back(message);
    };
}

LogRecorder::~LogRecorder()
{
    // Cleared here because the installed lambda captures this and must not be called after
    // destruction.
    Logger().OnLog = nullptr;
}

bool LogRecorder::Contains(const std::string& text) const
{
    std::lock_guard lock(mutex_);
    for (const std::string& line : lines_) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

std::string LogRecorder::Text() const
{
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string& line : lines_)
        text += line + "\n";
    return text;
}

EventRecorder::EventRecorder(TCustomPlayer& player)
{
    // As with the logger, callbacks may then arrive on another thread, so states_ and positions_
    // are guarded by mutex_.
    player.TriggerEventInMainThread = false;
    player.OnState = [this](TCustomPlayer*, TPlayState state) {
        std::lock_guard lock(mutex_);
        states_.push_back(state);
        // notify_all wakes every waiter so each re-runs its own predicate against the new history.
        changed_.notify_all();
    };
    player.OnPosition = [this](TCustomPlayer*, int64_t pts) {
        std::lock_guard lock(mutex_);
        positions_.push_back({pts, std::chrono::steady_clock::now()});
        changed_.notify_all();
    };
    // Stores the duration and frame size as reported; the two trailing int32_t& outputs are left
    // untouched.
    player.OnFileOpen = [this](TCustomPlayer*, int64_t duration, int32_t width, int32_t height, int32_t&, int32_t&) {
        duration_us = duration;
        frameWidth = width;
        frameHeight = height;
        fileOpened = true;
    };
}

bool EventRecorder::WaitForState(TPlayState state, int count, int timeout_ms)
{
    std::unique_lock lock(mutex_);
    // Counts over the whole history since construction, not only new reports: if a state was
    // already seen twice, count 2 returns true at once and count 3 waits for a third.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        int seen = 0;
        for (TPlayState s : states_)
            seen += s == state;
        return seen >= count;
    });
}

int EventRecorder::StateCount(TPlayState state) const
{
    std::lock_guard lock(mutex_);
    int seen = 0;
    for (TPlayState s : states_)
        seen += s == state;
    return seen;
}

std::vector<TPlayState> EventRecorder::States() const
{
    std::lock_guard lock(mutex_);
    return states_;
}

std::vector<EventRecorder::Position> EventRecorder::Positions() const
{
    std::lock_guard lock(mutex_);
    return positions_;
}

bool EventRecorder::WaitForPosition(int64_t pts_us, int timeout_ms)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return !positions_.empty() && positions_.back().pts_us >= pts_us; });
}

} // namespace qv::test
