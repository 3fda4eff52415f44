// kestrune against a hostile host's standard streams: NUL bytes, lines over the cap, endless
// input without a line feed, and a closed standard output. Every case is bounded in time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/streams.h"
#include "tests/listener/script.h"
#include "tests/support/child.h"
#include "tests/support/hostile_host.h"

namespace listener_test {
namespace {

constexpr uint64_t cmdShift = commandFlag | shiftFlag;
const std::string setCmdShiftSpace = R"({"custom":{"modifiers":["command","shift"],"keyCode":49}})";

// A command line that clears the shortcut, padded with a text member to the given length.
std::string clearPaddedTo(size_t length) {
    const std::string head = R"({"custom":null,"pad":")";
    return head + std::string(length - head.size() - 2, 'a') + "\"}";
}

// After the shortcut is set, a line that must not clear it: the shortcut still swallows.
Script keptBy(const std::string& name, const std::string& line) {
    return {name,
            {},
            {command(setCmdShiftSpace), command(line),
             keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
             keyUp(space, cmdShift).swallowed().emits({"CUSTOM_UP"})}};
}

class HostileCommands : public ::testing::TestWithParam<Script> {};

TEST_P(HostileCommands, Run) {
    runScript(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HostileCommands,
    ::testing::Values(
        // A line is judged whole: a NUL makes it invalid JSON, wherever it stands.
        keptBy("NulAfterTheObject", std::string("{\"custom\":null}\0garbage", 23)),
        keptBy("NulInsideAString", std::string("{\"custom\":null,\"pad\":\"a\0b\"}", 27)),
        keptBy("OverTheCap", clearPaddedTo(platform::maxLineBytes + 1)),
        Script{"UnderTheCap",
               {},
               {command(setCmdShiftSpace), command(clearPaddedTo(platform::maxLineBytes)),
                keyDown(space, cmdShift).emits({"KEY_DOWN"}), keyUp(space, cmdShift)}}),
    [](const auto& info) { return info.param.name; });

// 100 MB of one command and then input that never ends a line: read and dropped as it comes,
// with the memory of neither kept.
TEST(HostileStreams, HugeAndEndlessInputKeepsNoMemory) {
    support::Child child(support::executable("tests/kestrune-sim"), {});
    child.write(clearPaddedTo(100u << 20) + "\n");
    for (int i = 0; i < 64; ++i) child.write(std::string(1u << 20, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (support::plainBuild) {
        EXPECT_LT(support::statusKiB(child.pid(), "VmRSS"), 24 * 1024);
    }
    child.closeStdin();
    EXPECT_EQ(child.wait(10), support::exitedWith(0));
}

// With standard output closed, the event lines must not land in a file the program opened.
TEST(HostileStreams, AClosedStandardOutputIsNotReused) {
    support::TempDir dir;
    const std::string log = dir.path("log"), delivered = dir.path("delivered");
    support::ClosedDescriptorChild child(
        support::executable("tests/kestrune-sim"), {},
        {{"KESTRUNE_SIM_EVENTS",
          dir.write("events.jsonl", R"({"type":"flagsChanged","flags":"0x800000","keyCode":63})"
                                    "\n"
                                    R"({"type":"flagsChanged","flags":"0x0","keyCode":63})"
                                    "\n")},
         {"KESTRUNE_SIM_LOG", log},
         {"KESTRUNE_SIM_DELIVERED", delivered}},
        1);
    EXPECT_TRUE(waitForLine(delivered, "1 flagsChanged"));
    child.closeStdin();
    EXPECT_EQ(child.wait(10), support::exitedWith(0));
    const std::string calls = support::readFile(log);
    EXPECT_EQ(calls.find("FN_"), std::string::npos) << calls;
}

}  // namespace
}  // namespace listener_test
