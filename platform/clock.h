// The wall clock, the monotonic clock and sleeping.
#pragma once

namespace platform {

// Wall-clock time in seconds since the epoch, with sub-millisecond resolution. It can jump
// either way when the system's time is set: never use it for deadlines or durations.
double wallClockNow();

// Seconds since an arbitrary origin on a clock that never goes back and is not moved by setting
// the system's time: the clock for deadlines and durations.
double monotonicNow();

// Blocks the calling thread for the given number of seconds.
void sleepSeconds(double seconds);

}  // namespace platform
