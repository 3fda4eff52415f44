// Global input through AppKit and Quartz: global event monitors, event taps with their run-loop
// sources on the main run loop, the application object, and the command channel.
#include "platform/input.h"

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#include <unistd.h>

#include "platform/macos/activity.h"
#include "platform/streams.h"

namespace platform {

// The seam's numbers are handed to the frameworks as they are, so they must be the frameworks' own.
static_assert(kEventKeyDown == kCGEventKeyDown && kEventKeyUp == kCGEventKeyUp &&
              kEventFlagsChanged == kCGEventFlagsChanged &&
              kEventOtherMouseDown == kCGEventOtherMouseDown &&
              kEventOtherMouseUp == kCGEventOtherMouseUp &&
              kEventOtherMouseDragged == kCGEventOtherMouseDragged &&
              kEventTapDisabledByTimeout == kCGEventTapDisabledByTimeout &&
              kEventTapDisabledByUserInput == kCGEventTapDisabledByUserInput);
// A monitor mask holds bit n for event type n, like a tap's.
static_assert(NSEventMaskKeyDown == uint64_t{1} << kEventKeyDown &&
              NSEventMaskKeyUp == uint64_t{1} << kEventKeyUp &&
              NSEventMaskFlagsChanged == uint64_t{1} << kEventFlagsChanged &&
              NSEventMaskOtherMouseDown == uint64_t{1} << kEventOtherMouseDown &&
              NSEventMaskOtherMouseUp == uint64_t{1} << kEventOtherMouseUp);
static_assert(kShiftFlag == kCGEventFlagMaskShift && kControlFlag == kCGEventFlagMaskControl &&
              kOptionFlag == kCGEventFlagMaskAlternate && kCommandFlag == kCGEventFlagMaskCommand &&
              kFunctionFlag == kCGEventFlagMaskSecondaryFn);
static_assert(kShiftFlag == NSEventModifierFlagShift &&
              kControlFlag == NSEventModifierFlagControl &&
              kOptionFlag == NSEventModifierFlagOption &&
              kCommandFlag == NSEventModifierFlagCommand &&
              kFunctionFlag == NSEventModifierFlagFunction);
static_assert(kMouseEventButtonNumber == kCGMouseEventButtonNumber &&
              kKeyboardEventAutorepeat == kCGKeyboardEventAutorepeat &&
              kKeyboardEventKeycode == kCGKeyboardEventKeycode);
static_assert(static_cast<CGEventTapLocation>(TapLocation::hid) == kCGHIDEventTap &&
              static_cast<CGEventTapLocation>(TapLocation::session) == kCGSessionEventTap &&
              static_cast<CGEventTapLocation>(TapLocation::annotatedSession) ==
                  kCGAnnotatedSessionEventTap);
static_assert(static_cast<CGEventTapPlacement>(TapPlacement::headInsert) == kCGHeadInsertEventTap &&
              static_cast<CGEventTapPlacement>(TapPlacement::tailAppend) == kCGTailAppendEventTap);
static_assert(static_cast<CGEventTapOptions>(TapOptions::defaultTap) == kCGEventTapOptionDefault &&
              static_cast<CGEventTapOptions>(TapOptions::listenOnly) ==
                  kCGEventTapOptionListenOnly);
static_assert(
    static_cast<int64_t>(ActivationPolicy::regular) == NSApplicationActivationPolicyRegular &&
    static_cast<int64_t>(ActivationPolicy::accessory) == NSApplicationActivationPolicyAccessory &&
    static_cast<int64_t>(ActivationPolicy::prohibited) == NSApplicationActivationPolicyProhibited);

// A monitor event or a tap event, borrowed for the length of one handler or callback.
struct InputEvent {
    NSEvent* monitorEvent = nil;
    CGEventRef tapEvent = nullptr;
};

struct Monitor {
    id token = nil;
};

// The core's callback and user data behind one tap. The tap's own callback is tapTrampoline,
// which finds this record through its user data.
struct EventTap {
    CFMachPortRef port = nullptr;  // owned: it comes from a Create call
    TapCallback callback = nullptr;
    void* userInfo = nullptr;

