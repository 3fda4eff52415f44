// The COM threads: every accessibility call runs on a thread of its own, and the thread that
// asked waits for it no longer than its request may take.
//
// A call into an application that does not answer (stopped, or busy on its own thread) holds
// the calling thread for as long as it does: UI Automation's own timeouts do not bound every
// call, and MSAA has none. Here the asking thread gives up at its deadline and answers with what
// it has; the call goes on, and its result is dropped when it ends. A call held up in one
// application holds up that thread only: the next request is served by another, and requests
// for the application that holds one are given up at once rather than held in turn.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/clock.h"
#include "platform/windows/windows_accessibility.h"

namespace platform::windows {

namespace {

// Threads held in applications that do not answer, at most, besides one that serves.
constexpr size_t maxThreads = 6;
// An application whose call has run this long is taken as not answering for now.
constexpr double hungAfterSeconds = 0.3;

enum class JobState { queued, running, finished, abandoned };

struct Job {
    std::function<void()> work;
    int32_t pid = 0;
    double deadline = 0;  // the caller's request deadline, which the work keeps to as well
    double started = 0;
    JobState state = JobState::queued;
};

std::mutex jobsLock;
std::condition_variable jobQueued;
std::condition_variable jobFinished;
std::deque<std::shared_ptr<Job>> jobs;
std::vector<std::shared_ptr<Job>> running;
size_t threads = 0;
size_t idle = 0;
thread_local bool servingThread = false;

void serveJobs() {
    servingThread = true;
    // The multithreaded apartment: an object read on one of these threads is used on another.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock<std::mutex> guard(jobsLock);
    for (;;) {
        ++idle;
        jobQueued.wait(guard, [] { return !jobs.empty(); });
        --idle;
        std::shared_ptr<Job> job = std::move(jobs.front());
        jobs.pop_front();
        // Its caller answered without it: never begun.
        if (job->state == JobState::abandoned) {
            guard.unlock();
            job.reset();
            guard.lock();
            continue;
        }
        job->state = JobState::running;
        job->started = monotonicNow();
        running.push_back(job);
        guard.unlock();
        requestDeadline = job->deadline;
        job->work();
        job->work = nullptr;
        guard.lock();
        running.erase(std::find(running.begin(), running.end(), job));
        if (job->state == JobState::running) job->state = JobState::finished;
        jobFinished.notify_all();
    }
}

// Under jobsLock: true when a call into the application has been held past its time.
bool heldIn(int32_t pid) {
    if (pid == 0) return false;
    const double now = monotonicNow();
    return std::any_of(running.begin(), running.end(), [pid, now](const auto& job) {
        return job->pid == pid && now - job->started > hungAfterSeconds;
    });
}

// Under jobsLock.
void queue(std::shared_ptr<Job> job) {
    jobs.push_back(std::move(job));
    if (idle < jobs.size() && threads < maxThreads) {
        ++threads;
        std::thread(serveJobs).detach();
    }
    jobQueued.notify_one();
}

}  // namespace

bool runOnComThread(int32_t pid, double waitSeconds, std::function<void()> work) {
    // Work that asks for more work runs it in place.
    if (servingThread) {
        work();
        return true;
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->pid = pid;
    job->deadline = requestDeadline;
    const double waitUntil = requestDeadline > 0 ? requestDeadline + 2 * kRequestGraceSeconds
                                                 : monotonicNow() + waitSeconds;
    std::unique_lock<std::mutex> guard(jobsLock);
    if (heldIn(pid)) return false;
    queue(job);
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

void releaseOnComThread(int32_t pid, IUnknown* first, IUnknown* second) {
    if (first == nullptr && second == nullptr) return;
    auto job = std::make_shared<Job>();
    job->pid = pid;
    job->work = [first, second] {
        if (first != nullptr) first->Release();
        if (second != nullptr) second->Release();
    };
    std::lock_guard<std::mutex> guard(jobsLock);
    queue(std::move(job));
}

std::atomic<IUIAutomation*> clientInUse{nullptr};

void useAutomationClient(IUIAutomation* client) {
    clientInUse = client;
}

IUIAutomation* automation() {
    if (IUIAutomation* client = clientInUse.load()) return client;
    // Made on the first COM thread that asks, and kept: it serves every thread of the apartment.
    static IUIAutomation* const client = [] {
        IUIAutomation* made = nullptr;
        if (FAILED(CoCreateInstance(__uuidof(CUIAutomation), nullptr, CLSCTX_INPROC_SERVER,
                                    __uuidof(IUIAutomation), reinterpret_cast<void**>(&made)))) {
            return static_cast<IUIAutomation*>(nullptr);
        }
        return made;
    }();
    return client;
}

}  // namespace platform::windows

namespace platform {

// Wakes the callers that wait on the COM threads, so that one whose group this is stops waiting.
void axAbandonRequestGroup(const AXRequestGroupRef& group) {
    if (!group) return;
    {
        std::lock_guard<std::mutex> guard(windows::jobsLock);
        group->abandoned.store(true, std::memory_order_release);
    }
    windows::jobFinished.notify_all();
}

}  // namespace platform
