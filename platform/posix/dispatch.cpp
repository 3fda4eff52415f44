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

#include "platform/accessibility.h"
#include "platform/posix/queues_idle.h"

namespace platform {

namespace {

// The process's first thread is the main thread from the start, before its run loop begins.
thread_local std::string_view runningLabel =
    ::syscall(SYS_gettid) == ::getpid() ? "main" : "thread";

// Starts a thread with every asynchronous signal blocked, so signals reach the main thread.
// Signals caused by the thread itself stay open: a write to a pipe nobody reads must end the
// process by SIGPIPE's default action, as on the main thread, and faults must not be held.
std::thread startBlockedThread(Task body) {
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

// Runs task on another thread through post and returns once it has run. The other thread
// usually answers within microseconds, while waking a sleeping thread costs about as much
// again: the caller watches for the answer for a short while before it sleeps.
template <typename Post>
void runElsewhere(Task task, Post post) {
    // Shared with the posted task: the caller may see it done and return before the notify.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The task is part of the caller's request: it keeps to the caller's deadline.
    post([&task, done, deadline = requestDeadline] {
        const double outer = std::exchange(requestDeadline, deadline);
        task();
        requestDeadline = outer;
        done->store(true, std::memory_order_release);
        done->notify_one();
    });
    constexpr auto watchFor = std::chrono::microseconds(30);
    const auto until = std::chrono::steady_clock::now() + watchFor;
    for (int i = 1; !done->load(std::memory_order_acquire); ++i) {
        if (i % 32 == 0 && std::chrono::steady_clock::now() > until) {
            done->wait(false, std::memory_order_acquire);
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

}  // namespace

struct SerialQueue {
    std::string label;
    QualityOfService qos;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool busy = false;  // a task of this queue is running, on its worker or a sync caller
    bool started = false;
};

namespace {

void serve(SerialQueue* q) {
    runningLabel = q->label;
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> guard(q->lock);
            q->wake.wait(guard, [q] { return !q->tasks.empty() && !q->busy; });
            task = std::move(q->tasks.front());
            q->tasks.pop_front();
            q->busy = true;
        }
        task();
        std::lock_guard<std::mutex> guard(q->lock);
        q->busy = false;
    }
}

}  // namespace

namespace {

// Every queue made: they live for the whole process.
std::mutex allQueuesLock;
std::vector<QueueRef> allQueues;

}  // namespace

QueueRef makeSerialQueue(std::string label, QualityOfService qos) {
    auto q = std::make_shared<SerialQueue>();
    q->label = std::move(label);
    q->qos = qos;
    std::lock_guard<std::mutex> guard(allQueuesLock);
    allQueues.push_back(q);
    return q;
}

bool queuesIdle() {
    std::lock_guard<std::mutex> guard(allQueuesLock);
    for (const QueueRef& q : allQueues) {
        std::lock_guard<std::mutex> queueGuard(q->lock);
        if (q->busy || !q->tasks.empty()) return false;
    }
    return true;
}

void async(const QueueRef& queue, Task task) {
    std::lock_guard<std::mutex> guard(queue->lock);
    queue->tasks.push_back(std::move(task));
    if (!queue->started) {
        // Queues live for the whole process, so their worker is never joined.
        queue->started = true;
        startBlockedThread([q = queue.get(), keep = queue] { serve(q); }).detach();
    }
    queue->wake.notify_one();
}

void sync(const QueueRef& queue, Task task) {
    {
        // An idle queue runs the task on the calling thread, as a serial queue may: nothing is
        // ahead of it, and its worker waits meanwhile. This saves two thread hand-overs.
        std::unique_lock<std::mutex> guard(queue->lock);
        if (queue->tasks.empty() && !queue->busy) {
            queue->busy = true;
            guard.unlock();
            const std::string_view caller = runningLabel;
            runningLabel = queue->label;
            task();
            runningLabel = caller;
            guard.lock();
            queue->busy = false;
            queue->wake.notify_all();
            return;
        }
    }
    runElsewhere(std::move(task), [&queue](Task posted) { async(queue, std::move(posted)); });
}

std::string_view currentQueueLabel() {
    return runningLabel;
}

void detachThread(Task body) {
    startBlockedThread(std::move(body)).detach();
}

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
    runningLabel = "main";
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
