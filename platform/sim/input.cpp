// The simulated input stream: global monitors, event taps and their run-loop sources over a
// scripted stream of events read from KESTRUNE_SIM_EVENTS once the main event loop runs.
// Every platform call is logged to KESTRUNE_SIM_LOG and the fate of every event to
// KESTRUNE_SIM_DELIVERED; KESTRUNE_SIM_FAIL makes chosen hooks fail. docs/simulator.md has the
// formats.
#include "platform/input.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "platform/streams.h"

namespace platform {

struct InputEvent {
    uint32_t type = 0;
    uint64_t flags = 0;
    int64_t keyCode = 0;
    int64_t autorepeat = 0;
    int64_t button = 0;
};

struct Monitor {
    int id = 0;
    uint64_t mask = 0;
    MonitorHandler handler;
    bool active = true;
};

struct EventTap {
    int id = 0;
    uint64_t mask = 0;
    TapCallback callback = nullptr;
    void* userInfo = nullptr;
    bool enabled = false;
    bool listenOnly = false;  // it watches: what its callback returns deletes nothing
};

struct RunLoopSource {
    int id = 0;
    EventTapRef tap;
};

struct RunLoop {};
struct Application {};
struct TapProxy {};

namespace {

// --- the record files ------------------------------------------------------------------

class Records {
  public:
    Records() : log_(open("KESTRUNE_SIM_LOG")), delivered_(open("KESTRUNE_SIM_DELIVERED")) {}

    void call(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        put(log_, text);
    }
    // One line per input line: its index, its type and what became of it.
    void event(size_t index, const std::string& type, const std::string& outcome) {
        std::string text = std::to_string(index) + " " + type + " " + outcome;
        std::lock_guard<std::mutex> guard(lock_);
        put(log_, "event " + text);
        put(delivered_, text);
    }

