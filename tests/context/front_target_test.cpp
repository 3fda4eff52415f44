// frontTarget called directly, with the main queue served on a thread of its own: the timeout
// it is given decides whether a slow application's reads through its element succeed.
#include "context/front_target.h"

#include <gtest/gtest.h>

#include <variant>

#include "context/program.h"
#include "tests/context/sim_fixture.h"

namespace {

using scrivel::Target;

TEST(FrontTarget, TheTimeoutGivenBoundsReadsThroughTheApplicationElement) {
    simtest::serveMainQueue();
    auto worker = platform::makeSerialQueue("test.worker", platform::QualityOfService::utility);
    struct Case {
        float timeout;
        std::string label;
        bool elements;  // focused element and window read
    };
    // The application answers in 150 ms.
    const Case cases[] = {
        {scrivel::identifyMessageTimeout, "Slow", false},
        {scrivel::captureMessageTimeout, "Slow \u2014 Report", true},
    };
    for (const auto& c : cases) {
        simtest::load(simtest::fixture("slow_app.json"));
        {
            // As the server does at start: the process default the window read falls under.
            platform::AXRef systemWide = platform::axCreateSystemWide();
            platform::axSetMessagingTimeout(systemWide.get(), scrivel::captureMessageTimeout);
        }
        // Never on the main thread: it waits for the main thread.
        scrivel::FrontTargetResult result;
        platform::sync(worker, [&] { result = scrivel::frontTarget(c.timeout); });
        ASSERT_TRUE(std::holds_alternative<Target>(result));
        const auto& target = std::get<Target>(result);
        EXPECT_EQ(target.pid, 900);
        EXPECT_EQ(target.label, c.label);
        EXPECT_EQ(target.key, c.elements ? "900:Report" : "900:");
        EXPECT_EQ(bool(target.focused), c.elements);
        EXPECT_EQ(bool(target.window), c.elements);
        // The target owns only its focused element and window.
        EXPECT_EQ(platform::sim::liveElements(), c.elements ? 2 : 0);

        const auto log = simtest::takeLog();
        auto front = simtest::recordsOf(log, "frontmost");
        ASSERT_EQ(front.size(), 1u);
        EXPECT_EQ(front[0]["queue"], "main");
        for (const auto& r : simtest::recordsOf(log, "read")) {
            EXPECT_EQ(r["queue"], "test.worker");
            EXPECT_EQ(r["code"], c.elements ? 0 : -25204) << r;
        }
    }
    EXPECT_EQ(platform::sim::liveElements(), 0);
    EXPECT_EQ(platform::sim::liveObjects(), 0);
}

}  // namespace
