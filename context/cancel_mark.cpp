/*
 * A mutex-guarded watermark that cancel only raises. isCancelled reports every id at or below it.
 */
#include "context/cancel_mark.h"

namespace scrivel {

void CancelMark::cancel(int64_t n) {
    std::lock_guard<std::mutex> guard(lock);
    if (n > through) through = n;
}

bool CancelMark::isCancelled(int64_t id) {
    std::lock_guard<std::mutex> guard(lock);
    return through >= id;
}

}  // namespace scrivel
