// "identify" end to end: the scrivel process on simulated desktops, over real pipes, with the
// call log showing what was and was not asked of the platform.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/context/desktops.h"
#include "tests/context/sim_process.h"

namespace {

using nlohmann::json;
using simtest::fixtureJson;
using simtest::isOp;
using simtest::Record;
using simtest::SimScrivel;

// Builds the request line as JSON; the tests give each request its own id so replies can be
// matched to it.
json identifyRequest(int64_t id) {
    return {{"command", "identify"}, {"id", id}};
}

// The whole expected reply object; comparing it with == means any extra or missing key fails the
// test, not just a wrong value.
json success(int64_t id, const std::string& window, const std::string& key, int64_t pid) {
    return {{"id", id}, {"ok", true}, {"window", window}, {"windowKey", key}, {"pid", pid}};
}

// An in-band refusal carries the request id, ok false and the error text, with no window fields.
json failure(int64_t id, const std::string& error) {
    return {{"id", id}, {"ok", false}, {"error", error}};
}

// The queue name every element call made for identify is expected to be logged on.
const std::string identifyQueue = "velmora.context.identify";

// A log predicate for records of one operation kind, copied into the lambda so the name outlives
// the call.
auto op(std::string name) {
    return [name](const Record& r) { return isOp(r, name); };
}

// Matches only the enabling write for one process, so waiting on it ignores writes to other
// applications.
auto manualWrite(int32_t pid) {
    return [pid](const Record& r) {
        return isOp(r, "write") && r["pid"] == pid && r["attribute"] == "AXManualAccessibility";
    };
}

TEST(Identify, LabelsAndKeysFollowTheWorkedExamples) {
    // A sentinel string standing for "attribute not set", kept apart from JSON null, which the
    // cases also use as a real value.
    const json absent = "absent";
    struct Case {
        json name;           // text, or null for none
        json focusedWindow;  // the application's "AXFocusedWindow", or absent
        json title;          // the window's "AXTitle", or absent
        std::string window;
        std::string key;  // after "PID:"
    };
    // Every case's window has the id "w", so this reference points at that case's own window.
    const json windowRef = {{"ref", "w"}};
    const std::vector<Case> cases = {
        {"Editor", windowRef, "notes.txt", "Editor \u2014 notes.txt", "notes.txt"},
        {"Editor", absent, "notes.txt", "Editor", ""},
        {"Editor", windowRef, "", "Editor", ""},
        {"Editor", windowRef, absent, "Editor", ""},
        {"Editor", windowRef, {{"error", -25204}}, "Editor", ""},
        {"Editor", windowRef, 42, "Editor", ""},
        {"Editor", {{"error", -25202}}, "notes.txt", "Editor", ""},  // the window fails to read
        {"Editor", "not an element", "notes.txt", "Editor", ""},
        {"Editor", nullptr, "notes.txt", "Editor", ""},
        {nullptr, windowRef, "a:b", "Unknown \u2014 a:b", "a:b"},
        {"", windowRef, "t", " \u2014 t", "t"},  // an empty name is still a name
        {"Editor", windowRef, "x \u2014 y: z", "Editor \u2014 x \u2014 y: z", "x \u2014 y: z"},
    };
    // Applications are added one per case below; frontmost starts at 801, the first case's pid.
    json desktop = {{"trusted", true}, {"frontmost", 801}, {"applications", json::array()}};
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Case i gets pid 801 + i, e.g. the null-name case at index 9 is pid 810 and expects
        // "Unknown — a:b" with key "810:a:b".
        json app = {{"pid", 801 + i}, {"name", c.name}, {"attributes", json::object()}};
        // Leaving the attribute out and setting it to null or a wrong type are separate cases.
        if (c.focusedWindow != absent) app["attributes"]["AXFocusedWindow"] = c.focusedWindow;
        json window = {{"id", "w"}, {"role", "AXWindow"}, {"attributes", json::object()}};
        if (c.title != absent) window["attributes"]["AXTitle"] = c.title;
        app["children"] = json::array({window});
        desktop["applications"].push_back(app);
    }

    SimScrivel scrivel(desktop.dump());
    ASSERT_EQ(scrivel.readyLine(), R"({"type":"ready"})");
    for (size_t i = 0; i < cases.size(); ++i) {
        const int64_t pid = 801 + static_cast<int64_t>(i);
        // Switching the frontmost pid directly before each request makes each identify meet the
        // next case's application.
        scrivel.control({{"op", "frontmost"}, {"pid", pid}});
        const int64_t id = static_cast<int64_t>(i) + 1;
        auto reply = scrivel.request(identifyRequest(id));
        ASSERT_TRUE(reply) << "case " << i;
        // Exactly the five keys, "pid" a number.
        EXPECT_EQ(*reply,
                  success(id, cases[i].window, std::to_string(pid) + ":" + cases[i].key, pid))
            << "case " << i;
        // The equality above would also pass for a floating-point 801.0, so the integer type is
        // checked separately.
        EXPECT_TRUE((*reply)["pid"].is_number_integer());
    }
    EXPECT_TRUE(scrivel.balanced());
}

