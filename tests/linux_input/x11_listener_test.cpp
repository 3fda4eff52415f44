// kestrune with its X11 backend against a private Xvfb: events are driven with XTest, and a
// second client that holds the focus and the pointer records what reaches applications.
// Every step ends with a fence (Right Command held around a tap of Right Option) whose lines and
// records mark the end of what the step caused, so nothing waits on a clock.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/linux_input/xserver.h"
#include "tests/support/child.h"

namespace {

using support::Child;
using support::exitedWith;
namespace key = xtest::key;

// The fence: Right Command held around a tap of Right Option, which no step does.
const std::vector<std::string> kFenceLines{
    "RIGHT_MOD_DOWN:RightCommand", "RIGHT_MOD_DOWN:RightOption", "RIGHT_MOD_UP:RightOption",
    "MODIFIER_UP:option",          "RIGHT_MOD_UP:RightCommand",  "MODIFIER_UP:command"};

// What one step gave: the listener's lines and the focused client's records.
struct Seen {
    std::vector<std::string> lines;
    std::vector<std::string> received;

    bool received_(const std::string& record) const {
        return std::find(received.begin(), received.end(), record) != received.end();
    }
    bool gotKey(int keycode) const { return received_("press " + std::to_string(keycode)); }
    bool gotButton(int button) const {
        return received_("button-press " + std::to_string(button)) &&
               received_("button-release " + std::to_string(button));
    }
    bool wrote(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

class X11Listener : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!xtest::xvfbInstalled()) return;
        server_ = new xtest::Server;
        auto display = xtest::Server::start(*server_);
        if (!display) return;
        // Children inherit it; a display the developer's session has must not be used, nor
        // the evdev backend a Wayland session would choose.
        setenv("DISPLAY", display->c_str(), 1);
        setenv("KESTRUNE_INPUT", "x11", 1);
        driver_ = new xtest::Driver(*display);
        if (driver_->ok()) driver_->bind(key::fn, xtest::kFnKeysym);
    }
    static void TearDownTestSuite() {
        delete driver_;
        driver_ = nullptr;
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!xtest::xvfbInstalled()) {
            // Tools/setup.sh installs it, so a machine that runs the checks must have it.
            if (std::getenv("CI") != nullptr) FAIL() << "Xvfb is not installed";
            GTEST_SKIP() << "Xvfb is not installed";
        }
        ASSERT_TRUE(server_ && !server_->display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(driver_->ok()) << "no XTest connection";
        recorder_ = std::make_unique<Child>(support::executable("tests/x11_recorder"),
                                            std::vector<std::string>{"focus"});
        ASSERT_EQ(recorder_->readLine(30), "ready");
    }

    void TearDown() override {
        if (!recorder_) return;
        recorder_->closeStdin();
        recorder_->wait(10);
    }

    xtest::Driver& x() { return *driver_; }

    // A listener whose monitors are in place: a probe key is pressed until one "KEY_DOWN"
    // comes back, then a fence clears what the probes left.
    std::unique_ptr<Child> startListener(const std::vector<std::string>& args = {}) {
        auto listener = std::make_unique<Child>(support::executable("kestrune"), args);
        bool heard = false;
        for (int i = 0; i < 120 && !heard; ++i) {
            x().tap(key::f20);
            heard = listener->readLine(0.5) == "KEY_DOWN";
        }
        EXPECT_TRUE(heard) << "the listener never reported a key";
        settle(*listener);
        return listener;
    }

    // Ends a step with the fence and collects what the step caused.
    Seen settle(Child& listener) {
        x().key(key::superR, true);
        x().tap(key::altR);
        x().key(key::superR, false);
        Seen seen;
        seen.lines = untilFence([&] { return listener.readLine(30); }, kFenceLines,
                                "the fence's lines did not come");
        const std::string command = " " + std::to_string(key::superR);
        const std::string option = " " + std::to_string(key::altR);
        const std::vector<std::string> records{"press" + command, "press" + option,
                                               "release" + option, "release" + command};
        seen.received = untilFence([&] { return recorder_->readLine(30); }, records,
                                   "the focused client did not see the fence");
        return seen;
    }

