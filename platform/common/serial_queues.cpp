// Serial queues, each served by a worker thread of its own, the same on every backend that
// runs its own threads.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/accessibility.h"
#include "platform/common/queue_threads.h"
#include "platform/posix/queues_idle.h"

namespace platform {

namespace {

thread_local std::string_view runningLabel = onFirstThread() ? "main" : "thread";

}  // namespace

// The other thread usually answers within microseconds, while waking a sleeping thread costs
// about as much again: where the backend says so, the caller watches for the answer for a
// short while before it sleeps.
void runElsewhere(Task task, const std::function<void(Task)>& post) {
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
    const auto until = std::chrono::steady_clock::now() + answerWatch;
    for (int i = 1; !done->load(std::memory_order_acquire); ++i) {
        if (answerWatch.count() == 0 || (i % 32 == 0 && std::chrono::steady_clock::now() > until)) {
            done->wait(false, std::memory_order_acquire);
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

void labelMainThread() {
    runningLabel = "main";
}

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
    enterQueueThread(q->qos);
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
        startThread([q = queue.get(), keep = queue] { serve(q); }).detach();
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
    startThread(std::move(body)).detach();
}

}  // namespace platform
