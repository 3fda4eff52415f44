// A long, fast, mixed session against an application with answer delays: every request that
// deserves a reply gets exactly one, whole and parseable, and the process neither leaks element
// references nor grows.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/context/sim_process.h"

namespace {

using nlohmann::json;

// The application the session runs against: its focused field holds multi-code-point text, and the
// secure field's value must never show up in any reply's text.
constexpr const char* desktop = R"({
  "trusted": true,
  "frontmost": 700,
  "applications": [{
    "pid": 700, "name": "Busy",
    "attributes": {"AXFocusedUIElement": {"ref": "field"}, "AXFocusedWindow": {"ref": "win"}},
    "children": [{
      "id": "win", "role": "AXWindow", "delayMs": 1, "attributes": {"AXTitle": "Inbox"},
      "children": [
        {"id": "field", "role": "AXTextField", "attributes": {"AXValue": "draft \u00e9 \ud83d\udc69\u200d\ud83d\udcbb"}},
        {"id": "label", "role": "AXStaticText", "attributes": {"AXValue": "Inbox"}},
        {"id": "pw", "role": "AXSecureTextField", "attributes": {"AXValue": "hunter2"}},
        {"id": "web", "role": "AXWebArea", "children": [
          {"id": "p", "role": "AXStaticText", "attributes": {"AXValue": "a paragraph"}}
        ]}
      ]
    }]
  }]
})";

#if defined(__SANITIZE_ADDRESS__)
// The compiler reports the address sanitizer through a predefined macro or through __has_feature,
// depending on which one it supports, so both are tried.
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif
#else
constexpr bool underAddressSanitizer = false;
#endif

// Reads the process's resident size from the VmRSS line of its /proc status file, which exists
// only on Linux. For "VmRSS:   12345 kB", stol skips the blanks and stops at " kB", giving 12345.
// It returns -1 when no such line is read.
long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Line i of the session, and whether it deserves a reply with id i.
std::pair<std::string, bool> sessionLine(int i, int lastCapture) {
    const std::string id = std::to_string(i);
    // Each block of 20 lines holds six requests that must be answered: identify, capture and
    // status. The rest must get no reply: a cancel without id, a truncated object, an array,
    // invalid UTF-8, a line without a command, and cancels through 0 that carry an id.
    switch (i % 20) {
        case 0:
        case 7:
            return {R"({"command":"identify","id":)" + id + "}", true};
        case 3:
            return {R"({"command":"capture","id":)" + id + "}", true};
        case 5:
        case 9:
        case 13:
            return {R"({"command":"status","id":)" + id + "}", true};
        case 11:
            return {R"({"command":"cancel","through":)" + std::to_string(lastCapture) + "}", false};
        case 15:
            return {"{\"command\":\"identify\"", false};
        case 16:
            return {"[1,2,3]", false};
        case 17:
            return {"\xff\xfe{}", false};
        case 18:
            return {R"({"id":)" + id + "}", false};
        default:
            return {R"({"command":"cancel","through":0,"id":)" + id + "}", false};
    }
}

TEST(Stress, AHundredThousandMixedLinesEachGetWhatTheyDeserve) {
    constexpr int total = 100000;
    constexpr int warmUp = 10000;
    simtest::SimScrivel scrivel(desktop, {{"SCRIVEL_SIM_LOG_ONLY", "control"}});
    ASSERT_EQ(scrivel.readyLine(), R"({"type":"ready"})");

    std::vector<std::string> lines;
    std::map<int64_t, int> expected;  // id -> replies still due
    int lastCapture = 0;
    for (int i = 1; i <= total; ++i) {
        if (i % 20 == 3) lastCapture = i;
        // Only every other cancel names the latest capture. For i = 51, 51 % 40 is 11 and
        // lastCapture is 43; for i = 31 the cancel is through 0.
        auto [line, replies] = sessionLine(i, i % 40 == 11 ? lastCapture : 0);
        lines.push_back(line + "\n");
        if (replies) expected[i] = 1;
    }

    // Sends lines[from, to), which are ids from + 1 through to, and reads exactly the replies due
    // for those ids.
    auto run = [&](int from, int to) {
        std::string batch;
        int due = 0;
        for (int i = from; i < to; ++i) {
            batch += lines[static_cast<size_t>(i)];
            if (expected.count(i + 1) != 0) ++due;
        }
        // The batch is written from a second thread while this one reads the replies. Otherwise
        // both processes could block: the child on a full reply pipe, and the test on a full
        // request pipe.
        std::thread writer([&] { scrivel.child().write(batch); });
        // The replies are checked in a function of their own, so that a failed assertion still
        // comes back here to join the writer; killing the child first ends its blocked write.
        [&] {
            for (int received = 0; received < due; ++received) {
                auto line = scrivel.child().readLine(60);
                ASSERT_TRUE(line) << "after " << received << " of " << due << " replies";
                // With exceptions off, a line that fails to parse yields a discarded value, which
                // fails the is_object check instead of throwing.
                auto reply = json::parse(*line, nullptr, false);
                ASSERT_TRUE(reply.is_object()) << *line;
                ASSERT_TRUE(reply.contains("id")) << *line;
                const int64_t id = reply["id"];
                // operator[] inserts 0 for an id never expected, so a reply to an unknown id fails
                // here just like a repeated reply does.
                ASSERT_EQ(expected[id], 1) << "unexpected or repeated reply: " << *line;
                expected[id] = 0;
                ASSERT_FALSE(reply.value("text", "").find("hunter2") != std::string::npos) << *line;
            }
        }();
        if (::testing::Test::HasFatalFailure()) scrivel.child().signal(SIGKILL);
        writer.join();
    };

    ASSERT_NO_FATAL_FAILURE(run(0, warmUp));
    // The baseline is taken after 10000 warm-up lines. Memory may then grow by a fifth at most: a
    // baseline of 50000 KiB allows up to 60000 KiB.
    const long afterWarmUp = residentKiB(scrivel.child().pid());
    ASSERT_NO_FATAL_FAILURE(run(warmUp, total));
    const long afterRun = residentKiB(scrivel.child().pid());

    for (const auto& [id, due] : expected) EXPECT_EQ(due, 0) << "no reply for " << id;
    if (!underAddressSanitizer) {
        // The address sanitizer keeps freed memory in quarantine, so there it always grows.
        EXPECT_LE(afterRun, afterWarmUp * 12 / 10)
            << "resident memory grew from " << afterWarmUp << " KiB to " << afterRun << " KiB";
    }

    // Every element reference handed out was released.
    json live;
    // Releases can land after the last reply, so a live count is requested up to 200 times, 20 ms
    // apart. The last logged record is read as the answer to each request.
    for (int attempt = 0; attempt < 200; ++attempt) {
        scrivel.control({{"op", "live"}, {"tag", attempt}});
        live = scrivel.log().back();
        if (live["live"] == 0 && live["objects"] == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(live["live"], 0) << live;
    EXPECT_EQ(live["objects"], 0) << live;
    for (const auto& record : scrivel.log()) {
        // Any error record that does not come from a control request marks a call on an object
        // that was not live.
        EXPECT_FALSE(record.contains("error") && record["op"] != "control") << record;
    }
}

}  // namespace
