// The wire format: request lines in, one JSON object per line out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace scrivel {

// Keys to integer, boolean or text values.
using ReplyFields = platform::JsonFields;

// Written in place of a reply that cannot be serialised.
inline constexpr std::string_view fallbackLine = R"({"ok":false})";

// Writes the fields as one line on standard output, on the output queue, and returns once the
// line is written. Lines from different threads never interleave.
void reply(const ReplyFields& fields);

// Queues the line on the output queue and returns at once: the command loop's way, so that
// reading requests never waits on a host that does not read its replies.
void replyLater(const ReplyFields& fields);

// The compact JSON text reply() writes for the fields, without the line feed.
std::string replyText(const ReplyFields& fields);

struct Request {
    std::string command;
    int64_t id = 0;       // 0 when absent or not an integer
    int64_t through = 0;  // likewise; read for every command, used by "cancel"
};

// A request line as the command loop sees it; nothing for a line that is dropped silently
// (not JSON, not an object, or no string "command").
std::optional<Request> parseRequest(std::string_view line);

}  // namespace scrivel
