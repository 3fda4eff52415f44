// The workspace: the frontmost application and application activations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

struct RunningApplication {
    int32_t processIdentifier = 0;
    std::optional<std::string> localizedName;  // valid UTF-8
};

// The application in front, or none. Main thread only.
std::optional<RunningApplication> frontmostApplication();

struct ActivationNotification {
    // The user-information entry naming the application, when it holds a running application.
    std::optional<RunningApplication> application;
};

// Registers the observer for every application activation, delivered on the main thread for
// the life of the process.
void addActivationObserver(std::function<void(const ActivationNotification&)> observer);

}  // namespace platform
