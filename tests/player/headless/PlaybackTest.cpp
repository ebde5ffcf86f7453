// Playing with SDL's dummy drivers: positions, the end, seeking, pausing, mute, stopping a
// blocked read, and the delivery of events.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "PlayerTestSupport.h"
#include "support/TestSupport.h"

using namespace qv;
using namespace qv::test;
using SteadyClock = std::chrono::steady_clock;

namespace {

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseDummyDrivers();
        LoadPlayerLibraries();
    }
};

} // namespace

// Positions follow the clock: they rise with the wall clock, at most one per 10 ms of
// movement, and end at the duration with psEnd.
TEST_F(PlaybackTest, PositionsAdvanceWithTheClock)
{
    for (const char* name : {"av.mp4", "audio.mp3", "late_audio.ts"}) {
        TFFPlayer player;
        EventRecorder events(player);
        const auto start = SteadyClock::now();
        ASSERT_TRUE(player.Open(PlayerFixture(name), 0, false)) << player.LastErrorMessage();
        ASSERT_TRUE(events.WaitForState(psEnd, 1, 15000)) << name;
        const auto positions = events.Positions();
        ASSERT_GT(positions.size(), 20u) << name;
        // (The last one, the duration, is always reported.)
        for (size_t i = 1; i < positions.size(); ++i) {
            if (i + 1 < positions.size()) {
                EXPECT_GT(std::llabs(positions[i].pts_us - positions[i - 1].pts_us), 10000) << name << " at " << i;
            }
            // The picture clock runs on from the picture on screen; when a picture is held
            // to wait for the sound, the next one may start a little behind that.
            EXPECT_GE(positions[i].pts_us, positions[i - 1].pts_us - 50000) << name << " at " << i;
        }
        EXPECT_LT(positions.front().pts_us, 300000) << name;
        EXPECT_NEAR(positions.back().pts_us, events.duration_us, 150000) << name;
        // Played in real time: a position is never far ahead of the time since opening, and
        // the end comes soon after the duration has passed (not several times later).
        for (const auto& p : positions) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(p.at - start).count();
            EXPECT_LT(p.pts_us, elapsed + 200000) << name;
        }
        const auto endElapsed_us =
            std::chrono::duration_cast<std::chrono::microseconds>(positions.back().at - start).count();
        EXPECT_LT(endElapsed_us, events.duration_us + 1500000) << name;
        player.Stop(true);
    }
}

// psEnd comes once per reach of the end, and again after seeking back.
TEST_F(PlaybackTest, EndIsReportedOncePerReach)
{
    for (const char* name : {"av.mp4", "audio.mp3"}) {
        TFFPlayer player;
        EventRecorder events(player);
        ASSERT_TRUE(player.Open(PlayerFixture(name), 0, false)) << player.LastErrorMessage();
        ASSERT_TRUE(events.WaitForState(psEnd, 1, 15000)) << name;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(events.StateCount(psEnd), 1) << name;
        player.Seek(0, true, 2000000);
        ASSERT_TRUE(events.WaitForState(psEnd, 2, 15000)) << name;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(events.StateCount(psEnd), 2) << name;
        player.Stop(true);
    }
}

// Seeking to 0 starts over; seeking past the end goes to the end.
TEST_F(PlaybackTest, SeeksToTheStartAndBeyondTheEnd)
{
    TFFPlayer player;
    EventRecorder events(player);
    ASSERT_TRUE(player.Open(PlayerFixture("av.mp4"), 0, false)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForPosition(1500000));
    player.Seek(0, true, 0);
    // The position comes back to the start (a loaded machine may take a while to report it).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (player.Position() >= 800000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(player.Position(), 800000);
    EXPECT_EQ(events.StateCount(psEnd), 0);

    player.Seek(0, true, 60000000);
    ASSERT_TRUE(events.WaitForState(psEnd, 1, 5000));
    EXPECT_NEAR(events.Positions().back().pts_us, events.duration_us, 100000);
    player.Stop(true);
}

// Pause holds the position; resume goes on from it. States in order.
TEST_F(PlaybackTest, PauseHoldsThePosition)
{
    TFFPlayer player;
    EventRecorder events(player);
    ASSERT_TRUE(player.Open(PlayerFixture("av.mp4"), 0, false)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForPosition(500000));
    player.Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t held = player.Position();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NEAR(player.Position(), held, 20000);
    player.TogglePause();
    ASSERT_TRUE(events.WaitForPosition(held + 300000, 3000));
    player.Stop(true);
    EXPECT_EQ(events.States(), (std::vector<TPlayState>{psPlay, psPause, psResume, psStop}));
}

