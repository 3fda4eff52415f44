#include "platform/dispatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/common/queue_threads.h"

namespace platform {

// The process's first thread is the main thread from the start, before its run loop begins.
bool onFirstThread() {
    return ::syscall(SYS_gettid) == ::getpid();
}

// Starts a thread with every asynchronous signal blocked, so signals reach the main thread.
// Signals caused by the thread itself stay open: a write to a pipe nobody reads must end the
// process by SIGPIPE's default action, as on the main thread, and faults must not be held.
std::thread startThread(Task body) {
    sigset_t all, old;
    sigfillset(&all);
    for (int own : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
        sigdelset(&all, own);
    }
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::thread t(std::move(body));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
}

void enterQueueThread(QualityOfService) {}

const std::chrono::microseconds answerWatch{30};

// --- main queue and run loop ---------------------------------------------------------------

namespace {

struct Watch {
    int fd;
    Task handler;
    bool once;
};

struct MainLoop {
    std::mutex lock;
    std::deque<Task> tasks;
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::vector<Watch> watches;  // main thread only
};

MainLoop& mainLoop() {
    static MainLoop* loop = new MainLoop;  // never destroyed: threads may post until exit
    return *loop;
}

void wakeMain() {
    uint64_t one = 1;
    ssize_t n = ::write(mainLoop().wakeFd, &one, sizeof one);
    (void)n;
}

}  // namespace

void asyncMain(Task task) {
    auto& loop = mainLoop();
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        loop.tasks.push_back(std::move(task));
    }
    wakeMain();
}

void syncMain(Task task) {
    runElsewhere(std::move(task), [](Task posted) { asyncMain(std::move(posted)); });
}

void watchReadable(int fd, Task handler) {
    mainLoop().watches.push_back({fd, std::move(handler), false});
}

bool watchProcessExit(int pid, Task handler) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    mainLoop().watches.push_back({fd, std::move(handler), true});
    return true;
}

bool watchSignal(int signal, Task handler) {
    // A blocked signal stays pending even while ignored, so the descriptor still sees it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    std::signal(signal, SIG_IGN);
    int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return false;
    mainLoop().watches.push_back({fd,
                                  [fd, h = std::move(handler)] {
                                      signalfd_siginfo info;
                                      while (::read(fd, &info, sizeof info) == sizeof info) h();
                                  },
                                  false});
    return true;
}

void runMainLoop() {
    auto& loop = mainLoop();
    labelMainThread();
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({loop.wakeFd, POLLIN, 0});
        for (const auto& w : loop.watches) fds.push_back({w.fd, POLLIN, 0});
        int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0) continue;  // EINTR
        if (fds[0].revents != 0) {
            uint64_t count;
            ssize_t r = ::read(loop.wakeFd, &count, sizeof count);
            (void)r;
        }
        // Tasks posted before this point run now, in order; later ones wake the loop again.
        std::deque<Task> batch;
        {
            std::lock_guard<std::mutex> guard(loop.lock);
            batch.swap(loop.tasks);
        }
        for (auto& task : batch) task();
        // Handlers may add watches, so index rather than iterate.
        size_t watched = fds.size() - 1;
        for (size_t i = 0; i < watched && i < loop.watches.size(); ++i) {
            if (fds[i + 1].revents == 0) continue;
            if (loop.watches[i].once) {
                Task h = std::move(loop.watches[i].handler);
                loop.watches[i].fd = -1;  // poll ignores negative descriptors
                h();
            } else {
                // A copy: the handler may add a watch, which can move the vector's elements.
                Task h = loop.watches[i].handler;
                h();
            }
        }
    }
}

}  // namespace platform
