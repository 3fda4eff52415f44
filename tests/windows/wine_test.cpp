// kestrune.exe under Wine on a private headless X display: input made with XTest by key code,
// as Wine reads it, into a plain Win32 window that logs what reaches it. The Windows programs
// come from the cross build (tools/windows-build.sh); without it, or without Wine, the suite is
// skipped (status 77).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux_input/xserver.h"
#include "tests/support/child.h"
#include "tests/windows/wine_session.h"

// Last: Xlib's macros (None, Bool, Status) would take names the headers above use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using Lines = std::vector<std::string>;

const std::string kBin = WINDOWS_BUILD_DIR;
const std::string kTests = kBin + "/tests";
// The X keycode of K in the default map; its key code in the commands below is 40.
constexpr int kKeyK = 45;

void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The display, the Wine prefix and the window, shared by every test: Wine takes seconds to
// start.
struct Desktop {
    wine::Session session;
    std::unique_ptr<xtest::Driver> driver;
    std::unique_ptr<support::Child> window;
};
Desktop* desktop = nullptr;

// The next count lines, each waited for (Wine is slow on a busy machine), then any that follow
// within a moment: the lines a test expects, and any it does not.
Lines take(support::Child& from, size_t count, double settle = 0.5) {
    Lines lines;
    while (lines.size() < count) {
        auto line = from.readLine(10);
        if (!line) return lines;
        lines.push_back(*line);
    }
    while (auto line = from.readLine(settle)) lines.push_back(*line);
    return lines;
}

// What the window logged: the next count lines and any that follow.
Lines windowLines(size_t count, double settle = 0.5) {
    return take(*desktop->window, count, settle);
}

