// The cancellation watermark: every capture whose id is at or below it is no longer wanted.
#pragma once

#include <cstdint>
#include <mutex>

namespace scrivel {

class CancelMark {
  public:
    CancelMark() = default;
    // Raises the mark to n if n is higher; it never goes down.
    void cancel(int64_t through);
    bool isCancelled(int64_t id);

  private:
    std::mutex lock;
    int64_t through = 0;
};

}  // namespace scrivel
