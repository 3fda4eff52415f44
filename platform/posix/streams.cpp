#include "platform/streams.h"

#include <fcntl.h>

#include "platform/posix/input_pause.h"
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace platform {

namespace {

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

constexpr size_t readChunk = 65536;
// A buffer grown past this for a long line is given back once that line is handed out.
constexpr size_t keptCapacity = 4 * readChunk;

// Bytes read from standard input but not yet handed out as a line: buffer[start, end). Never
// zero-filled: each read writes straight into the spare room.
struct LineReader {
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
    size_t start = 0;
    size_t end = 0;
    bool inputEnded = false;
    // Dropping an overlong line: every byte up to its line feed is thrown away.
    bool dropping = false;
    bool trimAgain = false;

    // Room for at least readChunk more bytes after end, keeping what is pending.
    void makeRoom() {
        const size_t pending = end - start;
        if (capacity - end >= readChunk) return;
        if (start > 0 && capacity - pending >= readChunk) {
            std::memmove(buffer.get(), buffer.get() + start, pending);
        } else {
            size_t grown = capacity < readChunk ? 2 * readChunk : 2 * capacity;
            while (grown - pending < readChunk) grown *= 2;
            std::unique_ptr<char[]> bigger(new char[grown]);  // left unfilled
            if (pending > 0) std::memcpy(bigger.get(), buffer.get() + start, pending);
            buffer = std::move(bigger);
            capacity = grown;
        }
        start = 0;
        end = pending;
    }

    // After a long line: back to a small buffer, so its memory goes back to the system.
    void shrink() {
        const size_t pending = end - start;
        if (capacity <= keptCapacity || pending > readChunk) return;
        std::unique_ptr<char[]> smaller(new char[2 * readChunk]);
        if (pending > 0) std::memcpy(smaller.get(), buffer.get() + start, pending);
        buffer = std::move(smaller);
        capacity = 2 * readChunk;
        start = 0;
        end = pending;
        giveBackMemory();
        trimAgain = true;
    }

    // The bytes from start to lineEnd as a line; reading goes on at next.
    std::string take(size_t lineEnd, size_t next) {
        std::string line(buffer.get() + start, lineEnd - start);
        start = next;
        if (start == end) start = end = 0;
        shrink();
        return line;
    }

    // Free memory goes back to the system rather than stay with the process for good: what a
    // long line's buffer took at once, what its handling took by the time the next line is
    // asked for.
    static void giveBackMemory() {
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
    }

    // Large blocks (a long line, its copies, its parse) are mapped each on its own, so that
    // freeing one gives it back at once, on every thread's arena. The C library would otherwise
    // raise that threshold after the first such block and keep later ones for good.
    static bool mapLargeBlocks() {
#ifdef __GLIBC__
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
        return true;
    }
};

LineReader reader;

// The task to run once the reader holds no unread input, and the pipe that wakes a reader
// waiting for input to run it.
std::mutex pauseLock;
std::function<void()> pausedTask;
int pauseWake[2] = {-1, -1};

std::function<void()> takePausedTask() {
    std::lock_guard<std::mutex> guard(pauseLock);
    return std::exchange(pausedTask, nullptr);
}

// Under pauseLock.
void openPauseWake() {
    if (pauseWake[0] >= 0 || ::pipe(pauseWake) != 0) return;
    for (int fd : pauseWake) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
}

// Waits until standard input is readable, running a paused task first whenever one comes.
// Called with nothing unread held.
void waitForInput() {
    {
        // Made before the first wait, so that a pause asked for later wakes it.
        std::lock_guard<std::mutex> guard(pauseLock);
        openPauseWake();
    }
    for (;;) {
        if (auto task = takePausedTask()) task();
        int wake;
        {
            std::lock_guard<std::mutex> guard(pauseLock);
            wake = pauseWake[0];
        }
        if (wake < 0) return;  // no pipe: read() waits
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
        int n;
        do {
            n = ::poll(fds, 2, -1);
        } while (n < 0 && errno == EINTR);
        if (n < 0 || fds[0].revents != 0) return;
        char drained[64];
        while (::read(wake, drained, sizeof drained) > 0) {
        }
    }
}

}  // namespace

void runWhenInputDrained(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(pauseLock);
    openPauseWake();
    pausedTask = std::move(task);
    if (pauseWake[1] >= 0) {
        const char one = 1;
        (void)!::write(pauseWake[1], &one, 1);
    }
}

bool continuesEarlierImage() {
    static const bool continues = [] {
        // The mark names the process that set it: a process it was handed down to is not it.
        const char* mark = std::getenv(startedAgainVariable);
        const bool set = mark != nullptr && std::to_string(::getpid()) == mark;
        ::unsetenv(startedAgainVariable);
        return set;
    }();
    return continues;
}

std::optional<std::string> readStdinLine() {
    static const bool mapped = LineReader::mapLargeBlocks();
    (void)mapped;
    LineReader& r = reader;
    if (r.trimAgain) {
        r.trimAgain = false;
        LineReader::giveBackMemory();
    }
    size_t scanFrom = r.start;
    for (;;) {
        const char* base = r.buffer.get();
        const void* nl =
            scanFrom < r.end ? std::memchr(base + scanFrom, '\n', r.end - scanFrom) : nullptr;
        if (nl != nullptr) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - base);
            if (r.dropping) {
                // The rest of an overlong line: it comes back empty, as a malformed line.
                r.dropping = false;
                return r.take(r.start, at + 1);
            }
            size_t lineEnd = at;
            if (lineEnd > r.start && base[lineEnd - 1] == '\r') --lineEnd;
            if (lineEnd - r.start > maxLineBytes) return r.take(r.start, at + 1);
            return r.take(lineEnd, at + 1);
        }
        if (r.inputEnded) {
            if (r.dropping) {
                r.dropping = false;
                r.start = r.end = 0;
                return std::nullopt;
            }
            if (r.start >= r.end) return std::nullopt;
            const size_t length = r.end - r.start;
            if (length > maxLineBytes) {
                r.start = r.end = 0;
                return std::string();
            }
            return r.take(r.end, r.end);
        }
        if (r.dropping || r.end - r.start > maxLineBytes) {
            // Too long to be a request: forget it all and keep only looking for its end.
            r.dropping = true;
            r.start = r.end = 0;
            r.shrink();
        }
        if (r.start == r.end && !r.dropping) waitForInput();
        r.makeRoom();
        scanFrom = r.end;
        ssize_t n;
        do {
            n = ::read(STDIN_FILENO, r.buffer.get() + r.end, r.capacity - r.end);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            r.inputEnded = true;
            if (n < 0) {
                // A read error ends input; what was read so far is not a line.
                r.start = r.end = 0;
                r.dropping = false;
                return std::nullopt;
            }
            continue;
        }
        r.end += static_cast<size_t>(n);
    }
}

