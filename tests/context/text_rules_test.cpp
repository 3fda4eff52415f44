#include "context/text_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/unicode.h"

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
}

}  // namespace
}  // namespace scrivel
