// Global input through Quartz event taps: the taps, their events' fields, and their run-loop
// sources on the main run loop. Plain calls of C functions, no Objective-C.
#include <ApplicationServices/ApplicationServices.h>

#include "platform/input.h"
#include "platform/macos/input_event.h"

namespace platform {

// The seam's numbers are handed to the frameworks as they are, so they must be the frameworks' own.
static_assert(kEventKeyDown == kCGEventKeyDown && kEventKeyUp == kCGEventKeyUp &&
              kEventFlagsChanged == kCGEventFlagsChanged &&
              kEventOtherMouseDown == kCGEventOtherMouseDown &&
              kEventOtherMouseUp == kCGEventOtherMouseUp &&
              kEventOtherMouseDragged == kCGEventOtherMouseDragged &&
              kEventTapDisabledByTimeout == kCGEventTapDisabledByTimeout &&
              kEventTapDisabledByUserInput == kCGEventTapDisabledByUserInput);
static_assert(kShiftFlag == kCGEventFlagMaskShift && kControlFlag == kCGEventFlagMaskControl &&
              kOptionFlag == kCGEventFlagMaskAlternate && kCommandFlag == kCGEventFlagMaskCommand &&
              kFunctionFlag == kCGEventFlagMaskSecondaryFn);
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

namespace {

CGEventRef eventOf(InputEvent* event) {
    if (event == nullptr) return nullptr;
    if (event->tapEvent != nullptr) return event->tapEvent;
    return event->monitorEvent != nullptr ? macos::monitorEventCGEvent(event->monitorEvent)
                                          : nullptr;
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

// Without Accessibility the system still creates an active tap whose mask keeps some events it
// will not deliver. Reporting it as not created lets the core say so. Active taps need a trusted
// process; a listen-only tap may do with Input Monitoring.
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

bool eventTapIsEnabled(const EventTapRef& tap) {
    return tap && tap->port != nullptr && CGEventTapIsEnabled(tap->port);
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

}  // namespace platform
