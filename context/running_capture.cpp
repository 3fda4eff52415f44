#include "context/running_capture.h"

#include <string>
#include <utility>

#include "context/protocol.h"

namespace scrivel {

void RunningCapture::begin(int64_t captureId, platform::AXRequestGroupRef requests) {
    std::lock_guard<std::mutex> guard(lock);
    owed = true;
    id = captureId;
    group = std::move(requests);
}

bool RunningCapture::claimReply() {
    std::lock_guard<std::mutex> guard(lock);
    const bool mine = owed;
    owed = false;
    group.reset();
    return mine;
}

void RunningCapture::cancel(int64_t through) {
    platform::AXRequestGroupRef abandoning;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!owed || id > through) return;
        owed = false;
        // Queued under the lock: the job cannot return, and the next capture write its reply,
        // before this one is on the output queue, so replies keep the order of their captures.
        replyLater({{"id", id}, {"ok", false}, {"error", std::string("cancelled")}});
        abandoning = std::move(group);
    }
    platform::axAbandonRequestGroup(abandoning);
}

}  // namespace scrivel
