// Which application is in front, its focused element and window, and the "identify" request.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "context/ax_readers.h"

namespace scrivel {

struct Target {
    int32_t pid = 0;
    Element focused;  // empty when it could not be read
    Element window;   // empty when it could not be read
    std::string label;
    std::string key;
};

struct Unavailable {
    std::string reason;
};

using FrontTargetResult = std::variant<Target, Unavailable>;

// Never call on the main thread: it waits for the main thread to read the frontmost
// application.
FrontTargetResult frontTarget(float messageTimeout);

// The identify job: exactly one reply.
void identify(int64_t id);

}  // namespace scrivel
