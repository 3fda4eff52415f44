// The capture that runs now, and who writes its one reply: the capture job when it finishes, or
// the command loop at once when a cancel covers it first.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/accessibility.h"

namespace scrivel {

class RunningCapture {
  public:
    // The capture job, as it begins: its id, and the group of the requests it will make.
    void begin(int64_t id, platform::AXRequestGroupRef group);
    // The capture job: takes its reply for itself. False when a cancel has answered it already;
    // the job then writes nothing.
    bool claimReply();
    // The command loop, once the cancellation mark is raised: a running capture that the mark
    // covers and that has not written its reply is answered "cancelled" now, and its requests
    // are given up.
    void cancel(int64_t through);

  private:
    std::mutex lock;
    bool owed = false;  // a capture runs and its reply is still to be written
    int64_t id = 0;
    platform::AXRequestGroupRef group;
};

}  // namespace scrivel
