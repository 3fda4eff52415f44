// Fn key and modifier events from the two global keyboard monitors.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/input.h"

namespace kestrune {

struct RightModifier {
    uint16_t keyCode;
    uint64_t flag;
    uint64_t deviceBit;  // the right key's own bit among the device-dependent ones
    std::string_view name;
};

// Scanned in this order; the first row with the event's key code wins.
inline constexpr std::array<RightModifier, 4> rightModifiers{{
    {61, platform::kOptionFlag, platform::kDeviceRightOption, "RightOption"},
    {54, platform::kCommandFlag, platform::kDeviceRightCommand, "RightCommand"},
    {62, platform::kControlFlag, platform::kDeviceRightControl, "RightControl"},
    {60, platform::kShiftFlag, platform::kDeviceRightShift, "RightShift"},
}};

struct Release {
    uint64_t flag;
    std::string_view name;
};

// The order in which several modifiers lost in one event are reported.
inline constexpr std::array<Release, 4> releases{{
    {platform::kControlFlag, "control"},
    {platform::kCommandFlag, "command"},
    {platform::kOptionFlag, "option"},
    {platform::kShiftFlag, "shift"},
}};

// The key code that a flags change of the Fn (globe) key carries.
inline constexpr uint16_t fnKeyCode = 63;
// The key code of the key-down and key-up events that newer systems send for the globe key
// beside its flags change. It never comes as a flags change.
inline constexpr uint16_t globeKeyCode = 179;

// True for a key-down of the Fn key itself, which is no other key pressed while Fn is held.
constexpr bool isFnKeyDown(uint16_t keyCode) {
    return keyCode == fnKeyCode || keyCode == globeKeyCode;
}

void flagsChangedHandler(platform::InputEvent* event);
void keyDownHandler(platform::InputEvent* event);

}  // namespace kestrune