    // Reads until the last lines read are the fence's; returns the lines before them.
    template <typename Read>
    static std::vector<std::string> untilFence(Read read, const std::vector<std::string>& fence,
                                               const char* failure) {
        std::vector<std::string> lines;
        for (;;) {
            auto line = read();
            if (!line) {
                ADD_FAILURE() << failure;
                return lines;
            }
            lines.push_back(*line);
            if (lines.size() >= fence.size() &&
                std::equal(fence.begin(), fence.end(),
                           lines.end() - static_cast<long>(fence.size()))) {
                lines.resize(lines.size() - fence.size());
                return lines;
            }
        }
    }

    // Presses the modifiers in order and the key, then releases them in reverse.
    void chord(const std::vector<int>& modifiers, std::optional<int> keycode) {
        for (int m : modifiers) x().key(m, true);
        if (keycode) x().tap(*keycode);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) x().key(*it, false);
    }

    // Writes a command, then plays the chord until its effect shows in the lines: commands
    // are applied on the listener's main loop, at no moment the test can see otherwise.
    Seen command(Child& listener, const std::string& line, const std::vector<int>& modifiers,
                 std::optional<int> keycode, const std::string& effect) {
        listener.write(line + "\n");
        Seen seen;
        for (int i = 0; i < 60; ++i) {
            chord(modifiers, keycode);
            seen = settle(listener);
            if (seen.wrote(effect)) return seen;
        }
        ADD_FAILURE() << line << " never took effect";
        return seen;
    }

    static xtest::Server* server_;
    static xtest::Driver* driver_;
    std::unique_ptr<Child> recorder_;
};

xtest::Server* X11Listener::server_ = nullptr;
xtest::Driver* X11Listener::driver_ = nullptr;

TEST_F(X11Listener, KeysModifiersAndFnGiveTheirLinesAndReachTheFocusedClient) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, bool>> keys;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a letter", {{key::a, true}, {key::a, false}}, {"KEY_DOWN"}},
        {"right shift",
         {{key::shiftR, true}, {key::shiftR, false}},
         {"RIGHT_MOD_DOWN:RightShift", "RIGHT_MOD_UP:RightShift", "MODIFIER_UP:shift"}},
        {"right control",
         {{key::controlR, true}, {key::controlR, false}},
         {"RIGHT_MOD_DOWN:RightControl", "RIGHT_MOD_UP:RightControl", "MODIFIER_UP:control"}},
        {"right option",
         {{key::altR, true}, {key::altR, false}},
         {"RIGHT_MOD_DOWN:RightOption", "RIGHT_MOD_UP:RightOption", "MODIFIER_UP:option"}},
        {"right command",
         {{key::superR, true}, {key::superR, false}},
         {"RIGHT_MOD_DOWN:RightCommand", "RIGHT_MOD_UP:RightCommand", "MODIFIER_UP:command"}},
        {"left shift", {{key::shiftL, true}, {key::shiftL, false}}, {"MODIFIER_UP:shift"}},
        // A right key released while its left twin is held is up, though the modifier is not.
        {"left shift held around right shift",
         {{key::shiftL, true}, {key::shiftR, true}, {key::shiftR, false}, {key::shiftL, false}},
         {"RIGHT_MOD_DOWN:RightShift", "RIGHT_MOD_UP:RightShift", "MODIFIER_UP:shift"}},
        {"left control held around right control",
         {{key::controlL, true},
          {key::controlR, true},
          {key::controlR, false},
          {key::controlL, false}},
         {"RIGHT_MOD_DOWN:RightControl", "RIGHT_MOD_UP:RightControl", "MODIFIER_UP:control"}},
        {"left option held around right option",
         {{key::altL, true}, {key::altR, true}, {key::altR, false}, {key::altL, false}},
         {"RIGHT_MOD_DOWN:RightOption", "RIGHT_MOD_UP:RightOption", "MODIFIER_UP:option"}},
        {"left command held around right command",
         {{key::superL, true}, {key::superR, true}, {key::superR, false}, {key::superL, false}},
         {"RIGHT_MOD_DOWN:RightCommand", "RIGHT_MOD_UP:RightCommand", "MODIFIER_UP:command"}},
        {"right shift held around left shift",
         {{key::shiftR, true}, {key::shiftL, true}, {key::shiftL, false}, {key::shiftR, false}},
         {"RIGHT_MOD_DOWN:RightShift", "RIGHT_MOD_UP:RightShift", "MODIFIER_UP:shift"}},
        {"control and command released in turn",
         {{key::superL, true}, {key::controlL, true}, {key::superL, false}, {key::controlL, false}},
         {"MODIFIER_UP:command", "MODIFIER_UP:control"}},
        {"caps lock on and off",
         {{key::capsLock, true},
          {key::capsLock, false},
          {key::capsLock, true},
          {key::capsLock, false}},
         {}},
        {"fn alone", {{key::fn, true}, {key::fn, false}}, {"FN_DOWN", "FN_UP"}},
        {"fn with two keys",
         {{key::fn, true},
          {key::a, true},
          {key::a, false},
          {key::b, true},
          {key::b, false},
          {key::fn, false}},
         {"FN_DOWN", "KEY_DOWN", "FN_INTERRUPTED", "KEY_DOWN", "FN_UP"}},
        {"fn with shift",
         {{key::fn, true}, {key::shiftL, true}, {key::shiftL, false}, {key::fn, false}},
         {"FN_DOWN", "MODIFIER_UP:shift", "FN_UP"}},
    };
    auto listener = startListener();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [keycode, press] : c.keys) x().key(keycode, press);
        Seen seen = settle(*listener);
        EXPECT_EQ(seen.lines, c.lines);
        // Monitors only watch: every key reaches the focused client.
        for (const auto& [keycode, press] : c.keys) {
            if (press) {
                EXPECT_TRUE(seen.gotKey(keycode)) << "keycode " << keycode << " in\n"
                                                  << ::testing::PrintToString(seen.received);
            }
        }
    }
}

