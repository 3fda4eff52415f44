// Texts and documents larger than the character budget: the capture reads what is on screen and
// around the caret, in whole sentences, without asking for the whole value or every child.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "context/program.h"
#include "context/text_rules.h"
#include "tests/context/desktops.h"
#include "tests/context/sim_process.h"

namespace scrivel {
namespace {

using nlohmann::json;
using simtest::isOp;
using simtest::Record;
using simtest::SimScrivel;

// "Sentence 00042 is here. " is 24 characters: sentence n starts at (n - 1) * 24.
constexpr int64_t sentenceLength = 24;

std::string sentence(int n) {
    char number[8];
    std::snprintf(number, sizeof number, "%05d", n);
    return std::string("Sentence ") + number + " is here.";
}

std::string numberedSentences(int count) {
    std::string text;
    text.reserve(static_cast<size_t>(count * sentenceLength));
    for (int n = 1; n <= count; ++n) text += sentence(n) + " ";
    return text;
}

// An editor focused on a text area of that value; the window holds nothing else.
json editorDesktop(const std::string& value, const json& extra) {
    json area = {{"id", "body"},
                 {"role", "AXTextArea"},
                 {"attributes",
                  {{"AXValue", value},
                   {"AXNumberOfCharacters", characterLength(value)},
                   {"AXSelectedText", ""}}}};
    for (const auto& [key, item] : extra.items()) area["attributes"][key] = item;
    return {{"frontmost", 300},
            {"applications",
             {{{"pid", 300},
               {"name", "Editor"},
               {"attributes",
                {{"AXFocusedUIElement", {{"ref", "body"}}}, {"AXFocusedWindow", {{"ref", "win"}}}}},
               {"children",
                {{{"id", "win"},
                  {"role", "AXWindow"},
                  {"attributes", {{"AXTitle", "log.txt"}}},
                  {"children", {area}}}}}}}}};
}

json range(int64_t location, int64_t length) {
    return {{"range", {location, length}}};
}

std::optional<json> capture(SimScrivel& scrivel) {
    scrivel.waitForRecords([](const Record& r) { return isOp(r, "write"); });
    scrivel.control({{"op", "advanceClock"}, {"seconds", 3}});
    return scrivel.request({{"command", "capture"}, {"id", 1}});
}

bool readWhole(const SimScrivel& scrivel, const std::string& element) {
    for (const auto& r : scrivel.log()) {
        if (isOp(r, "read") && r["element"] == element && r["attribute"] == "AXValue") return true;
    }
    return false;
}

// Within the budget, made of whole sentences, and holding each wanted sentence.
void expectAround(const json& reply, const std::vector<int>& wanted) {
    ASSERT_EQ(reply["ok"], true) << reply;
    const std::string text = reply["text"];
    EXPECT_LE(reply["characters"].get<int64_t>(), maxCharacters + 1);
    EXPECT_GT(reply["characters"].get<int64_t>(), maxCharacters * 9 / 10);
    for (int n : wanted) EXPECT_NE(text.find(sentence(n)), std::string::npos) << n;
    // Each piece begins and ends a sentence; the window's title follows when there is room.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(start, end - start);
        start = end + 1;
        if (piece == "log.txt") continue;
        EXPECT_TRUE(piece.starts_with("Sentence ")) << piece.substr(0, 40);
        EXPECT_TRUE(piece.ends_with(" is here.")) << piece.substr(piece.size() - 9);
    }
}

TEST(VisibleText, AValueLargerThanTheBudgetIsReadAroundTheCaret) {
    constexpr int count = 5000;  // 120000 characters: five budgets
    const std::string value = numberedSentences(count);
    struct Case {
        const char* name;
        json attributes;
        std::vector<int> wanted;  // sentences that must be there, in this order
    };
    const Case cases[] = {
        {"caret in the middle",
         {{"AXSelectedTextRange", range(2500 * sentenceLength + 5, 0)}},
         {2450, 2501, 2550}},
        {"caret at the start", {{"AXSelectedTextRange", range(0, 0)}}, {1, 2, 900}},
        {"caret at the end",
         {{"AXSelectedTextRange", range(count * sentenceLength, 0)}},
         {count - 900, count}},
        {"a visible range around the caret",
         {{"AXVisibleCharacterRange", range(3000 * sentenceLength, 40 * sentenceLength)},
          {"AXSelectedTextRange", range(3020 * sentenceLength, 0)}},
         {3000, 3020, 3039}},
        {"the view and the caret far apart",
         {{"AXVisibleCharacterRange", range(100 * sentenceLength, 40 * sentenceLength)},
          {"AXSelectedTextRange", range(4500 * sentenceLength, 0)}},
         {100, 139, 4500}},
        {"neither range: the value's start", json::object(), {1, 900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimScrivel scrivel(editorDesktop(value, c.attributes).dump());
        auto reply = capture(scrivel);
        ASSERT_TRUE(reply);
        expectAround(*reply, c.wanted);
        const std::string text = (*reply)["text"];
        for (size_t i = 1; i < c.wanted.size(); ++i) {
            EXPECT_LT(text.find(sentence(c.wanted[i - 1])), text.find(sentence(c.wanted[i])));
        }
        // Neither as the focused element nor as a walked node is the whole value asked for.
        EXPECT_FALSE(readWhole(scrivel, "body"));
        EXPECT_TRUE(scrivel.balanced());
    }
}

TEST(VisibleText, ASelectionInALargeValueComesFirstThroughItsRange) {
    const std::string value = numberedSentences(5000);
    SimScrivel scrivel(
        editorDesktop(value, {{"AXSelectedTextRange", range(41 * sentenceLength, 23)}}).dump());
    auto reply = capture(scrivel);
    ASSERT_TRUE(reply);
    const std::string text = (*reply)["text"];
    EXPECT_TRUE(text.starts_with(sentence(42) + "\n")) << text.substr(0, 80);
    EXPECT_FALSE(readWhole(scrivel, "body"));
}

TEST(VisibleText, AValueThatFitsIsReadWholeAsBefore) {
    const std::string value = numberedSentences(900);  // 21600 characters
    SimScrivel scrivel(
        editorDesktop(value, {{"AXSelectedTextRange", range(450 * sentenceLength, 0)}}).dump());
    auto reply = capture(scrivel);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["text"], value.substr(0, value.size() - 1) + "\nlog.txt");
    EXPECT_TRUE(readWhole(scrivel, "body"));
}

// A browser whose page holds one group of paragraphs, each a static text inside a group, laid
// out 20 points apart; the view shows paragraphs 5000 to 5030.
json pageDesktop(int paragraphs, bool framed) {
    json kids = json::array();
    for (int i = 1; i <= paragraphs; ++i) {
        const std::string n = std::to_string(i);
        json paragraph = {{"id", "p" + n},
                          {"role", "AXGroup"},
                          {"children",
                           {{{"id", "t" + n},
                             {"role", "AXStaticText"},
                             {"attributes", {{"AXValue", "Paragraph " + n + " of the page."}}}}}}};
        if (framed) paragraph["attributes"]["AXFrame"] = {{"rect", {0, i * 20, 800, 18}}};
        kids.push_back(std::move(paragraph));
    }
    json web = {{"id", "web"},
                {"role", "AXWebArea"},
                {"children", {{{"id", "body"}, {"role", "AXGroup"}, {"children", kids}}}}};
    // The view's top lies just above paragraph 5000, below the end of 4999.
    if (framed) web["attributes"]["AXFrame"] = {{"rect", {0, 5000 * 20 - 1, 800, 600}}};
    return simtest::windowDesktop(400, "Browser", {{"AXTitle", "Long page"}}, json::array({web}));
}

TEST(VisibleText, AWebAreaTooLargeToWalkIsReadFromTheTopOfItsView) {
    SimScrivel scrivel(pageDesktop(8000, true).dump(), {{"SCRIVEL_SIM_LOG_REFS", "0"}});
    auto reply = capture(scrivel);
    ASSERT_TRUE(reply);
    ASSERT_EQ((*reply)["ok"], true) << *reply;
    const std::string text = (*reply)["text"];
    // The window's title, then the page from the first paragraph on screen on.
    EXPECT_TRUE(text.starts_with("Long page\nParagraph 5000 of the page.\nParagraph 5001"))
        << text.substr(0, 120);
    EXPECT_NE(text.find("Paragraph 5030 of the page."), std::string::npos);
    EXPECT_LE((*reply)["characters"].get<int64_t>(), maxCharacters + 1);
    // A binary search and slices: far fewer children read than the page holds.
    size_t childReads = 0;
    for (const auto& r : scrivel.log()) {
        childReads += isOp(r, "readMultiple") && r["element"].get<std::string>().starts_with("p");
    }
    EXPECT_LT(childReads, 2000u);
}

TEST(VisibleText, AWebAreaWithoutFramesFallsBackAsBefore) {
    // Nothing tells where the view is: the page is walked node by node from its top, as
    // before, and the walk's nodes run out among the paragraphs' groups.
    SimScrivel scrivel(pageDesktop(8000, false).dump(), {{"SCRIVEL_SIM_LOG_REFS", "0"}});
    auto reply = capture(scrivel);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["text"], "Long page");
}

}  // namespace
}  // namespace scrivel
