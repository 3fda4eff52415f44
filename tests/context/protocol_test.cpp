#include "context/protocol.h"

#include <gtest/gtest.h>

namespace scrivel {
namespace {

TEST(ReplyText, CompactObjectWithEscapedLineBreaks) {
    EXPECT_EQ(replyText({{"id", int64_t{2}}, {"ok", true}, {"text", std::string("a\nb\t\"c\"")}}),
              R"({"id":2,"ok":true,"text":"a\nb\t\"c\""})");
}

TEST(ReplyText, UnserialisableFieldsBecomeTheFallbackLine) {
    // Text that is not UTF-8 cannot be written as JSON.
    std::string text = replyText({{"id", int64_t{4}}, {"text", std::string("bad \xff byte")}});
    EXPECT_EQ(text, R"({"ok":false})");
    EXPECT_EQ(text.size(), 12u);
}

}  // namespace
}  // namespace scrivel
