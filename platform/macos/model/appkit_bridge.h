// What stands in for the Objective-C half of the input backend (input.mm: AppKit's monitors,
// the application object, the command channel) when the backend runs on the model: it reaches
// the simulated input stream through these, in the model's own terms.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch.h"

namespace macmodel {

// The NSEvent a global monitor's handler gets: its modifier flags (device-dependent bits
// included), its key code, and the Quartz event behind it.
struct MonitorEvent {
    CGEventRef cgEvent = nullptr;
    uint64_t modifierFlags = 0;
    uint16_t keyCode = 0;
};

// A global monitor on the stream, or nothing when the stream refuses one; it stays until
// removed.
std::shared_ptr<void> addMonitor(uint64_t mask, std::function<void(const MonitorEvent&)> handler);
void dropMonitor(const std::shared_ptr<void>& monitor);

// What IsSecureEventInputEnabled answers: whether the stream has secure event input on.
bool secureInput();

void makeApplication();
void setPolicy(int64_t policy);
[[noreturn]] void runApplication();

int32_t parentPid();
std::optional<std::string> nextCommandLine();
void queueCommand(platform::Task task);

}  // namespace macmodel
