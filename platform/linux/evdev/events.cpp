// What one device's events become: modifier flags from the keys down on every device, events
// in the platform's types for the taps and monitors, and the reports sent on to the device's
// twin without what the taps swallowed.
#include <unistd.h>

#include <array>
#include <utility>

#include "platform/common/input_delivery.h"
#include "platform/common/input_records.h"
#include "platform/linux/evdev/devices.h"
#include "platform/linux/evdev/session.h"
#include "platform/linux/keycodes.h"

namespace platform::evdev {

namespace {

// Caps Lock's bit in macOS event flags.
constexpr uint64_t kAlphaShiftFlag = 0x10000;

// What a key does to the modifier flags. The layout lives in the compositor, so this goes by
// the key's place, as the kernel names it.
enum class Role : uint8_t { none, shift, control, option, command, capsLock, function };

Role roleOf(int code) {
    switch (code) {
        case KEY_LEFTSHIFT:
        case KEY_RIGHTSHIFT:
            return Role::shift;
        case KEY_LEFTCTRL:
        case KEY_RIGHTCTRL:
            return Role::control;
        case KEY_LEFTALT:
        case KEY_RIGHTALT:
            return Role::option;
        case KEY_LEFTMETA:
        case KEY_RIGHTMETA:
            return Role::command;
        case KEY_CAPSLOCK:
            return Role::capsLock;
        case kKeyFn:
            return Role::function;
        default:
            return Role::none;
    }
}

constexpr std::array<std::pair<int, uint64_t>, 9> kModifierKeys{{
    {KEY_LEFTSHIFT, kShiftFlag},
    {KEY_RIGHTSHIFT, kShiftFlag},
    {KEY_LEFTCTRL, kControlFlag},
    {KEY_RIGHTCTRL, kControlFlag},
    {KEY_LEFTALT, kOptionFlag},
    {KEY_RIGHTALT, kOptionFlag},
    {KEY_LEFTMETA, kCommandFlag},
    {KEY_RIGHTMETA, kCommandFlag},
    {kKeyFn, kFunctionFlag},
}};

// The button number a mouse event carries for a kernel button, numbered as X numbers them less
// five (side and extra are X's 8 and 9); -1 for left, right and buttons that are not "other".
int64_t buttonNumber(int code) {
    if (code == BTN_MIDDLE) return 2;
    if (code >= BTN_SIDE && code <= BTN_TASK) return 3 + (code - BTN_SIDE);
    return -1;
}

bool isKey(int code) {
    return (code > KEY_RESERVED && code < BTN_MISC) || (code >= KEY_OK && code < BTN_TRIGGER_HAPPY);
}

bool isMouseButton(int code) {
    return code >= BTN_MOUSE && code < BTN_JOYSTICK;
}

uint64_t currentFlags() {
    auto& s = session();
    uint64_t flags = s.capsLocked ? kAlphaShiftFlag : 0;
    for (const auto& [id, device] : s.devices) {
        for (const auto& [code, flag] : kModifierKeys) {
            // The key's own side bit too, so that a right key tells its release from its left
            // twin's hold.
            if (device->down[static_cast<size_t>(code)])
                flags |= flag | deviceBitOfKey(macKeyCode(code));
        }
    }
    return flags;
}

// False when a tap deleted the event: a grabbed device's event is then not sent on. (A device
// not yet grabbed cannot hold it back, but the lines still follow the core's decision, as they
// do under X11.)
bool deliver(InputEvent& event) {
    return !deliverToTapsAndMonitors(event, session().mainSources, session().monitors);
}

}  // namespace

bool keyChanged(Device& device, int code, int value) {
    const size_t index = static_cast<size_t>(code);
    if (isMouseButton(code)) {
        if (value == 2) return true;
        device.down[index] = value != 0;
        const int64_t number = buttonNumber(code);
        if (number < 0) return true;
        InputEvent event;
        event.type = value != 0 ? kEventOtherMouseDown : kEventOtherMouseUp;
        event.button = number;
        event.flags = currentFlags();
        return deliver(event);
    }
    if (!isKey(code)) return true;
    const bool wasDown = device.down[index];
    // A release of a key that is not down changes nothing anywhere.
    if (value == 0 && !wasDown) return true;
    device.down[index] = value != 0;

    InputEvent event;
    const Role role = roleOf(code);
    if (role != Role::none) {
        if (value == 2 || (value != 0) == wasDown) return true;  // no change of flags
        if (role == Role::capsLock) {
            // The lock changes at the press; the release changes nothing.
            if (value == 0) return true;
            session().capsLocked = !session().capsLocked;
        }
        event.type = kEventFlagsChanged;
    } else {
        event.type = value != 0 ? kEventKeyDown : kEventKeyUp;
        event.autorepeat = value == 2 ? 1 : 0;
    }
    event.keyCode = macKeyCode(code);
    event.flags = currentFlags();
    return deliver(event);
}

namespace {

// After the kernel dropped events: the keys whose state we missed change now, so that none is
// left down here (or, for a grabbed device, on its virtual device).
void resynchronise(Device& device) {
    const auto now = keysDown(device.fd);
    for (size_t code = 0; code < KEY_CNT; ++code) {
        if (device.down[code] == now[code]) continue;
        const int value = now[code] ? 1 : 0;
        const bool passed = keyChanged(device, static_cast<int>(code), value);
        if (device.grabbed && (passed || value == 0)) {
            device.frame.push_back(input_event{{}, EV_KEY, static_cast<uint16_t>(code), value});
        }
    }
}

void sendOn(Device& device) {
    if (device.frame.empty()) return;
    device.frame.push_back(input_event{{}, EV_SYN, SYN_REPORT, 0});
    ssize_t n =
        ::write(device.virtualFd, device.frame.data(), device.frame.size() * sizeof(input_event));
    (void)n;  // a virtual device takes what it is given, or is gone with the process
    device.frame.clear();
}

}  // namespace

void handle(Device& device, const input_event& event) {
    if (device.dropping) {
        if (event.type == EV_SYN && event.code == SYN_REPORT) {
            device.dropping = false;
            device.frame.clear();
            resynchronise(device);
            if (device.grabbed) sendOn(device);
        }
        return;
    }
    if (event.type == EV_SYN && event.code == SYN_DROPPED) {
        device.dropping = true;
        return;
    }
    if (event.type == EV_SYN && event.code == SYN_REPORT) {
        if (device.grabbed) sendOn(device);
        device.frame.clear();
        return;
    }
    if (event.type == EV_KEY) {
        if (!keyChanged(device, event.code, event.value)) {
            // The scan code that announced the swallowed key goes with it.
            if (!device.frame.empty() && device.frame.back().type == EV_MSC &&
                device.frame.back().code == MSC_SCAN) {
                device.frame.pop_back();
            }
            return;
        }
    }
    if (device.grabbed) device.frame.push_back(event);
}

}  // namespace platform::evdev
