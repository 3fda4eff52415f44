// The serial queues shared by the backends that run their own threads: what they ask of the
// backend, and what they give its main loop.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/dispatch.h"

namespace platform {

// Defined by the backend.

// True on the process's first thread, the main thread from the start.
bool onFirstThread();
// Starts a thread running the body, set up as the backend's threads must be.
std::thread startThread(Task body);
// Called on a queue's worker thread before its first task.
void enterQueueThread(QualityOfService qos);
// How long a caller whose task runs on another thread watches for the answer before it sleeps;
// zero sleeps at once.
extern const std::chrono::microseconds answerWatch;

// Defined with the queues.

// Runs task on another thread through post and returns once it has run, in the caller's
// request deadline.
void runElsewhere(Task task, const std::function<void(Task)>& post);
// Labels the calling thread "main", for the thread that runs the main loop.
void labelMainThread();

}  // namespace platform
