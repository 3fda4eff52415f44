/*
 * Gives wall-clock and monotonic time as fractional seconds since each clock's epoch, and sleeps
 * for a given span.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace platform {

double wallClockNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double monotonicNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleepSeconds(double seconds) {
    // Zero, negative and NaN spans return at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace platform
