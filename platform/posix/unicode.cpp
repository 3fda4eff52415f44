#include "platform/unicode.h"

#include <utf8proc.h>

#include "platform/json.h"

namespace platform {

namespace {

// The valid UTF-8 text without its leading and trailing White_Space code points.
std::string_view trimWhiteSpaceCodePoints(std::string_view text) {
    auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    size_t begin = text.size(), end = 0;
    for (size_t i = 0; i < text.size();) {
        utf8proc_int32_t c;
        auto length =
            utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &c);
        if (length <= 0) length = 1;  // not reached for valid UTF-8
        size_t next = i + static_cast<size_t>(length);
        if (!isWhiteSpace(c)) {
            if (begin == text.size()) begin = i;
            end = next;
        }
        i = next;
    }
    if (begin == text.size()) return {};
    return text.substr(begin, end - begin);
}

}  // namespace

bool isWhiteSpace(int32_t codePoint) {
    // White_Space is every space, line and paragraph separator (categories Zs, Zl, Zp, read
    // from utf8proc's data) plus six control characters the property names explicitly; utf8proc
    // has no White_Space flag of its own and no category or bidirectional class singles out
    // exactly those six.
    switch (codePoint) {
        case 0x0009:  // tab
        case 0x000A:  // line feed
        case 0x000B:  // vertical tab
        case 0x000C:  // form feed
        case 0x000D:  // carriage return
        case 0x0085:  // next line
            return true;
        default:
            break;
    }
    if (codePoint < 0x80) return codePoint == 0x20;  // the only other one in ASCII
    if (codePoint > 0x10FFFF) return false;
    switch (utf8proc_category(codePoint)) {
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return true;
        default:
            return false;
    }
}

std::set<std::string> commaSeparatedNames(const std::vector<std::string>& arguments) {
    std::set<std::string> names;
    for (const auto& argument : arguments) {
        const std::string text = validUtf8(argument);
        size_t start = 0;
        for (;;) {
            size_t comma = text.find(',', start);
            auto name = trimWhiteSpaceCodePoints(std::string_view(text).substr(
                start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!name.empty()) names.emplace(name);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return names;
}

}  // namespace platform
