// The capture: its accumulator rules and duration conversion in process, then the whole
// request end to end.
#include "context/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "context/program.h"
#include "context/text_rules.h"
#include "platform/accessibility.h"
#include "tests/context/desktops.h"
#include "tests/context/sim_process.h"
#include "tests/support/hostile_host.h"

namespace scrivel {
namespace {

using simtest::repeated;

const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";

struct Accumulators {
    std::vector<std::string> to;
    std::unordered_set<std::string> seen;
    int64_t count = 0;
    void offer(std::optional<std::string> value) { appendUnique(value, to, seen, count); }
};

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
    EXPECT_EQ(durationMs(-0.0019), 0);  // never negative
    EXPECT_EQ(durationMs(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(durationMs(1e300), std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace scrivel

// ---------------------------------------------------------------------------------------------
// "capture" end to end: the scrivel process on simulated desktops, over real pipes, with the
// call log as the witness of what was read and what was not.

namespace scrivel {
namespace {

using nlohmann::json;
using simtest::fixtureJson;
using simtest::isOp;
using simtest::Record;
using simtest::SimScrivel;
using simtest::staticText;
using simtest::windowApplication;
using simtest::windowDesktop;

const std::string captureQueueLabel = "velmora.context.capture";

json captureRequest(int64_t id) {
    return {{"command", "capture"}, {"id", id}};
}

json cancelled(int64_t id) {
    return {{"id", id}, {"ok", false}, {"error", "cancelled"}};
}

// A success reply has exactly its eight keys, and "characters" is what the host relies on:
// 0 for no text, else the text's length in characters plus one.
void expectSuccess(const std::optional<json>& reply, int64_t id) {
    ASSERT_TRUE(reply) << "no reply to capture " << id;
    ASSERT_EQ(reply->size(), 8u) << *reply;
    EXPECT_EQ((*reply)["id"], id);
    EXPECT_EQ((*reply)["ok"], true);
    for (const char* key : {"pid", "durationMs", "characters"}) {
        EXPECT_TRUE((*reply)[key].is_number_integer()) << key;
    }
    const std::string text = (*reply)["text"];
    EXPECT_EQ((*reply)["characters"], text.empty() ? 0 : characterLength(text) + 1) << *reply;
}

std::string joinLines(const std::vector<std::string>& pieces) {
    std::string text;
    for (const auto& piece : pieces) text += (text.empty() ? "" : "\n") + piece;
    return text;
}

// Waits until start-up has switched the application on, then moves the clock far enough that
// it no longer counts as recently enabled: one walk per capture.
void settle(SimScrivel& scrivel, int32_t pid) {
    scrivel.waitForRecords([pid](const Record& r) { return isOp(r, "write") && r["pid"] == pid; });
    scrivel.control({{"op", "advanceClock"}, {"seconds", 3}});
}

// "element.attribute" of every single-attribute read the capture queue made.
std::vector<std::string> captureReads(const SimScrivel& scrivel) {
    std::vector<std::string> reads;
    for (const auto& r : scrivel.log()) {
        if (isOp(r, "read") && r["queue"] == captureQueueLabel) {
            reads.push_back(r["element"].get<std::string>() + "." +
                            r["attribute"].get<std::string>());
        }
    }
    return reads;
}

size_t countOf(const std::vector<std::string>& reads, const std::string& read) {
    return static_cast<size_t>(std::count(reads.begin(), reads.end(), read));
}

TEST(Capture, FocusThenWindowBreadthFirstEachTextOnce) {
    SimScrivel scrivel(fixtureJson("capture_order.json").dump());
    settle(scrivel, 812);
    auto reply = scrivel.request(captureRequest(7));
    expectSuccess(reply, 7);
    EXPECT_EQ((*reply)["window"], "Editor \u2014 notes.txt");
    EXPECT_EQ((*reply)["windowKey"], "812:notes.txt");
    EXPECT_EQ((*reply)["pid"], 812);
    // The repeated "Save" is taken at the button, before the toolbar's grandchild; the composed
    // "café" is the decomposed one already taken; one-character texts are left out, and so is
    // what a node without a readable role holds.
    EXPECT_EQ((*reply)["text"],
              joinLines({"eggs", "Milk and eggs", "notes.txt", "Editor window", "Tools", "Total: 3",
                         "Save", "cafe\u0301", "Deep text"}));
    ASSERT_TRUE(scrivel.balanced());

    // The subrole is asked only once the role has cleared the node; the focused element's role
    // comes with its length in one combined read.
    const std::vector<std::string> node = {"AXRole", "AXSubrole", "AXTitle", "AXDescription"};
    std::vector<std::string> expected = {
        "app.AXFocusedUIElement", "app.AXFocusedWindow", "win.AXTitle",
        "body.AXSubrole",         "body.AXSelectedText", "body.AXValue"};
    // Values are read from text roles only.
    const std::vector<std::pair<std::string, bool>> walked = {
        {"win", false},  {"toolbar", false}, {"body", true},     {"label", true}, {"button", false},
        {"field", true}, {"group", false},   {"untyped", false}, {"save", false}, {"deep", true}};
    for (const auto& [id, value] : walked) {
        if (id == "untyped") {
            expected.push_back("untyped.AXRole");  // and nothing more
            continue;
        }
        for (const auto& attribute : node) expected.push_back(id + "." + attribute);
        // A text area or field tells its length before its value is read.
        if (id == "body" || id == "field") expected.push_back(id + ".AXNumberOfCharacters");
        if (value) expected.push_back(id + ".AXValue");
        expected.push_back(id + ".AXChildren");
    }
    EXPECT_EQ(captureReads(scrivel), expected);
}

TEST(Capture, AWindowOfMoreThanFiveHundredNodesGivesTheFirstFiveHundred) {
    const json lines = json::parse(R"([{"repeat": 600, "element": {"id": "line{i}",
        "role": "AXStaticText", "attributes": {"AXValue": "Line {i}"}}}])");
    SimScrivel scrivel(windowDesktop(500, "Gen", {{"AXTitle", "Big"}}, lines).dump());
    settle(scrivel, 500);
    auto reply = scrivel.request(captureRequest(1));
    expectSuccess(reply, 1);
    std::vector<std::string> pieces = {"Big"};
    for (int i = 1; i <= 499; ++i) pieces.push_back("Line " + std::to_string(i));
    EXPECT_EQ((*reply)["text"], joinLines(pieces));
    ASSERT_TRUE(scrivel.balanced());

    const auto reads = captureReads(scrivel);
    size_t roles = 0;
    for (const auto& read : reads) roles += read.ends_with(".AXRole");
    EXPECT_EQ(roles, 500u);
    EXPECT_EQ(countOf(reads, "line499.AXValue"), 1u);
    EXPECT_EQ(countOf(reads, "line500.AXRole"), 0u);
}

TEST(Capture, NodesAtDepthThirtyAreReadButTheirChildrenAreNotQueued) {
    // Level i has depth i.
    const json chain = json::parse(R"([{"repeat": 32, "nested": true, "element": {
        "id": "level{i}", "role": "AXGroup", "attributes": {"AXTitle": "Level {i}"}}}])");
    SimScrivel scrivel(windowDesktop(500, "Gen", {{"AXTitle", "Deep"}}, chain).dump());
    settle(scrivel, 500);
    auto reply = scrivel.request(captureRequest(1));
    expectSuccess(reply, 1);
    std::vector<std::string> pieces = {"Deep"};
    for (int i = 1; i <= 30; ++i) pieces.push_back("Level " + std::to_string(i));
    EXPECT_EQ((*reply)["text"], joinLines(pieces));
    ASSERT_TRUE(scrivel.balanced());

