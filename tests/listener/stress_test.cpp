// A long input stream interleaved with shortcut commands: every event line arrives, in order,
// and what is swallowed is exactly what the shortcut in force says.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/listener/script.h"
#include "tests/support/child.h"

namespace {

struct Block {
    std::string events;                 // input lines
    std::vector<std::string> lines;     // the output they give
    std::vector<std::string> outcomes;  // their delivery outcomes
};

// One round of events; with the shortcut command+space set or not.
void round(Block& b, bool shortcutSet) {
    auto add = [&](const std::string& event, std::vector<std::string> lines, const char* outcome) {
        b.events += event + "\n";
        b.lines.insert(b.lines.end(), lines.begin(), lines.end());
        b.outcomes.emplace_back(outcome);
    };
    add(R"({"type":"flagsChanged","flags":"0x800000","keyCode":63})", {"FN_DOWN"}, "passed");
    add(R"({"type":"keyDown","keyCode":0})", {"KEY_DOWN", "FN_INTERRUPTED"}, "passed");
    add(R"({"type":"flagsChanged","flags":"0x0","keyCode":63})", {"FN_UP"}, "passed");
    add(R"({"type":"otherMouseDown","button":3})", {"MOUSE_BUTTON_DOWN:MouseButton4"}, "passed");
    add(R"({"type":"otherMouseUp","button":3})", {"MOUSE_BUTTON_UP:MouseButton4"}, "passed");
    add(R"({"type":"otherMouseDown","button":4})", {"MOUSE_BUTTON_DOWN:MouseButton5"}, "swallowed");
    add(R"({"type":"otherMouseUp","button":4})", {"MOUSE_BUTTON_UP:MouseButton5"}, "swallowed");
    add(R"({"type":"flagsChanged","flags":"0x100008","keyCode":55})", {}, "passed");
    if (shortcutSet) {
        add(R"({"type":"keyDown","keyCode":49,"flags":"0x100008"})", {"CUSTOM_DOWN"}, "swallowed");
        add(R"({"type":"keyDown","keyCode":49,"flags":"0x100008","autorepeat":1})", {},
            "swallowed");
        add(R"({"type":"keyUp","keyCode":49,"flags":"0x100008"})", {"CUSTOM_UP"}, "swallowed");
    } else {
        add(R"({"type":"keyDown","keyCode":49,"flags":"0x100008"})", {"KEY_DOWN"}, "passed");
        add(R"({"type":"keyDown","keyCode":49,"flags":"0x100008","autorepeat":1})", {"KEY_DOWN"},
            "passed");
        add(R"({"type":"keyUp","keyCode":49,"flags":"0x100008"})", {}, "passed");
    }
    add(R"({"type":"flagsChanged","flags":"0x0","keyCode":55})", {"MODIFIER_UP:command"}, "passed");
    add(R"({"type":"flagsChanged","flags":"0x20004","keyCode":60})", {"RIGHT_MOD_DOWN:RightShift"},
        "passed");
    add(R"({"type":"flagsChanged","flags":"0x0","keyCode":60})",
        {"RIGHT_MOD_UP:RightShift", "MODIFIER_UP:shift"}, "passed");
}

TEST(Stress, AHundredThousandEventsWithCommandsLoseNothing) {
    constexpr int blocks = 1000;
    constexpr int roundsPerBlock = 8;  // 14 events a round, and one barrier: 113 lines a block
    support::TempDir dir;
    std::vector<Block> plan(blocks);
    std::vector<std::string> commands;
    std::string events;
    for (int k = 0; k < blocks; ++k) {
        // Odd blocks run with the shortcut set, even ones after a clear; every tenth command
        // line is preceded by one the listener must ignore (invalid UTF-8, no "custom").
        const bool set = k % 2 == 1;
        std::string command =
            set ? R"({"custom":{"modifiers":["command"],"keyCode":49}})" : R"({"custom":null})";
        if (k % 10 == 0) command = "\xff\xfe{\"other\":1}\n" + command;
        commands.push_back(command + "\n");
        const int linesSoFar = (k + 1) + (k / 10 + 1);
        plan[k].events = R"({"type":"awaitLines","count":)" + std::to_string(linesSoFar) + "}\n";
        plan[k].outcomes.emplace_back("done");
        for (int r = 0; r < roundsPerBlock; ++r) round(plan[k], set);
        events += plan[k].events;
    }
    const std::string eventsPath = dir.write("events.jsonl", events);
    const std::string delivered = dir.path("delivered.txt");

    support::Child child(
        support::executable("tests/kestrune-sim"), {"MouseButton5"},
        {{"KESTRUNE_SIM_EVENTS", eventsPath}, {"KESTRUNE_SIM_DELIVERED", delivered}});
    size_t total = 0;
    for (int k = 0; k < blocks; ++k) {
        child.write(commands[k]);
        for (const auto& expected : plan[k].lines) {
            auto line = child.readLine(30);
            ASSERT_TRUE(line) << "block " << k << ": missing " << expected;
            ASSERT_EQ(*line, expected) << "block " << k;
            ++total;
        }
    }
    // The last event's record follows its line; end of input ends the listener at once, so wait
    // for the record before closing.
    const size_t eventCount = static_cast<size_t>(blocks) * (1 + 14 * roundsPerBlock);
    EXPECT_TRUE(listener_test::waitForLine(delivered, std::to_string(eventCount - 1) + " "));
    child.closeStdin();
    EXPECT_EQ(child.wait(10), support::exitedWith(0));
    EXPECT_EQ(child.readStdoutToEnd(), "");
    EXPECT_GT(total, 100000u);  // output lines

    std::istringstream records(support::readFile(delivered));
    size_t index = 0;
    std::string line;
    for (const auto& block : plan) {
        for (const auto& outcome : block.outcomes) {
            ASSERT_TRUE(std::getline(records, line)) << "record " << index << " missing";
            ASSERT_EQ(line.substr(line.rfind(' ') + 1), outcome) << line;
            ASSERT_EQ(line.substr(0, line.find(' ')), std::to_string(index)) << line;
            ++index;
        }
    }
    EXPECT_EQ(index, eventCount);
    EXPECT_GT(index, 100000u);  // input events
}

}  // namespace