  private:
    static FILE* open(const char* variable) {
        const char* path = std::getenv(variable);
        if (path == nullptr || *path == '\0') return nullptr;
        return std::fopen(path, "w");
    }
    // Flushed at once: the process may end by _exit at any moment, and tests read as it runs.
    static void put(FILE* file, const std::string& text) {
        if (file == nullptr) return;
        std::fputs((text + "\n").c_str(), file);
        std::fflush(file);
    }
    std::mutex lock_;
    FILE* log_;
    FILE* delivered_;
};

Records& records() {
    static Records* r = new Records;  // never destroyed: the process ends by _exit
    return *r;
}

std::string hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// --- failures --------------------------------------------------------------------------

// Hook name to the number of creations still to fail (-1: all of them).
std::map<std::string, long> readFailures() {
    std::map<std::string, long> failures;
    const char* text = std::getenv("KESTRUNE_SIM_FAIL");
    if (text == nullptr) return failures;
    std::string list = text;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) {
            size_t colon = item.find(':');
            long count = -1;
            if (colon != std::string::npos) {
                count = std::strtol(item.c_str() + colon + 1, nullptr, 10);
                item.resize(colon);
            }
            failures[item] = count;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return failures;
}

// True when this creation of the named hook is to fail.
bool fails(const std::string& hook) {
    static std::map<std::string, long> failures = readFailures();  // main thread only
    auto it = failures.find(hook);
    if (it == failures.end() || it->second == 0) return false;
    if (it->second > 0) --it->second;
    return true;
}

// --- the system's side: monitors, taps and the main loop's sources (main thread only) ---

struct System {
    int nextId = 1;
    std::vector<MonitorRef> monitors;           // in the order added
    std::vector<std::weak_ptr<EventTap>> taps;  // in the order created
    std::vector<RunLoopSourceRef> mainSources;  // the main loop keeps its sources
    bool secureInput = false;                   // some application holds secure event input
};

System& sys() {
    static System* s = new System;
    return *s;
}

uint64_t typeBit(uint32_t type) {
    return type < 64 ? uint64_t{1} << type : 0;
}

std::string hookName(uint64_t mask, bool tap) {
    if (tap && (mask & (typeBit(kEventOtherMouseDown) | typeBit(kEventOtherMouseUp))) != 0) {
        return "mouseTap";
    }
    if (tap && (mask & (typeBit(kEventKeyDown) | typeBit(kEventKeyUp) |
                        typeBit(kEventFlagsChanged))) != 0) {
        return "keyboardTap";
    }
    if (!tap && mask == typeBit(kEventFlagsChanged)) return "flagsChangedMonitor";
    if (!tap && mask == typeBit(kEventKeyDown)) return "keyDownMonitor";
    return tap ? "tap" : "monitor";
}

std::string tapName(const EventTap* tap) {
    return "tap" + std::to_string(tap->id);
}

// --- the command channel's counters, shared by the reader thread, the main thread and the
// --- event thread ----------------------------------------------------------------------

struct CommandCounters {
    std::mutex lock;
    std::condition_variable changed;
    size_t linesRead = 0;
    size_t linesHandled = 0;  // the reader has come back for the next line
    size_t commandsPending = 0;
};

CommandCounters& counters() {
    static CommandCounters* c = new CommandCounters;
    return *c;
}

// --- delivery (main thread) -------------------------------------------------------------

// Active taps whose mask covers the event see it first, most recently created first (each is
// inserted at the head); one that deletes the event ends its journey. What is left reaches the
// applications, and so the global monitors.
bool deliver(InputEvent& event) {
    auto sources = sys().mainSources;
    // Under secure event input key presses and releases go to the focused application only.
    if (sys().secureInput && (event.type == kEventKeyDown || event.type == kEventKeyUp)) {
        return true;
    }
    for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
        const EventTapRef& tap = (*it)->tap;
        if (!tap || !tap->enabled || (tap->mask & typeBit(event.type)) == 0) continue;
        TapProxy proxy;
        InputEvent* kept = tap->callback(&proxy, event.type, &event, tap->userInfo);
        if (kept == nullptr && !tap->listenOnly) return false;
    }
    auto monitors = sys().monitors;
    for (const auto& monitor : monitors) {
        if (monitor->active && (monitor->mask & typeBit(event.type)) != 0) {
            monitor->handler(&event);
        }
    }
    return true;
}

// The system switches the tap off and tells its callback, if the tap is on the main loop and
// the system tells at all.
bool notifyDisabled(const std::string& hook, uint32_t type, const std::string& reason,
                    bool silent) {
    EventTapRef tap;
    for (auto it = sys().taps.rbegin(); it != sys().taps.rend(); ++it) {
        auto candidate = it->lock();
        if (candidate && hookName(candidate->mask, true) == hook) {
            tap = candidate;
            break;
        }
    }
    if (!tap) return false;
    tap->enabled = false;
    records().call("system disables " + tapName(tap.get()) + " (" + reason +
                   (silent ? ", silently)" : ")"));
    if (silent) return true;
    for (const auto& source : std::vector<RunLoopSourceRef>(sys().mainSources)) {
        if (source->tap != tap) continue;
        InputEvent notice;
        notice.type = type;
        TapProxy proxy;
        tap->callback(&proxy, type, &notice, tap->userInfo);
        break;
    }
    return true;
}

// --- the event thread -------------------------------------------------------------------

// A number given as a JSON number or as text ("0x120000", "49"); nothing when absent.
// False when present but unreadable.
bool readNumber(const JsonValue& object, const char* key, uint64_t& out) {
    auto value = object.member(key);
    if (!value) return true;
    if (auto text = value->string()) {
        if (text->empty()) return false;
        char* end = nullptr;
        errno = 0;
        unsigned long long n = std::strtoull(text->c_str(), &end, 0);
        if (errno != 0 || *end != '\0') return false;
        out = n;
        return true;
    }
    if (auto n = value->truncatedInteger()) {
        out = static_cast<uint64_t>(*n);
        return true;
    }
    return false;
}

bool readSigned(const JsonValue& object, const char* key, int64_t& out) {
    uint64_t n = static_cast<uint64_t>(out);
    if (!readNumber(object, key, n)) return false;
    out = static_cast<int64_t>(n);
    return true;
}

std::optional<bool> boolOf(const JsonValue& value) {
    if (!value.isBool()) return std::nullopt;
    return value.truncatedInteger() == 1;
}

void handleLine(size_t index, const std::string& line) {
    auto parsed = parseJsonLine(line);
    std::optional<std::string> type;
    if (parsed) {
        if (auto member = parsed->member("type")) type = member->string();
    }
    if (!type) {
        records().event(index, "invalid", "skipped");
        return;
    }
    const JsonValue& object = *parsed;

    if (*type == "pause") {
        uint64_t ms = 0;
        if (!readNumber(object, "ms", ms)) return records().event(index, *type, "invalid");
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return records().event(index, *type, "done");
    }
    if (*type == "awaitLines") {
        uint64_t count = 0;
        if (!readNumber(object, "count", count)) return records().event(index, *type, "invalid");
        auto& c = counters();
        std::unique_lock<std::mutex> guard(c.lock);
        c.changed.wait(guard, [&] { return c.linesHandled >= count && c.commandsPending == 0; });
        guard.unlock();
        return records().event(index, *type, "done");
    }
    if (*type == "tapDisabled") {
        auto tap = object.member("tap");
        auto reason = object.member("reason");
        auto silentMember = object.member("silent");
        std::string which = tap && tap->string() ? *tap->string() : "";
        std::string why = reason && reason->string() ? *reason->string() : "timeout";
        std::optional<bool> silent = false;
        if (silentMember) silent = boolOf(*silentMember);
        if ((which != "mouse" && which != "keyboard") || (why != "timeout" && why != "userInput") ||
            !silent) {
            return records().event(index, *type, "invalid");
        }
        uint32_t code =
            why == "timeout" ? kEventTapDisabledByTimeout : kEventTapDisabledByUserInput;
        bool found = false;
        syncMain([&] { found = notifyDisabled(which + "Tap", code, why, *silent); });
        return records().event(index, *type, !found ? "noTap" : *silent ? "disabled" : "notified");
    }
    if (*type == "secureInput") {
        auto on = object.member("on");
        std::optional<bool> value = on ? boolOf(*on) : std::nullopt;
        if (!value) return records().event(index, *type, "invalid");
        syncMain([&] {
            sys().secureInput = *value;
            records().call(std::string("secure event input ") + (*value ? "on" : "off"));
        });
        return records().event(index, *type, "done");
    }

    InputEvent event;
    if (*type == "flagsChanged")
        event.type = kEventFlagsChanged;
    else if (*type == "keyDown")
        event.type = kEventKeyDown;
    else if (*type == "keyUp")
        event.type = kEventKeyUp;
    else if (*type == "otherMouseDown")
        event.type = kEventOtherMouseDown;
    else if (*type == "otherMouseUp")
        event.type = kEventOtherMouseUp;
    else if (*type == "otherMouseDragged")
        event.type = kEventOtherMouseDragged;
    else
        return records().event(index, *type, "invalid");
    if (!readNumber(object, "flags", event.flags) ||
        !readSigned(object, "keyCode", event.keyCode) ||
        !readSigned(object, "autorepeat", event.autorepeat) ||
        !readSigned(object, "button", event.button)) {
        return records().event(index, *type, "invalid");
    }
    // Each event is handled whole before the next is read, like the system's own stream.
    syncMain([&] {
        const bool hidden =
            sys().secureInput && (event.type == kEventKeyDown || event.type == kEventKeyUp);
        bool passed = deliver(event);
        records().event(index, *type, hidden ? "hidden" : passed ? "passed" : "swallowed");
    });
}

void readEvents(std::string path) {
    std::ifstream in(path);  // a FIFO blocks here until its writer opens it
    std::string line;
    for (size_t index = 0; std::getline(in, line); ++index) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        handleLine(index, line);
    }
    // The stream has ended; the process goes on until it is told to end.
}

}  // namespace

