// A request line through parsing and the command loop's routing, short of the queues.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "context/cancel_mark.h"
#include "context/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static scrivel::CancelMark mark;
    auto request =
        scrivel::parseRequest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!request) return 0;
    if (request->command == "cancel") {
        // The mark only rises: whatever was cancelled stays cancelled.
        bool before = mark.isCancelled(request->through);
        mark.cancel(request->through);
        if (!mark.isCancelled(request->through) && request->through > 0) __builtin_trap();
        if (before && !mark.isCancelled(request->through)) __builtin_trap();
    } else if (request->command != "identify" && request->command != "capture") {
        // What the loop would write for an unknown command must be one JSON line.
        auto text = scrivel::replyText(
            {{"id", request->id}, {"ok", false}, {"error", std::string("unknown command")}});
        if (text.find('\n') != std::string::npos) __builtin_trap();
    }
    return 0;
}