TEST(Identify, UnavailableTargetsAreReportedWithoutTouchingWhatComesAfter) {
    struct Case {
        bool trusted;
        json frontmost;
        std::string error;
        // Two reads in the no-frontmost case: one at start-up and one for the request; zero when
        // untrusted.
        size_t frontmostReads;  // the workspace is not consulted without permission
    };
    const Case cases[] = {
        {false, 812, "accessibility permission denied", 0},
        {true, nullptr, "no frontmost application", 2},  // at start-up and for the request
    };
    for (const auto& c : cases) {
        json desktop = fixtureJson("three_apps.json");
        desktop["trusted"] = c.trusted;
        desktop["frontmost"] = c.frontmost;
        SimScrivel scrivel(desktop.dump());
        // Both refusals must come before any element is made, written or read, which the loop
        // below checks over the whole log.
        EXPECT_EQ(scrivel.request(identifyRequest(5)), failure(5, c.error));
        const auto log = scrivel.log();
        size_t frontmostReads = 0;
        for (const auto& r : log) {
            // The bool from isOp adds 0 or 1.
            frontmostReads += isOp(r, "frontmost");
            EXPECT_FALSE(isOp(r, "createApplication") || isOp(r, "write") || isOp(r, "read")) << r;
        }
        EXPECT_EQ(frontmostReads, c.frontmostReads) << c.error;
        EXPECT_TRUE(scrivel.balanced());
    }
}

// Whoever meets an application first asks it, once: start-up, an activation, an identify.
TEST(Identify, EachApplicationIsSwitchedOnOnceWhoeverAsksFirst) {
    SimScrivel scrivel(fixtureJson("three_apps.json").dump());
    // Waits for start-up's own write to 812 so that the first identify finds it already switched
    // on and asks nothing.
    scrivel.waitForRecords(manualWrite(812));
    EXPECT_EQ(scrivel.request(identifyRequest(1)),
              success(1, "Notes \u2014 Groceries", "812:Groceries", 812));

    scrivel.control({{"op", "activate"}, {"pid", 640}});
    scrivel.waitForRecords(manualWrite(640));
    EXPECT_EQ(scrivel.request(identifyRequest(2)),
              success(2, "Mail \u2014 Inbox", "640:Inbox", 640));

    // Without an activation notice nothing has asked 700 yet, so this identify makes the write;
    // the repeat at 697 and the re-activation of 812 add none.
    scrivel.control({{"op", "frontmost"}, {"pid", 700}});  // no notification: identify asks
    EXPECT_EQ(scrivel.request(identifyRequest(3)),
              success(3, "Terminal \u2014 bash", "700:bash", 700));
    EXPECT_EQ(scrivel.request(identifyRequest(4)),
              success(4, "Terminal \u2014 bash", "700:bash", 700));
    scrivel.control({{"op", "activate"}, {"pid", 812}});
    EXPECT_EQ(scrivel.request(identifyRequest(5)),
              success(5, "Notes \u2014 Groceries", "812:Groceries", 812));
    ASSERT_TRUE(scrivel.balanced());

    const auto log = scrivel.log();
    std::vector<int32_t> asked;
    // An index loop, because each write is checked against the two records logged just before it.
    for (size_t i = 0; i < log.size(); ++i) {
        const auto& r = log[i];
        if (!isOp(r, "write")) continue;
        asked.push_back(r["pid"]);
        EXPECT_EQ(r["attribute"], "AXManualAccessibility");
        EXPECT_EQ(r["element"], "app");  // through an application element
        EXPECT_EQ(r["timeout"], 0.25);
        EXPECT_EQ(r["queue"], identifyQueue);
        // The element was made for this write, its timeout set just before.
        ASSERT_GE(i, 2u);
        // Relies on the log keeping call order: creation, then its timeout, then the write, with
        // nothing interleaved.
        EXPECT_TRUE(isOp(log[i - 1], "setTimeout") && log[i - 1]["seconds"] == 0.25) << log[i - 1];
        EXPECT_TRUE(isOp(log[i - 2], "createApplication") && log[i - 2]["pid"] == r["pid"]);
    }
    // Three writes, in the order each application was first met, even though 812 was met twice.
    EXPECT_EQ(asked, (std::vector<int32_t>{812, 640, 700}));
}