// --- monitors ----------------------------------------------------------------------------

MonitorRef addGlobalMonitor(uint64_t mask, MonitorHandler handler) {
    if (fails(hookName(mask, false))) {
        records().call("addGlobalMonitor mask=" + hex(mask) + " -> failed");
        return nullptr;
    }
    auto* raw = new Monitor;
    raw->id = sys().nextId++;
    raw->mask = mask;
    raw->handler = std::move(handler);
    MonitorRef monitor(raw, [](Monitor* m) {
        records().call("release monitor" + std::to_string(m->id));
        delete m;
    });
    records().call("addGlobalMonitor mask=" + hex(mask) + " -> monitor" + std::to_string(raw->id));
    sys().monitors.push_back(monitor);
    return monitor;
}

void removeMonitor(const MonitorRef& monitor) {
    if (!monitor) return;
    records().call("removeMonitor monitor" + std::to_string(monitor->id));
    monitor->active = false;
    auto& list = sys().monitors;
    std::erase(list, monitor);
}

uint64_t eventModifierFlags(InputEvent* event) {
    return event->flags;
}
uint16_t eventKeyCode(InputEvent* event) {
    return static_cast<uint16_t>(event->keyCode);
}

// --- taps ----------------------------------------------------------------------------------

EventTapRef eventTapCreate(TapLocation location, TapPlacement placement, TapOptions options,
                           uint64_t eventsOfInterest, TapCallback callback, void* userInfo) {
    std::string text =
        "eventTapCreate location=" + std::to_string(static_cast<uint32_t>(location)) +
        " placement=" + std::to_string(static_cast<uint32_t>(placement)) +
        " options=" + std::to_string(static_cast<uint32_t>(options)) +
        " mask=" + hex(eventsOfInterest);
    if (callback == nullptr || fails(hookName(eventsOfInterest, true))) {
        records().call(text + " -> failed");
        return nullptr;
    }
    auto* raw = new EventTap;
    raw->id = sys().nextId++;
    raw->mask = eventsOfInterest;
    raw->callback = callback;
    raw->userInfo = userInfo;
    raw->listenOnly = options == TapOptions::listenOnly;
    EventTapRef tap(raw, [](EventTap* t) {
        records().call("release " + tapName(t));
        delete t;
    });
    records().call(text + " -> " + tapName(raw));
    sys().taps.push_back(tap);
    return tap;
}

