#include "platform/windows/key_events.h"

#include <utility>

#include "platform/linux/keycodes.h"

namespace platform::windows {

namespace {

// Scan codes with the 0xE0 prefix, to the kernel's key numbers. Without the prefix a scan code
// up to 0x58 is the key number itself.
constexpr std::pair<uint8_t, uint16_t> kExtendedKeys[] = {
    {0x10, 165},  // previous track
    {0x19, 163},  // next track
    {0x1C, 96},   // keypad Enter
    {0x1D, 97},   // right Control
    {0x20, 113},  // Mute
    {0x22, 164},  // play/pause
    {0x24, 166},  // stop
    {0x2E, 114},  // Volume Down
    {0x30, 115},  // Volume Up
    {0x35, 98},   // keypad divide
    {0x36, 54},   // right Shift, which the hook reports with the prefix
    {0x37, 99},   // Print Screen
    {0x38, 100},  // right Alt
    {0x45, 69},   // Num Lock: the hook marks it extended
    {0x47, 102},  // Home
    {0x48, 103},  // Up
    {0x49, 104},  // Page Up
    {0x4B, 105},  // Left
    {0x4D, 106},  // Right
    {0x4F, 107},  // End
    {0x50, 108},  // Down
    {0x51, 109},  // Page Down
    {0x52, 110},  // Insert
    {0x53, 111},  // Delete
    {0x5B, 125},  // left Windows key
    {0x5C, 126},  // right Windows key
    {0x5D, 127},  // Menu
};

// Scan codes past 0x58 without the prefix.
constexpr std::pair<uint8_t, uint16_t> kHighKeys[] = {
    {0x59, 117},  // keypad equals
    {0x64, 183},  // F13 to F23
    {0x65, 184}, {0x66, 185}, {0x67, 186}, {0x68, 187}, {0x69, 188}, {0x6A, 189},
    {0x6B, 190}, {0x6C, 191}, {0x6D, 192}, {0x6E, 193}, {0x70, 93},  // Katakana/Hiragana
    {0x73, 89},                                                      // Ro
    {0x76, 194},                                                     // F24
    {0x79, 92},                                                      // Henkan
    {0x7B, 94},                                                      // Muhenkan
    {0x7D, 124},                                                     // Yen
    {0x7E, 121},                                                     // keypad comma
};

// The kernel's key numbers of the keys that change the flags.
enum class Role { none, shift, control, option, command, capsLock };

Role roleOf(int keyNumber) {
    switch (keyNumber) {
        case 42:
        case 54:
            return Role::shift;
        case 29:
        case 97:
            return Role::control;
        case 56:
        case 100:
            return Role::option;
        case 125:
        case 126:
            return Role::command;
        case 58:
            return Role::capsLock;
        default:
            return Role::none;
    }
}

uint64_t flagOf(Role role) {
    switch (role) {
        case Role::shift:
            return kShiftFlag;
        case Role::control:
            return kControlFlag;
        case Role::option:
            return kOptionFlag;
        case Role::command:
            return kCommandFlag;
        case Role::none:
        case Role::capsLock:
            break;
    }
    return 0;
}

// Unknown keys get a code of their own, above every code the table gives.
constexpr int64_t kUnknownKeyBase = 0x300;

// The system's fake keys carry the 0x200 mark in their scan code: the left Control that AltGr
// sends first (0x21D), and the Shifts sent around the navigation keys under Num Lock (0x22A,
// 0x236). A left Shift with the 0xE0 prefix is the keyboard's own fake one; the right Shift is
// reported with the prefix, fake or not, so its mark alone tells.
bool isFake(const KeyStroke& stroke) {
    const uint32_t scan = stroke.scanCode & 0xFF;
    const bool marked = (stroke.scanCode & 0x200) != 0;
    if (scan == 0x1D || scan == 0x36) return marked;
    if (scan == 0x2A) return marked || stroke.extended;
    return false;
}

}  // namespace

int keyNumberOf(const KeyStroke& stroke) {
    // Pause and Num Lock share scan code 0x45; the virtual key tells them apart.
    if (stroke.vk == kVkPause) return 119;
    if (stroke.vk == kVkNumLock) return 69;
    const uint32_t scan = stroke.scanCode & 0xFF;
    if (stroke.extended) {
        for (const auto& [code, number] : kExtendedKeys) {
            if (code == scan) return number;
        }
        return 0;
    }
    if (scan >= 1 && scan <= 0x58) return static_cast<int>(scan);
    for (const auto& [code, number] : kHighKeys) {
        if (code == scan) return number;
    }
    return 0;
}

int64_t keyCodeOf(const KeyStroke& stroke) {
    const int number = keyNumberOf(stroke);
    if (number != 0) return evdev::macKeyCode(number);
    return kUnknownKeyBase + (stroke.extended ? 0x100 : 0) + (stroke.scanCode & 0xFF);
}

void KeyboardState::seed(int keyNumber) {
    const int64_t code = evdev::macKeyCode(keyNumber);
    if (code >= 0 && static_cast<size_t>(code) < down_.size()) {
        down_[static_cast<size_t>(code)] = true;
    }
}

void KeyboardState::seedCapsLock(bool locked) {
    capsLocked_ = locked;
}

uint64_t KeyboardState::flags() const {
    uint64_t flags = capsLocked_ ? kAlphaShiftFlag : 0;
    // Only the modifiers' codes can carry a flag: look at those.
    for (int number : {42, 54, 29, 97, 56, 100, 125, 126}) {
        const uint16_t code = evdev::macKeyCode(number);
        // The key's own side bit too, so that a right key tells its release from its left
        // twin's hold.
        if (down_[code]) flags |= flagOf(roleOf(number)) | deviceBitOfKey(code);
    }
    return flags;
}

std::optional<InputEvent> KeyboardState::translate(const KeyStroke& stroke) {
    if (stroke.extraInfo == kOwnInputMark || isFake(stroke)) return std::nullopt;
    const int number = keyNumberOf(stroke);
    const int64_t code = keyCodeOf(stroke);
    const size_t slot = static_cast<size_t>(code);
    const bool wasDown = slot < down_.size() && down_[slot];
    if (slot < down_.size()) down_[slot] = !stroke.up;

    InputEvent event;
    event.keyCode = code;
    const Role role = roleOf(number);
    if (role != Role::none) {
        if (stroke.up != wasDown) return std::nullopt;  // no change of flags
        if (role == Role::capsLock) {
            // The lock changes at the press; the release changes nothing.
            if (stroke.up) return std::nullopt;
            capsLocked_ = !capsLocked_;
        }
        event.type = kEventFlagsChanged;
    } else {
        event.type = stroke.up ? kEventKeyUp : kEventKeyDown;
        // The hook marks no repeats: a press of a key already down is one.
        event.autorepeat = !stroke.up && wasDown ? 1 : 0;
    }
    event.flags = flags();
    return event;
}

bool KeyboardState::needsMask(const InputEvent& event, bool swallowed) {
    return swallowed && event.type == kEventKeyDown && event.autorepeat == 0 &&
           (event.flags & (kOptionFlag | kCommandFlag)) != 0;
}

std::optional<InputEvent> translateMouse(uint32_t message, uint32_t mouseData, uint64_t flags) {
    InputEvent event;
    event.flags = flags;
    switch (message) {
        case kWmMButtonDown:
        case kWmMButtonUp:
            event.button = 2;
            break;
        case kWmXButtonDown:
        case kWmXButtonUp: {
            const uint32_t which = mouseData >> 16;
            if (which == kXButton1) {
                event.button = 3;
            } else if (which == kXButton2) {
                event.button = 4;
            } else {
                return std::nullopt;
            }
            break;
        }
        default:
            return std::nullopt;
    }
    const bool press = message == kWmMButtonDown || message == kWmXButtonDown;
    event.type = press ? kEventOtherMouseDown : kEventOtherMouseUp;
    return event;
}

void HookWatch::installed(double now) {
    lastHook_ = now;
    pendingSince_.reset();
}

void HookWatch::hooked(double now) {
    lastHook_ = now;
}

bool HookWatch::reported(double now) {
    if (pendingSince_) return false;
    pendingSince_ = now;
    return true;
}

bool HookWatch::lost() {
    if (!pendingSince_) return false;
    const bool missed = lastHook_ < *pendingSince_ - kSlack;
    pendingSince_.reset();
    return missed;
}

}  // namespace platform::windows