TEST(Identify, ActivationsWhileUntrustedRecordNothing) {
    json desktop = fixtureJson("three_apps.json");
    desktop["trusted"] = false;
    SimScrivel scrivel(desktop.dump());
    // Recounts on each call, so it reflects the log at the moment it is used.
    auto trustChecks = [&] { return scrivel.logWhere(op("trusted")).size(); };

    scrivel.control({{"op", "activate"}, {"pid", 640}});
    // The observer's own trust check is the last thing it does here.
    scrivel.waitForRecords(op("trusted"), 2);  // start-up, observer
    EXPECT_EQ(scrivel.request(identifyRequest(1)), failure(1, "accessibility permission denied"));

    scrivel.control({{"op", "trust"}, {"trusted", true}});
    const size_t checks = trustChecks();
    // The observer still checks trust; waiting for that extra check below proves the notice was
    // handled before the real activation is sent.
    scrivel.control({{"op", "notify"}});  // no application information: nothing queued
    scrivel.waitForRecords(op("trusted"), checks + 1);
    scrivel.control({{"op", "activate"}, {"pid", 640}});
    scrivel.waitForRecords(manualWrite(640));
    EXPECT_EQ(scrivel.request(identifyRequest(2)),
              success(2, "Mail \u2014 Inbox", "640:Inbox", 640));
    ASSERT_TRUE(scrivel.balanced());

    auto writes = scrivel.logWhere(op("write"));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["pid"], 640);
    // Code 0 shows the only write happened after trust was granted; the earlier activation left
    // nothing to replay.
    EXPECT_EQ(writes[0]["code"], 0);  // asked once trusted, not while the platform refused
    // The observer runs on the main thread and only checks trust there.
    for (const auto& r : scrivel.logWhere(op("notify"))) EXPECT_EQ(r["queue"], "main");
}

// Against an application answering in 150 ms, identify's 0.12 s reads through the application
// element fail, so the label is the name alone; the enabling write's 0.25 s is enough.
TEST(Identify, TheShortTimeoutReachesTheApplicationElement) {
    SimScrivel scrivel(simtest::fixture("slow_app.json"));
    EXPECT_EQ(scrivel.request(identifyRequest(1)), success(1, "Slow", "900:", 900));
    ASSERT_TRUE(scrivel.balanced());

    // The system-wide timeout is set once, to the capture value 0.2, and is not what bounds
    // identify's reads.
    auto systemWide = scrivel.logWhere(
        [](const Record& r) { return isOp(r, "setTimeout") && r["element"] == "systemWide"; });
    ASSERT_EQ(systemWide.size(), 1u);
    EXPECT_EQ(systemWide[0]["seconds"], 0.2);
    auto reads = scrivel.logWhere(op("read"));
    // Only the focused element and window are read, in that order, and both fail at 0.12 s against
    // the 150 ms application.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0]["attribute"], "AXFocusedUIElement");
    EXPECT_EQ(reads[1]["attribute"], "AXFocusedWindow");
    for (const auto& r : reads) {
        EXPECT_EQ(r["element"], "app");
        EXPECT_EQ(r["timeout"], 0.12);
        EXPECT_EQ(r["code"], -25204);
    }
    // The write at 0.25 s outlasts the 150 ms delay, so it succeeds where the reads did not.
    auto writes = scrivel.logWhere(op("write"));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["code"], 0);
}

TEST(Identify, RepliesKeepRequestOrderAndElementWorkStaysOffTheMainThread) {
    SimScrivel scrivel(fixtureJson("three_apps.json").dump());
    constexpr int64_t count = 20;
    std::string batch;
    for (int64_t id = 1; id <= count; ++id) batch += identifyRequest(id).dump() + "\n";
    // All twenty lines go out in one write before any reply is read, so the server holds several
    // requests at once.
    scrivel.child().write(batch);
    // Replies are read strictly by ascending id; any reply out of order fails the comparison.
    for (int64_t id = 1; id <= count; ++id) {
        EXPECT_EQ(scrivel.reply(), success(id, "Notes \u2014 Groceries", "812:Groceries", 812));
    }
    ASSERT_TRUE(scrivel.balanced());

    const auto log = scrivel.log();
    size_t frontmostReads = 0, elementCalls = 0;
    for (const auto& r : log) {
        const std::string kind = r["op"];
        if (kind == "frontmost") {
            ++frontmostReads;
            EXPECT_EQ(r["queue"], "main");
        }
        // The system-wide timeout set at start-up is left out of both the count and the queue
        // check.
        if (kind == "read" || kind == "write" || kind == "createApplication" ||
            (kind == "setTimeout" && r["element"] != "systemWide")) {
            ++elementCalls;
            EXPECT_EQ(r["queue"], identifyQueue) << r;
        }
    }
    // One frontmost read at start-up plus one per request, each on the main queue.
    EXPECT_EQ(frontmostReads, 1 + count);
    // With count 20 this asks for at least 100 element calls on the identify queue, a lower bound
    // of five per request.
    EXPECT_GE(elementCalls, static_cast<size_t>(count) * 5);
}

}  // namespace
