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

namespace platform::evdev {

// The kernel's Fn key, which X keycodes cannot reach.
inline constexpr int kKeyFn = 0x1d0;

// The macOS virtual key code of the key with this kernel input code: that of its X keycode, Fn
// for KEY_FN, and 0x100 plus code + 8 for the keys above X's range, as for unmapped X keys.
uint16_t macKeyCode(int code);

}  // namespace platform::evdev
