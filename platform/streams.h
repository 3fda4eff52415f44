// Standard streams, process arguments and process exit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The longest line readStdinLine() hands out, in bytes without its terminator. No request or
// command comes near it.
inline constexpr size_t maxLineBytes = 16 * 1024 * 1024;

// The next line of standard input without its terminator (a line feed, or a carriage return
// and a line feed); the last line may lack one. Nothing at end of input or on a read error.
// A longer line than maxLineBytes is dropped up to its line feed and comes back empty, as a
// malformed line, without ever being held whole; the memory a long line took is given back.
// Call from one thread only.
std::optional<std::string> readStdinLine();

// The environment variable that marks a process image started again in place (see below): it
// holds the process id, so that it means nothing to any other process.
inline constexpr const char* startedAgainVariable = "SCRIVEL_STARTED_AGAIN";

// True when this process goes on from an earlier image of itself, started again in place by
// its platform (the same process, standard streams and host), whose host was already told it
// is ready. The mark is taken out of the environment at the first call.
bool continuesEarlierImage();

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that no file the program
// opens later takes the place of a standard stream. Call first thing in main.
void openStandardDescriptors();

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
