// The extra mouse buttons: reported, and swallowed when named on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/input.h"

namespace kestrune {

// "MouseButton4" for button 3, "MouseButton5" for button 4 (zero-based), nothing otherwise.
std::optional<std::string_view> mouseButtonName(int64_t button);

// Writes the line for an extra-button press or release (a drag writes none); true when the event
// is to be swallowed.
bool emitMouseEvent(uint32_t type, platform::InputEvent* event);

platform::InputEvent* mouseTapCallback(platform::TapProxy* proxy, uint32_t type,
                                       platform::InputEvent* event, void* userInfo);

// Switches the mouse tap on again when the system switched it off without calling it back.
// Called on every keyboard event the listener sees, so no timer is needed.
void reviveMouseTap();

// Creates the tap and puts it on the main loop; on failure says so on standard error and
// leaves the mouse buttons alone for good.
void installMouseTap();

}  // namespace kestrune
