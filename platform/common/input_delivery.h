// How an input event reaches the taps and the global monitors, the same for every backend that
// sees events itself.
#pragma once

#include <vector>

#include "platform/common/input_records.h"

namespace platform {

// Taps see an event first, the most recently added first (each is inserted at the head); one
// that deletes the event keeps it from the monitors, which observe what reaches applications.
// Each list is copied as it is reached, since handlers may change it. True when a tap deleted
// the event.
bool deliverToTapsAndMonitors(InputEvent& event, const std::vector<RunLoopSourceRef>& sources,
                              const std::vector<MonitorRef>& monitors);

}  // namespace platform