// kestrune.exe (or its variant) under a parent of its own, with the parent's status file.
class Listener {
  public:
    explicit Listener(const std::vector<std::string>& args,
                      const std::string& program = kBin + "/kestrune.exe")
        : status_(dir_.path("status")) {
        std::vector<std::string> argv{kTests + "/launcher.exe", wine::windowsPath(status_),
                                      wine::windowsPath(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        parent = desktop->session.run(argv);
    }

    // The hooks are in once a Shift press shows; what the window saw meanwhile is dropped.
    bool ready() {
        for (int attempt = 0; attempt < 40; ++attempt) {
            tap(xtest::key::shiftL);
            if (auto line = parent->readLine(0.5)) {
                bool seen = *line == "MODIFIER_UP:shift";
                lines(0, 0.3);
                windowLines(0, 0.3);
                if (seen) return true;
            }
        }
        return false;
    }

    // "pid N" or "exit N" from the status file, waiting for it.
    std::optional<long> status(const std::string& what, double timeout = 15) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        do {
            std::istringstream text(support::readFile(status_));
            std::string word;
            long value;
            while (text >> word >> value) {
                if (word == what) return value;
            }
            pause(0.1);
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }

    // What the listener wrote: the next count lines and any that follow.
    Lines lines(size_t count, double settle = 0.5) { return take(*parent, count, settle); }

    void command(const std::string& line) {
        parent->write(line + "\n");
        // The command reaches the main thread through the reader; nothing answers it.
        pause(0.5);
    }

    static void tap(int keycode) {
        desktop->driver->key(keycode, true);
        desktop->driver->key(keycode, false);
    }

    support::TempDir dir_;
    std::string status_;
    std::unique_ptr<support::Child> parent;
};

class WineTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop = new Desktop;
        // A prefix of the build's own, made once.
        auto failed = desktop->session.start(kTests + "/wine-prefix");
        ASSERT_FALSE(failed) << *failed;
        desktop->driver = std::make_unique<xtest::Driver>(desktop->session.display());
        ASSERT_TRUE(desktop->driver->ok());
        desktop->window = desktop->session.run({kTests + "/target_window.exe"});
        auto first = desktop->window->readLine(60);
        ASSERT_TRUE(first && *first == "ready") << "the window did not come up";
        // The pointer over the window, which then has the keyboard (no window manager).
        Display* display = XOpenDisplay(desktop->session.display().c_str());
        ASSERT_NE(display, nullptr);
        XTestFakeMotionEvent(display, -1, 400, 300, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
        pause(0.5);
    }

    static void TearDownTestSuite() {
        if (desktop == nullptr) return;
        desktop->window.reset();
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override {
        if (desktop == nullptr || !desktop->window) GTEST_SKIP() << "no desktop";
    }
};

TEST_F(WineTest, KeysAndRightHandModifiersAreReportedAndPassed) {
    Listener listener({});
    ASSERT_TRUE(listener.ready());

    Listener::tap(xtest::key::a);
    EXPECT_EQ(listener.lines(1), (Lines{"KEY_DOWN"}));
    EXPECT_EQ(windowLines(2), (Lines{"down 41", "up 41"}));

    Listener::tap(xtest::key::shiftR);
    EXPECT_EQ(listener.lines(3),
              (Lines{"RIGHT_MOD_DOWN:RightShift", "RIGHT_MOD_UP:RightShift", "MODIFIER_UP:shift"}));
    EXPECT_EQ(windowLines(2), (Lines{"down 10", "up 10"}));

    // Right Alt is option; alone, its release opens the window's menu bar, as on Windows.
    Listener::tap(xtest::key::altR);
    EXPECT_EQ(listener.lines(3), (Lines{"RIGHT_MOD_DOWN:RightOption", "RIGHT_MOD_UP:RightOption",
                                        "MODIFIER_UP:option"}));
    EXPECT_EQ(windowLines(3), (Lines{"down 12", "up 12", "menu"}));

    // Released while left Shift is held, right Shift is up, though shift is not.
    auto& x = *desktop->driver;
    x.key(xtest::key::shiftL, true);
    x.key(xtest::key::shiftR, true);
    x.key(xtest::key::shiftR, false);
    x.key(xtest::key::shiftL, false);
    EXPECT_EQ(listener.lines(3),
              (Lines{"RIGHT_MOD_DOWN:RightShift", "RIGHT_MOD_UP:RightShift", "MODIFIER_UP:shift"}));
}

TEST_F(WineTest, KeyedShortcutIsReportedAndItsKeySwallowed) {
    Listener listener({});
    ASSERT_TRUE(listener.ready());
    listener.command(R"({"custom":{"modifiers":["control","shift"],"keyCode":40}})");

    auto& x = *desktop->driver;
    x.key(xtest::key::controlL, true);
    x.key(xtest::key::shiftL, true);
    Listener::tap(kKeyK);
    x.key(xtest::key::shiftL, false);
    x.key(xtest::key::controlL, false);
    EXPECT_EQ(listener.lines(4),
              (Lines{"CUSTOM_DOWN", "CUSTOM_UP", "MODIFIER_UP:shift", "MODIFIER_UP:control"}));
    EXPECT_EQ(windowLines(4), (Lines{"down 11", "down 10", "up 10", "up 11"}));

    // Cleared, the key reaches the window again.
    listener.command(R"({"custom":null})");
    Listener::tap(kKeyK);
    EXPECT_EQ(listener.lines(1), (Lines{"KEY_DOWN"}));
    EXPECT_EQ(windowLines(2), (Lines{"down 4B", "up 4B"}));
}

TEST_F(WineTest, ShortcutWithAltSendsTheMaskKeySoNoMenuOpens) {
    Listener listener({});
    ASSERT_TRUE(listener.ready());
    // Alone, the left Alt's release opens the window's menu bar.
    Listener::tap(xtest::key::altL);
    listener.lines(0);
    ASSERT_EQ(windowLines(3), (Lines{"down 12", "up 12", "menu"}));
    listener.command(R"({"custom":{"modifiers":["option"],"keyCode":40}})");

    auto& x = *desktop->driver;
    x.key(xtest::key::altL, true);
    Listener::tap(kKeyK);
    x.key(xtest::key::altL, false);
    EXPECT_EQ(listener.lines(3), (Lines{"CUSTOM_DOWN", "CUSTOM_UP", "MODIFIER_UP:option"}));
    EXPECT_EQ(windowLines(4), (Lines{"down 12", "down E8", "up E8", "up 12"}));
}

// The Windows reader drops a line too long to be a command without holding it, and takes the
// carriage return of a Windows line ending off the next one.
TEST_F(WineTest, CommandsAfterAnOverlongLineAndWithWindowsLineEndingsApply) {
    Listener listener({});
    ASSERT_TRUE(listener.ready());
    listener.parent->write(std::string(17 << 20, 'x') + "\n");
    listener.command("{\"custom\":{\"modifiers\":[\"control\"],\"keyCode\":40}}\r");

    auto& x = *desktop->driver;
    x.key(xtest::key::controlL, true);
    Listener::tap(kKeyK);
    x.key(xtest::key::controlL, false);
    EXPECT_EQ(listener.lines(3), (Lines{"CUSTOM_DOWN", "CUSTOM_UP", "MODIFIER_UP:control"}));
    EXPECT_EQ(windowLines(2), (Lines{"down 11", "up 11"}));
}

TEST_F(WineTest, FourthButtonPassesAndSuppressedFifthIsSwallowed) {
    Listener listener({"MouseButton5"});
    ASSERT_TRUE(listener.ready());

    desktop->driver->click(8);
    EXPECT_EQ(listener.lines(2),
              (Lines{"MOUSE_BUTTON_DOWN:MouseButton4", "MOUSE_BUTTON_UP:MouseButton4"}));
    EXPECT_EQ(windowLines(2), (Lines{"xdown 1", "xup 1"}));

    desktop->driver->click(9);
    EXPECT_EQ(listener.lines(2),
              (Lines{"MOUSE_BUTTON_DOWN:MouseButton5", "MOUSE_BUTTON_UP:MouseButton5"}));
    EXPECT_EQ(windowLines(0, 1.0), Lines{});
}

TEST_F(WineTest, EndOfInputEndsTheListenerWithStatusZero) {
    Listener listener({});
    ASSERT_TRUE(listener.ready());
    listener.parent->closeStdin();
    EXPECT_EQ(listener.status("exit"), 0);
}

TEST_F(WineTest, ParentsExitEndsTheListenerWithStatusZero) {
    Listener listener({});
    ASSERT_TRUE(listener.ready());
    auto pid = listener.status("pid");
    ASSERT_TRUE(pid);
    auto waiter = desktop->session.run({kTests + "/waiter.exe", std::to_string(*pid), "15000"});
    ASSERT_EQ(waiter->readLine(30), "watching");

    listener.parent->signal(SIGKILL);
    EXPECT_EQ(waiter->readLine(30), "exit 0");
}

// Wine never removes a slow hook: the variant takes its hooks out itself, silently, eight
// seconds after it starts (time enough to be ready on a busy machine). Input then goes unseen
// until Raw Input shows what the hooks missed; the hooks go in again, and the keyboard tap with
// the shortcut.
TEST_F(WineTest, LostHooksAreNoticedAndInstalledAgain) {
    Listener listener({"8000", "MouseButton5"}, kTests + "/kestrune_unhook.exe");
    ASSERT_TRUE(listener.ready());
    // The variant started before it was ready: its hooks are out eight seconds from now.
    const auto unhooked = std::chrono::steady_clock::now() + std::chrono::milliseconds(8300);
    listener.command(R"({"custom":{"modifiers":["control"],"keyCode":40}})");
    std::this_thread::sleep_until(unhooked);

    Listener::tap(xtest::key::a);
    EXPECT_EQ(listener.lines(0, 1.0), Lines{}) << "the hook was not taken out";
    pause(1.0);
    Lines reported;
    for (int attempt = 0; attempt < 10 && reported.empty(); ++attempt) {
        Listener::tap(xtest::key::a);
        reported = listener.lines(0, 1.0);
    }
    EXPECT_EQ(reported, (Lines{"KEY_DOWN"}));
    windowLines(0);

    auto& x = *desktop->driver;
    x.key(xtest::key::controlL, true);
    Listener::tap(kKeyK);
    x.key(xtest::key::controlL, false);
    EXPECT_EQ(listener.lines(3), (Lines{"CUSTOM_DOWN", "CUSTOM_UP", "MODIFIER_UP:control"}));
    EXPECT_EQ(windowLines(2), (Lines{"down 11", "up 11"}));

    // The mouse hook went with the keyboard's; pointer motion shows it missing.
    Display* display = XOpenDisplay(desktop->session.display().c_str());
    ASSERT_NE(display, nullptr);
    for (int step = 0; step < 10; ++step) {
        XTestFakeMotionEvent(display, -1, 400 + step, 300, CurrentTime);
        XSync(display, False);
        pause(0.1);
    }
    XCloseDisplay(display);
    pause(1.0);
    desktop->driver->click(9);
    EXPECT_EQ(listener.lines(2),
              (Lines{"MOUSE_BUTTON_DOWN:MouseButton5", "MOUSE_BUTTON_UP:MouseButton5"}));
    EXPECT_EQ(windowLines(0, 1.0), Lines{});
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (const char* program : {"/kestrune.exe", "/tests/launcher.exe", "/tests/waiter.exe",
                                "/tests/target_window.exe", "/tests/kestrune_unhook.exe"}) {
        if (::access((kBin + program).c_str(), R_OK) != 0) {
            std::printf("skipped: no %s%s (tools/windows-build.sh makes it)\n", kBin.c_str(),
                        program);
            return 77;
        }
    }
    if (wine::wineBinary().empty() || !xtest::xvfbInstalled()) {
        std::printf("skipped: Wine or Xvfb is not installed\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
