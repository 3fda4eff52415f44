#include "context/text_rules.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/unicode.h"

namespace scrivel {

namespace {

// Decodes one code point at the start of text and returns its length in bytes. A byte that does
// not start a valid sequence counts as one code point on its own, so scanning always advances.
size_t decode(std::string_view text, utf8proc_int32_t& codePoint) {
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &codePoint);
    if (length <= 0) {
        codePoint = 0xFFFD;
        return 1;
    }
    return static_cast<size_t>(length);
}

// Calls visit(begin, end, allWhiteSpace) for each cluster in order, byte offsets into text,
// until visit returns false. allWhiteSpace is only worked out when the caller wants it.
template <bool wantWhiteSpace, typename Visit>
void forEachCluster(std::string_view text, Visit visit) {
    size_t pos = 0;
    if (text.empty()) return;
    utf8proc_int32_t previous = 0;
    pos = decode(text, previous);
    size_t clusterBegin = 0;
    bool allWhite = wantWhiteSpace && platform::isWhiteSpace(previous);
    utf8proc_int32_t state = 0;
    while (pos < text.size()) {
        utf8proc_int32_t current = 0;
        size_t length = decode(text.substr(pos), current);
        bool boundary;
        if (previous < 0x80 && current < 0x80) {
            // Between two ASCII characters there is a boundary everywhere but inside CR LF, and
            // nothing before an ASCII character bears on the boundaries after it, so the
            // segmentation goes on as at the start of a text.
            boundary = !(previous == '\r' && current == '\n');
            state = 0;
        } else {
            boundary = utf8proc_grapheme_break_stateful(previous, current, &state);
        }
        if (boundary) {
            if (!visit(clusterBegin, pos, allWhite)) return;
            clusterBegin = pos;
            allWhite = wantWhiteSpace;
        }
        if (wantWhiteSpace) allWhite = allWhite && platform::isWhiteSpace(current);
        previous = current;
        pos += length;
    }
    visit(clusterBegin, text.size(), allWhite);
}

}  // namespace

int64_t characterLength(std::string_view text) {
    int64_t count = 0;
    forEachCluster<false>(text, [&](size_t, size_t, bool) {
        ++count;
        return true;
    });
    return count;
}

TrimmedText trimAndCount(std::string_view text) {
    size_t begin = text.size();
    size_t end = 0;
    int64_t clusters = 0;
    int64_t first = 0;
    int64_t last = -1;
    forEachCluster<true>(text, [&](size_t clusterBegin, size_t clusterEnd, bool allWhite) {
        if (!allWhite) {
            if (last < 0) {
                begin = clusterBegin;
                first = clusters;
            }
            end = clusterEnd;
            last = clusters;
        }
        ++clusters;
        return true;
    });
    // The clusters of the trimmed text are those of the whole text between its first and last
    // non-white ones: white-space clusters around it take no part in any boundary inside it.
    if (last < 0) return {text.substr(0, 0), 0};
    return {text.substr(begin, end - begin), last - first + 1};
}

std::string_view trimWhiteSpace(std::string_view text) {
    return trimAndCount(text).text;
}

std::string_view firstCharacters(std::string_view text, int64_t n) {
    if (n <= 0) return text.substr(0, 0);
    size_t end = text.size();
    int64_t taken = 0;
    forEachCluster<false>(text, [&](size_t, size_t clusterEnd, bool) {
        ++taken;
        if (taken < n) return true;
        end = clusterEnd;
        return false;
    });
    return text.substr(0, end);
}

std::string canonicalKey(std::string_view text) {
    // Below U+0300 (every byte below 0xCC) nothing decomposes or combines: such a text is its
    // own canonical form, and so is any invalid UTF-8 made of those bytes.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0xCC; })) {
        return std::string(text);
    }
    utf8proc_uint8_t* composed = nullptr;
    auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                               static_cast<utf8proc_ssize_t>(text.size()), &composed,
                               static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(composed, &std::free);
    // Text utf8proc refuses (not valid UTF-8) is its own key: nothing else is equivalent to it.
    if (length < 0) return std::string(text);
    return std::string(reinterpret_cast<const char*>(composed), static_cast<size_t>(length));
}

}  // namespace scrivel
