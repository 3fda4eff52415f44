// Faults from the applications and from the host: the server still answers every request it
// should, within what its timeouts and deadline allow, and ends cleanly when the host goes.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/context/desktops.h"
#include "tests/context/sim_process.h"

namespace {

using nlohmann::json;
using simtest::isOp;

TEST(Faults, AnApplicationThatNeverAnswersStillGetsBothReplies) {
    // Every request to the application's elements outlasts any timeout.
    simtest::SimScrivel scrivel(R"({"trusted":true,"frontmost":700,"applications":[
        {"pid":700,"name":"Hung","delayMs":100000,
         "attributes":{"AXFocusedUIElement":{"ref":"win"},"AXFocusedWindow":{"ref":"win"}},
         "children":[{"id":"win","role":"AXWindow","attributes":{"AXTitle":"T"}}]}]})");
    auto identify = scrivel.request({{"command", "identify"}, {"id", 1}});
    ASSERT_TRUE(identify);
    EXPECT_EQ(
        *identify,
        json({{"id", 1}, {"ok", true}, {"window", "Hung"}, {"windowKey", "700:"}, {"pid", 700}}));
    auto capture = scrivel.request({{"command", "capture"}, {"id", 2}});
    ASSERT_TRUE(capture);
    EXPECT_EQ((*capture)["ok"], true);
    EXPECT_EQ((*capture)["text"], "");
    // Every read failed by its timeout; none waited for the application's answer.
    for (const auto& r : scrivel.logWhere([](const json& r) { return isOp(r, "read"); })) {
        EXPECT_NE(r["code"], 0) << r;
        EXPECT_LE(r["timeout"].get<double>(), 0.2 + 1e-6) << r;
    }
    EXPECT_TRUE(scrivel.balanced());
}

TEST(Faults, ElementsThatStopAnsweringEndTheWalkAtItsDeadline) {
    // The application element answers; every element below it is hung.
    simtest::SimScrivel scrivel(simtest::slowWindow(5, 100000));
    scrivel.control({{"op", "delay"}, {"pid", 700}, {"element", "win"}, {"ms", 100000}});
    auto capture = scrivel.request({{"command", "capture"}, {"id", 1}});
    ASSERT_TRUE(capture);
    EXPECT_EQ((*capture)["ok"], true);
    EXPECT_EQ((*capture)["window"], "Slow");
    // The window's reads time out one by one; the walk stops at the capture deadline rather
    // than reading the hung children. (A generous bound: this proves there is no hang.)
    EXPECT_LT((*capture)["durationMs"].get<int64_t>(), 5000);
    auto childReads = scrivel.logWhere([](const json& r) {
        return isOp(r, "read") && r["element"].is_string() &&
               r["element"].get<std::string>().rfind("c", 0) == 0;
    });
    EXPECT_TRUE(childReads.empty()) << childReads.size() << " reads of hung children";
    EXPECT_TRUE(scrivel.balanced());
}

TEST(Faults, AnApplicationThatStopsMidCaptureIsNotWaitedForPastTheDeadline) {
    // Each button answers its four reads in 40 ms each; the application stops as the walk
    // reaches the fourth, about half a second in. Waiting each read's 0.2 s out would end near
    // 1.3 s; no read may wait past the capture's 0.8 s.
    simtest::SimScrivel scrivel(simtest::slowWindow(20, 40));
    scrivel.send({{"command", "capture"}, {"id", 1}});
    ASSERT_FALSE(scrivel
                     .waitForRecords([](const json& r) {
                         return isOp(r, "read") && r.value("element", json()) == "c4";
                     })
                     .empty());
    scrivel.control({{"op", "delay"}, {"pid", 700}, {"ms", 100000}});
    for (int i = 4; i <= 20; ++i) {
        scrivel.control(
            {{"op", "delay"}, {"pid", 700}, {"element", "c" + std::to_string(i)}, {"ms", 100000}});
    }
    auto capture = scrivel.reply();
    ASSERT_TRUE(capture);
    EXPECT_EQ((*capture)["ok"], true);
    EXPECT_NE((*capture)["text"].get<std::string>().find("button 2"), std::string::npos);
    EXPECT_LT((*capture)["durationMs"].get<int64_t>(), 1100) << *capture;
    EXPECT_TRUE(scrivel.balanced());
}

