// Serial work queues, the main queue served by the main thread's run loop, threads, and event
// sources that deliver on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

using Task = std::function<void()>;

enum class QualityOfService { unspecified, userInitiated, utility };

// A serial queue: tasks run one at a time, in the order submitted.
struct SerialQueue;
using QueueRef = std::shared_ptr<SerialQueue>;

QueueRef makeSerialQueue(std::string label, QualityOfService qos);
// Submits the task and returns at once.
void async(const QueueRef& queue, Task task);
// Runs the task on the queue, after everything submitted before it, and returns when it has
// finished.
void sync(const QueueRef& queue, Task task);

// The label of the queue whose task is running on this thread, "main" on the main thread, and
// "thread" on any other thread.
std::string_view currentQueueLabel();

// The main queue, served by runMainLoop() on the main thread.
void asyncMain(Task task);
// From any thread but the main one: runs the task on the main thread and waits for it.
void syncMain(Task task);

// Serves the main queue and the event sources below on the calling (main) thread, for good.
// Sleeps while there is nothing to do.
[[noreturn]] void runMainLoop();

// Starts a detached thread running the body. Asynchronous signals stay with the main thread.
void detachThread(Task body);

// Runs the handler on the main thread once the process exits. False when it cannot be
// watched (for example because it is already gone).
bool watchProcessExit(int pid, Task handler);

// Ignores the signal as a disposition and runs the handler on the main thread each time it
// arrives. Call on the main thread.
bool watchSignal(int signal, Task handler);

// Runs the handler on the main thread whenever the descriptor is readable.
void watchReadable(int fd, Task handler);

}  // namespace platform
