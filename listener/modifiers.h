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
    std::string_view name;
};

// Scanned in this order; the first row with the event's key code wins.
inline constexpr std::array<RightModifier, 4> rightModifiers{{
    {61, platform::kOptionFlag, "RightOption"},
    {54, platform::kCommandFlag, "RightCommand"},
    {62, platform::kControlFlag, "RightControl"},
    {60, platform::kShiftFlag, "RightShift"},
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

// The key codes a flags change of the Fn key carries: the Fn key's, and the globe key's where a
// keyboard reports another.
inline constexpr std::array<uint16_t, 2> fnKeyCodes{63, 179};

constexpr bool isFnKey(uint16_t keyCode) {
    for (uint16_t code : fnKeyCodes) {
        if (code == keyCode) return true;
    }
    return false;
}

void flagsChangedHandler(platform::InputEvent* event);
void keyDownHandler(platform::InputEvent* event);

}  // namespace kestrune
