// In-process control of the simulated desktop, for tests that link the sim backend. The core
// never includes this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sim {

// Replaces the desktop with the one described (the format of docs/simulator.md). Objects from
// the previous desktop stay counted but answer as invalid elements. Resets the process-wide
// messaging timeout and the clock offset. An error text when the description is not valid.
std::optional<std::string> loadDesktop(std::string_view json);
std::optional<std::string> loadDesktopFile(const std::string& path);

// Applies one control request, as if read from the control channel. An error text when it is
// not valid.
std::optional<std::string> control(std::string_view jsonLine);

// Element objects alive now, and objects of every kind alive now.
int64_t liveElements();
int64_t liveObjects();

// Keeps every log record in memory as well, until taken.
void recordLog(bool on);
// The records kept since the last call, oldest first, each one JSON object text.
std::vector<std::string> takeLog();

}  // namespace platform::sim