// A key the keymap makes Control (as Caps Lock often is) counts as a left one: right Control
// released while it is held is up.
TEST_F(X11Listener, AKeyTheKeymapMakesAModifierCountsAsALeftOne) {
    constexpr int spare = 249;
    constexpr unsigned long controlL = 0xFFE3;  // XK_Control_L
    x().bind(spare, controlL);
    auto listener = startListener();
    for (const auto& [keycode, press] : std::vector<std::pair<int, bool>>{
             {spare, true}, {key::controlR, true}, {key::controlR, false}, {spare, false}}) {
        x().key(keycode, press);
    }
    EXPECT_EQ(settle(*listener).lines,
              (std::vector<std::string>{"RIGHT_MOD_DOWN:RightControl", "RIGHT_MOD_UP:RightControl",
                                        "MODIFIER_UP:control"}));
    x().bind(spare, 0);
}

// Raw events carry no auto-repeat: a held key is one "KEY_DOWN" while the focused client gets
// its repeats.
TEST_F(X11Listener, AHeldKeyIsOneKeyDown) {
    auto listener = startListener();
    x().key(key::a, true);
    int presses = 0;
    while (presses < 3) {
        auto record = recorder_->readLine(30);
        ASSERT_TRUE(record) << "the focused client got no repeats";
        // Core auto-repeat comes as release and press pairs.
        if (*record == "press " + std::to_string(key::a)) ++presses;
    }
    x().key(key::a, false);
    EXPECT_EQ(settle(*listener).lines, std::vector<std::string>{"KEY_DOWN"});
}

TEST_F(X11Listener, ExtraMouseButtonsAreReportedAndSuppressedWhenNamed) {
    const std::vector<std::string> four{"MOUSE_BUTTON_DOWN:MouseButton4",
                                        "MOUSE_BUTTON_UP:MouseButton4"};
    const std::vector<std::string> five{"MOUSE_BUTTON_DOWN:MouseButton5",
                                        "MOUSE_BUTTON_UP:MouseButton5"};
    struct Case {
        std::vector<std::string> args;
        int button;
        std::vector<std::string> lines;
        bool reaches;
    };
    const Case cases[] = {
        {{}, 8, four, true},
        {{}, 9, five, true},
        {{}, 2, {}, true},
        {{"MouseButton4"}, 8, four, false},
        {{"MouseButton4"}, 9, five, true},
        {{"MouseButton4"}, 1, {}, true},
        {{" MouseButton5 ,", "MouseButton4"}, 8, four, false},
        {{" MouseButton5 ,", "MouseButton4"}, 9, five, false},
        {{" MouseButton5 ,", "MouseButton4"}, 3, {}, true},
        {{"mousebutton5,MouseButton 4"}, 9, five, true},
        {{"mousebutton5,MouseButton 4"}, 8, four, true},
        // Only the names the listener reads from its arguments are grabbed.
        {{"Mouse Button4, ,", "", "mousebutton4", " MouseButton5 ,Left"}, 8, four, true},
        {{"Mouse Button4, ,", "", "mousebutton4", " MouseButton5 ,Left"}, 9, five, false},
        {{"Mouse Button4, ,", "", "mousebutton4", " MouseButton5 ,Left"}, 2, {}, true},
    };
    std::unique_ptr<Child> listener;
    const std::vector<std::string>* args = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE((c.args.empty() ? std::string("no arguments") : c.args[0]) + ", button " +
                     std::to_string(c.button));
        if (args == nullptr || *args != c.args) {
            listener.reset();
            listener = startListener(c.args);
            args = &c.args;
        }
        x().click(c.button);
        Seen seen = settle(*listener);
        EXPECT_EQ(seen.lines, c.lines);
        EXPECT_EQ(seen.gotButton(c.button), c.reaches);
        if (!c.reaches) {
            EXPECT_TRUE(seen.received.empty());
        }
    }
}

