// The capture's accumulator rules and duration conversion.
#include "context/capture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "context/program.h"

namespace scrivel {
namespace {

const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";

struct Accumulators {
    std::vector<std::string> to;
    std::unordered_set<std::string> seen;
    int64_t count = 0;
    void offer(std::optional<std::string> value) { appendUnique(value, to, seen, count); }
};

std::string repeated(const std::string& unit, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += unit;
    return text;
}

TEST(AppendUnique, TakesTrimmedPiecesOnceAndCountsSeparators) {
    Accumulators acc;
    acc.offer(std::nullopt);
    acc.offer("x");
    acc.offer(" \n y \u3000");
    acc.offer("   ");
    acc.offer("e\u0301");  // one character, although two code points
    EXPECT_TRUE(acc.to.empty());
    EXPECT_EQ(acc.count, 0);

    acc.offer("  abc\n");
    acc.offer("abcdefg");
    acc.offer("\tabc ");                  // equal to the first after trimming
    acc.offer("caf\u00E9");               // composed
    acc.offer("\u2028cafe\u0301\u2029");  // decomposed: the same text
    acc.offer("Abc");                     // case is not folded
    EXPECT_EQ(acc.to, (std::vector<std::string>{"abc", "abcdefg", "caf\u00E9", "Abc"}));
    EXPECT_EQ(acc.count, (3 + 1) + (7 + 1) + (4 + 1) + (3 + 1));
}

TEST(AppendUnique, BudgetCutsTheLastPieceAtWholeCharacters) {
    {
        // A first piece of exactly the budget is taken whole; nothing follows it.
        Accumulators acc;
        acc.offer(repeated("a", maxCharacters));
        EXPECT_EQ(acc.count, maxCharacters + 1);
        acc.offer("more text");
        EXPECT_EQ(acc.to.size(), 1u);
        EXPECT_EQ(acc.count, maxCharacters + 1);
    }
    {
        // Ten characters left: a 100-character text gives a 10-character piece.
        Accumulators acc;
        acc.count = maxCharacters - 10;
        acc.offer(repeated("b", 100));
        ASSERT_EQ(acc.to.size(), 1u);
        EXPECT_EQ(acc.to[0], repeated("b", 10));
        EXPECT_EQ(acc.count, maxCharacters + 1);
    }
    {
        // Two clusters left: a joined emoji sequence is kept whole, not split.
        Accumulators acc;
        acc.count = maxCharacters - 2;
        acc.offer(repeated(family, 5));
        ASSERT_EQ(acc.to.size(), 1u);
        EXPECT_EQ(acc.to[0], family + family);
        EXPECT_EQ(acc.count, maxCharacters + 1);
    }
    {
        // One below the budget still takes a piece of one character.
        Accumulators acc;
        acc.count = maxCharacters - 1;
        acc.offer("xyz");
        EXPECT_EQ(acc.to, std::vector<std::string>{"x"});
        EXPECT_EQ(acc.count, maxCharacters + 1);
    }
}

TEST(DurationMs, TruncatesTowardZero) {
    EXPECT_EQ(durationMs(0.1239), 123);
    EXPECT_EQ(durationMs(0.0009), 0);
    EXPECT_EQ(durationMs(1.9999), 1999);
    EXPECT_EQ(durationMs(2.0), 2000);
    EXPECT_EQ(durationMs(-0.0019), -1);  // a clock set back
    EXPECT_EQ(durationMs(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(durationMs(1e300), std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace scrivel
