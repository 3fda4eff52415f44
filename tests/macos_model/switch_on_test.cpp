// scrivel on the macOS backend and the model: an application that answers the manual
// accessibility switch with one of the documented "not supported" codes (a native application)
// has nothing switched on, so its first captures make no pause and no second walk.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/context/desktops.h"
#include "tests/context/sim_process.h"

namespace {

using nlohmann::json;
using simtest::isOp;
using simtest::Record;

const std::string captureQueueLabel = "velmora.context.capture";

TEST(SwitchOn, OnlyAnApplicationThatMaySwitchOnIsWaitedFor) {
    struct Case {
        int writeError;  // what the application answers the switch
        size_t walks;
    };
    const Case cases[] = {{0, 2}, {-25205, 1}, {-25208, 1}, {-25204, 2}, {-25202, 2}};
    for (const auto& c : cases) {
        // A thin first walk in an application met a moment ago: a second walk follows the pause
        // only when the application may have switched something on.
        json desktop = simtest::windowDesktop(500, "Gen", {{"AXTitle", "Title"}}, json::array());
        if (c.writeError != 0) desktop["applications"][0]["writeError"] = c.writeError;
        desktop["applications"][0]["attributes"]["AXFocusedUIElement"] = {{"ref", "focus"}};
        desktop["applications"][0]["children"].push_back(
            {{"id", "focus"}, {"role", "AXTextArea"}, {"attributes", {{"AXValue", "text"}}}});
        simtest::SimScrivel scrivel(desktop.dump());
        scrivel.waitForRecords([](const Record& r) { return isOp(r, "write"); });
        auto reply = scrivel.request({{"command", "capture"}, {"id", 1}});
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["ok"], true) << *reply;
        const auto walks = scrivel.logWhere([](const Record& r) {
            return isOp(r, "read") && r["queue"] == captureQueueLabel && r["element"] == "win" &&
                   r["attribute"] == "AXRole";
        });
        EXPECT_EQ(walks.size(), c.walks) << c.writeError;
        EXPECT_TRUE(scrivel.balanced());
    }
}

}  // namespace