TEST_F(X11Listener, AKeyedShortcutSwallowsItsKeyOnlyWithExactlyItsModifiers) {
    auto listener = startListener();
    // control+shift with B (macOS key code 11).
    Seen first = command(*listener, R"({"custom":{"modifiers":["control","shift"],"keyCode":11}})",
                         {key::controlL, key::shiftL}, key::b, "CUSTOM_DOWN");

    const std::vector<std::string> exact{"CUSTOM_DOWN", "CUSTOM_UP", "MODIFIER_UP:shift",
                                         "MODIFIER_UP:control"};
    struct Case {
        const char* name;
        bool capsLock;
        std::vector<int> modifiers;
        int keycode;
        std::vector<std::string> lines;
        bool swallowed;
    };
    const Case cases[] = {
        {"exact", false, {key::controlL, key::shiftL}, key::b, exact, true},
        {"exact, shift first",
         false,
         {key::shiftL, key::controlL},
         key::b,
         {"CUSTOM_DOWN", "CUSTOM_UP", "MODIFIER_UP:control", "MODIFIER_UP:shift"},
         true},
        {"exact with caps lock on", true, {key::controlL, key::shiftL}, key::b, exact, true},
        {"exact with right-hand keys",
         false,
         {key::controlR, key::shiftR},
         key::b,
         {"RIGHT_MOD_DOWN:RightControl", "RIGHT_MOD_DOWN:RightShift", "CUSTOM_DOWN", "CUSTOM_UP",
          "RIGHT_MOD_UP:RightShift", "MODIFIER_UP:shift", "RIGHT_MOD_UP:RightControl",
          "MODIFIER_UP:control"},
         true},
        {"fewer modifiers",
         false,
         {key::controlL},
         key::b,
         {"KEY_DOWN", "MODIFIER_UP:control"},
         false},
        {"no modifiers", false, {}, key::b, {"KEY_DOWN"}, false},
        {"more modifiers",
         false,
         {key::controlL, key::shiftL, key::altL},
         key::b,
         {"KEY_DOWN", "MODIFIER_UP:option", "MODIFIER_UP:shift", "MODIFIER_UP:control"},
         false},
        {"another key",
         false,
         {key::controlL, key::shiftL},
         key::a,
         {"KEY_DOWN", "MODIFIER_UP:shift", "MODIFIER_UP:control"},
         false},
    };
    // Events the listener had queued before the command applied went past the grab, so
    // suppression is checked from the next step on.
    EXPECT_EQ(first.lines, exact);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.capsLock) x().tap(key::capsLock);
        chord(c.modifiers, c.keycode);
        if (c.capsLock) x().tap(key::capsLock);
        Seen seen = settle(*listener);
        EXPECT_EQ(seen.lines, c.lines);
        EXPECT_EQ(seen.gotKey(c.keycode), !c.swallowed) << ::testing::PrintToString(seen.received);
        // The modifiers always pass.
        for (int m : c.modifiers) EXPECT_TRUE(seen.gotKey(m)) << "keycode " << m;
    }

    // Replaced by control+shift with A (macOS key code 0): A is swallowed, B passes again.
    command(*listener, R"({"custom":{"modifiers":["control","shift"],"keyCode":0}})",
            {key::controlL, key::shiftL}, key::a, "CUSTOM_DOWN");
    const std::vector<std::string> plain{"KEY_DOWN", "MODIFIER_UP:shift", "MODIFIER_UP:control"};
    for (int keycode : {key::a, key::b}) {
        SCOPED_TRACE("replaced, keycode " + std::to_string(keycode));
        chord({key::controlL, key::shiftL}, keycode);
        Seen seen = settle(*listener);
        EXPECT_EQ(seen.lines, keycode == key::a ? exact : plain);
        EXPECT_EQ(seen.gotKey(keycode), keycode != key::a);
    }

    // Cleared, the key passes again and the lines are plain ones.
    command(*listener, R"({"custom":null})", {key::controlL, key::shiftL}, key::a, "KEY_DOWN");
    chord({key::controlL, key::shiftL}, key::a);
    Seen cleared = settle(*listener);
    EXPECT_EQ(cleared.lines, plain);
    EXPECT_TRUE(cleared.gotKey(key::a));
}

