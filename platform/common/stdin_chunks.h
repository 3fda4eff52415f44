// What the shared line reader asks of a backend's standard input.
#pragma once

#include <cstddef>

namespace platform {

// Returns once standard input may have bytes to read, running whatever the backend runs while
// the reader is idle. Called only when the reader holds nothing unread. May return at once: the
// read then waits.
void awaitStdin();

// Reads up to room bytes of standard input into the buffer, waiting for at least one. Returns
// how many were read, 0 at the end of input, and -1 on a read error, which ends input too.
std::ptrdiff_t readStdinChunk(char* into, size_t room);

}  // namespace platform
