// A pause of the standard-input reader, for work that must not lose input the host has written.
#pragma once

#include <functional>

namespace platform {

// Runs the task on the thread that reads standard input, once it has handed out every line it
// read and would wait for more: what the host writes meanwhile stays unread in the system, for
// whoever reads next (the task may start the process image again). From any thread; a task not
// yet run is replaced.
void runWhenInputDrained(std::function<void()> task);

}  // namespace platform
