// Which applications were asked to switch their full accessibility tree on, and when.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/workspace.h"

namespace scrivel {

class EnabledApps {
  public:
    using Clock = std::function<double()>;  // monotonic seconds
    explicit EnabledApps(Clock clock = platform::monotonicNow) : clock(std::move(clock)) {}

    // Asks the application once per process id; later calls for the same id do nothing.
    void enable(int32_t pid);
    // True while less than 2 s have passed since the application was asked, unless asking it
    // switched nothing on.
    bool recentlyEnabled(int32_t pid);

  private:
    std::mutex lock;
    // Nothing for an application in which asking switched nothing on.
    std::unordered_map<int32_t, std::optional<double>> enabledAt;
    Clock clock;
};

// Queues a switch-on of the activated application on the identify queue, when trusted.
void activationObserver(const platform::ActivationNotification& notification);

}  // namespace scrivel
