// EnabledApps: when an application counts as recently asked, and that each process is asked
// once, through its own application element with a 0.25 s timeout.
#include "context/enabled_apps.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/accessibility.h"
#include "tests/context/sim_fixture.h"

namespace {

using scrivel::EnabledApps;

TEST(EnabledApps, RecentlyEnabledFollowsTheClockForTwoSeconds) {
    simtest::load(simtest::fixture("three_apps.json"));
    double now = 1000;
    EnabledApps apps([&now] { return now; });
    EXPECT_FALSE(apps.recentlyEnabled(812));  // never asked
    apps.enable(812);
    apps.enable(640);
    struct Step {
        double now;
        bool recent;
    };
    for (const auto& step : {Step{1000, true}, Step{1001.999, true}, Step{1002.0, false},
                             Step{1002.5, false}, Step{990, true},  // clock set back
                             Step{1001.9, true}, Step{1002.0, false}}) {
        now = step.now;
        EXPECT_EQ(apps.recentlyEnabled(812), step.recent) << step.now;
        EXPECT_EQ(apps.recentlyEnabled(640), step.recent) << step.now;
    }
    // Asking again never renews the entry.
    apps.enable(812);
    EXPECT_FALSE(apps.recentlyEnabled(812));
    EXPECT_FALSE(apps.recentlyEnabled(700));
}

// Only a write that switched nothing on keeps an application from counting as just switched
// on; it is still asked only once.
TEST(EnabledApps, AnApplicationWithNothingSwitchedOnIsNotRecent) {
    auto desktop = nlohmann::json::parse(simtest::fixture("three_apps.json"));
    desktop["applications"][0]["writeError"] = platform::kNothingSwitchedOn;
    desktop["applications"][1]["writeError"] = platform::kAttributeUnsupported;
    simtest::load(desktop.dump());
    EnabledApps apps;
    const int32_t nothing = desktop["applications"][0]["pid"];
    const int32_t unsupported = desktop["applications"][1]["pid"];
    apps.enable(nothing);
    apps.enable(unsupported);
    apps.enable(nothing);
    EXPECT_FALSE(apps.recentlyEnabled(nothing));
    EXPECT_TRUE(apps.recentlyEnabled(unsupported));
    EXPECT_EQ(simtest::recordsOf(simtest::takeLog(), "write").size(), 2u);
}

TEST(EnabledApps, EachProcessIsAskedOnceWhoeverAsksFirst) {
    simtest::load(simtest::fixture("three_apps.json"));
    EnabledApps apps;
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&apps] {
            apps.enable(812);
            apps.enable(640);
            apps.enable(4242);  // a process that has ended: asked once all the same
        });
    }
    for (auto& t : callers) t.join();
    apps.enable(812);
    EXPECT_TRUE(apps.recentlyEnabled(4242));

    const auto log = simtest::takeLog();
    std::vector<int32_t> created;
    for (const auto& r : simtest::recordsOf(log, "createApplication")) created.push_back(r["pid"]);
    std::sort(created.begin(), created.end());
    EXPECT_EQ(created, (std::vector<int32_t>{640, 812, 4242}));
    auto writes = simtest::recordsOf(log, "write");
    ASSERT_EQ(writes.size(), 3u);
    for (const auto& w : writes) {
        EXPECT_EQ(w["attribute"], "AXManualAccessibility");
        EXPECT_EQ(w["element"], "app");
        EXPECT_EQ(w["timeout"], 0.25);
    }
    EXPECT_EQ(platform::sim::liveElements(), 0);
}

}  // namespace
