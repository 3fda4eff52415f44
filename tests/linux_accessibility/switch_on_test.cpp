// Asking applications to switch their accessibility tree on, through the backend itself on a
// headless desktop of the test's own: what the write answers tells the core whether a capture
// has anything to wait for.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/accessibility.h"
#include "tests/linux_accessibility/headless_desktop.h"
#include "tests/support/child.h"

namespace {

platform::AXError switchOn(int32_t pid) {
    platform::AXRef app = platform::axCreateApplication(pid);
    platform::axSetMessagingTimeout(app.get(), 0.25f);
    return platform::axSetAttributeTrue(app.get(), "AXManualAccessibility");
}

// Waits until the process shows an X window (whose tree the browser then offers), as long as a
// slow start on a loaded machine takes.
bool windowShown(pid_t pid) {
    for (int i = 0; i < 600; ++i) {
        support::Child search("/usr/bin/xdotool",
                              {"search", "--onlyvisible", "--pid", std::to_string(pid)});
        const bool found = !search.readStdoutToEnd(10).empty();
        search.wait(10);
        if (found) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The first answer other than "not there yet" (the browser registers on the accessibility bus
// a moment after its window shows).
platform::AXError firstAnswer(pid_t pid) {
    platform::AXError code = platform::kInvalidElement;
    for (int i = 0; i < 300 && code == platform::kInvalidElement; ++i) {
        code = switchOn(pid);
        if (code == platform::kInvalidElement) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return code;
}

TEST(SwitchOn, OnlyATreeBuiltOnDemandIsSwitchedOnAndOnlyOnce) {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/dbus-daemon",
                             "/usr/libexec/at-spi-bus-launcher", "/usr/bin/xdotool"}) {
        if (!desktoptest::installed(tool)) GTEST_SKIP() << "not installed: " << tool;
    }
    desktoptest::HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.up());
    support::Child* gtk = desktop.startApp({});
    ASSERT_NE(gtk, nullptr);
    ASSERT_TRUE(platform::axIsProcessTrusted());
    // GTK exposes its whole tree unasked: a capture that follows has nothing to wait for.
    EXPECT_EQ(firstAnswer(gtk->pid()), platform::kNothingSwitchedOn);

    if (!desktoptest::installed("/usr/bin/chromium")) GTEST_SKIP() << "no Chromium";
    struct Case {
        const char* label;
        std::vector<std::string> flags;
        platform::AXError first;
    };
    const Case cases[] = {{"launched plainly", {}, 0},
                          {"started with its tree on",
                           {"--force-renderer-accessibility"},
                           platform::kNothingSwitchedOn}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        support::TempDir profile;
        std::vector<std::string> args = {"--no-sandbox", "--no-first-run",
                                         "--user-data-dir=" + profile.path(""), "about:blank"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        support::Child browser("/usr/bin/chromium", args);
        ASSERT_TRUE(windowShown(browser.pid()));
        EXPECT_EQ(firstAnswer(browser.pid()), c.first);
        // Once on, it stays on: asking again switches nothing.
        EXPECT_EQ(switchOn(browser.pid()), platform::kNothingSwitchedOn);
        browser.signal(SIGTERM);
        if (!browser.wait(10)) browser.signal(SIGKILL);
    }
}

}  // namespace

// libatspi holds its connection and what it met of the applications until the process ends,
// and this one ends as scrivel does: at once, without tearing that down.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    std::fflush(nullptr);
    ::_exit(failed == 0 ? 0 : 1);
}
