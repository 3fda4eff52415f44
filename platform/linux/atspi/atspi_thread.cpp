// The AT-SPI thread: the libatspi work of the requests that libatspi itself may hold runs on
// one thread of its own, and the thread that asked waits for it no longer than its request may
// take.
//
// libatspi can hold a call for as long as something it waits on is stuck: a registry that
// stopped answering, or one that ends and starts over with the X server it serves, while
// libatspi registers its event listeners again from inside the call. A request made on its own
// thread would be held with it. Here the asking thread gives up at its deadline and answers with
// what it has; the work goes on, and its results are dropped when it ends. Work not yet started
// when its caller gave up is never started.
//
// The reads of an element make no such call (their requests are our own, each bounded, and the
// rest comes from libatspi's cache): they run on the asking thread, under the AT-SPI lock taken
// by its deadline. A capture makes hundreds of them, and handing each over to another thread
// and back cost more than the applications took to answer.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <vector>

#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/linux/atspi/atspi_common.h"

namespace platform::atspi {

namespace {

// How long a caller without a deadline of its own waits (the front application, identify's
// reads, switching a tree on): past what a responsive desktop needs for any of them.
constexpr double longestWaitSeconds = 1.0;
// How long a caller without a deadline waits while the thread is still held by work whose
// caller gave up on it: work keeps to its deadline, so that one is held inside libatspi, and
// each read of such a request would otherwise wait its whole second behind it. A caller with a
// deadline waits for its turn until then: the thread may only be busy (a flood of events from
// a page that loads), and answering less for that would be answering wrong.
constexpr double heldWaitSeconds = 0.1;
// Waking a sleeping thread costs more than most calls' own work: each side watches for the other
// for a short while before it sleeps, giving the processor up meanwhile to whoever needs it (on
// two cores, the application answering).
constexpr auto watchFor = std::chrono::microseconds(100);

template <typename Done>
bool watch(Done done) {
    const auto until = std::chrono::steady_clock::now() + watchFor;
    for (int i = 1; !done(); ++i) {
        if (i % 4 == 0 && std::chrono::steady_clock::now() > until) return false;
        sched_yield();
    }
    return true;
}

// The AT-SPI lock, held, with the event thread kept out of poll() meanwhile.
struct AtspiHold {
    AtspiHold() {
        callers.fetch_add(1);
        atspiLock.lock();
    }
    ~AtspiHold() {
        atspiLock.unlock();
        callers.fetch_sub(1);
    }
    AtspiHold(const AtspiHold&) = delete;
    AtspiHold& operator=(const AtspiHold&) = delete;
};

enum class JobState { queued, running, finished, abandoned };

struct Job {
    std::function<void()> work;
    double deadline = 0;  // the caller's request deadline, which the work keeps to as well
    JobState state = JobState::queued;
    std::atomic<bool> finished{false};  // for a caller that watches before it sleeps
};

// Taken after the AT-SPI lock where both are held.
std::mutex jobsLock;
std::condition_variable jobQueued;
std::condition_variable jobFinished;
std::deque<std::shared_ptr<Job>> jobs;
std::shared_ptr<Job> current;  // the job running, if any
// Nodes let go of, dropped by the thread along with its next job: a capture lets go of hundreds,
// and waking the thread for each would cost more than the capture's own work.
std::vector<std::shared_ptr<Node>> drops;
std::atomic<size_t> queued{0};  // jobs.size(), for the thread that watches before it sleeps
bool started = false;
thread_local bool onAtspiThread = false;
// This thread holds the AT-SPI lock for work it runs in place.
thread_local bool holdsAtspi = false;

// Drops the nodes let go of. Called with jobsLock held, which it lets go meanwhile.
void dropNodes(std::unique_lock<std::mutex>& guard) {
    if (drops.empty()) return;
    std::vector<std::shared_ptr<Node>> dropping;
    dropping.swap(drops);
    guard.unlock();
    dropping.clear();
    guard.lock();
}

// Runs the next job queued. Called with jobsLock held, which it lets go meanwhile.
void runNext(std::unique_lock<std::mutex>& guard) {
    std::shared_ptr<Job> job = std::move(jobs.front());
    jobs.pop_front();
    queued.store(jobs.size(), std::memory_order_relaxed);
    // Its caller has answered without it. Dropped (with what it holds) outside the lock:
    // releasing an element queues work here.
    if (job->state == JobState::abandoned) {
        guard.unlock();
        job.reset();
        guard.lock();
        return;
    }
    job->state = JobState::running;
    current = job;
    guard.unlock();
    requestDeadline = job->deadline;
    job->work();
    // What the work holds goes before its caller resumes.
    job->work = nullptr;
    guard.lock();
    if (job->state == JobState::running) job->state = JobState::finished;
    job->finished.store(true, std::memory_order_release);
    current = nullptr;
    jobFinished.notify_all();
}

void serveJobs() {
    onAtspiThread = true;
    std::unique_lock<std::mutex> guard(jobsLock);
    for (;;) {
        jobQueued.wait(guard, [] { return !jobs.empty(); });
        guard.unlock();
        {
            AtspiHold hold;
            guard.lock();
            while (!jobs.empty()) {
                dropNodes(guard);
                runNext(guard);
            }
            dropNodes(guard);
            guard.unlock();
        }
        // The lock is let go at once (the reads of elements take it on their own threads), but
        // the next job of a request often follows within microseconds.
        watch([] { return queued.load(std::memory_order_acquire) > 0; });
        guard.lock();
    }
}

// Under jobsLock.
void queue(std::shared_ptr<Job> job) {
    if (!started) {
        // With the asynchronous signals blocked, as on every thread but the main one.
        detachThread(serveJobs);
        started = true;
    }
    jobs.push_back(std::move(job));
    queued.store(jobs.size(), std::memory_order_release);
    jobQueued.notify_one();
}

// Waits for the job until the caller's deadline: true once it finished, false when the
// deadline came first (the job is then abandoned: dropped unstarted, its results dropped).
bool waitForJob(const std::shared_ptr<Job>& job, double waitUntil) {
    if (watch([&job] { return job->finished.load(std::memory_order_acquire); })) return true;
    std::unique_lock<std::mutex> guard(jobsLock);
    while (job->state != JobState::finished) {
        const double left = waitUntil - monotonicNow();
        // A caller whose requests were given up answers without the work, as at its deadline.
        if (left <= 0 || axRequestsAbandoned()) {
            job->state = JobState::abandoned;
            return false;
        }
        jobFinished.wait_for(guard, std::chrono::duration<double>(left));
    }
    return true;
}

// Until when the calling thread waits for its work: its request deadline, else about a second
// (less while the thread is held by work whose caller gave up on it).
double waitLimit() {
    if (requestDeadline > 0) return requestDeadline + 2 * kRequestGraceSeconds;
    std::lock_guard<std::mutex> guard(jobsLock);
    const bool held = current != nullptr && current->state == JobState::abandoned;
    return monotonicNow() + (held ? heldWaitSeconds : longestWaitSeconds);
}

}  // namespace

bool runOnAtspiThread(std::function<void()> work) {
    // Work that asks for more work runs it in place: nothing else runs meanwhile anyway.
    if (onAtspiThread || holdsAtspi) {
        work();
        return true;
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->deadline = requestDeadline;
    const double waitUntil = waitLimit();
    {
        std::lock_guard<std::mutex> guard(jobsLock);
        queue(job);
    }
    return waitForJob(job, waitUntil);
}

bool runInPlace(const std::function<void()>& work) {
    if (onAtspiThread || holdsAtspi) {
        work();
        return true;
    }
    const double waitUntil = waitLimit();
    callers.fetch_add(1);
    // In slices, so that a caller whose requests were given up stops waiting soon after.
    constexpr double sliceSeconds = 0.01;
    for (;;) {
        const double left = std::max(0.0, waitUntil - monotonicNow());
        if (axRequestsAbandoned()) {
            callers.fetch_sub(1);
            return false;
        }
        if (atspiLock.try_lock_for(std::chrono::duration<double>(std::min(left, sliceSeconds))))
            break;
        if (left <= 0) {
            callers.fetch_sub(1);
            return false;
        }
    }
    holdsAtspi = true;
    work();
    holdsAtspi = false;
    // The nodes let go of meanwhile, as the thread drops them with its jobs.
    std::vector<std::shared_ptr<Node>> dropping;
    {
        std::lock_guard<std::mutex> guard(jobsLock);
        dropping.swap(drops);
    }
    dropping.clear();
    atspiLock.unlock();
    callers.fetch_sub(1);
    return true;
}

void dropOnAtspiThread(std::shared_ptr<Node> node) {
    std::lock_guard<std::mutex> guard(jobsLock);
    drops.push_back(std::move(node));
}

}  // namespace platform::atspi

namespace platform {

// Wakes the callers that wait on the AT-SPI thread, so that one whose group this is stops waiting.
void axAbandonRequestGroup(const AXRequestGroupRef& group) {
    if (!group) return;
    {
        std::lock_guard<std::mutex> guard(atspi::jobsLock);
        group->abandoned.store(true, std::memory_order_release);
    }
    atspi::jobFinished.notify_all();
}

}  // namespace platform
