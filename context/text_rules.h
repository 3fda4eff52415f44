// Text as the user sees it: lengths and cuts in extended grapheme clusters, trimming by the
// White_Space property, and a key under which canonically equivalent texts are one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace scrivel {

// The number of extended grapheme clusters in the text.
int64_t characterLength(std::string_view text);

// The text without its leading and trailing white-space characters. A character (cluster)
// counts as white space when every code point in it does, so CR LF is trimmed and a space that
// carries a combining mark is kept.
std::string_view trimWhiteSpace(std::string_view text);

// The trimmed text with its number of characters, found in one scan.
struct TrimmedText {
    std::string_view text;
    int64_t length = 0;
};
TrimmedText trimAndCount(std::string_view text);

// The first n characters of the text (all of it when it is shorter), never splitting a
// cluster.
std::string_view firstCharacters(std::string_view text, int64_t n);

// The same key for canonically equivalent texts (composed and decomposed forms alike). A run
// of more than 30 non-starters is keyed as its stream-safe form (a U+034F after every 30).
std::string canonicalKey(std::string_view text);

}  // namespace scrivel
