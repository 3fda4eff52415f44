// Keeps the system from throttling a helper that runs without windows, often while its host is
// in the background, yet must answer within milliseconds.
#pragma once

namespace platform::macos {

// Begins an activity, user-initiated and latency-critical, for the life of the process. Idle
// system sleep and sudden termination stay allowed: the helpers hold no state worth a delay.
void beginTimelyActivity(const char* reason);

}  // namespace platform::macos
