#include "context/enabled_apps.h"

#include "context/program.h"
#include "platform/accessibility.h"
#include "platform/dispatch.h"

namespace scrivel {

namespace {

// Bounds the one write; a slow application holds up only the caller that asks it.
constexpr float enableMessageTimeout = 0.25f;
constexpr double recentlyEnabledSeconds = 2.0;

}  // namespace

void EnabledApps::enable(int32_t pid) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (enabledAt.count(pid) != 0) return;
        // Recorded before asking, so a concurrent caller for the same pid does not ask again.
        enabledAt.emplace(pid, clock());
    }
    platform::AXRef app = platform::axCreateApplication(pid);
    platform::axSetMessagingTimeout(app.get(), enableMessageTimeout);
    // Only a write that switched nothing on counts otherwise: a timed-out one may still have.
    if (platform::axSetAttributeTrue(app.get(), manualAccessibility) ==
        platform::kNothingSwitchedOn) {
        std::lock_guard<std::mutex> guard(lock);
        enabledAt[pid] = std::nullopt;
    }
}

bool EnabledApps::recentlyEnabled(int32_t pid) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = enabledAt.find(pid);
    if (it == enabledAt.end() || !it->second) return false;
    return clock() - *it->second < recentlyEnabledSeconds;
}

void activationObserver(const platform::ActivationNotification& notification) {
    // Untrusted, nothing is recorded: the application is asked on a later activation.
    if (!platform::axIsProcessTrusted()) return;
    if (!notification.application) return;
    const int32_t pid = notification.application->processIdentifier;
    platform::async(identifyQueue, [pid] { enabledApps.enable(pid); });
}

}  // namespace scrivel
