// The single writer of event lines on standard output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrune {

// Output queued for a host that does not read, at most. A host that reads nothing while the
// user makes hours of input is gone in all but name: past this the listener ends with status 0,
// as when its host closes standard input.
inline constexpr size_t kMaxQueuedOutput = size_t{16} << 20;

// Hands line, then rest (a name after a "KIND:" prefix), and a line feed to standard output's
// writer as one line. The line is on the pipe at once when the host is reading; otherwise it is
// queued behind the others and the caller goes on. Main thread only, so lines never interleave.
void emit(std::string_view line, std::string_view rest = {});

// Waits while lines are still queued for standard output and the host takes them; gives up
// once it has taken none for 2 seconds. For the end of input, before the process ends.
void finishOutput();

// Lines, in order and each whole, to one output that may make its writer wait: a caller never
// waits on it. What the output takes at once is written on the caller's thread; the rest is
// queued for a thread of the writer's own. Lives for the whole process (its thread is never
// joined).
class LineWriter {
  public:
    struct Output {
        // Writes what the output takes without waiting; how many bytes that was.
        std::function<size_t(std::string_view)> writeNow;
        // Writes every byte, waiting as needed.
        std::function<void(std::string_view)> write;
    };
    LineWriter(Output output, size_t capacity);
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Ends the process with status 0 when the bytes would take what is not yet written past
    // the capacity.
    void put(std::string_view bytes);

    // Returns once everything put is written, or once the output has taken nothing for idle.
    void drain(std::chrono::steady_clock::duration idle);

  private:
    [[noreturn]] void serve();

    Output output_;
    const size_t capacity_;
    std::mutex lock_;
    std::condition_variable queued_;
    std::condition_variable progress_;
    std::string queue_;    // not yet handed to the output
    size_t writing_ = 0;   // bytes the writer's thread is handing to the output
    uint64_t pieces_ = 0;  // pieces the writer's thread has written so far
    bool started_ = false;
};

}  // namespace kestrune
