// The web-area readers in process, against the simulated desktop, with its call log as the
// witness of what was asked.
#include "context/web_area.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "context/text_rules.h"
#include "platform/accessibility.h"
#include "platform/clock.h"
#include "tests/context/sim_fixture.h"

namespace scrivel {
namespace {

using nlohmann::json;
using platform::AXRef;
using simtest::repeated;
using simtest::staticText;

// A desktop whose one application focuses the given web area.
json desktopWith(const json& webArea) {
    return {{"frontmost", 1},
            {"applications",
             {{{"pid", 1},
               {"name", "Browser"},
               {"attributes", {{"AXFocusedUIElement", {{"ref", webArea["id"]}}}}},
               {"children", {webArea}}}}}};
}

class WebArea : public ::testing::Test {
  protected:
    void TearDown() override {
        EXPECT_EQ(platform::sim::liveElements(), 0);
        EXPECT_EQ(platform::sim::liveObjects(), 0);
    }

    // Loads the desktop and hands out its web area, with the log of what follows only.
    AXRef load(const json& desktop) {
        simtest::load(desktop.dump());
        AXRef web;
        {
            AXRef app = platform::axCreateApplication(1);
            platform::axCopyAttributeValue(app.get(), "AXFocusedUIElement", web);
        }
        EXPECT_TRUE(web);
        platform::sim::takeLog();
        return web;
    }

    static double later() { return platform::monotonicNow() + 60; }
};

// Ids of the elements the log names, for one operation.
std::multiset<std::string> elementsRead(const std::vector<json>& log, const std::string& op) {
    std::multiset<std::string> ids;
    for (const auto& r : simtest::recordsOf(log, op)) ids.insert(r["element"].get<std::string>());
    return ids;
}

TEST_F(WebArea, LeafWalkTakesStaticTextInDocumentOrder) {
    std::optional<std::string> text;
    {
        AXRef web = load(json::parse(simtest::fixture("web_document.json")));
        text = webAreaLeafText(web.get(), later());
    }
    // Parents before their children, repeated texts kept, blank and non-text values left out,
    // nothing under a node whose role could not be read.
    EXPECT_EQ(text, "Welcome\nParent text\nchild a\nb\nchild a");

    const auto log = simtest::takeLog();
    // One combined read per node, in document order; a node whose read failed is passed over
    // with its subtree, the subtree of a secure field or of a node without a readable role is
    // never reached.
    std::vector<std::string> order;
    for (const auto& r : simtest::recordsOf(log, "readMultiple")) {
        order.push_back(r["element"]);
        EXPECT_EQ(r["attributes"], json({"AXRole", "AXSubrole", "AXChildren"}));
        EXPECT_EQ(r["options"], 0);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"doc", "heading", "heading-text", "para", "para-a",
                                               "para-b", "blank", "broken", "pw", "no-role",
                                               "field", "number", "again"}));
    // The value is asked afterwards, and only of the nodes cleared as static text: a password
    // field's never leaves its application.
    std::vector<std::string> valuesRead;
    for (const auto& r : simtest::recordsOf(log, "read")) {
        EXPECT_EQ(r["attribute"], "AXValue") << r;
        valuesRead.push_back(r["element"]);
    }
    EXPECT_EQ(valuesRead, (std::vector<std::string>{"heading-text", "para", "para-a", "para-b",
                                                    "blank", "number", "again"}));
    EXPECT_TRUE(simtest::recordsOf(log, "readParameterized").empty());
    for (const auto& r : log) {
        if (!r.contains("element") || !r["element"].is_string()) continue;
        EXPECT_NE(r["element"], "pw-text") << r;
        EXPECT_NE(r["element"], "broken-text") << r;
        EXPECT_NE(r["element"], "no-role-text") << r;
    }
}

