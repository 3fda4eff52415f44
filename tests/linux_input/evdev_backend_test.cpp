// The Linux input pieces that need no device: which backend the environment picks, the kernel's
// key codes, which devices count as keyboards and mice, and the flags of the events keys make.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/input_records.h"
#include "platform/linux/evdev/devices.h"
#include "platform/linux/evdev/session.h"
#include "platform/linux/input_backends.h"
#include "platform/linux/keycodes.h"

namespace {

using platform::InputBackend;

// Each case is the forced backend name, the Wayland display and the X display, with null meaning
// unset. The cases show the rule order: a forced name wins when it names a backend, and is matched
// case-sensitively; an empty forced name counts as unset; a Wayland display picks evdev even when
// an X display is also set; an X display alone picks x11; and with nothing set the choice is
// evdev.
TEST(InputBackendChoice, FollowsTheEnvironment) {
    struct Case {
        const char* forced;
        const char* wayland;
        const char* display;
        InputBackend chosen;
    };
    // Traced: {"X11", nullptr, ":0"} gives none and not x11, because "X11" matches no backend name
    // and an unknown name is never replaced by the environment's choice.
    const Case cases[] = {
        {nullptr, nullptr, ":0", InputBackend::x11},
        {nullptr, "wayland-0", ":0", InputBackend::evdev},  // Xwayland sets both
        {nullptr, "wayland-0", nullptr, InputBackend::evdev},
        {nullptr, nullptr, nullptr, InputBackend::evdev},
        {nullptr, "", "", InputBackend::evdev},  // empty is unset
        {"", nullptr, ":0", InputBackend::x11},
        {"evdev", nullptr, ":0", InputBackend::evdev},
        {"x11", "wayland-0", nullptr, InputBackend::x11},
        // A choice that names nothing is not replaced by a guess.
        {"X11", nullptr, ":0", InputBackend::none},
        {"uinput", "wayland-0", nullptr, InputBackend::none},
    };
    for (const auto& c : cases) {
        // Null fields print as "-" so that a failure names its case.
        EXPECT_EQ(platform::chooseInputBackend(c.forced, c.wayland, c.display), c.chosen)
            << (c.forced ? c.forced : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.display ? c.display : "-");
    }
}

// Evdev codes sit 8 below X keycodes, so the evdev table is expected to agree with the X11 one
// shifted by 8, plus the Fn key, which gets Mac code 63.
TEST(EvdevKeyCodes, SameKeysAsOnX11AndTheFnKey) {
    using platform::evdev::macKeyCode;
    struct Case {
        int code;
        uint16_t mac;
    };
    // Right Shift, right Alt, right Ctrl, right Meta, A, B, space, Fn; a key above X's range.
    const Case cases[] = {{54, 60},
                          {100, 61},
                          {97, 62},
                          {126, 54},
                          {30, 0},
                          {48, 11},
                          {57, 49},
                          {platform::evdev::kKeyFn, 63},
                          {0x2bf, platform::x11::kUnmappedKeyBase + 0x2bf + 8}};
    for (const auto& c : cases) EXPECT_EQ(macKeyCode(c.code), c.mac) << "code " << c.code;
    // Codes 1 to 247 cover X keycodes 9 to 255, every X keycode above the lowest one, 8. Codes
    // past that range, such as 0x2bf, still follow the X11 unmapped formula, so 0x2bf maps to
    // kUnmappedKeyBase + 0x2bf + 8.
    for (int code = 1; code < 248; ++code) {
        EXPECT_EQ(macKeyCode(code), platform::x11::macKeyCode(code + 8)) << "code " << code;
    }
}

TEST(EvdevDevices, KeyboardsAndMiceAreTold) {
    using platform::evdev::Capabilities;
    using platform::evdev::DeviceClass;
    // The lambda sets the given bits in the event-type, key, relative-axis and absolute-axis
    // bitsets; the axis lists default to empty.
    auto with = [](std::initializer_list<int> types, std::initializer_list<int> keys,
                   std::initializer_list<int> rel = {}, std::initializer_list<int> abs = {}) {
        Capabilities caps;
        for (int t : types) caps.types.set(static_cast<size_t>(t));
        for (int k : keys) caps.keys.set(static_cast<size_t>(k));
        for (int r : rel) caps.relative.set(static_cast<size_t>(r));
        for (int a : abs) caps.absolute.set(static_cast<size_t>(a));
        return caps;
    };
    struct Case {
        const char* name;
        Capabilities caps;
        DeviceClass kind;
    };
    // Keyboard keys, even Fn alone, make a keyboard; buttons with relative X/Y make a mouse. A
    // lone power key, a switch, a wheel with no buttons, and anything with absolute axes are
    // other, even when it has BTN_LEFT.
    const Case cases[] = {
        {"keyboard", with({EV_KEY, EV_MSC, EV_LED, EV_REP}, {KEY_ESC, KEY_A, KEY_LEFTSHIFT}),
         DeviceClass::keyboard},
        {"Fn alone", with({EV_KEY}, {platform::evdev::kKeyFn}), DeviceClass::keyboard},
        {"mouse", with({EV_KEY, EV_REL}, {BTN_LEFT, BTN_RIGHT, BTN_SIDE}, {REL_X, REL_Y}),
         DeviceClass::mouse},
        {"power button", with({EV_KEY}, {KEY_POWER}), DeviceClass::other},
        {"lid switch", with({EV_SW}, {}), DeviceClass::other},
        {"wheel without buttons", with({EV_REL}, {}, {REL_WHEEL}), DeviceClass::other},
        {"touchpad",
         with({EV_KEY, EV_ABS}, {BTN_LEFT, BTN_TOOL_FINGER}, {}, {ABS_X, ABS_Y, ABS_MT_POSITION_X}),
         DeviceClass::other},
        {"tablet", with({EV_KEY, EV_ABS}, {BTN_TOOL_PEN, BTN_STYLUS}, {}, {ABS_X, ABS_Y}),
         DeviceClass::other},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::evdev::classify(c.caps), c.kind) << c.name;
}

// Each modifier key held sets its general flag and its own side's bit, across devices: a right
// key released while its left twin is held leaves the modifier on but its own bit off.
TEST(EvdevEvents, FlagsCarryTheSideOfEachModifierHeld) {
    using platform::InputEvent;
    namespace evdev = platform::evdev;
    // The session is shared process state, so the test puts its two devices into slots 1 and 2 and
    // clears them at the end.
    auto& session = evdev::session();
    auto& keyboard = *(session.devices[1] = std::make_unique<evdev::Device>());
    auto& mouse = *(session.devices[2] = std::make_unique<evdev::Device>());
    std::vector<std::string> seen;
    // An all-ones mask lets every event type reach the handler. The handler prints keyCode +
    // button in a single column, and the expected strings rely on that sum.
    auto monitor = std::make_shared<platform::Monitor>();
    monitor->mask = ~uint64_t{0};
    monitor->handler = [&seen](InputEvent* event) {
        char text[64];
        std::snprintf(text, sizeof text, "%u 0x%llx flags=%llx", event->type,
                      static_cast<unsigned long long>(event->keyCode + event->button),
                      static_cast<unsigned long long>(event->flags));
        seen.emplace_back(text);
    };
    session.monitors.push_back(monitor);

    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> keys;  // code, value
        std::vector<std::string> seen;
    };
    // In the shift case, flags 0x20002 are the general shift flag 0x20000 plus the left bit 0x2;
    // pressing right shift adds 0x4 to give 0x20006, and releasing it drops back to 0x20002. The
    // flags shown are those after each change, so the final release shows 0. Fn adds 0x800000 and
    // no side bit. Type 12 marks a modifier change, 10 and 11 a key going down and up.
    const Case cases[] = {
        {"shift",
         {{KEY_LEFTSHIFT, 1}, {KEY_RIGHTSHIFT, 1}, {KEY_RIGHTSHIFT, 0}, {KEY_LEFTSHIFT, 0}},
         {"12 0x38 flags=20002", "12 0x3c flags=20006", "12 0x3c flags=20002", "12 0x38 flags=0"}},
        {"control",
         {{KEY_LEFTCTRL, 1}, {KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 0}, {KEY_LEFTCTRL, 0}},
         {"12 0x3b flags=40001", "12 0x3e flags=42001", "12 0x3e flags=40001", "12 0x3b flags=0"}},
        {"alt",
         {{KEY_LEFTALT, 1}, {KEY_RIGHTALT, 1}, {KEY_RIGHTALT, 0}, {KEY_LEFTALT, 0}},
         {"12 0x3a flags=80020", "12 0x3d flags=80060", "12 0x3d flags=80020", "12 0x3a flags=0"}},
        {"meta",
         {{KEY_LEFTMETA, 1}, {KEY_RIGHTMETA, 1}, {KEY_RIGHTMETA, 0}, {KEY_LEFTMETA, 0}},
         {"12 0x37 flags=100008", "12 0x36 flags=100018", "12 0x36 flags=100008",
          "12 0x37 flags=0"}},
        {"a key and a mouse button under right control; Fn sets no side bit",
         {{KEY_RIGHTCTRL, 1},
          {KEY_A, 1},
          {KEY_A, 0},
          {evdev::kKeyFn, 1},
          {evdev::kKeyFn, 0},
          {KEY_RIGHTCTRL, 0}},
         {"12 0x3e flags=42000", "10 0x0 flags=42000", "11 0x0 flags=42000", "12 0x3f flags=842000",
          "12 0x3f flags=42000", "12 0x3e flags=0"}},
    };
    for (const auto& c : cases) {
        seen.clear();
        // A value of 1 is a press and 0 a release.
        for (const auto& [code, value] : c.keys) evdev::keyChanged(keyboard, code, value);
        EXPECT_EQ(seen, c.seen) << c.what;
    }

    // The left key on one keyboard, the right on another: the flags are those of every device.
    seen.clear();
    // Shift is pressed on the mouse device here, so the right shift on the keyboard shows 0x20006:
    // the flags are the union over every device. BTN_SIDE arrives as types 25 and 26 with button
    // 3, and it carries the shift flags held at that moment.
    evdev::keyChanged(mouse, KEY_LEFTSHIFT, 1);
    evdev::keyChanged(keyboard, KEY_RIGHTSHIFT, 1);
    evdev::keyChanged(mouse, BTN_SIDE, 1);
    evdev::keyChanged(keyboard, KEY_RIGHTSHIFT, 0);
    evdev::keyChanged(mouse, BTN_SIDE, 0);
    evdev::keyChanged(mouse, KEY_LEFTSHIFT, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"12 0x38 flags=20002", "12 0x3c flags=20006",
                                              "25 0x3 flags=20006", "12 0x3c flags=20002",
                                              "26 0x3 flags=20002", "12 0x38 flags=0"}));

    // Clearing the monitors and devices returns the shared session to empty for the tests that
    // follow.
    session.monitors.clear();
    session.devices.clear();
}

}  // namespace
