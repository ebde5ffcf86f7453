// Helpers of the player's tests: media, library loading, and a recorder of the player's
// events (delivered on the player's event thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "player/FFPlay.h"

namespace qv::test {

// A file made by make-player-fixtures.sh.
std::string PlayerFixture(const std::string& name);
// Loads the player's library set; fails the test when it cannot.
void LoadPlayerLibraries();
// SDL's drivers that need neither a screen nor a sound card (the dummy audio driver
// still takes samples at the device's rate).
void UseDummyDrivers();

// Log lines of the current test, collected from the log capture.
class LogRecorder {
public:
    LogRecorder();
    ~LogRecorder();
    bool Contains(const std::string& text) const;
    std::string Text() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Records the player's events; attach before Open.
class EventRecorder {
public:
    explicit EventRecorder(TCustomPlayer& player);

    struct Position {
        int64_t pts_us;
        std::chrono::steady_clock::time_point at;
    };
    // Waits until the state has been reported `count` times in all; false on timeout.
    bool WaitForState(TPlayState state, int count = 1, int timeout_ms = 10000);
    int StateCount(TPlayState state) const;
    std::vector<TPlayState> States() const;
    std::vector<Position> Positions() const;
    // Waits until a position of at least pts_us was reported.
    bool WaitForPosition(int64_t pts_us, int timeout_ms = 10000);

    int64_t duration_us = 0;
    int32_t frameWidth = 0, frameHeight = 0;
    bool fileOpened = false;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TPlayState> states_;
    std::vector<Position> positions_;
};

} // namespace qv::test