// With Mute the device gets zeros, and the clocks still advance. The "disk" audio driver
// writes what the device receives into a file, at the device's rate.
TEST_F(PlaybackTest, MuteSendsSilenceWhileTheClocksAdvance)
{
    const std::string dir = ScratchDir("PlaybackTest.Mute");
    for (bool mute : {true, false}) {
        const std::string sink = dir + (mute ? "/muted.raw" : "/heard.raw");
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", sink.c_str(), 1);
        TFFPlayer player;
        EventRecorder events(player);
        player.Mute = mute;
        ASSERT_TRUE(player.Open(PlayerFixture("audio.mp3"), 0, false)) << player.LastErrorMessage();
        ASSERT_TRUE(events.WaitForPosition(1000000, 5000)) << "mute " << mute;
        player.Stop(true);
        std::ifstream file(sink, std::ios::binary);
        const std::string samples((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_GT(samples.size(), 44100u * 2 * 2 / 2) << "mute " << mute; // at least half a second
        const bool silent = samples.find_first_not_of('\0') == std::string::npos;
        EXPECT_EQ(silent, mute);
    }
}

// Two queued events of other kinds are both delivered even when the event thread is busy;
// consecutive positions coalesce to the newest.
TEST_F(PlaybackTest, StatesAreNeverLostWhileTheEventThreadIsBusy)
{
    TFFPlayer player;
    EventRecorder events(player);
    std::atomic<bool> block{true};
    std::vector<int64_t> delivered;
    player.OnPosition = [&](TCustomPlayer*, int64_t pts) {
        delivered.push_back(pts);
        while (block)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    ASSERT_TRUE(player.Open(PlayerFixture("av.mp4"), 0, false)) << player.LastErrorMessage();
    // The handler is blocked on the first position while playing goes on.
    for (int i = 0; i < 500 && player.Position() < 500000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int64_t reached = player.Position();
    ASSERT_GE(reached, 500000);
    player.Pause();
    player.Resume();
    player.Pause();
    const int64_t held = player.Position();
    block = false;
    ASSERT_TRUE(events.WaitForState(psPause, 2, 3000));
    player.Stop(true);
    EXPECT_EQ(events.States(), (std::vector<TPlayState>{psPlay, psPause, psResume, psPause, psStop}));
    // The positions reported while the handler was blocked came as one, the newest.
    ASSERT_GE(delivered.size(), 2u);
    EXPECT_GE(delivered[1], reached - 20000);
    EXPECT_LE(delivered[1], held + 20000);
}

// Through a pipe: a seek that cannot be done still releases its waiter, and stopping while
// the read thread is blocked in a read (the writer stays silent) returns.
TEST_F(PlaybackTest, PipeInput)
{
    const std::string dir = ScratchDir("PlaybackTest.PipeInput");
    // A WAV file cannot seek back through a pipe; the TS file keeps the read blocked.
    for (bool writerCloses : {true, false}) {
        std::ifstream source(PlayerFixture(writerCloses ? "audio.wav" : "av.ts"), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
        const std::string pipe = dir + (writerCloses ? "/closed.wav" : "/silent.ts");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        std::atomic<bool> release{false};
        std::thread writer([&] {
            FILE* out = std::fopen(pipe.c_str(), "wb");
            std::fwrite(data.data(), 1, data.size(), out);
            std::fflush(out);
            while (!writerCloses && !release)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::fclose(out);
        });
        LogRecorder log;
        TFFPlayer player;
        EventRecorder events(player);
        ASSERT_TRUE(player.Open(pipe, 0, false)) << player.LastErrorMessage();
        ASSERT_TRUE(events.WaitForPosition(300000, 5000));
        if (writerCloses) {
            player.Seek(0, true, 0); // returns although a pipe cannot seek
            EXPECT_TRUE(log.Contains(pipe + ": error while seeking")) << log.Text();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(3500)); // all read: blocked in the read
        }
        const auto stopStart = SteadyClock::now();
        player.Stop(true);
        EXPECT_LT(SteadyClock::now() - stopStart, std::chrono::seconds(10));
        EXPECT_FALSE(player.Playing());
        release = true;
        writer.join();
    }
}

// A seek while paused shows the picture at the new position and stays paused.
TEST_F(PlaybackTest, SeekWhilePausedShowsTheNewPicture)
{
    TFFPlayer player;
    EventRecorder events(player);
    ASSERT_TRUE(player.Open(PlayerFixture("av.mp4"), 0, true)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psPause));
    player.Seek(0, true, 2000000);
    int64_t pts = -1;
    for (int i = 0; i < 100 && (pts < 1000000); ++i) {
        player.CurrentFrame(pts);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The key frame at 2 s (one every second): the picture of 2 s itself, within a frame.
    EXPECT_NEAR(pts, 2000000, 40000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int64_t later = -1;
    player.CurrentFrame(later);
    EXPECT_EQ(later, pts);
    EXPECT_TRUE(player.Paused());
    player.Stop(true);
}
