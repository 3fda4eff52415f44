// One key-code table for both Linux backends: kernel input codes (KEY_*), X keycodes (kernel
// code + 8, as the default keymap numbers them) and macOS virtual key codes, so that a key code
// means the same physical key to the host on every platform.
#pragma once

#include <cstdint>

namespace platform::x11 {

// Keys without a macOS counterpart get this base plus their X keycode, above every macOS code.
inline constexpr uint16_t kUnmappedKeyBase = 0x100;

// macOS virtual key codes the backend itself needs.
inline constexpr uint16_t kMacFunctionKey = 0x3F;

// The macOS virtual key code of the key at this X keycode.
uint16_t macKeyCode(int xKeycode);

// The X keycode of the key with this macOS virtual key code; 0 when no X keycode has it.
int xKeycodeFor(int64_t macCode);

}  // namespace platform::x11

namespace platform {

// Device-dependent bits of the left-hand modifier keys, beside the right-hand ones of
// platform/input.h.
inline constexpr uint64_t kDeviceLeftShift = 0x2;
inline constexpr uint64_t kDeviceLeftControl = 0x1;
inline constexpr uint64_t kDeviceLeftOption = 0x20;
inline constexpr uint64_t kDeviceLeftCommand = 0x8;

// The device-dependent bit that a held modifier key at this macOS virtual key code sets in the
// event flags: left and right Shift, Control, Option (Alt) and Command (Super, Windows); 0 for
// every other key. It goes by the key's place, as its key code does, so that a right key's own
// bit follows the key the listener names.
uint64_t deviceBitOfKey(int64_t macCode);

}  // namespace platform

namespace platform::evdev {

// The kernel's Fn key, which X keycodes cannot reach.
inline constexpr int kKeyFn = 0x1d0;

// The macOS virtual key code of the key with this kernel input code: that of its X keycode, Fn
// for KEY_FN, and 0x100 plus code + 8 for the keys above X's range, as for unmapped X keys.
uint16_t macKeyCode(int code);

}  // namespace platform::evdev
