// The input event that the Objective-C monitors and the C event taps share.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

namespace platform {

// A monitor event or a tap event, borrowed for the length of one handler or callback.
struct InputEvent {
    const void* monitorEvent = nullptr;  // an NSEvent, borrowed without a reference
    CGEventRef tapEvent = nullptr;
};

namespace macos {

// The Quartz event behind a monitor event (an NSEvent), borrowed like the event itself.
CGEventRef monitorEventCGEvent(const void* monitorEvent);

}  // namespace macos

}  // namespace platform
