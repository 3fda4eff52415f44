/*
 * Defines the helper's shared queues and objects. The three queues are unset until
 * createProgramValues runs, so it must run before anything dispatches on them.
 */
#include "context/program.h"

namespace scrivel {

platform::QueueRef outputQueue;
platform::QueueRef identifyQueue;
platform::QueueRef captureQueue;
CancelMark cancelMark;
EnabledApps enabledApps;
RunningCapture runningCapture;

void createProgramValues() {
    outputQueue = platform::makeSerialQueue("velmora.context.output",
                                            platform::QualityOfService::unspecified);
    identifyQueue = platform::makeSerialQueue("velmora.context.identify",
                                              platform::QualityOfService::userInitiated);
    // The capture queue runs at a lower service class than the identify queue.
    captureQueue =
        platform::makeSerialQueue("velmora.context.capture", platform::QualityOfService::utility);
}

}  // namespace scrivel
