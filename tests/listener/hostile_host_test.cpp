// Hosts that misbehave: commands in bursts while nothing is read, commands a byte at a time,
// SIGTERM at any moment of start-up. Each case is bounded in time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "tests/listener/script.h"
#include "tests/support/child.h"

namespace listener_test {
namespace {

using support::Child;
using support::exitedWith;
using support::TempDir;

const std::string setCmdSpace = R"({"custom":{"modifiers":["command"],"keyCode":49}})";

// Bursts of commands, each followed by events whose lines fill the pipe, and not a line read
// until the end: every burst is applied and its events handled meanwhile. (The host waits for
// a burst's events to be delivered before the next burst, so each applies in full first.)
TEST(HostileHost, CommandBurstsBeforeReading) {
    constexpr int bursts = 20, commandsPerBurst = 50, keysPerBurst = 2000;
    std::string events;
    std::vector<std::string> inputs, outcomes, lines;
    std::vector<size_t> recordsAfter;  // records delivered once each burst is applied
    for (int b = 0; b < bursts; ++b) {
        // Cleared and set again, so the last command of each burst sets the shortcut.
        std::string input;
        for (int c = 0; c < commandsPerBurst; ++c) {
            input += (c % 2 == 0 ? std::string(R"({"custom":null})") : setCmdSpace) + "\n";
        }
        inputs.push_back(input);
        events += awaitLines(static_cast<size_t>((b + 1) * commandsPerBurst)) + "\n";
        outcomes.emplace_back("done");
        for (const Step& step :
             {keyDown(space, commandFlag).swallowed(), keyUp(space, commandFlag).swallowed()}) {
            events += step.text + "\n";
            outcomes.push_back(step.outcome);
        }
        lines.insert(lines.end(), {"CUSTOM_DOWN", "CUSTOM_UP"});
        for (int k = 0; k < keysPerBurst; ++k) {
            events += keyDown(keyA).text + "\n";
            outcomes.emplace_back("passed");
            lines.emplace_back("KEY_DOWN");
        }
        recordsAfter.push_back(outcomes.size());
    }
    TempDir dir;
    const std::string delivered = dir.path("delivered");
    Child child(support::executable("tests/kestrune-sim"), {},
                {{"KESTRUNE_SIM_EVENTS", dir.write("events", events)},
                 {"KESTRUNE_SIM_DELIVERED", delivered}});
    for (int b = 0; b < bursts; ++b) {
        SCOPED_TRACE("burst " + std::to_string(b));
        child.write(inputs[b]);
        const std::vector<std::string> sofar(outcomes.begin(), outcomes.begin() + recordsAfter[b]);
        expectOutcomes(delivered, sofar, 30);
        if (HasFatalFailure()) return;
    }
    expectLines(child, lines);
    child.closeStdin();
    EXPECT_EQ(child.wait(10), exitedWith(0));
    EXPECT_EQ(child.readStdoutToEnd(), "");
}

// Commands that arrive a byte at a time, with pauses between the bytes, take effect whole.
TEST(HostileHost, CommandsOneByteAtATime) {
    TempDir dir;
    const std::string delivered = dir.path("delivered");
    std::string events;
    std::vector<std::string> outcomes;
    for (const Step& step : {raw(awaitLines(2), "done"), keyDown(space, commandFlag).swallowed(),
                             keyUp(space, commandFlag).swallowed(), raw(awaitLines(3), "done"),
                             keyDown(space, commandFlag)}) {
        events += step.text + "\n";
        outcomes.push_back(step.outcome);
    }
    Child child(support::executable("tests/kestrune-sim"), {},
                {{"KESTRUNE_SIM_EVENTS", dir.write("events", events)},
                 {"KESTRUNE_SIM_DELIVERED", delivered}});
    auto trickle = [&](const std::string& text) {
        for (char c : text) {
            child.write(std::string_view(&c, 1));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    // An ignored line first; then the set command with a carriage return before its line feed.
    trickle("{\"other\":1}\n");
    trickle(setCmdSpace + "\r\n");
    expectLines(child, {"CUSTOM_DOWN", "CUSTOM_UP"});
    trickle("{\"custom\":null}\n");
    expectLines(child, {"KEY_DOWN"});
    expectOutcomes(delivered, outcomes, 10);
    child.closeStdin();
    EXPECT_EQ(child.wait(10), exitedWith(0));
}

// Whether the kernel holds SIGTERM blocked or ignored for the process: its start-up has taken
// the signal.
bool sigtermTaken(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) {
            unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
            if ((mask >> (SIGTERM - 1)) & 1) return true;
        }
    }
    return false;
}

// SIGTERM while start-up is stuck in its first platform call (the sim opening its call log, a
// FIFO nobody has opened yet): exit 0 once start-up is over, not death by the signal.
TEST(HostileHost, SigtermDuringAStalledStartUp) {
    TempDir dir;
    const std::string log = dir.path("log");
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    Child child(support::executable("tests/kestrune-sim"), {}, {{"KESTRUNE_SIM_LOG", log}});
    // The process is in the open() of the FIFO once its start-up has begun and it sleeps.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string state;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(child.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        state = text.substr(text.rfind(')') + 2, 1);
        if (state == "S" && sigtermTaken(child.pid())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Some moments of sleep are the loader's; give the open a moment to be the one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child.signal(SIGTERM);
    int fd = ::open(log.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(child.wait(10), exitedWith(0));
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(fd);
    EXPECT_TRUE(containsInOrder(text, {"applicationRun", "removeMonitor"})) << text;
    EXPECT_EQ(child.readStdoutToEnd(), "");
}

// SIGTERM at random moments from the first platform call of start-up to a little after it.
TEST(HostileHost, SigtermAtRandomMomentsOfStartUp) {
    std::mt19937 random(std::random_device{}());
    for (int run = 0; run < 30; ++run) {
        TempDir dir;
        const std::string log = dir.path("log");
        Child child(support::executable("tests/kestrune-sim"), {}, {{"KESTRUNE_SIM_LOG", log}});
        const auto delay =
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400)(random));
        SCOPED_TRACE("run " + std::to_string(run) + ", " + std::to_string(delay.count()) +
                     " us after start-up began");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Start-up takes well under a millisecond from its first call: watch closely.
        while (support::readFile(log).empty() && std::chrono::steady_clock::now() < deadline) {
        }
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until) {
        }
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(10), exitedWith(0));
        EXPECT_EQ(child.readStdoutToEnd(), "");
    }
}

}  // namespace
}  // namespace listener_test
