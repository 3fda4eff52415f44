// Stands in for input.mm, the Objective-C half of the input backend, which is only compiled
// against the real SDK: the same seam functions, over the model's monitors and the simulated
// input stream. It decides nothing of its own; what input.mm does beyond passing calls on (the
// trust check before a key monitor, the activity assertion) is not modelled.
#include "platform/input.h"
#include "platform/macos/input_event.h"
#include "platform/macos/model/appkit_bridge.h"

namespace platform {

struct Monitor {
    std::shared_ptr<void> token;
};

struct Application {};

namespace macos {

CGEventRef monitorEventCGEvent(const void* monitorEvent) {
    return static_cast<const macmodel::MonitorEvent*>(monitorEvent)->cgEvent;
}

}  // namespace macos

namespace {

const macmodel::MonitorEvent* monitorEventOf(InputEvent* event) {
    return event != nullptr ? static_cast<const macmodel::MonitorEvent*>(event->monitorEvent)
                            : nullptr;
}

}  // namespace

MonitorRef addGlobalMonitor(uint64_t mask, MonitorHandler handler) {
    auto token = macmodel::addMonitor(mask, [handler](const macmodel::MonitorEvent& event) {
        InputEvent borrowed;
        borrowed.monitorEvent = &event;
        handler(&borrowed);
    });
    if (!token) return nullptr;
    auto monitor = std::make_shared<Monitor>();
    monitor->token = std::move(token);
    return monitor;
}

void removeMonitor(const MonitorRef& monitor) {
    if (monitor && monitor->token) macmodel::dropMonitor(monitor->token);
}

uint64_t eventModifierFlags(InputEvent* event) {
    if (const auto* monitorEvent = monitorEventOf(event)) return monitorEvent->modifierFlags;
    return eventGetFlags(event);
}

uint16_t eventKeyCode(InputEvent* event) {
    if (const auto* monitorEvent = monitorEventOf(event)) return monitorEvent->keyCode;
    return static_cast<uint16_t>(eventGetIntegerValueField(event, kKeyboardEventKeycode));
}

// input.mm asks Carbon's IsSecureEventInputEnabled, which the stream's secure input answers.
bool secureEventInputEnabled() {
    return macmodel::secureInput();
}

ApplicationRef sharedApplication() {
    macmodel::makeApplication();
    static ApplicationRef app = std::make_shared<Application>();
    return app;
}

void setActivationPolicy(const ApplicationRef&, ActivationPolicy policy) {
    macmodel::setPolicy(static_cast<int64_t>(policy));
}

void applicationRun(const ApplicationRef&) {
    macmodel::runApplication();
}

int32_t parentProcessId() {
    return macmodel::parentPid();
}

std::optional<std::string> readCommandLine() {
    return macmodel::nextCommandLine();
}

void postCommand(Task task) {
    macmodel::queueCommand(std::move(task));
}

}  // namespace platform
