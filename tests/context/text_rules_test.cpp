#include "context/text_rules.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/unicode.h"
#include "tests/context/desktops.h"

namespace scrivel {
namespace {

// Well-known multi-code-point characters.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // man ZWJ woman ZWJ girl
const std::string flagFr = "\U0001F1EB\U0001F1F7";
const std::string flagDe = "\U0001F1E9\U0001F1EA";
const std::string eComposed = "\u00E9";
const std::string eDecomposed = "e\u0301";
const std::string hangulJamo = "\u1100\u1161\u11A8";    // one syllable spelt in conjoining jamo
const std::string thumbsDark = "\U0001F44D\U0001F3FF";  // emoji with skin-tone modifier

struct LengthCase {
    const char* name;
    std::string text;
    int64_t length;
};

TEST(TextRules, CharacterLengthCountsExtendedGraphemeClusters) {
    const LengthCase cases[] = {
        {"empty", "", 0},
        {"ascii", "hello", 5},
        {"zwj family is one", family, 1},
        {"family between letters", "a" + family + "b", 3},
        {"two flags side by side", flagFr + flagDe, 2},
        {"odd regional indicator", flagFr + "\U0001F1E9", 2},
        {"composed e", eComposed, 1},
        {"decomposed e", eDecomposed, 1},
        {"stacked combining marks", "a\u0301\u0302\u0303b", 2},
        {"hangul jamo syllable", hangulJamo, 1},
        {"precomposed hangul", "\uD55C\uAE00", 2},
        {"crlf is one", "a\r\nb", 3},
        {"lf cr is two", "\n\r", 2},
        {"skin tone modifier", thumbsDark, 1},
        {"keycap sequence", "1\uFE0F\u20E3", 1},
        {"cjk", "\u6F22\u5B57", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(characterLength(c.text), c.length) << c.name;
    }
}

TEST(TextRules, WhiteSpaceIsExactlyTheTwentyFiveCodePoints) {
    const int32_t whiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                  0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                  0x2029, 0x202F, 0x205F, 0x3000};
    int count = 0;
    for (int32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (platform::isWhiteSpace(cp)) ++count;
    }
    EXPECT_EQ(count, 25);
    for (int32_t cp : whiteSpace) EXPECT_TRUE(platform::isWhiteSpace(cp)) << std::hex << cp;
    // Look-alikes without the property.
    for (int32_t cp : {0x1C, 0x1F, 0x200B, 0x180E, 0xFEFF, 0x2060, 0x00AD}) {
        EXPECT_FALSE(platform::isWhiteSpace(cp)) << std::hex << cp;
    }
}

struct TrimCase {
    const char* name;
    std::string text;
    std::string trimmed;
};

TEST(TextRules, TrimRemovesWhiteSpaceAtBothEndsOnly) {
    const TrimCase cases[] = {
        {"nothing to trim", "abc", "abc"},
        {"spaces and tabs", " \t abc \t ", "abc"},
        {"crlf and lf", "\r\n\nabc\r\n", "abc"},
        {"vertical tab and form feed", "\v\fabc\f\v", "abc"},
        {"next line", "\u0085abc\u0085", "abc"},
        {"line and paragraph separators", "\u2028abc\u2029", "abc"},
        {"ideographic space", "\u3000abc\u3000", "abc"},
        {"no-break spaces", "\u00A0abc\u202F", "abc"},
        {"inner white space kept", "  a \n b  ", "a \n b"},
        {"only white space", " \u3000\r\n\u2028 ", ""},
        {"empty", "", ""},
        {"zero width space is not white space", "\u200Babc\u200B", "\u200Babc\u200B"},
        {"space carrying a combining mark is kept", " \u0301abc", " \u0301abc"},
        {"clusters at the ends stay whole", " " + family + " " + eDecomposed + " ",
         family + " " + eDecomposed},
    };
    for (const auto& c : cases) {
        auto once = trimWhiteSpace(c.text);
        EXPECT_EQ(once, c.trimmed) << c.name;
        EXPECT_EQ(trimWhiteSpace(once), once) << c.name << " (trimming twice)";
    }
}

// Trimming tests only the clusters at the ends for white space, the trailing ones read from the
// end of the text. The reference splits the whole text into clusters and tests every one.
TEST(TextRules, TrimAgreesWithTestingEveryCluster) {
    const std::vector<std::string> pool = {
        " ",      "\t",         "\r",         "\n",          "\u00A0", "\u3000",
        "\u2029", "\u0085",     "a",          "\u0301",      "\u200D", "\U0001F468",
        "\u0600", "\U0001F1EB", "\U0001F1F7", "\u1100",      "\u1161", "\x80",
        "\xE3",   "\xE3\x80",   "\xF0\x9F",   "\xE2\x80\xA8"};
    auto reference = [](std::string_view text) {
        std::vector<std::string_view> clusters;
        for (auto rest = text; !rest.empty();) {
            auto cluster = firstCharacters(rest, 1);
            clusters.push_back(cluster);
            rest.remove_prefix(cluster.size());
        }
        auto white = [](std::string_view cluster) {
            for (size_t pos = 0; pos < cluster.size();) {
                utf8proc_int32_t c = 0;
                auto n = utf8proc_iterate(
                    reinterpret_cast<const utf8proc_uint8_t*>(cluster.data() + pos),
                    static_cast<utf8proc_ssize_t>(cluster.size() - pos), &c);
                if (n <= 0 || !platform::isWhiteSpace(c)) return false;
                pos += static_cast<size_t>(n);
            }
            return true;
        };
        size_t first = 0;
        size_t last = clusters.size();
        while (first < last && white(clusters[first])) ++first;
        while (last > first && white(clusters[last - 1])) --last;
        if (first == last) return TrimmedText{text.substr(0, 0), 0};
        const size_t begin = static_cast<size_t>(clusters[first].data() - text.data());
        const size_t end = static_cast<size_t>(clusters[last - 1].data() - text.data()) +
                           clusters[last - 1].size();
        return TrimmedText{text.substr(begin, end - begin), static_cast<int64_t>(last - first)};
    };
    std::mt19937 random(11);
    for (int round = 0; round < 100000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 10);
        for (int i = 0; i < length; ++i) text += pool[random() % pool.size()];
        const auto expected = reference(text);
        const auto got = trimAndCount(text);
        ASSERT_EQ(got.text, expected.text) << testing::PrintToString(text);
        ASSERT_EQ(got.length, expected.length) << testing::PrintToString(text);
        ASSERT_EQ(got.text.data(), text.data() + (expected.text.data() - text.data()));
    }
}

struct CutCase {
    const char* name;
    std::string text;
    int64_t n;
    std::string piece;
};

TEST(TextRules, CutKeepsWholeClusters) {
    const CutCase cases[] = {
        {"zero", "abc", 0, ""},
        {"negative", "abc", -3, ""},
        {"shorter than budget", "abc", 10, "abc"},
        {"exact budget", "abc", 3, "abc"},
        {"one short", "abc", 2, "ab"},
        {"zwj sequence kept whole", "a" + family + "b", 2, "a" + family},
        {"flag kept whole", flagFr + flagDe, 1, flagFr},
        {"combining mark kept", eDecomposed + eDecomposed, 1, eDecomposed},
        {"jamo kept", hangulJamo + "x", 1, hangulJamo},
        {"crlf kept", "a\r\nb", 2, "a\r\n"},
        {"skin tone kept", thumbsDark + "!", 1, thumbsDark},
    };
    for (const auto& c : cases) {
        auto piece = firstCharacters(c.text, c.n);
        EXPECT_EQ(piece, c.piece) << c.name;
        EXPECT_EQ(characterLength(piece),
                  std::max<int64_t>(0, std::min(c.n, characterLength(c.text))))
            << c.name;
    }
}

TEST(TextRules, CutAtLargeBudgetCountsEveryCluster) {
    std::string text;
    for (int i = 0; i < 24001; ++i) text += i % 2 ? eDecomposed : family;
    EXPECT_EQ(characterLength(text), 24001);
    auto piece = firstCharacters(text, 24000);
    EXPECT_EQ(characterLength(piece), 24000);
    EXPECT_EQ(piece.size(), text.size() - family.size());
}

TEST(TextRules, CanonicalKeyUnitesEquivalentFormsOnly) {
    EXPECT_EQ(canonicalKey(eComposed), canonicalKey(eDecomposed));
    EXPECT_EQ(canonicalKey("caf" + eComposed), canonicalKey("caf" + eDecomposed));
    // Hangul syllable and its jamo spelling are canonically equivalent.
    EXPECT_EQ(canonicalKey("\uAC01"), canonicalKey(hangulJamo));
    // Compatibility forms, case and inner white space stay apart.
    EXPECT_NE(canonicalKey("\uFB01"), canonicalKey("fi"));
    EXPECT_NE(canonicalKey("Abc"), canonicalKey("abc"));
    EXPECT_NE(canonicalKey("a b"), canonicalKey("a  b"));
    EXPECT_EQ(canonicalKey(""), "");
    // A syllable followed by U+11A7 is not the syllable alone.
    EXPECT_EQ(canonicalKey("\uAC00\u11A7"), "\uAC00\u11A7");
}

std::string encode(utf8proc_int32_t c) {
    utf8proc_uint8_t bytes[4];
    auto n = utf8proc_encode_char(c, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

// The reference: the whole text composed by utf8proc in one call.
std::string composedWhole(const std::string& text) {
    utf8proc_uint8_t* out = nullptr;
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                          static_cast<utf8proc_ssize_t>(text.size()), &out,
                          static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    std::string result = n < 0 ? text : std::string(reinterpret_cast<char*>(out), n);
    std::free(out);
    return result;
}

bool assigned(utf8proc_int32_t c) {
    return !(c >= 0xD800 && c < 0xE000) && utf8proc_category(c) != UTF8PROC_CATEGORY_CN;
}

// utf8proc composes a syllable with U+11A7, which is no trailing jamo, and so loses it.
constexpr utf8proc_int32_t utf8procDropsAfterSyllable = 0x11A7;

// The key copies what is already composed and composes the rest piece by piece; it must agree
// with composing the whole text at every code point, whatever stands around it.
TEST(TextRules, CanonicalKeyAgreesWithComposingTheWholeText) {
    const std::vector<std::pair<std::string, std::string>> contexts = {
        {"", ""},
        {"e", ""},              // a starter before it
        {"", "\u0301"},         // a mark that composes with many starters
        {"x", "\u0323\u0301"},  // marks to reorder around it
        {"\u1100", "\u11A8"},   // leading and trailing jamo
        {"\uAC00", "\u1161"},   // a syllable before, a vowel jamo after
        {"\u0B47", "\u0B3E"},   // a starter that composes with a starter
    };
    for (utf8proc_int32_t c = 0; c < 0x110000; ++c) {
        if (!assigned(c) || c == utf8procDropsAfterSyllable) continue;
        for (const auto& [before, after] : contexts) {
            const std::string text = before + encode(c) + after;
            ASSERT_EQ(canonicalKey(text), composedWhole(text)) << std::hex << "U+" << c;
        }
    }
}

TEST(TextRules, CanonicalKeyAgreesOnRandomMixesOfComposingCodePoints) {
    // Every code point that takes part in a canonical decomposition, with jamo, syllables,
    // white space, emoji and ASCII: the material of reorderings and compositions.
    std::set<utf8proc_int32_t> pool = {' ', 'a', 'z', 0x200D, 0x1F468, 0x1F3FF, 0xAC00, 0xAC01};
    for (utf8proc_int32_t c = 0x1100; c <= 0x11FF; ++c) pool.insert(c);
    pool.erase(utf8procDropsAfterSyllable);
    for (utf8proc_int32_t c = 0; c < 0x110000; ++c) {
        if (!assigned(c)) continue;
        const utf8proc_property_t* p = utf8proc_get_property(c);
        if (p->decomp_seqindex == UINT16_MAX || p->decomp_type != 0) continue;
        utf8proc_int32_t parts[8];
        int last = 0;
        auto n = utf8proc_decompose_char(c, parts, 8, UTF8PROC_DECOMPOSE, &last);
        if (c % 7 == 0) pool.insert(c);
        for (utf8proc_ssize_t i = 0; i < n && i < 8; ++i) pool.insert(parts[i]);
    }
    const std::vector<utf8proc_int32_t> points(pool.begin(), pool.end());
    std::mt19937 random(7);
    for (int round = 0; round < 100000; ++round) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) text += encode(points[random() % points.size()]);
        ASSERT_EQ(canonicalKey(text), composedWhole(text)) << text;
    }
}

// A run of more than 30 non-starters is no real character: its key is the composed form of
// the text with a grapheme joiner after each 30, counted in canonical decompositions, so that
// building it costs linear time.
TEST(TextRules, CanonicalKeyOfAnOverlongRunOfMarksIsItsStreamSafeForm) {
    using simtest::repeated;
    const std::string joiner = "\u034F";
    const std::string acute = "\u0301", below = "\u0316";
    // U+0F73 is a starter by its class but decomposes into two non-starters.
    const std::string tibetan = "\u0F73";
    struct Case {
        std::string text;
        std::string streamSafe;
    };
    const Case cases[] = {
        {"a" + repeated(acute, 30), "a" + repeated(acute, 30)},
        {"a" + repeated(acute, 31), "a" + repeated(acute, 30) + joiner + acute},
        {"xa" + repeated(acute, 40) + repeated(below, 40),
         "xa" + repeated(acute, 30) + joiner + repeated(acute, 10) + repeated(below, 20) + joiner +
             repeated(below, 20)},
        {repeated("e" + repeated(acute, 20), 3), repeated("e" + repeated(acute, 20), 3)},
        {"a" + repeated(tibetan, 16), "a" + repeated(tibetan, 15) + joiner + tibetan},
        {repeated(acute, 61), repeated(acute, 30) + joiner + repeated(acute, 30) + joiner + acute},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicalKey(c.text), composedWhole(c.streamSafe)) << c.text.size();
    }
    // Canonically equivalent texts with runs within the limit still share their key.
    EXPECT_EQ(canonicalKey("a" + repeated(acute + below, 15)),
              canonicalKey("a" + repeated(below, 15) + repeated(acute, 15)));
}

}  // namespace
}  // namespace scrivel
