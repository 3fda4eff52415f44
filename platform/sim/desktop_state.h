// The running simulated desktop: the model, the platform objects handed out, the observers and
// the call log, all behind one lock. Internal to the sim backend.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/accessibility.h"
#include "platform/sim/desktop_model.h"
#include "platform/workspace.h"

namespace platform {

namespace sim {

// One platform object. The program holds it by a handle that is never reused, so a second
// release of a dead object, or a handle the sim never gave, is recognised and recorded.
struct SimObject {
    AXObject* handle = nullptr;
    AXKind kind = AXKind::other;
    int refs = 1;
    bool systemWide = false;
    uint64_t generation = 0;       // the desktop it belongs to
    int32_t pid = 0;               // element, range
    int32_t node = -1;             // element, range; -1 for the system-wide element
    float timeout = 0;             // element: its own messaging timeout, 0 for none
    std::string text;              // string
    double number = 0;             // number
    bool flag = false;             // boolean
    std::vector<AXObject*> items;  // array: one reference to each
    int32_t placeholderCode = 0;   // a failed entry of an array: its result code
    double box[4] = {0, 0, 0, 0};  // range: location, length; rect: x, y, width, height
};

using Observer = std::function<void(const ActivationNotification&)>;

struct State {
    std::mutex lock;  // guards everything below, and the log
    Desktop desktop;
    uint64_t generation = 1;
    float defaultTimeout = 6.0f;                    // before the process sets one
    std::unordered_map<AXObject*, SimObject> live;  // by handle
    uintptr_t lastHandle = 0x10000;
    int64_t liveElements = 0;
    std::vector<Observer> observers;
    int logFd = -1;
    bool logRefs = true;
    // When not empty, only records of these ops (and misuses) are logged.
    std::set<std::string> logOnly;
    bool keepLog = false;
    std::vector<std::string> kept;
};

// The state, set up on first use from the environment.
State& state();

// Appends the call's record, with the live counts, to the log. Lock held.
void logLocked(State& s, nlohmann::ordered_json record);

// The running application the workspace would report for pid. Lock held.
std::optional<RunningApplication> runningApplicationLocked(State& s, int32_t pid);

// Posts an activation notification to every observer on the main queue.
void postActivation(std::optional<RunningApplication> application);

// Which of the sim's clocks a control request moves.
enum class ClockChoice { both, wall, monotonic };
// Moves the clocks; the monotonic one only forward.
void advanceClock(int64_t nanoseconds, ClockChoice which);
void resetClock();

// Reads control lines from the file or FIFO at path, for good. Run on a thread of its own.
void serveControlChannel(std::string path);

}  // namespace sim
}  // namespace platform
