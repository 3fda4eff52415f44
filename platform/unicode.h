// Unicode helpers that both programs and their backends share for text at the platform's edge.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// True for the code points with the Unicode White_Space property.
bool isWhiteSpace(int32_t codePoint);

// The names the arguments give, each argument a comma-separated list: made valid UTF-8, trimmed
// of White_Space code points, empty ones left out.
std::set<std::string> commaSeparatedNames(const std::vector<std::string>& arguments);

}  // namespace platform