void eventTapEnable(const EventTapRef& tap, bool enable) {
    if (!tap) return;
    records().call("eventTapEnable " + tapName(tap.get()) + (enable ? " true" : " false"));
    tap->enabled = enable;
}

// Logged only when it answers false: the listener asks at every keyboard event.
bool eventTapIsEnabled(const EventTapRef& tap) {
    if (!tap) return false;
    if (!tap->enabled) records().call("eventTapIsEnabled " + tapName(tap.get()) + " -> false");
    return tap->enabled;
}

uint64_t eventGetFlags(InputEvent* event) {
    return event->flags;
}

bool secureEventInputEnabled() {
    return sys().secureInput;
}

int64_t eventGetIntegerValueField(InputEvent* event, uint32_t field) {
    switch (field) {
        case kMouseEventButtonNumber:
            return event->button;
        case kKeyboardEventAutorepeat:
            return event->autorepeat;
        case kKeyboardEventKeycode:
            return event->keyCode;
        default:
            return 0;
    }
}

// The sim swallows what the tap callbacks decide; the declaration is only logged.
void declareSwallowing(const Swallowing& swallowing) {
    std::string buttons;
    for (int64_t button : swallowing.mouseButtons) {
        if (!buttons.empty()) buttons += ',';
        buttons += std::to_string(button);
    }
    std::string key = "none";
    if (swallowing.key) {
        key = std::to_string(swallowing.key->keyCode) +
              " modifiers=" + hex(swallowing.key->modifiers);
    }
    records().call("declareSwallowing buttons=" + (buttons.empty() ? "none" : buttons) +
                   " key=" + key);
}

// --- run loops -----------------------------------------------------------------------------

RunLoopRef runLoopGetMain() {
    static RunLoopRef main = std::make_shared<RunLoop>();
    return main;
}

RunLoopSourceRef machPortCreateRunLoopSource(const EventTapRef& tap, int64_t order) {
    if (!tap) return nullptr;
    auto* raw = new RunLoopSource;
    raw->id = sys().nextId++;
    raw->tap = tap;
    RunLoopSourceRef source(raw, [](RunLoopSource* s) {
        records().call("release source" + std::to_string(s->id));
        delete s;
    });
    records().call("machPortCreateRunLoopSource " + tapName(tap.get()) +
                   " order=" + std::to_string(order) + " -> source" + std::to_string(raw->id));
    return source;
}

void runLoopAddSource(const RunLoopRef&, const RunLoopSourceRef& source, RunLoopMode) {
    if (!source) return;
    records().call("runLoopAddSource main source" + std::to_string(source->id) + " common");
    sys().mainSources.push_back(source);
}

void runLoopRemoveSource(const RunLoopRef&, const RunLoopSourceRef& source, RunLoopMode) {
    if (!source) return;
    records().call("runLoopRemoveSource main source" + std::to_string(source->id) + " common");
    std::erase(sys().mainSources, source);
}

// --- the application ---------------------------------------------------------------------

ApplicationRef sharedApplication() {
    static ApplicationRef app = std::make_shared<Application>();
    records().call("sharedApplication");
    return app;
}

void setActivationPolicy(const ApplicationRef&, ActivationPolicy policy) {
    records().call("setActivationPolicy " + std::to_string(static_cast<int64_t>(policy)));
}

void applicationRun(const ApplicationRef&) {
    records().call("applicationRun");
    // Events start once the loop runs, so none arrives during start-up.
    const char* path = std::getenv("KESTRUNE_SIM_EVENTS");
    if (path != nullptr && *path != '\0') {
        detachThread([p = std::string(path)] { readEvents(p); });
    }
    runMainLoop();
}

// --- the process and its command channel ---------------------------------------------------

int32_t parentProcessId() {
    return static_cast<int32_t>(::getppid());
}

std::optional<std::string> readCommandLine() {
    auto& c = counters();
    {
        // Coming back for a line means the previous one is handled.
        std::lock_guard<std::mutex> guard(c.lock);
        c.linesHandled = c.linesRead;
    }
    c.changed.notify_all();
    auto line = readStdinLine();
    if (line) {
        std::lock_guard<std::mutex> guard(c.lock);
        ++c.linesRead;
    }
    return line;
}

void postCommand(Task task) {
    auto& c = counters();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        ++c.commandsPending;
    }
    asyncMain([task = std::move(task)] {
        task();
        auto& counts = counters();
        {
            std::lock_guard<std::mutex> guard(counts.lock);
            --counts.commandsPending;
        }
        counts.changed.notify_all();
    });
}

}  // namespace platform
