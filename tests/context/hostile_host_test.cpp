// scrivel against a hostile host: bursts written before any reply is read, requests a byte at a
// time, huge and endless lines, closed standard descriptors, and signals at any moment. Every
// case is bounded in time.
#include "tests/support/hostile_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/streams.h"
#include "tests/context/desktops.h"
#include "tests/context/sim_process.h"
#include "tests/support/child.h"

namespace {

using nlohmann::json;
using support::Child;
using support::plainBuild;
using support::statusKiB;

// Sanitizer runtimes keep freed memory for themselves: memory figures only in plain builds.

std::string unknownReply(int64_t id) {
    return R"({"id":)" + std::to_string(id) + R"(,"ok":false,"error":"unknown command"})";
}

std::string request(const std::string& command, int64_t id) {
    return R"({"command":")" + command + R"(","id":)" + std::to_string(id) + "}\n";
}

Child startScrivel() {
    return Child(support::executable("tests/scrivel-sim"), {"--server"});
}

// Writes the bytes from a thread of its own; false when the writing has not finished in time
// (the child is then killed, which ends the write).
bool writeWithin(Child& child, const std::string& bytes, double seconds) {
    auto done = std::async(std::launch::async, [&] { child.write(bytes); });
    if (done.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready) {
        return true;
    }
    child.signal(SIGKILL);
    done.wait();
    return false;
}

TEST(HostileHost, ABurstWrittenBeforeReadingIsReadWholeAndAnswered) {
    constexpr int count = 20000;  // about a megabyte of replies, far beyond a pipe's buffer
    Child child = startScrivel();
    ASSERT_EQ(child.readLine(), R"({"type":"ready"})");
    std::string burst;
    for (int i = 1; i <= count; ++i) burst += request(i % 100 == 0 ? "identify" : "x", i);
    ASSERT_TRUE(writeWithin(child, burst, 60)) << "the program stopped reading its input";
    child.closeStdin();
    // End of input drops what is still queued; every line that came is whole.
    int unknown = 0;
    for (const auto& line : child.remainingLines(60)) {
        auto reply = json::parse(line, nullptr, false);
        ASSERT_FALSE(reply.is_discarded()) << line;
        unknown += reply.value("error", "") == "unknown command";
    }
    EXPECT_GT(unknown, 0);
    EXPECT_EQ(child.wait(10), support::exitedWith(0));
}

TEST(HostileHost, RequestsWrittenOneByteAtATimeAreAnsweredAsWholeLines) {
    Child child = startScrivel();
    ASSERT_EQ(child.readLine(), R"({"type":"ready"})");
    const std::string lines =
        request("x", 1) + "{\"command\":\"x\",\"id\":2}\r\n" + "\n" + request("x", 3);
    for (char c : lines) {
        child.write(std::string(1, c));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (int id : {1, 2, 3}) EXPECT_EQ(child.readLine(), unknownReply(id));
}

// Lines over the cap are dropped up to their line feed, never held whole; lines under it are
// read. Memory taken by a long line goes back.
TEST(HostileHost, HugeAndEndlessLinesAreDroppedWithoutKeepingTheirMemory) {
    struct Case {
        const char* name;
        std::string line;
        bool answered;
    };
    const std::string padded = R"({"command":"x","id":7,"pad":")";
    const size_t cap = platform::maxLineBytes;
    std::string numbers = R"({"command":"x","id":7,"pad":[)";
    while (numbers.size() < cap + 1000) numbers += "1,";
    numbers += "1]}";
    const Case cases[] = {
        {"just under the cap", padded + std::string(cap - padded.size() - 2, 'a') + "\"}", true},
        {"just over the cap", padded + std::string(cap - padded.size() - 1, 'a') + "\"}", false},
        {"numbers past the cap", numbers, false},
        {"64 MB without a line feed", std::string(64u << 20, 'x'), false},
    };
    for (const auto& c : cases) {
        Child child = startScrivel();
        ASSERT_EQ(child.readLine(), R"({"type":"ready"})");
        ASSERT_TRUE(writeWithin(child, c.line + "\n" + request("x", 8), 60)) << c.name;
        if (c.answered) {
            EXPECT_EQ(child.readLine(30), unknownReply(7)) << c.name;
        }
        EXPECT_EQ(child.readLine(30), unknownReply(8)) << c.name;
        if (plainBuild) {
            // A dropped line is never held whole (the reader keeps at most the cap and a read,
            // in a buffer of twice that); what any line took is given back.
            const long peak = c.answered ? 8 * long(cap >> 10) : 3 * long(cap >> 10);
            EXPECT_LT(statusKiB(child.pid(), "VmHWM"), peak) << c.name;
            EXPECT_LT(statusKiB(child.pid(), "VmRSS"), 24 * 1024) << c.name;
        }
        child.closeStdin();
        EXPECT_EQ(child.wait(10), support::exitedWith(0)) << c.name;
    }
}

// A descriptor the host left closed is not taken by a file the program opens: its replies never
// land in the call log, and its input is never read from one.
TEST(HostileHost, ClosedStandardDescriptorsAreNotReused) {
    for (int closed : {0, 1, 2}) {
        support::TempDir dir;
        const std::string log = dir.path("calls.jsonl");
        support::ClosedDescriptorChild child(
            support::executable("tests/scrivel-sim"), {"--server"},
            {{"SCRIVEL_SIM_LOG", log}, {"SCRIVEL_SIM_CONTROL", dir.write("control.jsonl", "")}},
            closed);
        child.write(request("identify", 1) + request("x", 2) + request("capture", 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        child.closeStdin();
        EXPECT_EQ(child.wait(10), support::exitedWith(0)) << closed;
        std::istringstream records(support::readFile(log));
        for (std::string line; std::getline(records, line);) {
            auto record = json::parse(line, nullptr, false);
            ASSERT_TRUE(record.is_object() && record.contains("op")) << closed << ": " << line;
        }
    }
}

// The default actions of the signals a host may send, at any moment of start-up or of a
// capture: the process ends by the signal, never hangs and never ends otherwise.
TEST(HostileHost, SignalsAtAnyMomentEndTheProcessByTheirDefaultAction) {
    std::mt19937 random(18);
    const json desktop = simtest::windowDesktop(
        700, "Slow", {{"AXTitle", "W"}},
        {{{"id", "c"}, {"role", "AXButton"}, {"delayMs", 30}, {"attributes", {{"AXTitle", "b"}}}}});
    for (int round = 0; round < 24; ++round) {
        const int signal = std::vector<int>{SIGTERM, SIGINT, SIGHUP}[round % 3];
        if (round % 2 == 0) {
            Child child = startScrivel();
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            child.signal(signal);
            EXPECT_EQ(child.wait(10), support::killedBy(signal)) << round;
        } else {
            simtest::SimScrivel scrivel(desktop.dump());
            scrivel.send({{"command", "capture"}, {"id", 1}});
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 100000));
            scrivel.child().signal(signal);
            EXPECT_EQ(scrivel.child().wait(10), support::killedBy(signal)) << round;
        }
    }
}

}  // namespace
