// Listener commands: JSON lines on standard input that set or clear the custom shortcut.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace kestrune {

// Body of the reader thread: reads, parses and posts commands to the main thread; ends the
// process at the end of input.
[[noreturn]] void commandReader();

// The "custom" value a command line carries (JSON null included); nothing for a line that has
// no effect: not JSON, not an object, or no "custom" member.
std::optional<platform::JsonValue> customValue(std::string_view line);

// Replaces the shortcut with the "custom" value (nothing for JSON null). Main thread only.
void applyCustomShortcut(const std::optional<platform::JsonValue>& value);

// The modifier flags named by the strings; unknown names add nothing.
uint64_t shortcutFlags(const std::vector<std::string>& names);

}  // namespace kestrune
