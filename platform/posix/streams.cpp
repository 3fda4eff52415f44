#include "platform/streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "platform/common/stdin_chunks.h"
#include "platform/posix/input_pause.h"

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

void awaitStdin() {
    waitForInput();
}

std::ptrdiff_t readStdinChunk(char* into, size_t room) {
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, into, room);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<std::ptrdiff_t>(n);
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