TEST(Faults, ElementsThatStartFailingMidWalkLeaveASuccessWithWhatWasRead) {
    simtest::SimScrivel scrivel(simtest::slowWindow(6, 40));
    scrivel.send({{"command", "capture"}, {"id", 1}});
    // Once the walk has reached the second button, every request starts failing.
    auto reached = scrivel.waitForRecords(
        [](const json& r) { return isOp(r, "read") && r.value("element", json()) == "c2"; });
    ASSERT_FALSE(reached.empty());
    scrivel.control({{"op", "trust"}, {"trusted", false}});
    auto capture = scrivel.reply();
    ASSERT_TRUE(capture);
    EXPECT_EQ((*capture)["ok"], true);
    const std::string text = (*capture)["text"];
    EXPECT_NE(text.find("Window"), std::string::npos) << text;
    EXPECT_EQ(text.find("button 6"), std::string::npos) << text;
    EXPECT_TRUE(scrivel.balanced());
    // The server goes on: with trust gone the next request is refused in-band.
    auto identify = scrivel.request({{"command", "identify"}, {"id", 2}});
    ASSERT_TRUE(identify);
    EXPECT_EQ((*identify)["error"], "accessibility permission denied");
}

TEST(Faults, ClosingStandardInputDuringACaptureEndsTheProcessAtOnce) {
    simtest::SimScrivel scrivel(simtest::slowWindow(20, 100));
    scrivel.send({{"command", "capture"}, {"id", 1}});
    ASSERT_FALSE(scrivel
                     .waitForRecords([](const json& r) {
                         return isOp(r, "read") && r.value("element", json()) == "win";
                     })
                     .empty());
    scrivel.child().closeStdin();
    EXPECT_EQ(scrivel.child().wait(5), support::exitedWith(0));
}

TEST(Faults, AHostThatStopsReadingEndsTheProcessInsteadOfSpinning) {
    simtest::SimScrivel scrivel(simtest::slowWindow(1, 0));
    scrivel.child().closeStdout();
    for (int i = 1; i <= 3; ++i) scrivel.send({{"command", "identify"}, {"id", i}});
    // The first write to the closed pipe ends the process by SIGPIPE's default action.
    EXPECT_EQ(scrivel.child().wait(5), support::killedBy(SIGPIPE));
}

TEST(Faults, HugeAndHostileRequestLinesAreHandled) {
    simtest::SimScrivel scrivel(simtest::slowWindow(1, 0));
    // 100 MB inside one request: far over the line cap, dropped as a malformed line.
    std::string huge = R"({"command":"identify","id":7,"pad":")";
    huge.append(100u << 20, 'x');
    huge += "\"}\n";
    std::thread writer([&] { scrivel.child().write(huge); });
    writer.join();
    auto reply = scrivel.request({{"command", "identify"}, {"id", 9}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 9);
    EXPECT_EQ((*reply)["ok"], true);
    // A million nested arrays is not a request, and does not exhaust the stack.
    scrivel.child().write(std::string(1000000, '[') + std::string(1000000, ']') + "\n");
    auto after = scrivel.request({{"command", "nope"}, {"id", 8}});
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["id"], 8);
}

TEST(Faults, InvalidUtf8InElementTextsArrivesAsReplacementCharacters) {
    simtest::SimScrivel scrivel(
        "{\"trusted\":true,\"frontmost\":700,\"applications\":[{\"pid\":700,\"name\":\"Bad\xff\","
        "\"attributes\":{\"AXFocusedUIElement\":{\"ref\":\"f\"},\"AXFocusedWindow\":{\"ref\":\"w\"}"
        "},"
        "\"children\":[{\"id\":\"w\",\"role\":\"AXWindow\",\"attributes\":{\"AXTitle\":\"T\xc3\"},"
        "\"children\":[{\"id\":\"f\",\"role\":\"AXTextField\",\"attributes\":"
        "{\"AXValue\":\"ab\xed\xa0\x80\x63\"}}]}]}]}");
    auto identify = scrivel.request({{"command", "identify"}, {"id", 1}});
    ASSERT_TRUE(identify);
    EXPECT_EQ((*identify)["window"], "Bad\xEF\xBF\xBD \xE2\x80\x94 T\xEF\xBF\xBD");
    auto capture = scrivel.request({{"command", "capture"}, {"id", 2}});
    ASSERT_TRUE(capture);
    EXPECT_EQ((*capture)["ok"], true);
    const std::string text = (*capture)["text"];
    EXPECT_EQ(text.rfind("ab\xEF\xBF\xBD", 0), 0u) << text;
    EXPECT_TRUE(scrivel.balanced());
}

}  // namespace
