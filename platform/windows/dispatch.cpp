// Queues, threads and the main loop on Windows. The main loop is a Win32 message loop: window
// messages and low-level hook calls are served in it, between the main queue's tasks and the
// handles it waits on (processes, the wake event).
#include "platform/dispatch.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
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

namespace {

// Static initialisation runs on the process's first thread: the main thread from the start,
// before its loop begins.
const DWORD mainThreadId = GetCurrentThreadId();

}  // namespace

bool onFirstThread() {
    return GetCurrentThreadId() == mainThreadId;
}

std::thread startThread(Task body) {
    return std::thread(std::move(body));
}

void enterQueueThread(QualityOfService qos) {
    if (qos == QualityOfService::utility) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    }
}

const std::chrono::microseconds answerWatch{0};

// --- main queue and message loop -----------------------------------------------------------

namespace {

struct Watch {
    HANDLE handle;
    Task handler;
};

struct MainLoop {
    std::mutex lock;
    std::deque<Task> tasks;
    // Auto-reset: one wake-up covers every task posted before the loop takes the batch.
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::vector<Watch> exits;  // main thread only; each runs once
};

MainLoop& mainLoop() {
    static MainLoop* loop = new MainLoop;  // never destroyed: threads may post until exit
    return *loop;
}

// The handler the console control routine runs for SIGTERM's counterparts.
std::mutex terminateLock;
Task terminateHandler;

BOOL WINAPI consoleControl(DWORD event) {
    switch (event) {
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            Task handler;
            {
                std::lock_guard<std::mutex> guard(terminateLock);
                handler = terminateHandler;
            }
            if (!handler) return FALSE;
            asyncMain(std::move(handler));
            // The system ends the process once this returns for a close, log-off or shut-down:
            // the main thread's handler ends it first.
            Sleep(INFINITE);
            return TRUE;
        }
        default:
            // Ctrl+C keeps its default action, as SIGINT does elsewhere.
            return FALSE;
    }
}

}  // namespace

void asyncMain(Task task) {
    auto& loop = mainLoop();
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        loop.tasks.push_back(std::move(task));
    }
    SetEvent(loop.wake);
}

void syncMain(Task task) {
    runElsewhere(std::move(task), [](Task posted) { asyncMain(std::move(posted)); });
}

// There are no descriptors to wait on here: Windows backends wait on handles and messages.
void watchReadable(int, Task) {}

bool watchProcessExit(int pid, Task handler) {
    if (pid <= 0) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return false;
    mainLoop().exits.push_back({process, std::move(handler)});
    return true;
}

// A console process has no SIGTERM; its counterparts are the console's break, close, log-off
// and shut-down events (GenerateConsoleCtrlEvent, closing the console, the session's end).
bool watchSignal(int signal, Task handler) {
    if (signal != SIGTERM) return false;
    {
        std::lock_guard<std::mutex> guard(terminateLock);
        terminateHandler = std::move(handler);
    }
    return SetConsoleCtrlHandler(consoleControl, TRUE) != 0;
}

void runMainLoop() {
    auto& loop = mainLoop();
    labelMainThread();
    std::vector<HANDLE> handles;
    for (;;) {
        handles.assign(1, loop.wake);
        for (const auto& w : loop.exits) handles.push_back(w.handle);
        // Beyond the system's limit, later watches wait their turn; there are never that many.
        const DWORD count = static_cast<DWORD>(std::min<size_t>(handles.size(), 63));
        MsgWaitForMultipleObjectsEx(count, handles.data(), INFINITE, QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        // Messages first: hook calls and raw input wait in them, and they are time-critical.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        // Tasks posted before this point run now, in order; later ones wake the loop again.
        std::deque<Task> batch;
        {
            std::lock_guard<std::mutex> guard(loop.lock);
            batch.swap(loop.tasks);
        }
        for (auto& task : batch) task();
        for (size_t i = 0; i < loop.exits.size();) {
            if (WaitForSingleObject(loop.exits[i].handle, 0) != WAIT_OBJECT_0) {
                ++i;
                continue;
            }
            Task handler = std::move(loop.exits[i].handler);
            CloseHandle(loop.exits[i].handle);
            loop.exits.erase(loop.exits.begin() + static_cast<std::ptrdiff_t>(i));
            handler();
        }
    }
}

}  // namespace platform
