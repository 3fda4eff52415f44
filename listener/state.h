// The listener's process-wide state: one instance, created before anything runs and touched
// only on the main thread, so it needs no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/input.h"

namespace kestrune {

// The four modifiers that take part in release detection and shortcut matching.
inline constexpr uint64_t kModifierMask =
    platform::kShiftFlag | platform::kControlFlag | platform::kOptionFlag | platform::kCommandFlag;

// Event masks of the two global monitors and the two taps (bit n for event type n).
inline constexpr uint64_t kFlagsChangedMask = uint64_t{1} << platform::kEventFlagsChanged;
inline constexpr uint64_t kKeyDownMask = uint64_t{1} << platform::kEventKeyDown;
// Drags too: while a swallowed button is held, its drags must not reach applications either.
inline constexpr int64_t kMouseEventMask = (int64_t{1} << platform::kEventOtherMouseDown) |
                                           (int64_t{1} << platform::kEventOtherMouseUp) |
                                           (int64_t{1} << platform::kEventOtherMouseDragged);
// The same without drags, for a tap that only watches.
inline constexpr int64_t kMouseWatchMask =
    (int64_t{1} << platform::kEventOtherMouseDown) | (int64_t{1} << platform::kEventOtherMouseUp);
inline constexpr uint64_t kKeyboardEventMask = (uint64_t{1} << platform::kEventKeyDown) |
                                               (uint64_t{1} << platform::kEventKeyUp) |
                                               (uint64_t{1} << platform::kEventFlagsChanged);

// The host's custom shortcut: modifiers that must be held exactly, and optionally one key.
struct CustomShortcut {
    uint64_t modifiers = 0;
    std::optional<int64_t> keyCode;
};

struct ListenerState {
    // Fn and modifiers.
    bool fnIsDown = false;
    bool fnInterrupted = false;
    uint64_t lastModifierFlags = 0;
    uint64_t modifierMask = kModifierMask;
    platform::MonitorRef keyMonitor;

    // Mouse buttons.
    std::set<std::string> suppressedMouseButtons;
    int64_t mouseEventMask = kMouseEventMask;
    platform::EventTapRef mouseEventTapPort;
    platform::EventTapRef mouseEventTap;
    platform::RunLoopSourceRef mouseRunLoopSource;

    // Custom shortcut.
    uint64_t shortcutModifierMask = kModifierMask;
    std::optional<CustomShortcut> customShortcut;
    bool customIsDown = false;
    // Keys whose press was swallowed and whose release has not come yet. Their releases (and
    // repeats) are swallowed whatever becomes of the shortcut meanwhile, so that applications
    // never see half a keystroke.
    std::set<int64_t> swallowKeyUpFor;
    platform::EventTapRef keyboardTapPort;

    // The process.
    int32_t parentPID = 0;
    platform::ApplicationRef app;
};

extern ListenerState state;

}  // namespace kestrune
