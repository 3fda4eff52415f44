// Global input through AppKit: global event monitors, the application object, and the command
// channel. The event taps and run-loop sources are in event_tap.cpp.
#include "platform/input.h"

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>
#include <unistd.h>

#include "platform/macos/activity.h"
#include "platform/macos/input_event.h"
#include "platform/streams.h"

namespace platform {

// A monitor mask holds bit n for event type n, like a tap's.
static_assert(NSEventMaskKeyDown == uint64_t{1} << kEventKeyDown &&
              NSEventMaskKeyUp == uint64_t{1} << kEventKeyUp &&
              NSEventMaskFlagsChanged == uint64_t{1} << kEventFlagsChanged &&
              NSEventMaskOtherMouseDown == uint64_t{1} << kEventOtherMouseDown &&
              NSEventMaskOtherMouseUp == uint64_t{1} << kEventOtherMouseUp);
static_assert(kShiftFlag == NSEventModifierFlagShift &&
              kControlFlag == NSEventModifierFlagControl &&
              kOptionFlag == NSEventModifierFlagOption &&
              kCommandFlag == NSEventModifierFlagCommand &&
              kFunctionFlag == NSEventModifierFlagFunction);
static_assert(
    static_cast<int64_t>(ActivationPolicy::regular) == NSApplicationActivationPolicyRegular &&
    static_cast<int64_t>(ActivationPolicy::accessory) == NSApplicationActivationPolicyAccessory &&
    static_cast<int64_t>(ActivationPolicy::prohibited) == NSApplicationActivationPolicyProhibited);

struct Monitor {
    id token = nil;
};

struct Application {
    NSApplication* application = nil;
};

namespace macos {

CGEventRef monitorEventCGEvent(const void* monitorEvent) {
    return [(__bridge NSEvent*)monitorEvent CGEvent];
}

}  // namespace macos

namespace {

NSEvent* monitorEventOf(InputEvent* event) {
    return event != nullptr ? (__bridge NSEvent*)event->monitorEvent : nil;
}

// Without Accessibility AppKit still returns a global monitor for key events but never calls it.
// Reporting it as not created lets the core say so. Key events need a trusted process.
constexpr uint64_t kKeyEventsMask = NSEventMaskKeyDown | NSEventMaskKeyUp | NSEventMaskFlagsChanged;

bool monitorAllowed(uint64_t mask) {
    return (mask & kKeyEventsMask) == 0 || AXIsProcessTrusted();
}

}  // namespace

// --- monitors ------------------------------------------------------------------------------

MonitorRef addGlobalMonitor(uint64_t mask, MonitorHandler handler) {
    if (!monitorAllowed(mask)) return nullptr;
    id token = [NSEvent addGlobalMonitorForEventsMatchingMask:static_cast<NSEventMask>(mask)
                                                      handler:^(NSEvent* event) {
                                                        InputEvent borrowed;
                                                        borrowed.monitorEvent =
                                                            (__bridge const void*)event;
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
    if (NSEvent* monitorEvent = monitorEventOf(event)) {
        return static_cast<uint64_t>([monitorEvent modifierFlags]);
    }
    return eventGetFlags(event);
}

uint16_t eventKeyCode(InputEvent* event) {
    if (NSEvent* monitorEvent = monitorEventOf(event)) return [monitorEvent keyCode];
    return static_cast<uint16_t>(eventGetIntegerValueField(event, kKeyboardEventKeycode));
}

// Whether any process holds secure event input, not only this one (the function's documented
// meaning); it costs no event and is asked only when the Fn key changes.
bool secureEventInputEnabled() {
    return IsSecureEventInputEnabled();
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
