// Start-up and the command loop of the context helper.
#pragma once

#include <string_view>

namespace scrivel {

// Runs the program: start-up on the calling (main) thread, then the main run loop for good.
// Returns only with a usage status when "--server" is missing.
int runServer(int argc, const char* const* argv);

// Handles one request line as the command loop does: parse, then queue a job, raise the
// cancellation mark, or reply "unknown command". Malformed lines are dropped.
void handleRequestLine(std::string_view line);

}  // namespace scrivel
