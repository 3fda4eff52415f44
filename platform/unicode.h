// Unicode helpers that both programs and their backends share for text at the platform's edge.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// True for the code points with the Unicode White_Space property.
bool isWhiteSpace(int32_t codePoint);

// The valid UTF-8 text without its leading and trailing White_Space code points.
std::string_view trimWhiteSpaceCodePoints(std::string_view text);

}  // namespace platform
