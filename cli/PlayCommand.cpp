/*
 * Plays one file with the player, on this thread, which is bound as the main-thread dispatcher.
 * The steps run in order: route the player's log to standard error, load the player's libraries,
 * check that SDL finds a real display, install the signal handlers, and open the file. The thread
 * then serves dispatched calls in 50 ms waits until the player reports its end or stop, or until
 * SIGINT or SIGTERM. The player lives in an inner scope, so it is destroyed before the log
 * callback is cleared.
 */
#include "cli/PlayCommand.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include <SDL2/SDL.h>

#include "cli/ConvertCommand.h"
#include "platform/MainThread.h"
#include "player/FFPlay.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"

namespace qv::cli {

namespace {

// Set only by the signal handler. The wait loop checks it between waits.
std::atomic<bool> gPlayInterrupted{false};

void OnPlayInterrupt(int)
{
    gPlayInterrupted = true;
}

// Only messages at llInfo or a lower level are printed, with no level prefix; debug output is
// dropped.
void PrintPlayerLog(const void*, uint32_t, TLogLevel level, const std::string& message)
{
    if (level <= llInfo)
        std::fprintf(stderr, "%s\n", message.c_str());
}

// Why the pictures could not be seen: SDL finds no display it can draw on (it would fall
// back to drawing into memory). Empty when there is one, or when the user named SDL's
// video driver himself.
std::string DisplayProblem()
{
    // The user's own SDL_VIDEODRIVER choice is respected unchecked, so dummy drivers can play
    // without a screen.
    if (SDL_getenv("SDL_VIDEODRIVER") != nullptr)
        return std::string();
    // The video subsystem is started only to learn which driver SDL chose, and it is shut again at
    // once.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return std::string("no display to play on: ") + SDL_GetError();
    const char* current = SDL_GetCurrentVideoDriver();
    const std::string driver = current != nullptr ? current : "";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // These drivers draw nowhere a user could see.
    if (driver == "offscreen" || driver == "dummy" || driver == "evdev")
        return "no display to play on: neither an X display (DISPLAY) nor a Wayland display (WAYLAND_DISPLAY) "
               "could be opened";
    return std::string();
}

} // namespace

int RunPlayCommand(const std::string& file)
{
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::Instance();
    dispatcher.BindToCurrentThread();
    TFFLogger& logger = Logger();
    logger.SetTriggerEventInMainThread(false);
    logger.OnLog = PrintPlayerLog;

    int status = EXIT_DONE;
    {
        TFFPlayer player;
        // The libraries are loaded only when the player has not loaded them already.
        if (!player.LibraryLoaded() && !player.LoadLibraries(std::string())) {
            std::fprintf(stderr, "%s\n", player.LastErrorMessage().c_str());
            // Every return path clears OnLog before leaving.
            logger.OnLog = nullptr;
            return EXIT_FAILED;
        }
        if (const std::string problem = DisplayProblem(); !problem.empty()) {
            std::fprintf(stderr, "quorvex-cli: %s\n", problem.c_str());
            logger.OnLog = nullptr;
            return EXIT_FAILED;
        }
        // Events reach this thread, which waits for them below.
        std::atomic<bool> ended{false};
        player.OnState = [&](TCustomPlayer*, TPlayState state) {
            // Both the end of the file and a stop end the wait below.
            if (state == psEnd || state == psStop)
                ended = true;
        };
        // sa_flags stays zero. From here on, Ctrl-C sets the flag and no longer ends the process.
        struct sigaction action {};
        action.sa_handler = OnPlayInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);

        if (!player.Open(file, 0, false)) {
            std::fprintf(stderr, "%s\n", player.LastErrorMessage().c_str());
            status = EXIT_FAILED;
        } else {
            while (!ended && !gPlayInterrupted)
                dispatcher.WaitAndProcess(50);
            // The clocks are read before the stop.
            const TPlayerClocks clocks = player.Clocks();
            player.Stop(true);
            if (clocks.hasVideo)
                std::fprintf(stderr, "played: pictures shown %lld, dropped %lld\n",
                             static_cast<long long>(clocks.shownPictures), static_cast<long long>(clocks.droppedPictures));
            // After Ctrl-C the status is 130; an open failure keeps 1 and never reaches here.
            if (gPlayInterrupted)
                status = EXIT_INTERRUPTED;
        }
    }
    // Runs after the player's destructor at the end of the inner scope.
    logger.OnLog = nullptr;
    return status;
}

} // namespace qv::cli
