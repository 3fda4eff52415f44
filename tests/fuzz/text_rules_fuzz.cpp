// The text rules on any bytes (made valid UTF-8 first, as everything from the platform is):
// trimming is idempotent, a cut never exceeds its budget nor splits a cluster, and a capture's
// running count matches its joined text, and the canonical key of a stream-safe text is what
// composing the whole text gives.
#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "context/capture.h"
#include "context/text_rules.h"
#include "platform/json.h"

namespace {

// No run of more than 30 non-starters once utf8proc has decomposed the text.
bool streamSafe(const std::string& text) {
    utf8proc_uint8_t* decomposed = nullptr;
    const auto size = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &decomposed,
                                   static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE));
    int run = 0, longest = 0;
    for (utf8proc_ssize_t i = 0; i < size;) {
        utf8proc_int32_t c = 0;
        i += utf8proc_iterate(decomposed + i, size - i, &c);
        run = utf8proc_get_property(c)->combining_class != 0 ? run + 1 : 0;
        longest = run > longest ? run : longest;
    }
    std::free(decomposed);
    return longest <= 30;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int64_t budget = data[0];
    const std::string text =
        platform::validUtf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    auto trimmed = scrivel::trimWhiteSpace(text);
    if (scrivel::trimWhiteSpace(trimmed) != trimmed) __builtin_trap();

    const int64_t length = scrivel::characterLength(text);
    auto cut = scrivel::firstCharacters(text, budget);
    if (text.compare(0, cut.size(), cut) != 0) __builtin_trap();
    const int64_t cutLength = scrivel::characterLength(cut);
    if (cutLength != std::min(budget, length)) __builtin_trap();
    // A cut at a cluster boundary leaves the rest with exactly the remaining clusters.
    if (cutLength + scrivel::characterLength(std::string_view(text).substr(cut.size())) != length) {
        __builtin_trap();
    }

    utf8proc_uint8_t* composed = nullptr;
    auto composedSize =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &composed,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // utf8proc composes a syllable with U+11A7 (no trailing jamo) and loses it; the key keeps it.
    const bool lossy = text.find("\xE1\x86\xA7") != std::string::npos;
    // The key is the plain composed form only for stream-safe text.
    if (composedSize >= 0 && !lossy && streamSafe(text) &&
        scrivel::canonicalKey(text) !=
            std::string_view(reinterpret_cast<const char*>(composed), composedSize)) {
        __builtin_trap();
    }
    std::free(composed);

    // Pieces separated by line feeds in the input, offered in turn.
    std::vector<std::string> to;
    std::unordered_set<std::string> seen;
    int64_t count = 0;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        scrivel::appendUnique(text.substr(start, end - start), to, seen, count);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string joined;
    for (size_t i = 0; i < to.size(); ++i) joined += (i == 0 ? "" : "\n") + to[i];
    const int64_t expected = to.empty() ? 0 : scrivel::characterLength(joined) + 1;
    if (count != expected || count > 24001) __builtin_trap();
    return 0;
}