    const auto reads = captureReads(scrivel);
    EXPECT_EQ(countOf(reads, "level29.AXChildren"), 1u);
    EXPECT_EQ(countOf(reads, "level30.AXTitle"), 1u);
    EXPECT_EQ(countOf(reads, "level30.AXChildren"), 0u);
    for (const auto& r : scrivel.log()) EXPECT_NE(r.value("element", json()), "level31") << r;
}

TEST(Capture, TheBudgetCutsAtExactlyTwentyFourThousandCharacters) {
    json children = {staticText("first", repeated(family, 23989)),    // count 23990
                     staticText("second", repeated("e\u0301", 100)),  // 10 characters fit
                     staticText("third", "never read")};
    SimScrivel scrivel(windowDesktop(500, "Gen", json::object(), children).dump());
    auto reply = scrivel.request(captureRequest(1));
    expectSuccess(reply, 1);
    EXPECT_EQ((*reply)["characters"], maxCharacters + 1);
    EXPECT_TRUE((*reply)["text"] == repeated(family, 23989) + "\n" + repeated("e\u0301", 10));
    ASSERT_TRUE(scrivel.balanced());
    // The walk stopped before the next node: nothing of it was asked, and no second walk.
    for (const auto& r : scrivel.log()) {
        if (isOp(r, "retain") || isOp(r, "release")) continue;  // it came in the window's list
        EXPECT_NE(r.value("element", json()), "third") << r;
    }
    EXPECT_EQ(countOf(captureReads(scrivel), "win.AXRole"), 1u);
}

TEST(Capture, SecureFieldsAreNeverReadNorAnythingBelowThem) {
    SimScrivel scrivel(fixtureJson("capture_secure.json").dump());
    auto reply = scrivel.request(captureRequest(1));
    expectSuccess(reply, 1);
    EXPECT_EQ((*reply)["text"], joinLines({"Sign in", "alice", "Please sign in\nForgot it?"}));
    EXPECT_EQ(reply->dump().find("secret"), std::string::npos) << *reply;
    ASSERT_TRUE(scrivel.balanced());

    // Two walks (the application was switched on a moment ago): each met every field once.
    size_t roleReads = 0;
    for (const auto& r : scrivel.log()) {
        const std::string element = r.value("element", json()).is_string() ? r["element"] : "";
        // Below a secure field nothing is ever obtained, so nothing is named at all.
        EXPECT_EQ(element.find("kid-of"), std::string::npos) << r;
        if (!element.starts_with("pw-")) continue;
        // Neither reference counts nor a messaging timeout read anything of the element.
        if (isOp(r, "retain") || isOp(r, "release") || isOp(r, "setTimeout")) continue;
        if (element == "pw-web") {
            // Inside a web area the role comes with the node's one combined read; the walk
            // goes no further.
            EXPECT_TRUE(isOp(r, "readMultiple")) << r;
            continue;
        }
        // As the focused element, the role comes with the length in one combined read.
        const bool roleAndLength =
            isOp(r, "readMultiple") && r["attributes"] == json{"AXRole", "AXNumberOfCharacters"};
        EXPECT_TRUE((isOp(r, "read") && r["attribute"] == "AXRole") || roleAndLength) << r;
        roleReads += 1;
    }
    // As the focused element, then as a child of the window in each of the two walks, like
    // pw-child and pw-deep.
    EXPECT_EQ(roleReads, 7u);
}

// A role that cannot be read may hide a password field: neither the focused element's value
// and selection, nor a walked node's texts and subtree, are read then.
TEST(Capture, ANodeWhoseRoleCannotBeReadIsNeverRead) {
    const std::pair<const char*, json> roles[] = {
        {"an error", {{"error", -25204}}},
        {"a timeout", {{"value", "AXTextField"}, {"delayMs", 400}}},
        {"no value", nullptr},
        {"not text", 7},
    };
    for (const auto& [name, role] : roles) {
        json hidden = {{"id", "pw"},
                       {"attributes",
                        {{"AXRole", role},
                         {"AXValue", "hunter2"},
                         {"AXSelectedText", "hunter"},
                         {"AXTitle", "secret title"}}},
                       {"children", {staticText("below", "secret below")}}};
        json desktop = windowDesktop(
            700, "Bank", {{"AXTitle", "Sign in"}},
            {hidden,
             {{"id", "user"}, {"role", "AXTextField"}, {"attributes", {{"AXValue", "alice"}}}}});
        desktop["applications"][0]["attributes"]["AXFocusedUIElement"] = {{"ref", "pw"}};
        SimScrivel scrivel(desktop.dump());
        settle(scrivel, 700);
        auto reply = scrivel.request(captureRequest(1));
        expectSuccess(reply, 1);
        EXPECT_EQ((*reply)["text"], "Sign in\nalice") << name;
        for (const auto& r : scrivel.log()) {
            if (!isOp(r, "read")) continue;
            EXPECT_FALSE(r["element"] == "pw" && r["attribute"] != "AXRole") << name << r;
            EXPECT_NE(r["element"], "below") << name << r;
        }
        EXPECT_TRUE(scrivel.balanced());
    }
}

// Password fields as a real desktop shows them: ordinary text fields of the password subrole,
// native and inside a web page, beside fields that are read.
TEST(Capture, FieldsOfThePasswordSubroleAreNeverReadNorAnythingBelowThem) {
    SimScrivel scrivel(fixtureJson("capture_secure_subrole.json").dump());
    settle(scrivel, 812);
    auto reply = scrivel.request(captureRequest(1));
    expectSuccess(reply, 1);
    EXPECT_EQ((*reply)["text"],
              joinLines({"Sign in", "alice", "recipes", "Please sign in\nForgot it?"}));
    EXPECT_EQ(reply->dump().find("secret"), std::string::npos) << *reply;
    ASSERT_TRUE(scrivel.balanced());

    for (const auto& r : scrivel.log()) {
        EXPECT_FALSE(isOp(r, "readParameterized")) << r;
        const std::string element = r.value("element", json()).is_string() ? r["element"] : "";
        EXPECT_EQ(element.find("kid-of"), std::string::npos) << r;
        if (!element.starts_with("pw-") || isOp(r, "retain") || isOp(r, "release") ||
            isOp(r, "setTimeout")) {
            continue;
        }
        if (element == "pw-web") {
            EXPECT_TRUE(isOp(r, "readMultiple")) << r;
        } else {
            // As the focused element, the role comes with the length in one combined read.
            const bool roleAndLength = isOp(r, "readMultiple") &&
                                       r["attributes"] == json{"AXRole", "AXNumberOfCharacters"};
            EXPECT_TRUE((isOp(r, "read") &&
                         (r["attribute"] == "AXRole" || r["attribute"] == "AXSubrole")) ||
                        roleAndLength)
                << r;
        }
    }
}

// A subrole that cannot be read for another reason than its absence may hide a password field,
// as a role that cannot be read does; no subrole, or another one, leaves the field readable. The
// field is focused and walked, and a web area beside it holds a field of the same subrole.
TEST(Capture, AFieldWhoseSubroleIsSecureOrUnreadableIsNeverRead) {
    struct Case {
        const char* name;
        std::optional<json> subrole;  // nothing: the field has none (-25205)
        bool read;
    };
    const Case cases[] = {
        {"the password subrole", json("AXSecureTextField"), false},
        {"an error", json({{"error", -25204}}), false},
        {"a timeout", json({{"value", "AXSearchField"}, {"delayMs", 400}}), false},
        {"not text", json(7), false},
        {"none", std::nullopt, true},
        {"no value", json({{"error", -25212}}), true},
        {"a present null", json(nullptr), true},
        {"another subrole", json("AXSearchField"), true},
    };
    for (const auto& c : cases) {
        json attributes = {{"AXRole", "AXTextField"},
                           {"AXValue", "hunter2"},
                           {"AXSelectedText", "hunter"},
                           {"AXTitle", "field title"}};
        if (c.subrole) attributes["AXSubrole"] = *c.subrole;
        json field = {{"id", "pw"},
                      {"attributes", attributes},
                      {"children", {staticText("below", "below field")}}};
        json inWeb = field;
        inWeb["id"] = "pw-web";
        // An array made explicitly: braces around a single json value copy that value under
        // Clang, where GCC makes an array of it.
        inWeb["children"] = json::array({staticText("below-web", "below web field")});
        json web = {{"id", "web"},
                    {"role", "AXWebArea"},
                    {"children", {staticText("intro", "Intro"), inWeb}}};
        json desktop = windowDesktop(
            700, "Bank", {{"AXTitle", "Sign in"}},
            {field,
             {{"id", "user"}, {"role", "AXTextField"}, {"attributes", {{"AXValue", "alice"}}}},
             web});
        desktop["applications"][0]["attributes"]["AXFocusedUIElement"] = {{"ref", "pw"}};
        SimScrivel scrivel(desktop.dump());
        settle(scrivel, 700);
        auto reply = scrivel.request(captureRequest(1));
        expectSuccess(reply, 1);
        const std::string expected =
            c.read ? joinLines({"hunter", "hunter2", "Sign in", "field title", "alice",
                                "Intro\nbelow web field", "below field"})
                   : joinLines({"Sign in", "alice", "Intro"});
        EXPECT_EQ((*reply)["text"], expected) << c.name;
        if (!c.read) {
            for (const auto& r : scrivel.log()) {
                if (!isOp(r, "read")) continue;
                EXPECT_FALSE(r["element"] == "pw" && r["attribute"] != "AXRole" &&
                             r["attribute"] != "AXSubrole")
                    << c.name << r;
                EXPECT_NE(r["element"], "below") << c.name << r;
                EXPECT_NE(r["element"], "below-web") << c.name << r;
            }
        }
        EXPECT_TRUE(scrivel.balanced()) << c.name;
    }
}

// The text-marker range of a web area covers every field in it, so it is not asked for when the
// leaf walk met a password field (or a node it could not judge), nor while a password field has
// the focus; otherwise a walk cut short still falls back on it.
TEST(Capture, NoTextMarkerRangeCoversAPasswordField) {
    auto overBudget = [](const json& first) {
        json children = json::array();
        if (!first.is_null()) children.push_back(first);
        for (const char* letter : {"a", "b", "c"}) {
            children.push_back(staticText(std::string("p") + letter, repeated(letter, 12000)));
        }
        return json{{"id", "web"},
                    {"role", "AXWebArea"},
                    {"markerText", "Whole page"},
                    {"children", children}};
    };
    const json securePlace = {{"id", "pw-web"},
                              {"role", "AXTextField"},
                              {"subrole", "AXSecureTextField"},
                              {"attributes", {{"AXValue", "secret-web"}}}};
    const json unjudged = {{"id", "odd"}, {"role", "AXGroup"}, {"multipleError", -25204}};
    const json focusedPassword = {{"id", "pw-focused"},
                                  {"role", "AXTextField"},
                                  {"subrole", "AXSecureTextField"},
                                  {"attributes", {{"AXValue", "secret-focused"}}}};
    struct Case {
        const char* name;
        json first;  // the web area's first node, before the texts that overrun the budget
        bool passwordFocused;
        bool markerAsked;
    };
    const Case cases[] = {
        {"a password field in the page", securePlace, false, false},
        {"a node that could not be read", unjudged, false, false},
        {"a password field focused", nullptr, true, false},
        {"neither", nullptr, false, true},
    };
    for (const auto& c : cases) {
        json desktop = windowDesktop(700, "Browser", {{"AXTitle", "Page"}},
                                     {focusedPassword, overBudget(c.first)});
        desktop["applications"][0]["attributes"]["AXFocusedUIElement"] = {
            {"ref", c.passwordFocused ? "pw-focused" : "win"}};
        SimScrivel scrivel(desktop.dump());
        settle(scrivel, 700);
        auto reply = scrivel.request(captureRequest(1));
        expectSuccess(reply, 1);
        EXPECT_EQ(reply->dump().find("secret"), std::string::npos) << c.name << *reply;
        EXPECT_EQ((*reply)["text"].get<std::string>().starts_with("Page\nWhole page"),
                  c.markerAsked)
            << c.name;
        size_t markerRequests = 0;
        for (const auto& r : scrivel.log()) markerRequests += isOp(r, "readParameterized");
        EXPECT_EQ(markerRequests, c.markerAsked ? 2u : 0u) << c.name;
        EXPECT_TRUE(scrivel.balanced()) << c.name;
    }
}

// No request that could hand over a password ever names a password field or anything below it:
// not its value, not its selection, not a text-marker range, whether it has the focus or is met
// by the window's walk or by a web area's leaf walk.
TEST(Capture, NoValueRequestEverReachesAPasswordField) {
    const json nativePassword = {
        {"id", "pw-native"},
        {"role", "AXTextField"},
        {"subrole", "AXSecureTextField"},
        {"attributes", {{"AXValue", "secret-native"}, {"AXSelectedText", "secret-selection"}}}};
    const json web = {{"id", "web"},
                      {"role", "AXWebArea"},
                      {"markerText", "secret-marker"},
                      {"children",
                       {staticText("hello", "Hello"),
                        {{"id", "pw-web"},
                         {"role", "AXTextField"},
                         {"subrole", "AXSecureTextField"},
                         {"attributes", {{"AXValue", "secret-web"}}},
                         {"children", {staticText("pw-web-text", "secret-web-text")}}}}}};
    const std::set<std::string> secure = {"pw-native", "pw-web", "pw-web-text"};
    for (const char* focus : {"pw-native", "pw-web", "win"}) {
        json desktop = windowDesktop(700, "Browser", {{"AXTitle", "Page"}}, {nativePassword, web});
        desktop["applications"][0]["attributes"]["AXFocusedUIElement"] = {{"ref", focus}};
        SimScrivel scrivel(desktop.dump());
        settle(scrivel, 700);
        auto reply = scrivel.request(captureRequest(1));
        expectSuccess(reply, 1);
        EXPECT_EQ((*reply)["text"], "Page\nHello") << focus;
        for (const auto& r : scrivel.log()) {
            if (!r.contains("element") || !r["element"].is_string() ||
                !secure.contains(r["element"].get<std::string>())) {
                continue;
            }
            EXPECT_FALSE(isOp(r, "readParameterized")) << focus << r;
            std::vector<std::string> named;
            if (r.contains("attribute")) named.push_back(r["attribute"]);
            if (r.contains("attributes")) {
                for (const auto& a : r["attributes"]) named.push_back(a);
            }
            for (const auto& name : named) {
                EXPECT_NE(name, "AXValue") << focus << r;
                EXPECT_NE(name, "AXSelectedText") << focus << r;
            }
        }
        EXPECT_TRUE(scrivel.balanced()) << focus;
    }
}

// A web area with more children than the leaf walk may take is searched for the part on screen
// first. Without frames to find it by, it is leaf-walked as before, so a page that fits comes
// back whole; its text-marker range is asked only after a walk that cleared every node it met.
TEST(Capture, ACrowdedWebAreaWithoutFramesIsLeafWalkedAsBefore) {
    auto crowded = [](const json& first, bool overBudget) {
        json children = json::array();
        if (!first.is_null()) children.push_back(first);
        children.push_back(staticText("first", "First text"));
        if (overBudget) {
            for (const char* letter : {"a", "b", "c"}) {
                children.push_back(staticText(std::string("p") + letter, repeated(letter, 12000)));
            }
        }
        children.push_back({{"repeat", 300}, {"element", {{"id", "g{i}"}, {"role", "AXGroup"}}}});
        children.push_back(staticText("second", "Second text"));
        return json{{"id", "web"},
                    {"role", "AXWebArea"},
                    {"markerText", "Whole page"},
                    {"children", children}};
    };
    const json password = {{"id", "pw"},
                           {"role", "AXTextField"},
                           {"subrole", "AXSecureTextField"},
                           {"attributes", {{"AXValue", "secret"}}}};
    struct Case {
        const char* name;
        json web;
        const char* textStart;
        size_t markerRequests;
    };
    const Case cases[] = {
        {"fits", crowded(nullptr, false), "Page\nFirst text\nSecond text", 0},
        {"fits, with a password field", crowded(password, false), "Page\nFirst text\nSecond text",
         0},
        {"over budget", crowded(nullptr, true), "Page\nWhole page", 2},
        {"over budget, with a password field", crowded(password, true), "Page\nFirst text", 0},
    };
    for (const auto& c : cases) {
        SimScrivel scrivel(
            windowDesktop(700, "Browser", {{"AXTitle", "Page"}}, json::array({c.web})).dump());
        settle(scrivel, 700);
        auto reply = scrivel.request(captureRequest(1));
        expectSuccess(reply, 1);
        const std::string text = (*reply)["text"];
        EXPECT_TRUE(text.starts_with(c.textStart)) << c.name << ": " << text.substr(0, 80);
        EXPECT_EQ(text.find("Whole page") != std::string::npos, c.markerRequests > 0) << c.name;
        EXPECT_EQ(text.find("secret"), std::string::npos) << c.name;
        size_t markerRequests = 0;
        for (const auto& r : scrivel.log()) markerRequests += isOp(r, "readParameterized");
        EXPECT_EQ(markerRequests, c.markerRequests) << c.name;
        EXPECT_TRUE(scrivel.balanced()) << c.name;
    }
}

// Marks put in order cost time quadratic in their run; a run far beyond any real character
// must not hold up the capture (nor those queued behind it) beyond its deadline.
TEST(Capture, AHugeRunOfCombiningMarksStaysWithinTheDeadline) {
    const std::string value = "xa" + repeated("\u0301", 40000) + repeated("\u0316", 40000);
    json desktop = windowDesktop(700, "Marks", {{"AXTitle", "T"}}, json::array());
    desktop["applications"][0]["children"].push_back(
        {{"id", "field"}, {"role", "AXTextArea"}, {"attributes", {{"AXValue", value}}}});
    desktop["applications"][0]["attributes"]["AXFocusedUIElement"] = {{"ref", "field"}};
    SimScrivel scrivel(desktop.dump(), {{"SCRIVEL_SIM_LOG_REFS", "0"}});
    settle(scrivel, 700);
    auto reply = scrivel.request(captureRequest(1));
    expectSuccess(reply, 1);
    EXPECT_TRUE((*reply)["text"] == value);
    // The deadline and one read, with room for a slow machine; unbounded it took many seconds.
    EXPECT_LT((*reply)["durationMs"], 3000);
}

// Deadlines and durations are intervals: stepping the wall clock either way during a capture
// neither stalls its walk nor cuts it short, and the duration stays true.
TEST(Capture, SteppingTheWallClockLeavesTheDeadlineAndDurationAlone) {
    const json steps[] = {{{"op", "advanceClock"}, {"seconds", -3600}},
                          {{"op", "advanceClock"}, {"seconds", 3600}, {"clock", "wall"}}};
    for (const auto& step : steps) {
        SimScrivel scrivel(simtest::slowWindow(60, 50));
        settle(scrivel, 700);
        scrivel.send(captureRequest(1));
        scrivel.waitForRecords(
            [](const Record& r) { return isOp(r, "read") && r.value("element", json()) == "c2"; });
        scrivel.control(step);
        auto reply = scrivel.reply(10);
        expectSuccess(reply, 1);
        EXPECT_GE((*reply)["durationMs"], 800) << step;
        EXPECT_LT((*reply)["durationMs"], 5000) << step;
        EXPECT_TRUE(scrivel.balanced());
    }
}

TEST(Capture, WebAreasAreOnePieceOrOrdinaryNodesWhenBothSourcesFail) {
    auto app = [](int32_t pid, const json& web) {
        return windowApplication(pid, "Browser", {{"AXTitle", "Page"}}, json::array({web}));
    };
    const json webAttributes = {{"AXTitle", "Web title"}, {"AXDescription", "Web description"}};
    // Leaf text: one piece, and the web area's own attributes and whole text are not asked.
    json leaves = {{"id", "web"},
                   {"role", "AXWebArea"},
                   {"attributes", webAttributes},
                   {"markerText", "whole text"},
                   {"children", {staticText("p1", "Para one"), staticText("p2", "Para two")}}};
    // No static text: the empty leaf text is still the answer.
    json empty = {{"id", "web"},
                  {"role", "AXWebArea"},
                  {"attributes", webAttributes},
                  {"markerText", "whole text"},
                  {"children", {{{"id", "g"}, {"role", "AXGroup"}}}}};
    // Leaf walk over budget, text-marker range refused: handled as any node.
    json neither = {
        {"id", "web"},
        {"role", "AXWebArea"},
        {"attributes", webAttributes},
        {"markerRange", {{"error", -25205}}},
        {"children",
         {staticText("p1", repeated("a", 12000)), staticText("p2", repeated("b", 12000)),
          staticText("p3", repeated("c", 12000))}}};
    // Leaf walk over budget, whole text through the range.
    json marker = neither;
    marker.erase("markerRange");
    marker["markerText"] = "  Whole page  ";
    json desktop = {
        {"frontmost", 1},
        {"applications", {app(1, leaves), app(2, empty), app(3, neither), app(4, marker)}}};

    struct Case {
        int32_t pid;
        std::string text;
        size_t markerRequests;
        bool ordinary;
    };
    const Case cases[] = {
        {1, "Page\nPara one\nPara two", 0, false},
        {2, "Page", 0, false},
        {3,
         joinLines({"Page", "Web title", "Web description", repeated("a", 12000),
                    repeated("b", 24000 - 12032)}),
         1, true},
        {4, "Page\nWhole page", 2, false},
    };
    SimScrivel scrivel(desktop.dump());
    int64_t id = 0;
    for (const auto& c : cases) {
        // Met first by an identify, and long ago by the time of the capture: one walk.
        scrivel.control({{"op", "frontmost"}, {"pid", c.pid}});
        ASSERT_TRUE(scrivel.request({{"command", "identify"}, {"id", ++id}}));
        scrivel.control({{"op", "advanceClock"}, {"seconds", 3}});
        auto reply = scrivel.request(captureRequest(++id));
        expectSuccess(reply, id);
        EXPECT_TRUE((*reply)["text"] == c.text)
            << c.pid << ": " << (*reply)["text"].size() << " bytes against " << c.text.size();
        ASSERT_TRUE(scrivel.balanced());
        const auto log = scrivel.logWhere([&](const Record& r) {
            return r.value("pid", json()) == c.pid && r.contains("element");
        });
        size_t markerRequests = 0;
        bool webTitleRead = false;
        bool childReadAlone = false;
        for (const auto& r : log) {
            markerRequests += isOp(r, "readParameterized");
            webTitleRead |= isOp(r, "read") && r["element"] == "web" && r["attribute"] == "AXTitle";
            // The leaf walk asks a static text its value alone; an ordinary node its title.
            childReadAlone |= isOp(r, "read") && r["element"].is_string() &&
                              r["element"].get<std::string>().starts_with("p") &&
                              r["attribute"] == "AXTitle";
        }
        EXPECT_EQ(markerRequests, c.markerRequests) << c.pid;
        EXPECT_EQ(webTitleRead, c.ordinary) << c.pid;
        EXPECT_EQ(childReadAlone, c.ordinary) << c.pid;
    }
}

TEST(Capture, ATargetFoundAfterTheDeadlineTakesNoNode) {
    SimScrivel scrivel(fixtureJson("capture_order.json").dump());
    settle(scrivel, 812);
    scrivel.control({{"op", "frontmostDelay"}, {"ms", 900}});
    auto reply = scrivel.request(captureRequest(1));
    expectSuccess(reply, 1);
    EXPECT_EQ((*reply)["text"], "eggs\nMilk and eggs");
    EXPECT_EQ((*reply)["window"], "Editor \u2014 notes.txt");
    EXPECT_GE((*reply)["durationMs"], 900);
    EXPECT_EQ(countOf(captureReads(scrivel), "win.AXRole"), 0u);
    EXPECT_TRUE(scrivel.balanced());
}

// Every request to this application but its field takes 150 ms: too slow for identify's 0.12 s
// through the application element, in time for capture's 0.2 s. The field answers at once, so
// that the capture's requests all end by its deadline.
TEST(Capture, ASlowApplicationAnswersUnderTheCaptureTimeout) {
    SimScrivel scrivel(fixtureJson("slow_app.json").dump());
    auto identified = scrivel.request({{"command", "identify"}, {"id", 1}});
    ASSERT_TRUE(identified);
    EXPECT_EQ((*identified)["window"], "Slow");
    auto reply = scrivel.request(captureRequest(2));
    expectSuccess(reply, 2);
    EXPECT_EQ((*reply)["window"], "Slow \u2014 Report");
    EXPECT_EQ((*reply)["windowKey"], "900:Report");
    // The walk reaches the window's title only when time is left for it.
    EXPECT_TRUE((*reply)["text"].get<std::string>().starts_with("slow text")) << *reply;
    EXPECT_TRUE(scrivel.balanced());
}

// The first walk's addition to the count decides, not the focused element's text; an
// application in which asking switched nothing on is never waited for, while one whose answer
// timed out may have switched on all the same.
TEST(Capture, ASecondWalkFollowsOnlyAThinFirstWalkInARecentlyEnabledApplication) {
    struct Case {
        int titleLength;         // the first walk adds this plus one
        double clockAfterStart;  // seconds the clock moves once the application was asked
        int writeError;          // what the write answers
        size_t walks;
    };
    const Case cases[] = {{198, 0, 0, 2},
                          {199, 0, 0, 1},
                          {198, 2, 0, 1},
                          {198, 0, platform::kNothingSwitchedOn, 1},
                          {198, 0, platform::kCannotComplete, 2}};
    for (const auto& c : cases) {
        json desktop =
            windowDesktop(500, "Gen", {{"AXTitle", repeated("t", c.titleLength)}}, json::array());
        if (c.writeError != 0) desktop["applications"][0]["writeError"] = c.writeError;
        desktop["applications"][0]["attributes"]["AXFocusedUIElement"] = {{"ref", "focus"}};
        desktop["applications"][0]["children"].push_back(
            {{"id", "focus"},
             {"role", "AXTextArea"},
             {"attributes", {{"AXValue", repeated("f", 300)}}}});
        SimScrivel scrivel(desktop.dump());
        scrivel.waitForRecords([](const Record& r) { return isOp(r, "write"); });
        if (c.clockAfterStart != 0) {
            scrivel.control({{"op", "advanceClock"}, {"seconds", c.clockAfterStart}});
        }
        auto reply = scrivel.request(captureRequest(1));
        expectSuccess(reply, 1);
        EXPECT_EQ((*reply)["characters"], 301 + c.titleLength + 1);
        EXPECT_EQ(countOf(captureReads(scrivel), "win.AXRole"), c.walks)
            << c.titleLength << " " << c.clockAfterStart << " " << c.writeError;
        EXPECT_TRUE(scrivel.balanced());
    }
}

// An application met for the first time by the capture itself builds its tree a moment after
// being asked; the second walk, after the pause, finds it.
TEST(Capture, TheSecondWalkFindsATreeThatAppearsAfterEnabling) {
    json desktop = windowDesktop(500, "Gen", {{"AXTitle", "Fresh"}},
                                 {{{"id", "late"},
                                   {"role", "AXStaticText"},
                                   {"appearsAfterEnableMs", 100},
                                   {"attributes", {{"AXValue", "Built on request"}}}}});
    desktop["applications"].push_back({{"pid", 600}, {"name", "Other"}});
    desktop["frontmost"] = 600;
    SimScrivel scrivel(desktop.dump());
    scrivel.waitForRecords([](const Record& r) { return isOp(r, "write") && r["pid"] == 600; });
    scrivel.control({{"op", "frontmost"}, {"pid", 500}});  // silently: the capture asks it
    auto reply = scrivel.request(captureRequest(1));
    expectSuccess(reply, 1);
    EXPECT_EQ((*reply)["text"], "Fresh\nBuilt on request");
    EXPECT_EQ(countOf(captureReads(scrivel), "win.AXRole"), 2u);
    EXPECT_TRUE(scrivel.balanced());
}

// Every record the capture queue logged with this op.
size_t captureCalls(const SimScrivel& scrivel, const std::string& op) {
    return scrivel
        .logWhere([&op](const Record& r) { return isOp(r, op) && r["queue"] == captureQueueLabel; })
        .size();
}

TEST(Capture, ACancelAnswersTheRunningCaptureWhichAsksNothingMore) {
    // The front read takes 1 s, so the capture is still running when the cancel is read.
    struct Case {
        int64_t through;
        bool cancelled;
    };
    for (const Case c : {Case{7, true}, Case{6, false}}) {
        SimScrivel scrivel(fixtureJson("capture_order.json").dump());
        settle(scrivel, 812);
        scrivel.control({{"op", "frontmostDelay"}, {"ms", 1000}});
        scrivel.send(captureRequest(7));
        // Only once the capture has begun is the cancel one that reaches a running capture.
        scrivel.waitForRecords(
            [](const Record& r) { return isOp(r, "trusted") && r["queue"] == captureQueueLabel; });
        scrivel.send({{"command", "cancel"}, {"through", c.through}});
        auto reply = scrivel.reply();
        if (c.cancelled) {
            EXPECT_EQ(reply, cancelled(7));
            // Answered while the front read still runs.
            EXPECT_TRUE(
                scrivel.logWhere([](const Record& r) { return isOp(r, "frontmost"); }).size() < 2);
        } else {
            expectSuccess(reply, 7);
            EXPECT_EQ((*reply)["text"], "eggs\nMilk and eggs");  // past the deadline
        }
        EXPECT_TRUE(scrivel.balanced());
        // Once answered, the capture reads nothing more; otherwise the focused element is read
        // and the window walk, past its deadline, takes no node.
        const auto reads = captureReads(scrivel);
        EXPECT_EQ(countOf(reads, "body.AXValue"), c.cancelled ? 0u : 1u);
        EXPECT_EQ(countOf(reads, "win.AXRole"), 0u);
        // No second reply comes.
        EXPECT_EQ(scrivel.reply(0.3), std::nullopt);
    }
}

// An application that answers nothing: a capture cancelled 0.1 s after it began is answered at
// once, although its request would wait 0.2 s more; the capture sent after it is served as usual.
TEST(Capture, ACancelReachesACaptureWaitingOnASilentApplication) {
    json silent = fixtureJson("slow_app.json");
    silent["applications"][0]["delayMs"] = 60000;
    silent["applications"][0]["children"][0]["children"][0]["delayMs"] = 60000;
    SimScrivel scrivel(silent.dump());
    settle(scrivel, 900);
    for (int64_t id = 1; id <= 5; id += 2) {
        scrivel.send(captureRequest(id));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto cancelledAt = std::chrono::steady_clock::now();
        scrivel.send({{"command", "cancel"}, {"through", id}});
        scrivel.send(captureRequest(id + 1));
        EXPECT_EQ(scrivel.reply(), cancelled(id));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - cancelledAt;
        EXPECT_LT(took.count(), 0.15) << "capture " << id;
        // Its focused element and window did not come in time: an empty success.
        auto next = scrivel.reply();
        expectSuccess(next, id + 1);
        EXPECT_EQ((*next)["window"], "Slow");
        EXPECT_EQ((*next)["text"], "");
    }
    EXPECT_TRUE(scrivel.balanced());
}

TEST(Capture, ACaptureCancelledBeforeItsTurnAsksTheApplicationNothing) {
    json noWindow = fixtureJson("capture_order.json");
    noWindow["applications"][0]["attributes"].erase("AXFocusedWindow");
    struct Case {
        const char* name;
        json desktop;
        std::string lines;  // read in order by the command loop
        int64_t id;
    };
    const Case cases[] = {
        {"already cancelled", fixtureJson("capture_order.json"),
         R"({"command":"cancel","through":9})"
         "\n"
         R"({"command":"capture","id":5})"
         "\n",
         5},
        {"no id", fixtureJson("capture_order.json"),
         R"({"command":"capture"})"
         "\n",
         0},
        {"no id, no window", noWindow,
         R"({"command":"capture"})"
         "\n",
         0},
        {"cancelled, no window", noWindow,
         R"({"command":"cancel","through":9})"
         "\n"
         R"({"command":"capture","id":5})"
         "\n",
         5},
    };
    for (const auto& c : cases) {
        SimScrivel scrivel(c.desktop.dump());
        scrivel.child().write(c.lines);
        EXPECT_EQ(scrivel.reply(), cancelled(c.id)) << c.name;
        EXPECT_TRUE(scrivel.balanced()) << c.name;
        // Not even the trust check or the front application: only start-up's read of it.
        EXPECT_EQ(scrivel.logWhere([](const Record& r) { return r["queue"] == captureQueueLabel; })
                      .size(),
                  0u)
            << c.name;
        EXPECT_EQ(scrivel.logWhere([](const Record& r) { return isOp(r, "frontmost"); }).size(), 1u)
            << c.name;
    }
}

// A slow application (150 ms a request): the captures queued behind a running one and cancelled
// with it are answered in turn without a request of their own; a later one is served as ever.
TEST(Capture, QueuedCapturesCancelledBeforeTheirTurnAreAnsweredWithoutRequests) {
    SimScrivel scrivel(fixtureJson("slow_app.json").dump());
    settle(scrivel, 900);
    scrivel.send(captureRequest(1));
    scrivel.send(captureRequest(2));
    scrivel.waitForRecords(
        [](const Record& r) { return isOp(r, "trusted") && r["queue"] == captureQueueLabel; });
    scrivel.send({{"command", "cancel"}, {"through", 2}});
    scrivel.send({{"command", "capture"}});
    scrivel.send(captureRequest(3));

    EXPECT_EQ(scrivel.reply(), cancelled(1));
    EXPECT_EQ(scrivel.reply(), cancelled(2));
    EXPECT_EQ(scrivel.reply(), cancelled(0));
    auto reply = scrivel.reply();
    expectSuccess(reply, 3);
    EXPECT_EQ((*reply)["window"], "Slow \u2014 Report");
    EXPECT_EQ((*reply)["text"], "slow text");  // the requests alone outlast the deadline
    EXPECT_TRUE(scrivel.balanced());

    // Captures 1 and 3 asked; 2 and the one without an id did not; 1, answered by the cancel
    // during its front read, asked nothing after it.
    EXPECT_EQ(captureCalls(scrivel, "trusted"), 2u);
    EXPECT_EQ(countOf(captureReads(scrivel), "app.AXFocusedUIElement"), 2u);
    EXPECT_EQ(countOf(captureReads(scrivel), "field.AXValue"), 1u);
}

TEST(Capture, WithoutATargetTheReasonIsTheReply) {
    json untrusted = fixtureJson("capture_order.json");
    untrusted["trusted"] = false;
    json nothingInFront = fixtureJson("capture_order.json");
    nothingInFront["frontmost"] = nullptr;
    json nothingAtAll = fixtureJson("capture_order.json");
    nothingAtAll["applications"][0]["attributes"] = json::object();
    {
        SimScrivel scrivel(untrusted.dump());
        EXPECT_EQ(scrivel.request(captureRequest(3)),
                  json({{"id", 3}, {"ok", false}, {"error", "accessibility permission denied"}}));
    }
    {
        SimScrivel scrivel(nothingInFront.dump());
        EXPECT_EQ(scrivel.request(captureRequest(3)),
                  json({{"id", 3}, {"ok", false}, {"error", "no frontmost application"}}));
    }
    {
        // Neither focused element nor window: an empty success.
        SimScrivel scrivel(nothingAtAll.dump());
        auto reply = scrivel.request(captureRequest(3));
        expectSuccess(reply, 3);
        EXPECT_EQ((*reply)["text"], "");
        EXPECT_EQ((*reply)["characters"], 0);
        EXPECT_TRUE(scrivel.balanced());
    }
}

}  // namespace
}  // namespace scrivel
