// The Windows hooks' event translation on recorded hook calls: key codes by scan code, the
// system's fake keys, repeats, modifier flags, the mask key, the extra mouse buttons, and the
// watch that notices a lost hook.
#include "platform/windows/key_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/keycodes.h"

namespace {

using platform::InputEvent;
using namespace platform::windows;

// Short names for the flag bits and event types the mask-key and mouse cases combine; the string
// expectations elsewhere spell the same flags in hex.
constexpr uint64_t kShift = platform::kShiftFlag;
constexpr uint64_t kControl = platform::kControlFlag;
constexpr uint64_t kOption = platform::kOptionFlag;
constexpr uint64_t kCommand = platform::kCommandFlag;
constexpr uint32_t kDown = platform::kEventKeyDown;
constexpr uint32_t kUp = platform::kEventKeyUp;

// The last field is the extra-info word, left at 0 here; the mask-key case puts kOwnInputMark
// there instead.
KeyStroke press(uint32_t vk, uint32_t scan, bool extended = false) {
    return {vk, scan, extended, false, 0};
}
KeyStroke release(uint32_t vk, uint32_t scan, bool extended = false) {
    return {vk, scan, extended, true, 0};
}

// What the listener sees of a stroke, as text: "down 0x0 flags=0 repeat", "flags 0x3c
// flags=20000", or "-" for nothing.
std::string seen(const std::optional<InputEvent>& event) {
    // Strokes the translation leaves out print as "-", so each expected list keeps exactly one
    // entry per stroke.
    if (!event) return "-";
    char text[96];
    // Any type other than key down or up prints as "flags", which is how modifier changes come
    // out.
    const char* kind = event->type == kDown ? "down" : event->type == kUp ? "up" : "flags";
    // 96 bytes hold the longest form: "flags 0x", two hex numbers of at most 16 digits, " flags="
    // and " repeat" come to 54 characters.
    std::snprintf(text, sizeof text, "%s 0x%llx flags=%llx%s", kind,
                  static_cast<unsigned long long>(event->keyCode),
                  static_cast<unsigned long long>(event->flags),
                  event->autorepeat != 0 ? " repeat" : "");
    return text;
}

// One KeyboardState sees every stroke in order, so held modifiers, locks and repeats carry from
// stroke to stroke; it is taken by value, so a seeded state passed in is left unchanged for the
// caller.
std::vector<std::string> replay(const std::vector<KeyStroke>& strokes,
                                KeyboardState keyboard = {}) {
    std::vector<std::string> out;
    for (const auto& stroke : strokes) out.push_back(seen(keyboard.translate(stroke)));
    return out;
}

TEST(WindowsKeyCodes, FollowTheScanCodeAndItsPrefixNotTheLayout) {
    struct Case {
        const char* key;
        KeyStroke stroke;
        int64_t code;
    };
    // Pairs share a scan code and differ by prefix or virtual key: scan 0x1C is Return (0x24)
    // plain and keypad Enter (0x4C) extended, while virtual keys 0x41 and 0x51 on scan 0x1E both
    // give A's 0x00. An unknown extended scan 0x7A is expected as 0x300 + 0x100 + 0x7A = 0x47A.
    const Case cases[] = {
        {"A", press(0x41, 0x1E), 0x00},
        // An AZERTY layout gives the same key another virtual key: the code stays A's.
        {"A on AZERTY", press(0x51, 0x1E), 0x00},
        {"Return", press(0x0D, 0x1C), 0x24},
        {"keypad Enter", press(0x0D, 0x1C, true), 0x4C},
        {"Delete", press(0x2E, 0x53, true), 0x75},
        {"keypad decimal", press(0x6E, 0x53), 0x41},
        {"Up", press(0x26, 0x48, true), 0x7E},
        {"keypad 8", press(0x68, 0x48), 0x5B},
        {"left Shift", press(0xA0, 0x2A), 0x38},
        {"right Shift", press(0xA1, 0x36, true), 0x3C},
        {"left Control", press(0xA2, 0x1D), 0x3B},
        {"right Control", press(0xA3, 0x1D, true), 0x3E},
        {"left Alt", press(0xA4, 0x38), 0x3A},
        {"right Alt", press(0xA5, 0x38, true), 0x3D},
        {"left Windows", press(0x5B, 0x5B, true), 0x37},
        {"right Windows", press(0x5C, 0x5C, true), 0x36},
        {"Num Lock", press(0x90, 0x45, true), 0x47},
        {"Pause", press(0x13, 0x45), 0x71},
        {"F12", press(0x7B, 0x58), 0x6F},
        {"F13", press(0x7C, 0x64), 0x69},
        {"an unknown extended key", press(0xFF, 0x7A, true), 0x300 + 0x100 + 0x7A},
    };
    // keyCodeOf takes the stroke alone, so no keyboard state is involved in these codes.
    for (const auto& c : cases) EXPECT_EQ(keyCodeOf(c.stroke), c.code) << c.key;
}

TEST(WindowsKeyEvents, RecordedSequences) {
    struct Case {
        const char* what;
        std::vector<KeyStroke> strokes;
        std::vector<std::string> seen;
    };
    // A press of a key already down is a repeat: plain keys report it with the repeat mark, while
    // a modifier's repeat gives nothing. The system's fake strokes appear with scan codes such as
    // 0x21D and 0x22A (0x1D and 0x2A with 0x200 added) and are left out without touching the
    // flags, as is left Shift's scan 0x2A with the prefix. AltGr's Q (virtual key 0x51, scan 0x10)
    // comes out as code 0xc, from the scan code. Caps Lock flips at each press and its release
    // gives nothing.
    const Case cases[] = {
        {"a key held until it repeats",
         {press(0x41, 0x1E), press(0x41, 0x1E), press(0x41, 0x1E), release(0x41, 0x1E)},
         {"down 0x0 flags=0", "down 0x0 flags=0 repeat", "down 0x0 flags=0 repeat",
          "up 0x0 flags=0"}},
        {"right Shift, its repeats left out, and a key under it",
         {press(0xA1, 0x36, true), press(0xA1, 0x36, true), press(0x41, 0x1E), release(0x41, 0x1E),
          release(0xA1, 0x36, true)},
         {"flags 0x3c flags=20004", "-", "down 0x0 flags=20004", "up 0x0 flags=20004",
          "flags 0x3c flags=0"}},
        {"AltGr: its fake left Control is left out, so AltGr is option alone",
         {press(0xA2, 0x21D), press(0xA5, 0x38, true), press(0x51, 0x10), release(0x51, 0x10),
          release(0xA2, 0x21D), release(0xA5, 0x38, true)},
         {"-", "flags 0x3d flags=80040", "down 0xc flags=80040", "up 0xc flags=80040", "-",
          "flags 0x3d flags=0"}},
        {"Shift held over Home under Num Lock: the fake Shift release and press are left out",
         {press(0xA0, 0x2A), release(0xA0, 0x22A), press(0x24, 0x47, true),
          release(0x24, 0x47, true), press(0xA0, 0x22A), release(0xA0, 0x2A)},
         {"flags 0x38 flags=20002", "-", "down 0x73 flags=20002", "up 0x73 flags=20002", "-",
          "flags 0x38 flags=0"}},
        {"the keyboard's own fake Shift, with the prefix, is left out",
         {press(0xA0, 0x2A, true), press(0x24, 0x47, true), release(0xA0, 0x2A, true)},
         {"-", "down 0x73 flags=0", "-"}},
        {"a release of a modifier that is not down changes nothing",
         {release(0xA3, 0x1D, true)},
         {"-"}},
        {"Caps Lock locks at its press",
         {press(0x14, 0x3A), release(0x14, 0x3A), press(0x41, 0x1E), press(0x14, 0x3A)},
         {"flags 0x39 flags=10000", "-", "down 0x0 flags=10000", "flags 0x39 flags=0"}},
        {"the listener's own mask key is none of its business",
         {{kVkMask, 0, false, false, kOwnInputMark}, {kVkMask, 0, false, true, kOwnInputMark}},
         {"-", "-"}},
        // Each key held sets its side's bit: a right key released while its left twin is held
        // leaves the modifier on but its own bit off.
        {"both Windows keys are command until the last is up",
         {press(0x5B, 0x5B, true), press(0x5C, 0x5C, true), release(0x5B, 0x5B, true),
          release(0x5C, 0x5C, true)},
         {"flags 0x37 flags=100008", "flags 0x36 flags=100018", "flags 0x37 flags=100010",
          "flags 0x36 flags=0"}},
        {"right Shift released with left Shift held",
         {press(0xA0, 0x2A), press(0xA1, 0x36, true), release(0xA1, 0x36, true),
          release(0xA0, 0x2A)},
         {"flags 0x38 flags=20002", "flags 0x3c flags=20006", "flags 0x3c flags=20002",
          "flags 0x38 flags=0"}},
        {"right Control released with left Control held",
         {press(0xA2, 0x1D), press(0xA3, 0x1D, true), release(0xA3, 0x1D, true),
          release(0xA2, 0x1D)},
         {"flags 0x3b flags=40001", "flags 0x3e flags=42001", "flags 0x3e flags=40001",
          "flags 0x3b flags=0"}},
        {"right Alt released with left Alt held",
         {press(0xA4, 0x38), press(0xA5, 0x38, true), release(0xA5, 0x38, true),
          release(0xA4, 0x38)},
         {"flags 0x3a flags=80020", "flags 0x3d flags=80060", "flags 0x3d flags=80020",
          "flags 0x3a flags=0"}},
        {"right Windows released with left Windows held",
         {press(0x5B, 0x5B, true), press(0x5C, 0x5C, true), release(0x5C, 0x5C, true),
          release(0x5B, 0x5B, true)},
         {"flags 0x37 flags=100008", "flags 0x36 flags=100018", "flags 0x36 flags=100008",
          "flags 0x37 flags=0"}},
    };
    // Each case gets a fresh KeyboardState, so no modifier or lock carries over from the case
    // before.
    for (const auto& c : cases) EXPECT_EQ(replay(c.strokes), c.seen) << c.what;
}

TEST(WindowsKeyEvents, ModifiersHeldAtStartCountOnceSeeded) {
    KeyboardState keyboard;
    // 54 and 29 are the scan codes 0x36 and 0x1D in decimal, given as keys already held when the
    // hooks went in.
    keyboard.seed(54);  // right Shift
    keyboard.seed(29);  // left Control
    EXPECT_EQ(keyboard.flags(),
              kShift | kControl | platform::kDeviceRightShift | platform::kDeviceLeftControl);
    // Releasing the seeded right Shift leaves flags 40001, the same that left Control alone shows
    // in the sequences above, so the seeded Shift was counted once.
    EXPECT_EQ(replay({release(0xA1, 0x36, true)}, keyboard),
              std::vector<std::string>{"flags 0x3c flags=40001"});
}

TEST(WindowsKeyEvents, MaskKeyFollowsASwallowedFirstPressUnderAltOrWindows) {
    struct Case {
        const char* what;
        uint32_t type;
        uint64_t flags;
        int64_t repeat;
        bool swallowed;
        bool mask;
    };
    // The mask key is asked for only on a swallowed first press while Alt or a Windows key is
    // held; Control and Shift alone, a press passed on, a repeat or a release need none.
    const Case cases[] = {
        {"Alt", kDown, kOption, 0, true, true},
        {"Windows key", kDown, kCommand | kShift, 0, true, true},
        {"Control and Shift open nothing", kDown, kControl | kShift, 0, true, false},
        {"passed on", kDown, kOption, 0, false, false},
        {"a repeat: the press sent one", kDown, kOption, 1, true, false},
        {"a release", kUp, kOption, 0, true, false},
    };
    for (const auto& c : cases) {
        // Only type, flags and autorepeat matter to needsMask here; the rest of the event stays
        // default.
        InputEvent event;
        event.type = c.type;
        event.flags = c.flags;
        event.autorepeat = c.repeat;
        EXPECT_EQ(KeyboardState::needsMask(event, c.swallowed), c.mask) << c.what;
    }
}

TEST(WindowsMouseEvents, OnlyTheMiddleAndExtraButtonsAreEvents) {
    struct Case {
        uint32_t message;
        uint32_t mouseData;
        std::optional<std::pair<uint32_t, int64_t>> event;  // type, button
    };
    // The extra button's number sits in the high word of mouseData, hence the shift by 16:
    // XBUTTON1 gives button 3, XBUTTON2 gives 4, the middle button 2, and a high word of 3 gives
    // no event.
    const Case cases[] = {
        {kWmXButtonDown, kXButton1 << 16, {{platform::kEventOtherMouseDown, 3}}},
        {kWmXButtonUp, kXButton1 << 16, {{platform::kEventOtherMouseUp, 3}}},
        {kWmXButtonDown, kXButton2 << 16, {{platform::kEventOtherMouseDown, 4}}},
        {kWmXButtonUp, kXButton2 << 16, {{platform::kEventOtherMouseUp, 4}}},
        {kWmMButtonDown, 0, {{platform::kEventOtherMouseDown, 2}}},
        {kWmXButtonDown, 3u << 16, std::nullopt},  // no such button
        {0x0200, 0, std::nullopt},                 // motion
        {0x0201, 0, std::nullopt},                 // left button
        {0x020A, 120u << 16, std::nullopt},        // wheel
    };
    for (const auto& c : cases) {
        // The flags passed in are copied onto the event, which the last check confirms with
        // kShift.
        auto event = translateMouse(c.message, c.mouseData, kShift);
        // ASSERT ends the test when presence differs, so the dereferences below never meet an
        // empty optional.
        ASSERT_EQ(event.has_value(), c.event.has_value()) << std::hex << c.message;
        if (!event) continue;
        EXPECT_EQ(event->type, c.event->first);
        EXPECT_EQ(event->button, c.event->second);
        EXPECT_EQ(event->flags, kShift);
    }
}

TEST(WindowsHookWatch, NoticesInputTheHookMissed) {
    HookWatch watch;
    // Times are in seconds. reported returns true when no earlier report is still waiting for a
    // check, so a caller needs one check per batch of reports.
    watch.installed(100);

    // The hook's call before Raw Input's report, or after it: alive.
    watch.hooked(101);
    // A report 1 ms after the hook's call at 101 counts as seen by the hook.
    EXPECT_TRUE(watch.reported(101.001));
    EXPECT_FALSE(watch.lost());
    // The report at 102 precedes the hook's call at 102.002; that later call still covers it, so
    // lost() stays false.
    EXPECT_TRUE(watch.reported(102));
    watch.hooked(102.002);
    EXPECT_FALSE(watch.lost());

    // Reports after the hook's last call, with none from it: lost. One check covers them all.
    EXPECT_TRUE(watch.reported(110));
    // False because the report at 110 is still waiting: both reports go to the same check.
    EXPECT_FALSE(watch.reported(110.1));
    EXPECT_TRUE(watch.lost());
    // lost() takes the waiting reports with it, so a second call right after finds none.
    EXPECT_FALSE(watch.lost()) << "the check clears what was reported";

    // Installed again: nothing from before is owed.
    watch.installed(120);
    // installed(120) dropped what was waiting, so this report starts a new batch and returns true.
    EXPECT_TRUE(watch.reported(120.1));
    EXPECT_FALSE(watch.lost());
}

}  // namespace
