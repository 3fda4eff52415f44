// The four readers: a failed or mistyped read is absent, and whatever the platform handed over
// is released either way.
#include "context/ax_readers.h"

#include <gtest/gtest.h>

#include "tests/context/sim_fixture.h"

namespace {

using namespace scrivel;

constexpr const char* desktop = R"({
  "frontmost": 1,
  "applications": [{
    "pid": 1,
    "name": "Readers",
    "attributes": {
      "text": "hello", "empty": "", "number": 3, "flag": true, "element": {"ref": "leaf"},
      "null": null, "failing": {"error": -25204}, "list": [{"ref": "leaf"}],
      "noChildren": {"ref": "leaf"}, "textChildren": {"ref": "c1"},
      "failingChildren": {"ref": "c2"}, "nullChildren": {"ref": "c3"}, "mixedChildren": {"ref": "c4"}
    },
    "children": [
      {"id": "leaf", "role": "AXStaticText"},
      {"id": "c1", "attributes": {"AXChildren": "not a list"}},
      {"id": "c2", "attributes": {"AXChildren": {"error": -25202}}},
      {"id": "c3", "attributes": {"AXChildren": null}},
      {"id": "c4", "attributes": {"AXChildren": [{"ref": "leaf"}, "text", {"ref": "c1"}, null]}}
    ]
  }]
})";

TEST(AxReaders, FailedOrMistypedReadsAreAbsentAndReleased) {
    simtest::load(desktop);
    platform::AXRef app = platform::axCreateApplication(1);
    struct Case {
        const char* attribute;
        bool copied;
        std::optional<std::string> string;
        bool element;
    };
    const Case cases[] = {
        {"text", true, "hello", false},          {"empty", true, "", false},
        {"number", true, std::nullopt, false},   {"flag", true, std::nullopt, false},
        {"element", true, std::nullopt, true},   {"list", true, std::nullopt, false},
        {"null", false, std::nullopt, false},    {"failing", false, std::nullopt, false},
        {"missing", false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bool(copyAttribute(app.get(), c.attribute)), c.copied) << c.attribute;
        EXPECT_EQ(stringAttribute(app.get(), c.attribute), c.string) << c.attribute;
        EXPECT_EQ(bool(elementAttribute(app.get(), c.attribute)), c.element) << c.attribute;
        // Only the application element is left: every value read was released.
        EXPECT_EQ(platform::sim::liveObjects(), 1) << c.attribute;
    }
}

TEST(AxReaders, ChildrenAreTheElementsOfAnArrayOrNone) {
    simtest::load(desktop);
    platform::AXRef app = platform::axCreateApplication(1);
    const std::pair<const char*, size_t> cases[] = {
        {"noChildren", 0},   {"textChildren", 0},  {"failingChildren", 0},
        {"nullChildren", 0}, {"mixedChildren", 2},
    };
    for (const auto& [holder, count] : cases) {
        auto element = elementAttribute(app.get(), holder);
        ASSERT_TRUE(element) << holder;
        auto kids = children(element->get());
        EXPECT_EQ(kids.size(), count) << holder;
        for (const auto& kid : kids) {
            EXPECT_EQ(platform::axKind(kid.get()), platform::AXKind::element);
        }
    }
    EXPECT_EQ(platform::sim::liveObjects(), 1);
}

}  // namespace
