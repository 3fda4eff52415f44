// What the X server must be told that the listener's own calls do not carry: which mouse
// buttons and which key combination to grab. Both are read from the same inputs the core reads
// (the process's arguments, the command lines) by the same rules, so the grabs follow the core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::x11 {

// A shortcut as a listener command sets it, in the macOS terms the core uses.
struct ShortcutRequest {
    uint64_t modifiers = 0;          // shift, control, option and command flags
    std::optional<int64_t> keyCode;  // macOS virtual key code; absent: modifier-only
    bool operator==(const ShortcutRequest&) const = default;
};

// The effect of one command line on the shortcut: nothing when the line is no command (not a
// JSON object, no "custom"); otherwise the shortcut it sets, or nothing inside for a clear.
std::optional<std::optional<ShortcutRequest>> shortcutRequestFrom(std::string_view line);

// The X buttons (8 for "MouseButton4", 9 for "MouseButton5") whose clicks the arguments
// suppress: comma-separated names, trimmed of white space, compared exactly.
std::vector<int> suppressedButtonsFrom(const std::vector<std::string>& arguments);

// The process's arguments after the program name, as the kernel holds them.
std::vector<std::string> processArguments();

}  // namespace platform::x11
