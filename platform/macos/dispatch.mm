// Serial queues, the main queue, threads and event sources through libdispatch. The main queue
// is served by the main thread's run loop: runMainLoop() for the context helper, the
// application's event loop for the key listener.
#include "platform/dispatch.h"

#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

#include <csignal>
#include <mutex>
#include <vector>

#include "platform/macos/activity.h"
#include "platform/streams.h"

struct platform::SerialQueue {
    dispatch_queue_t queue;
};

namespace platform {

namespace {

// The key under which each of our queues carries its label; only its address matters.
const char labelKey = 0;

void deleteLabel(void* label) {
    delete static_cast<std::string*>(label);
}

dispatch_queue_attr_t attributesFor(QualityOfService qos) {
    switch (qos) {
        case QualityOfService::userInitiated:
            return dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL,
                                                           QOS_CLASS_USER_INITIATED, 0);
        case QualityOfService::utility:
            return dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_UTILITY,
                                                           0);
        case QualityOfService::unspecified:
            break;
    }
    return DISPATCH_QUEUE_SERIAL;
}

// Event sources live until the process ends; this keeps the references that say so.
void keep(dispatch_source_t source) {
    static std::mutex lock;
    static auto* sources = new std::vector<dispatch_source_t>;
    std::lock_guard<std::mutex> guard(lock);
    sources->push_back(source);
}

// A block that runs the task. Blocks copy what they capture, so the task sits behind a shared
// pointer and is moved only once.
dispatch_block_t blockFor(Task task) {
    auto shared = std::make_shared<Task>(std::move(task));
    return ^{
      (*shared)();
    };
}

bool startSource(dispatch_source_t source, Task handler) {
    if (source == nil) return false;
    dispatch_source_set_event_handler(source, blockFor(std::move(handler)));
    dispatch_resume(source);
    keep(source);
    return true;
}

}  // namespace

QueueRef makeSerialQueue(std::string label, QualityOfService qos) {
    auto queue = std::make_shared<SerialQueue>();
    queue->queue = dispatch_queue_create(label.c_str(), attributesFor(qos));
    // The queue owns the label from here on and deletes it with itself.
    dispatch_queue_set_specific(queue->queue, &labelKey, new std::string(std::move(label)),
                                deleteLabel);
    return queue;
}

void async(const QueueRef& queue, Task task) {
    dispatch_async(queue->queue, blockFor(std::move(task)));
}

void sync(const QueueRef& queue, Task task) {
    Task* borrowed = &task;
    dispatch_sync(queue->queue, ^{
      (*borrowed)();
    });
}

std::string_view currentQueueLabel() {
    // A task submitted with sync runs on the caller's thread, the main one included, so the
    // queue is asked before the thread.
    if (auto* label = static_cast<const std::string*>(dispatch_get_specific(&labelKey))) {
        return *label;
    }
    if ([NSThread isMainThread]) return "main";
    return "thread";
}

void asyncMain(Task task) {
    dispatch_async(dispatch_get_main_queue(), blockFor(std::move(task)));
}

void syncMain(Task task) {
    // Waiting for the main queue on the main thread would never end.
    if ([NSThread isMainThread]) {
        task();
        return;
    }
    Task* borrowed = &task;
    dispatch_sync(dispatch_get_main_queue(), ^{
      (*borrowed)();
    });
}

namespace macos {

namespace {
// Held for good: ending it would let the system throttle the process again.
id<NSObject> timelyActivity;
}  // namespace

void beginTimelyActivity(const char* reason) {
    const NSActivityOptions options =
        (NSActivityUserInitiatedAllowingIdleSystemSleep & ~NSActivitySuddenTerminationDisabled) |
        NSActivityLatencyCritical;
    timelyActivity = [[NSProcessInfo processInfo]
        beginActivityWithOptions:options
                          reason:[NSString stringWithUTF8String:reason]];
}

}  // namespace macos

void runMainLoop() {
    // The capture and identify queues answer the host within a fixed time.
    macos::beginTimelyActivity("Answers accessibility requests of its host application");
    NSRunLoop* loop = [NSRunLoop mainRunLoop];
    // A port of its own keeps the loop running even while nothing else is attached to it.
    [loop addPort:[NSMachPort port] forMode:NSDefaultRunLoopMode];
    [loop run];
    exitNow(0);
}

void detachThread(Task body) {
    [NSThread detachNewThreadWithBlock:blockFor(std::move(body))];
}

bool watchProcessExit(int pid, Task handler) {
    dispatch_source_t source =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_PROC, static_cast<uintptr_t>(pid),
                               DISPATCH_PROC_EXIT, dispatch_get_main_queue());
    return startSource(source, std::move(handler));
}

bool watchSignal(int signal, Task handler) {
    dispatch_source_t source = dispatch_source_create(
        DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signal), 0, dispatch_get_main_queue());
    if (source == nil) return false;
    // The source still sees an ignored signal; ignoring it keeps it from ending the process.
    std::signal(signal, SIG_IGN);
    return startSource(source, std::move(handler));
}

void watchReadable(int fd, Task handler) {
    dispatch_source_t source = dispatch_source_create(
        DISPATCH_SOURCE_TYPE_READ, static_cast<uintptr_t>(fd), 0, dispatch_get_main_queue());
    startSource(source, std::move(handler));
}

}  // namespace platform
