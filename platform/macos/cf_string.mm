#include "platform/macos/cf_string.h"

#include <utf8proc.h>

#include <vector>

namespace platform::macos {

namespace {

bool isHighSurrogate(UniChar unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(UniChar unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string utf8FromCFString(CFStringRef string) {
    std::string out;
    if (string == nullptr) return out;
    const CFIndex length = CFStringGetLength(string);
    if (length <= 0) return out;
    // The UTF-16 units themselves: the platform's own UTF-8 conversion refuses a string with an
    // unpaired surrogate outright, and application text does contain them.
    std::vector<UniChar> units(static_cast<size_t>(length));
    CFStringGetCharacters(string, CFRangeMake(0, length), units.data());
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        utf8proc_int32_t codePoint = units[i];
        if (isHighSurrogate(units[i]) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            codePoint = 0x10000 + ((units[i] - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (isHighSurrogate(units[i]) || isLowSurrogate(units[i])) {
            codePoint = 0xFFFD;
        }
        utf8proc_uint8_t bytes[4];
        const auto size = utf8proc_encode_char(codePoint, bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    }
    return out;
}

}  // namespace platform::macos