void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, as those below it are open by now.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd && opened >= 0) ::close(opened);
    }
}

void writeStdout(std::string_view bytes) {
    writeAll(STDOUT_FILENO, bytes);
}

namespace {

// A pipe on standard output is written through a second, non-blocking open file of its own, so
// that a full pipe answers at once without a poll per line, and the host's open file keeps its
// flags. -1 when standard output is no pipe.
int nonBlockingStdout() {
    static const int fd = [] {
        struct stat st;
        if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
        return ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }();
    return fd;
}

}  // namespace

size_t writeStdoutNow(std::string_view bytes) {
    const int fd = nonBlockingStdout();
    if (fd < 0) {
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        int n;
        do {
            n = ::poll(&p, 1, 0);
        } while (n < 0 && errno == EINTR);
        // A failed poll, an error or a hang-up: the write fails at once rather than waits.
        if (n == 0) return 0;
        writeAll(STDOUT_FILENO, bytes);
        return bytes.size();
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<size_t>(n);
        } else if (errno == EAGAIN) {
            break;
        } else if (errno != EINTR) {
            return bytes.size();  // as writeStdout, errors are ignored
        }
    }
    return done;
}

void writeStderr(std::string_view bytes) {
    writeAll(STDERR_FILENO, bytes);
}

void flushStdout() {
    std::fflush(stdout);
}

void exitNow(int status) {
    ::_exit(status);
}

}  // namespace platform
