// quorvex-cli --play FILE: plays a file with the player in a window of its own.
#pragma once

#include <string>

namespace qv::cli {

// Plays the file until its end, until its window is closed, or until Ctrl-C. Returns 0
// when playback ended (130 after Ctrl-C); 1 with the player's message on standard error
// when the file cannot be played. SDL's environment variables apply (SDL_VIDEODRIVER=dummy
// SDL_AUDIODRIVER=dummy play without a screen or sound card).
int RunPlayCommand(const std::string& file);

} // namespace qv::cli
