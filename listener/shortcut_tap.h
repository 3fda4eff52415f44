// The custom shortcut's keyboard tap: reports the shortcut and swallows its key.
#pragma once

#include <cstdint>

#include "platform/input.h"

namespace kestrune {

// True when the keyboard tap exists and is enabled; creates it the first time.
bool ensureKeyboardTap();

platform::InputEvent* keyboardTapCallback(platform::TapProxy* proxy, uint32_t type,
                                          platform::InputEvent* event, void* userInfo);

// True when the event is to be swallowed.
bool handleKeyboardEvent(uint32_t type, platform::InputEvent* event);

// Writes "CUSTOM_UP" for a held shortcut.
void releaseCustom();

}  // namespace kestrune
