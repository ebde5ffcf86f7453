// Time left of a conversion, from how much of the media is done in how much wall time.
//
// Threads: plain functions; the caller's thread.
#pragma once

#include <cstdint>
#include <string>

namespace qv::app {

// Before this much wall time and this share of the media, an estimate is noise.
constexpr int64_t ESTIMATE_MIN_ELAPSED_us = 2'000'000;
constexpr int64_t ESTIMATE_MIN_PERMILLE = 10;

// The wall time still needed for total_us of media when done_us took elapsed_us, at the
// same pace; -1 while there is too little progress for an estimate (or no total).
int64_t TimeLeft_us(int64_t done_us, int64_t total_us, int64_t elapsed_us);

// "约1小时02分05秒", "约3分20秒", "约8秒" (rounded up to whole seconds).
std::string TimeLeftText(int64_t left_us);

} // namespace qv::app