    ~EventTap() {
        if (port == nullptr) return;
        // Invalidating the port also retires its run-loop source, so no callback can reach
        // this record once it is gone.
        CGEventTapEnable(port, false);
        CFMachPortInvalidate(port);
        CFRelease(port);
    }
};

struct RunLoop {
    CFRunLoopRef loop = nullptr;  // not owned: the get rule
};

struct RunLoopSource {
    CFRunLoopSourceRef source = nullptr;  // owned: it comes from a Create call

    ~RunLoopSource() {
        // A run loop that holds the source keeps a reference of its own.
        if (source != nullptr) CFRelease(source);
    }
};

struct Application {
    NSApplication* application = nil;
};

namespace {

CGEventRef eventOf(InputEvent* event) {
    if (event == nullptr) return nullptr;
    if (event->tapEvent != nullptr) return event->tapEvent;
    return event->monitorEvent != nil ? [event->monitorEvent CGEvent] : nullptr;
}

CGEventRef tapTrampoline(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                         void* userInfo) {
    auto* tap = static_cast<EventTap*>(userInfo);
    InputEvent borrowed;
    borrowed.tapEvent = event;
    InputEvent* kept = tap->callback(reinterpret_cast<TapProxy*>(proxy),
                                     static_cast<uint32_t>(type), &borrowed, tap->userInfo);
    // Returning the event passes it on unchanged; returning nothing deletes it.
    return kept != nullptr ? kept->tapEvent : nullptr;
}

// Without Accessibility AppKit still returns a global monitor for key events but never calls it,
// and the system still creates an active tap whose mask keeps some events it will not deliver.
// Reporting them as not created lets the core say so. Key events and active taps need a trusted
// process; a listen-only tap may do with Input Monitoring.
constexpr uint64_t kKeyEventsMask = NSEventMaskKeyDown | NSEventMaskKeyUp | NSEventMaskFlagsChanged;

bool monitorAllowed(uint64_t mask) {
    return (mask & kKeyEventsMask) == 0 || AXIsProcessTrusted();
}

bool tapAllowed(TapOptions options) {
    if (AXIsProcessTrusted()) return true;
    return options == TapOptions::listenOnly && CGPreflightListenEventAccess();
}

CFRunLoopMode modeOf(RunLoopMode mode) {
    switch (mode) {
        case RunLoopMode::common:
            break;
    }
    return kCFRunLoopCommonModes;
}

}  // namespace

// --- monitors ------------------------------------------------------------------------------

MonitorRef addGlobalMonitor(uint64_t mask, MonitorHandler handler) {
    if (!monitorAllowed(mask)) return nullptr;
    id token = [NSEvent addGlobalMonitorForEventsMatchingMask:static_cast<NSEventMask>(mask)
                                                      handler:^(NSEvent* event) {
                                                        InputEvent borrowed;
                                                        borrowed.monitorEvent = event;
                                                        handler(&borrowed);
                                                      }];
    if (token == nil) return nullptr;
    auto monitor = std::make_shared<Monitor>();
    monitor->token = token;
    return monitor;
}

void removeMonitor(const MonitorRef& monitor) {
    if (!monitor || monitor->token == nil) return;
    [NSEvent removeMonitor:monitor->token];
}

uint64_t eventModifierFlags(InputEvent* event) {
    if (event != nullptr && event->monitorEvent != nil) {
        return static_cast<uint64_t>([event->monitorEvent modifierFlags]);
    }
    return eventGetFlags(event);
}

uint16_t eventKeyCode(InputEvent* event) {
    if (event != nullptr && event->monitorEvent != nil) return [event->monitorEvent keyCode];
    return static_cast<uint16_t>(eventGetIntegerValueField(event, kKeyboardEventKeycode));
}

// --- taps ------------------------------------------------------------------------------------

EventTapRef eventTapCreate(TapLocation location, TapPlacement placement, TapOptions options,
                           uint64_t eventsOfInterest, TapCallback callback, void* userInfo) {
    if (callback == nullptr || !tapAllowed(options)) return nullptr;
    auto tap = std::make_shared<EventTap>();
    tap->callback = callback;
    tap->userInfo = userInfo;
    tap->port = CGEventTapCreate(
        static_cast<CGEventTapLocation>(location), static_cast<CGEventTapPlacement>(placement),
        static_cast<CGEventTapOptions>(options), static_cast<CGEventMask>(eventsOfInterest),
        tapTrampoline, tap.get());
    if (tap->port == nullptr) return nullptr;
    return tap;
}

void eventTapEnable(const EventTapRef& tap, bool enable) {
    if (tap && tap->port != nullptr) CGEventTapEnable(tap->port, enable);
}

uint64_t eventGetFlags(InputEvent* event) {
    CGEventRef cgEvent = eventOf(event);
    return cgEvent != nullptr ? static_cast<uint64_t>(CGEventGetFlags(cgEvent)) : 0;
}

int64_t eventGetIntegerValueField(InputEvent* event, uint32_t field) {
    CGEventRef cgEvent = eventOf(event);
    if (cgEvent == nullptr) return 0;
    return CGEventGetIntegerValueField(cgEvent, static_cast<CGEventField>(field));
}

// A tap's callback decides per event what it swallows; nothing is claimed in advance.
void declareSwallowing(const Swallowing&) {}

// --- run loops -------------------------------------------------------------------------------

RunLoopRef runLoopGetMain() {
    static RunLoopRef main = [] {
        auto loop = std::make_shared<RunLoop>();
        loop->loop = CFRunLoopGetMain();
        return loop;
    }();
    return main;
}

RunLoopSourceRef machPortCreateRunLoopSource(const EventTapRef& tap, int64_t order) {
    if (!tap || tap->port == nullptr) return nullptr;
    CFRunLoopSourceRef source =
        CFMachPortCreateRunLoopSource(kCFAllocatorDefault, tap->port, static_cast<CFIndex>(order));
    if (source == nullptr) return nullptr;
    auto wrapped = std::make_shared<RunLoopSource>();
    wrapped->source = source;
    return wrapped;
}

void runLoopAddSource(const RunLoopRef& loop, const RunLoopSourceRef& source, RunLoopMode mode) {
    if (!loop || !source) return;
    CFRunLoopAddSource(loop->loop, source->source, modeOf(mode));
}

void runLoopRemoveSource(const RunLoopRef& loop, const RunLoopSourceRef& source, RunLoopMode mode) {
    if (!loop || !source) return;
    CFRunLoopRemoveSource(loop->loop, source->source, modeOf(mode));
}

// --- the application ---------------------------------------------------------------------

ApplicationRef sharedApplication() {
    auto app = std::make_shared<Application>();
    app->application = [NSApplication sharedApplication];
    return app;
}

void setActivationPolicy(const ApplicationRef& app, ActivationPolicy policy) {
    if (!app) return;
    [app->application setActivationPolicy:static_cast<NSApplicationActivationPolicy>(
                                              static_cast<int64_t>(policy))];
}

void applicationRun(const ApplicationRef& app) {
    // Global input is handled on the main thread, event by event, as it happens.
    macos::beginTimelyActivity("Reports global input to its host application");
    if (app) [app->application run];
    // The event loop does not return; should it ever, the listener ends like at any other exit.
    exitNow(0);
}

// --- the process and its command channel ---------------------------------------------------

int32_t parentProcessId() {
    return static_cast<int32_t>(::getppid());
}

std::optional<std::string> readCommandLine() {
    return readStdinLine();
}

void postCommand(Task task) {
    asyncMain(std::move(task));
}

}  // namespace platform
