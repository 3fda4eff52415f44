#include "platform/streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// Bytes read from standard input but not yet handed out as a line.
std::string pending;
size_t pendingStart = 0;
bool inputEnded = false;

}  // namespace

std::optional<std::string> readStdinLine() {
    size_t scanFrom = pendingStart;
    for (;;) {
        const char* base = pending.data() + scanFrom;
        const void* nl = std::memchr(base, '\n', pending.size() - scanFrom);
        if (nl != nullptr) {
            size_t end = static_cast<size_t>(static_cast<const char*>(nl) - pending.data());
            size_t lineEnd = end;
            if (lineEnd > pendingStart && pending[lineEnd - 1] == '\r') --lineEnd;
            std::string line = pending.substr(pendingStart, lineEnd - pendingStart);
            pendingStart = end + 1;
            return line;
        }
        if (inputEnded) {
            if (pendingStart >= pending.size()) return std::nullopt;
            std::string line = pending.substr(pendingStart);
            pending.clear();
            pendingStart = 0;
            return line;
        }
        // Drop consumed bytes before reading more, so a long session does not grow the buffer.
        if (pendingStart > 0) {
            pending.erase(0, pendingStart);
            pendingStart = 0;
        }
        scanFrom = pending.size();
        size_t old = pending.size();
        size_t chunk = old < 65536 ? 65536 : old;  // grow geometrically for very long lines
        pending.resize(old + chunk);
        ssize_t n;
        do {
            n = ::read(STDIN_FILENO, pending.data() + old, chunk);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            pending.resize(old);
            inputEnded = true;
            if (n < 0) {
                // A read error ends input; what was read so far is not a line.
                pending.clear();
                pendingStart = 0;
                return std::nullopt;
            }
            continue;
        }
        pending.resize(old + static_cast<size_t>(n));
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
