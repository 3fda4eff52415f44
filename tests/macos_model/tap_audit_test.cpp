// The macOS backend's event-tap code on the model of the frameworks, in process: a tap's port
// and its run-loop source go with the last reference the listener holds, in either order, and
// whether or not the source is still on the loop.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/macos/model/cf_object.h"

namespace {

using platform::RunLoopMode;

platform::InputEvent* passEvent(platform::TapProxy*, uint32_t, platform::InputEvent* event, void*) {
    return event;
}

int64_t liveOf(const char* kind) {
    const auto census = macmodel::census();
    auto it = census.find(kind);
    return it == census.end() ? 0 : it->second;
}

TEST(TapAudit, APortAndItsSourceGoWithTheLastReference) {
    std::vector<std::string> faults;
    auto previous =
        macmodel::setFaultHandler([&faults](const std::string& what) { faults.push_back(what); });
    const auto loop = platform::runLoopGetMain();
    for (const bool removeFirst : {true, false}) {
        for (const bool tapFirst : {true, false}) {
            auto tap = platform::eventTapCreate(
                platform::TapLocation::session, platform::TapPlacement::headInsert,
                platform::TapOptions::defaultTap, uint64_t{1} << platform::kEventKeyDown, passEvent,
                nullptr);
            ASSERT_TRUE(tap);
            auto source = platform::machPortCreateRunLoopSource(tap, 0);
            ASSERT_TRUE(source);
            platform::runLoopAddSource(loop, source, RunLoopMode::common);
            platform::eventTapEnable(tap, true);
            EXPECT_EQ(liveOf("CFMachPort"), 1);
            EXPECT_EQ(liveOf("CFRunLoopSource"), 1);
            if (removeFirst) platform::runLoopRemoveSource(loop, source, RunLoopMode::common);
            // Dropping the tap invalidates its port, which takes a source still on the loop off
            // it; the source keeps the port until it goes too.
            if (tapFirst) {
                tap.reset();
                EXPECT_EQ(liveOf("CFMachPort"), 1) << removeFirst;
                source.reset();
            } else {
                source.reset();
                tap.reset();
            }
            EXPECT_EQ(liveOf("CFMachPort"), 0) << removeFirst << tapFirst;
            EXPECT_EQ(liveOf("CFRunLoopSource"), 0) << removeFirst << tapFirst;
        }
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
    macmodel::setFaultHandler(previous);
}

}  // namespace
