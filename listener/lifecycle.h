// Start-up, the end of the process, and the command line.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/input.h"

namespace kestrune {

// The mouse-button names to suppress: every argument split at commas, pieces trimmed of white
// space and line breaks, empty pieces dropped.
std::set<std::string> suppressedMouseButtonsFrom(const std::vector<std::string>& arguments);

// Installs the hooks, starts the reader thread and the process watches, and runs the main
// event loop for good. Exits with status 1 when the flags-changed monitor cannot be installed.
[[noreturn]] void startUp(const std::vector<std::string>& arguments);

[[noreturn]] void parentExitHandler();
// Takes the hooks out of the event stream and exits with status 0.
[[noreturn]] void terminateHandler(const platform::MonitorRef& flagsMonitor);

}  // namespace kestrune
