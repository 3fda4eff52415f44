/*
 * Walks the event through the tap sources in reverse list order and then through the global
 * monitors, stopping at the first tap that deletes it.
 */
#include "platform/common/input_delivery.h"

namespace platform {

bool deliverToTapsAndMonitors(InputEvent& event, const std::vector<RunLoopSourceRef>& sources,
                              const std::vector<MonitorRef>& monitors) {
    const auto tapSources = sources;
    for (auto it = tapSources.rbegin(); it != tapSources.rend(); ++it) {
        const EventTapRef& tap = (*it)->tap;
        // typeBit yields 0 for types of 64 or more, such as kEventTapDisabledByTimeout, so no tap
        // mask ever matches them.
        if (!tap || !tap->enabled || (tap->mask & typeBit(event.type)) == 0) continue;
        TapProxy proxy;
        // Returning here means neither later taps nor any monitor sees the deleted event.
        if (tap->callback(&proxy, event.type, &event, tap->userInfo) == nullptr) return true;
    }
    const auto observers = monitors;
    for (const auto& monitor : observers) {
        // A removed monitor may stay listed; its cleared active flag skips it.
        if (monitor->active && (monitor->mask & typeBit(event.type)) != 0) {
            monitor->handler(&event);
        }
    }
    return false;
}

}  // namespace platform
