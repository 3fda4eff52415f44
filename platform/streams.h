// Standard streams, process arguments and process exit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The next line of standard input without its terminator (a line feed, or a carriage return
// and a line feed); the last line may lack one. Nothing at end of input or on a read error.
// Lines have no length limit. Call from one thread only.
std::optional<std::string> readStdinLine();

// One direct, unbuffered write of the bytes (repeated only if the system writes part of them).
// Results are ignored.
void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

// Writes at once as much of the bytes as standard output takes without waiting, and returns
// how many that was; a line up to the system's atomic pipe write goes whole or not at all. An
// output that can only fail (reader gone, closed descriptor) takes everything. Standard output
// must stay the same open file from the first call on.
size_t writeStdoutNow(std::string_view bytes);

// Flushes the C library's stdout stream.
void flushStdout();

// Ends the process at once with the status: no destructors, no exit handlers, no stdio
// flushing, whatever other threads are doing.
[[noreturn]] void exitNow(int status);

}  // namespace platform
