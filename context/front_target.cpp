/*
 * Finds the frontmost application and reads its focused element, focused window and window title
 * into a Target, or returns Unavailable with a reason. Before reading, it asks the application to
 * switch its full tree on. identify turns that result into its one reply.
 */
#include "context/front_target.h"

#include <optional>

#include "context/program.h"
#include "context/protocol.h"
#include "platform/dispatch.h"
#include "platform/workspace.h"

namespace scrivel {

FrontTargetResult frontTarget(float messageTimeout) {
    if (!platform::axIsProcessTrusted()) return Unavailable{"accessibility permission denied"};

    // The workspace answers on the main thread only.
    std::optional<platform::RunningApplication> front;
    // syncMain blocks until the main thread has run the lambda, so calling this on the main thread
    // would wait on itself.
    platform::syncMain([&front] { front = platform::frontmostApplication(); });
    if (!front) return Unavailable{"no frontmost application"};
    const int32_t pid = front->processIdentifier;

    // This is asked before the reads below. Repeat calls for the same pid return at once.
    enabledApps.enable(pid);

    platform::AXRef app = platform::axCreateApplication(pid);
    // Only requests through the application element; the window's title read below falls
    // under the process-wide default.
    platform::axSetMessagingTimeout(app.get(), messageTimeout);

    Target target;
    target.pid = pid;
    if (auto focused = elementAttribute(app.get(), "AXFocusedUIElement")) {
        target.focused = std::move(*focused);
    }
    if (auto window = elementAttribute(app.get(), "AXFocusedWindow")) {
        target.window = std::move(*window);
    }
    std::string title;
    if (target.window) title = stringAttribute(target.window.get(), "AXTitle").value_or("");
    const std::string name = front->localizedName.value_or("Unknown");
    // For example, name "Editor" and title "Notes" give "Editor — Notes". An empty or unreadable
    // title leaves just "Editor".
    target.label = title.empty() ? name : name + " \u2014 " + title;
    // For example, pid 42 with title "Notes" gives "42:Notes", and with no title it gives "42:".
    target.key = std::to_string(pid) + ":" + title;
    return target;
}

void identify(int64_t id) {
    const FrontTargetResult result = frontTarget(identifyMessageTimeout);
    if (const auto* unavailable = std::get_if<Unavailable>(&result)) {
        reply({{"id", id}, {"ok", false}, {"error", unavailable->reason}});
        return;
    }
    const auto& target = std::get<Target>(result);
    reply({{"id", id},
           {"ok", true},
           {"window", target.label},
           {"windowKey", target.key},
           {"pid", static_cast<int64_t>(target.pid)}});
}

}  // namespace scrivel
