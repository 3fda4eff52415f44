// The wall clock and sleeping.
#pragma once

namespace platform {

// Wall-clock time in seconds since the epoch, with sub-millisecond resolution.
double wallClockNow();

// Blocks the calling thread for the given number of seconds.
void sleepSeconds(double seconds);

}  // namespace platform