// The shortcut set again, replaced or cleared while its key is held: the server keeps the grab
// that took the press until the key is released, so the focused client sees neither half.
TEST_F(X11Listener, AShortcutChangedWhileItsKeyIsHeldSwallowsTheRelease) {
    auto listener = startListener();
    const std::string set = R"({"custom":{"modifiers":["control","shift"],"keyCode":11}})";
    const std::pair<const char*, std::string> changes[] = {
        {"set again", set},
        {"replaced", R"({"custom":{"modifiers":["control","shift"],"keyCode":0}})"},
        {"cleared", R"({"custom":null})"},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        command(*listener, set, {key::controlL, key::shiftL}, key::b, "CUSTOM_DOWN");
        x().key(key::controlL, true);
        x().key(key::shiftL, true);
        x().key(key::b, true);
        EXPECT_EQ(listener->readLine(30), "CUSTOM_DOWN");
        listener->write(change + "\n");
        // Applied while the key is down: the held shortcut is released by it.
        EXPECT_EQ(listener->readLine(30), "CUSTOM_UP");
        x().key(key::b, false);
        x().key(key::shiftL, false);
        x().key(key::controlL, false);
        Seen seen = settle(*listener);
        EXPECT_EQ(seen.lines,
                  (std::vector<std::string>{"MODIFIER_UP:shift", "MODIFIER_UP:control"}));
        EXPECT_FALSE(seen.gotKey(key::b)) << ::testing::PrintToString(seen.received);
        EXPECT_FALSE(seen.received_("release " + std::to_string(key::b)))
            << ::testing::PrintToString(seen.received);
    }
}

TEST_F(X11Listener, AModifierOnlyShortcutIsReportedAndSwallowsNothing) {
    auto listener = startListener();
    Seen first = command(*listener, R"({"custom":{"modifiers":["control","option"]}})",
                         {key::controlL, key::altL}, std::nullopt, "CUSTOM_DOWN");
    EXPECT_EQ(first.lines, (std::vector<std::string>{"CUSTOM_DOWN", "CUSTOM_UP",
                                                     "MODIFIER_UP:option", "MODIFIER_UP:control"}));

    chord({key::controlL, key::altL}, key::a);
    Seen withKey = settle(*listener);
    EXPECT_EQ(withKey.lines,
              (std::vector<std::string>{"CUSTOM_DOWN", "KEY_DOWN", "CUSTOM_UP",
                                        "MODIFIER_UP:option", "MODIFIER_UP:control"}));
    for (int k : {key::controlL, key::altL, key::a}) {
        EXPECT_TRUE(withKey.gotKey(k)) << "keycode " << k;
    }

    // Adding shift ends it; letting shift go brings it back.
    chord({key::controlL, key::altL, key::shiftL}, std::nullopt);
    EXPECT_EQ(
        settle(*listener).lines,
        (std::vector<std::string>{"CUSTOM_DOWN", "CUSTOM_UP", "CUSTOM_DOWN", "MODIFIER_UP:shift",
                                  "CUSTOM_UP", "MODIFIER_UP:option", "MODIFIER_UP:control"}));
}

