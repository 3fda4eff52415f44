// The Linux input pieces that need no device: which backend the environment picks, the kernel's
// key codes, and which devices count as keyboards and mice.
#include <gtest/gtest.h>

#include "platform/linux/evdev/devices.h"
#include "platform/linux/input_backends.h"
#include "platform/linux/keycodes.h"

namespace {

using platform::InputBackend;

TEST(InputBackendChoice, FollowsTheEnvironment) {
    struct Case {
        const char* forced;
        const char* wayland;
        const char* display;
        InputBackend chosen;
    };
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
        EXPECT_EQ(platform::chooseInputBackend(c.forced, c.wayland, c.display), c.chosen)
            << (c.forced ? c.forced : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.display ? c.display : "-");
    }
}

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
    for (int code = 1; code < 248; ++code) {
        EXPECT_EQ(macKeyCode(code), platform::x11::macKeyCode(code + 8)) << "code " << code;
    }
}

TEST(EvdevDevices, KeyboardsAndMiceAreTold) {
    using platform::evdev::Capabilities;
    using platform::evdev::DeviceClass;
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

}  // namespace