// The subrole comes with the node's one combined read: a failed entry carries its code, and
// only "no value" or "unsupported" there leave the node readable. The walk tells its caller when
// it passed over a node as a password field or as one it could not judge.
TEST_F(WebArea, LeafWalkPassesOverPasswordFieldsByRoleOrSubroleAndSaysSo) {
    struct Case {
        const char* name;
        json field;  // keys of the field besides its id and its text below
        bool read;
    };
    const Case cases[] = {
        {"the password subrole",
         {{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}},
         false},
        {"the password role", {{"role", "AXSecureTextField"}}, false},
        {"subrole fails", {{"role", "AXTextField"}, {"subrole", {{"error", -25204}}}}, false},
        {"subrole not text", {{"role", "AXTextField"}, {"subrole", 7}}, false},
        {"read fails", {{"role", "AXTextField"}, {"multipleError", -25204}}, false},
        {"no subrole", {{"role", "AXTextField"}}, true},
        {"subrole without value",
         {{"role", "AXTextField"}, {"subrole", {{"error", -25212}}}},
         true},
        {"subrole null", {{"role", "AXTextField"}, {"subrole", nullptr}}, true},
        {"another subrole", {{"role", "AXTextField"}, {"subrole", "AXSearchField"}}, true},
    };
    for (const auto& c : cases) {
        json field = {{"id", "field"}, {"children", {staticText("inner", "field text")}}};
        field.update(c.field);
        json web = {
            {"id", "doc"},
            {"role", "AXWebArea"},
            {"children", {staticText("before", "Before"), field, staticText("after", "After")}}};
        std::optional<std::string> text;
        bool metSecure = !c.read;  // the walk must set it either way
        {
            AXRef area = load(desktopWith(web));
            text = webAreaLeafText(area.get(), later(), &metSecure);
        }
        EXPECT_EQ(text, c.read ? "Before\nfield text\nAfter" : "Before\nAfter") << c.name;
        EXPECT_EQ(metSecure, !c.read) << c.name;
        const auto read = elementsRead(simtest::takeLog(), "readMultiple");
        EXPECT_EQ(read.count("inner"), c.read ? 1u : 0u) << c.name;
    }
}

TEST_F(WebArea, EmptyWebAreaGivesTheEmptyText) {
    AXRef web = load(desktopWith({{"id", "doc"}, {"role", "AXWebArea"}}));
    EXPECT_EQ(webAreaLeafText(web.get(), later()), "");
    EXPECT_EQ(simtest::recordsOf(simtest::takeLog(), "readMultiple").size(), 1u);
}

TEST_F(WebArea, NodeCapIsExactlySixThousandIncludingTheWebArea) {
    // Empty groups, so that the character budget stays far away, and one leaf at the end.
    for (const int groups : {5998, 5999}) {
        json web = {{"id", "doc"},
                    {"role", "AXWebArea"},
                    {"children",
                     {{{"repeat", groups}, {"element", {{"id", "g{i}"}, {"role", "AXGroup"}}}},
                      staticText("end", "last leaf")}}};
        std::optional<std::string> text;
        {
            AXRef area = load(desktopWith(web));
            text = webAreaLeafText(area.get(), later());
        }
        const int nodes = groups + 2;
        EXPECT_EQ(text, nodes == 6000 ? std::optional<std::string>("last leaf") : std::nullopt)
            << nodes;
        // The node past the cap is not asked for.
        EXPECT_EQ(simtest::recordsOf(simtest::takeLog(), "readMultiple").size(), 6000u) << nodes;
    }
}