TEST_F(X11Listener, AShortcutAnotherClientHoldsFailsTheKeyboardTap) {
    const std::string taken = R"({"custom":{"modifiers":["control","shift"],"keyCode":0}})";
    const std::string free = R"({"custom":{"modifiers":["control","shift"],"keyCode":11}})";
    const std::string other = R"({"custom":{"modifiers":["control","shift"],"keyCode":8}})";
    struct Case {
        const char* grab;
        bool first;  // the taken shortcut is the first one set, so the tap is being created
    };
    for (const Case& c : {Case{"grab-core", true}, Case{"grab-xi", true}, Case{"grab-core", false},
                          Case{"grab-xi", false}}) {
        SCOPED_TRACE(std::string(c.grab) + (c.first ? ", first shortcut" : ", later shortcut"));
        // control+shift+A, as another client grabs it (ShiftMask | ControlMask).
        Child grabber(support::executable("tests/x11_recorder"),
                      {c.grab, std::to_string(key::a), "0x5"});
        ASSERT_EQ(grabber.readLine(30), "ready");
        auto listener = startListener();
        if (!c.first) {
            command(*listener, free, {key::controlL, key::shiftL}, key::b, "CUSTOM_DOWN");
        }
        listener->write(taken + "\n");
        // Commands apply in order: once the next one shows, the taken one has been tried.
        command(*listener, other, {key::controlL, key::shiftL}, key::c, "CUSTOM_DOWN");

        listener->closeStdin();
        EXPECT_EQ(listener->wait(10), exitedWith(0));
        EXPECT_EQ(listener->readStderrToEnd(10), "Failed to create keyboard event tap\n");
        grabber.closeStdin();
        grabber.wait(10);
    }
}

TEST_F(X11Listener, SigtermEndOfInputAndParentExitEndItWithZero) {
    for (const char* how : {"SIGTERM", "end of input"}) {
        SCOPED_TRACE(how);
        auto listener = startListener();
        if (std::string(how) == "SIGTERM") {
            listener->signal(SIGTERM);
        } else {
            listener->closeStdin();
        }
        EXPECT_EQ(listener->wait(10), exitedWith(0));
        EXPECT_EQ(listener->readStdoutToEnd(10), "");
        EXPECT_EQ(listener->readStderrToEnd(10), "");
    }
    SCOPED_TRACE("parent exit");
    auto orphaned = support::runOrphaned(support::executable("kestrune"), {}, {}, [&](int output) {
        // Running: it reports a probe key.
        bool heard = false;
        for (int i = 0; i < 120 && !heard; ++i) {
            x().tap(key::f20);
            pollfd p{output, POLLIN, 0};
            char buffer[64];
            heard = poll(&p, 1, 500) == 1 && read(output, buffer, sizeof buffer) > 0;
        }
        EXPECT_TRUE(heard);
    });
    EXPECT_EQ(orphaned.status, exitedWith(0));
}

// CPU ticks and context switches of every thread: a listener that waits in poll() and read()
// gains neither.
std::pair<long, long> activity(pid_t pid) {
    long ticks = 0, switches = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(dir)) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; fields >> field && i <= 15; ++i) {
            if (i == 14 || i == 15) ticks += std::atol(field.c_str());
        }
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                switches += std::atol(line.c_str() + line.find(':') + 1);
            }
        }
    }
    return {ticks, switches};
}

TEST_F(X11Listener, IdleItUsesNoCpu) {
    auto listener = startListener({"MouseButton4"});
    command(*listener, R"({"custom":{"modifiers":["control","shift"],"keyCode":11}})",
            {key::controlL, key::shiftL}, key::b, "CUSTOM_DOWN");
    // A loop that woke on a timer would show hundreds of switches in these two seconds; a
    // stray wake-up (the last step's tail) is allowed a few.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto before = activity(listener->pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto after = activity(listener->pid());
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    // The thread sanitizer's own background thread wakes on a timer inside the listener and
    // spends ticks of its own; the plain and address-sanitized builds check the same code.
    return;
#endif
#endif
    EXPECT_LE(after.first - before.first, 1) << "CPU ticks while idle";
    EXPECT_LE(after.second - before.second, 2) << "context switches while idle";
}

// Without a display the flags-changed monitor cannot be installed. The mouse tap, installed
// first, fails the same way.
TEST(X11ListenerWithoutDisplay, ExitsWithOneAndTheMessages) {
    setenv("KESTRUNE_INPUT", "x11", 1);
    const char* saved = std::getenv("DISPLAY");
    const std::string restore = saved != nullptr ? saved : "";
    for (const char* display : {"", ":4095"}) {
        SCOPED_TRACE(std::string("DISPLAY=") + display);
        setenv("DISPLAY", display, 1);
        Child listener(support::executable("kestrune"), {});
        EXPECT_EQ(listener.wait(30), exitedWith(1));
        EXPECT_EQ(listener.readStderrToEnd(10),
                  "Failed to create mouse event tap\nFailed to create event monitor\n");
        EXPECT_EQ(listener.readStdoutToEnd(10), "");
    }
    if (saved != nullptr) {
        setenv("DISPLAY", restore.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

}  // namespace
