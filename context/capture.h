// The capture request: the text around the user's focus, within fixed limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace scrivel {

// The capture job: exactly one reply.
void capture(int64_t id);

// Offers one text to a capture's accumulators: trimmed, taken once under canonical
// equivalence, cut to what is left of the character budget. Each piece adds its length plus one
// to count.
void appendUnique(const std::optional<std::string>& value, std::vector<std::string>& to,
                  std::unordered_set<std::string>& seen, int64_t& count);

// Elapsed seconds as whole milliseconds, truncated toward zero; never negative.
int64_t durationMs(double elapsedSeconds);

}  // namespace scrivel