TEST_F(WebArea, CharacterBudgetAbandonsTheWalkOnlyAboveItWithNodesLeft) {
    // Leaves counted in clusters plus one each: a leaf of n family emoji adds n + 1.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string a = repeated(family, 11999);  // 12000 with its separator
    const std::string b = repeated("e\u0301", 11999);
    const std::string bLonger = b + "x";  // 12001
    struct Case {
        const char* name;
        std::vector<json> children;
        bool text;
    };
    const json group = {{"id", "g"}, {"role", "AXGroup"}};
    const Case cases[] = {
        {"exactly the budget goes on", {staticText("a", a), staticText("b", b), group}, true},
        {"above it with a node left", {staticText("a", a), staticText("b", bLonger), group}, false},
        {"above it on the last node", {staticText("a", a), staticText("b", bLonger)}, true},
    };
    for (const auto& c : cases) {
        json web = {{"id", "doc"}, {"role", "AXWebArea"}, {"children", c.children}};
        std::optional<std::string> text;
        {
            AXRef area = load(desktopWith(web));
            text = webAreaLeafText(area.get(), later());
        }
        EXPECT_EQ(text.has_value(), c.text) << c.name;
        if (text) {
            EXPECT_EQ(*text, a + "\n" + c.children[1]["attributes"]["AXValue"].get<std::string>())
                << c.name;
        }
        simtest::takeLog();
    }
}

TEST_F(WebArea, DeadlineAlreadyPastGivesNothingWithoutAnyPlatformCall) {
    AXRef web = load(json::parse(simtest::fixture("web_document.json")));
    EXPECT_EQ(webAreaLeafText(web.get(), platform::monotonicNow() - 0.001), std::nullopt);
    EXPECT_TRUE(simtest::takeLog().empty());
}

TEST_F(WebArea, DeadlineIsTestedBeforeEachNodeAndTheNodeInProgressFinishes) {
    // The deadline leaves a busy machine seconds for the first nodes; the slow node outlasts it.
    json slow = staticText("slow", "slow leaf");
    slow["delayMs"] = 4000;
    json web = {{"id", "doc"},
                {"role", "AXWebArea"},
                {"children", {staticText("first", "first leaf"), slow, staticText("after", "x")}}};
    AXRef area = load(desktopWith(web));
    EXPECT_EQ(webAreaLeafText(area.get(), platform::monotonicNow() + 3), std::nullopt);
    const auto read = elementsRead(simtest::takeLog(), "readMultiple");
    EXPECT_EQ(read, (std::multiset<std::string>{"doc", "first", "slow"}));
}

TEST_F(WebArea, WholeTextComesThroughTheTextMarkerRange) {
    struct Case {
        const char* name;
        json marker;  // keys added to the web area
        std::optional<std::string> text;
        size_t requests;
    };
    const Case cases[] = {
        {"text, unchanged", {{"markerText", "  Whole page\n"}}, "  Whole page\n", 2},
        {"empty text", {{"markerText", ""}}, "", 2},
        {"range fails", {{"markerRange", {{"error", -25205}}}, {"markerText", "x"}}, {}, 1},
        {"no range", {{"markerRange", nullptr}, {"markerText", "x"}}, {}, 1},
        {"text fails", {{"markerText", {{"error", -25204}}}}, {}, 2},
        {"no text", {{"markerText", nullptr}}, {}, 2},
        {"text not a string", {{"markerText", 7}}, {}, 2},
        {"not supported", json::object(), {}, 1},
    };
    for (const auto& c : cases) {
        json web = {{"id", "doc"}, {"role", "AXWebArea"}};
        web.update(c.marker);
        {
            AXRef area = load(desktopWith(web));
            EXPECT_EQ(webAreaText(area.get()), c.text) << c.name;
        }
        const auto requests = simtest::recordsOf(simtest::takeLog(), "readParameterized");
        ASSERT_EQ(requests.size(), c.requests) << c.name;
        EXPECT_EQ(requests[0]["attribute"], "AXTextMarkerRangeForUIElement");
        EXPECT_EQ(requests[0]["parameter"], "doc");
        if (c.requests == 2) {
            EXPECT_EQ(requests[1]["attribute"], "AXStringForTextMarkerRange");
            EXPECT_EQ(requests[1]["parameter"].get<std::string>().substr(0, 6), "range:");
        }
    }
}

}  // namespace
}  // namespace scrivel
