// Global input on Windows. One low-level keyboard hook feeds the global monitors and the
// keyboard tap, one low-level mouse hook the mouse tap; both run on the main thread's message
// loop, and a tap swallows an event by answering for the hook. docs/windows.md lists where this
// differs from the other platforms.
#include "platform/input.h"

#include <algorithm>
#include <vector>

#include "platform/common/input_delivery.h"
#include "platform/streams.h"
#include "platform/windows/hooks.h"
#include "platform/windows/key_events.h"

namespace platform {

namespace {

constexpr uint64_t kKeyboardTypes = (uint64_t{1} << kEventKeyDown) | (uint64_t{1} << kEventKeyUp) |
                                    (uint64_t{1} << kEventFlagsChanged);
constexpr uint64_t kMouseTypes = (uint64_t{1} << kEventOtherMouseDown) |
                                 (uint64_t{1} << kEventOtherMouseUp) |
                                 (uint64_t{1} << kEventOtherMouseDragged);

// Main thread only.
struct Session {
    windows::KeyboardState keyboard;
    bool seeded = false;
    std::vector<MonitorRef> monitors;           // in the order added
    std::vector<RunLoopSourceRef> mainSources;  // the main loop keeps its sources
    std::vector<EventTapRef> taps;              // every tap made, for the hooks' needs
};

Session& session() {
    static Session* s = new Session;  // never destroyed: the process ends at once
    return *s;
}

bool keyboardWanted() {
    const auto& s = session();
    for (const auto& monitor : s.monitors) {
        if (monitor->active && (monitor->mask & kKeyboardTypes) != 0) return true;
    }
    for (const auto& tap : s.taps) {
        if (tap->enabled && tap->kind == TapKind::keyboard) return true;
    }
    return false;
}

bool mouseWanted() {
    for (const auto& tap : session().taps) {
        if (tap->enabled && tap->kind == TapKind::mouse) return true;
    }
    return false;
}

// The keyboard state is read from the system when the hook goes in, and again after a lost
// hook, which may have missed presses and releases.
bool setKeyboardHook(bool wanted) {
    auto& s = session();
    const bool ok = windows::setHook(windows::Hook::keyboard, wanted);
    if (ok && wanted && !s.seeded) {
        s.keyboard = windows::KeyboardState{};
        windows::seedFromSystem(s.keyboard);
        s.seeded = true;
    }
    if (!wanted) s.seeded = false;
    return ok;
}

void updateHooks() {
    setKeyboardHook(keyboardWanted());
    windows::setHook(windows::Hook::mouse, mouseWanted());
}

// True when a tap deleted the event.
bool deliver(InputEvent& event) {
    return deliverToTapsAndMonitors(event, session().mainSources, session().monitors);
}

}  // namespace

namespace windows {

bool deliverKeyStroke(const KeyStroke& stroke) {
    auto event = session().keyboard.translate(stroke);
    if (!event) return false;
    const bool swallowed = deliver(*event);
    if (KeyboardState::needsMask(*event, swallowed)) sendMaskKey();
    return swallowed;
}

bool deliverMouseMessage(uint32_t message, uint32_t mouseData) {
    auto event = translateMouse(message, mouseData, session().keyboard.flags());
    return event && deliver(*event);
}

void hookLost(Hook hook) {
    auto& s = session();
    if (hook == Hook::keyboard) {
        setKeyboardHook(false);
    } else {
        setHook(Hook::mouse, false);
    }
    // As a system that disabled a tap says so to its callback, which may enable it again.
    const TapKind kind = hook == Hook::keyboard ? TapKind::keyboard : TapKind::mouse;
    auto taps = s.taps;
    for (const auto& tap : taps) {
        if (tap->kind != kind || !tap->enabled) continue;
        tap->enabled = false;
        InputEvent notice;
        notice.type = kEventTapDisabledByTimeout;
        TapProxy proxy;
        tap->callback(&proxy, kEventTapDisabledByTimeout, &notice, tap->userInfo);
    }
    // The monitors want the keyboard hook whatever the taps decided.
    updateHooks();
}

}  // namespace windows

// --- monitors ------------------------------------------------------------------------------

MonitorRef addGlobalMonitor(uint64_t mask, MonitorHandler handler) {
    if ((mask & kKeyboardTypes) != 0 && !setKeyboardHook(true)) {
        updateHooks();
        return nullptr;
    }
    auto monitor = std::make_shared<Monitor>();
    monitor->mask = mask;
    monitor->handler = std::move(handler);
    session().monitors.push_back(monitor);
    return monitor;
}

void removeMonitor(const MonitorRef& monitor) {
    if (!monitor) return;
    monitor->active = false;
    std::erase(session().monitors, monitor);
    updateHooks();
}

uint64_t eventModifierFlags(InputEvent* event) {
    return event->flags;
}

uint16_t eventKeyCode(InputEvent* event) {
    return static_cast<uint16_t>(event->keyCode);
}

// --- taps ----------------------------------------------------------------------------------

// A hook swallows by answering for each event: there is nothing to claim in advance, so the
// tap's callback alone decides, as the core intends.
void declareSwallowing(const Swallowing&) {}

EventTapRef eventTapCreate(TapLocation, TapPlacement, TapOptions, uint64_t eventsOfInterest,
                           TapCallback callback, void* userInfo) {
    if (callback == nullptr) return nullptr;
    auto tap = std::make_shared<EventTap>();
    tap->kind = (eventsOfInterest & kMouseTypes) != 0 ? TapKind::mouse : TapKind::keyboard;
    tap->mask = eventsOfInterest;
    tap->callback = callback;
    tap->userInfo = userInfo;
    // The hook must go in now for the failure to show here, where the core expects it.
    const bool hooked = tap->kind == TapKind::keyboard
                            ? setKeyboardHook(true)
                            : windows::setHook(windows::Hook::mouse, true);
    if (!hooked) return nullptr;
    session().taps.push_back(tap);
    updateHooks();
    return tap;
}

void eventTapEnable(const EventTapRef& tap, bool enable) {
    if (!tap) return;
    tap->enabled = enable;
    updateHooks();
}

// A lost hook is noticed and installed again here, and the taps on it are told as when the
// system disables a tap; nothing hides keys from hooks the way secure event input does.
bool eventTapIsEnabled(const EventTapRef& tap) {
    return tap && tap->enabled;
}

bool secureEventInputEnabled() {
    return false;
}

uint64_t eventGetFlags(InputEvent* event) {
    return event->flags;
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

// --- run loops -----------------------------------------------------------------------------

RunLoopRef runLoopGetMain() {
    static RunLoopRef main = std::make_shared<RunLoop>();
    return main;
}

RunLoopSourceRef machPortCreateRunLoopSource(const EventTapRef& tap, int64_t) {
    if (!tap) return nullptr;
    auto source = std::make_shared<RunLoopSource>();
    source->tap = tap;
    return source;
}

void runLoopAddSource(const RunLoopRef&, const RunLoopSourceRef& source, RunLoopMode) {
    if (source) session().mainSources.push_back(source);
}

void runLoopRemoveSource(const RunLoopRef&, const RunLoopSourceRef& source, RunLoopMode) {
    if (source) std::erase(session().mainSources, source);
}

// --- the application ---------------------------------------------------------------------

ApplicationRef sharedApplication() {
    static ApplicationRef app = std::make_shared<Application>();
    return app;
}

// A console program has no taskbar button or menu bar to keep out of.
void setActivationPolicy(const ApplicationRef&, ActivationPolicy) {}

void applicationRun(const ApplicationRef&) {
    runMainLoop();
}

// --- the command channel -------------------------------------------------------------------

std::optional<std::string> readCommandLine() {
    return readStdinLine();
}

void postCommand(Task task) {
    asyncMain(std::move(task));
}

}  // namespace platform
