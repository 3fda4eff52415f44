#include "listener/shortcut_tap.h"

#include "listener/emit.h"
#include "listener/state.h"

namespace kestrune {

bool ensureKeyboardTap() {
    if (state.keyboardTapPort) {
        platform::eventTapEnable(state.keyboardTapPort, true);
        return true;
    }
    auto tap = platform::eventTapCreate(
        platform::TapLocation::session, platform::TapPlacement::headInsert,
        platform::TapOptions::defaultTap, kKeyboardEventMask, keyboardTapCallback, nullptr);
    if (!tap) return false;
    state.keyboardTapPort = tap;
    // The main loop keeps the source; the tap is never taken off it.
    auto source = platform::machPortCreateRunLoopSource(tap, 0);
    platform::runLoopAddSource(platform::runLoopGetMain(), source, platform::RunLoopMode::common);
    platform::eventTapEnable(tap, true);
    return true;
}

platform::InputEvent* keyboardTapCallback(platform::TapProxy*, uint32_t type,
                                          platform::InputEvent* event, void*) {
    if (type >= platform::kEventTapDisabledByTimeout) {
        // A tap switched off by a clear command stays off; one kept on for a pending release
        // is switched on again.
        if (state.keyboardTapPort && (state.customShortcut || !state.swallowKeyUpFor.empty())) {
            platform::eventTapEnable(state.keyboardTapPort, true);
        }
        return event;
    }
    return handleKeyboardEvent(type, event) ? nullptr : event;
}

namespace {

// A tap kept on after a clear only for pending releases goes off with the last of them.
void forgetPendingRelease(int64_t code) {
    state.swallowKeyUpFor.erase(code);
    if (!state.customShortcut && state.swallowKeyUpFor.empty() && state.keyboardTapPort) {
        platform::eventTapEnable(state.keyboardTapPort, false);
    }
}

}  // namespace

void releaseCustom() {
    if (!state.customIsDown) return;
    state.customIsDown = false;
    emit("CUSTOM_UP");
}

bool handleKeyboardEvent(uint32_t type, platform::InputEvent* event) {
    const int64_t code =
        platform::eventGetIntegerValueField(event, platform::kKeyboardEventKeycode);
    const bool pressBegins =
        platform::eventGetIntegerValueField(event, platform::kKeyboardEventAutorepeat) == 0;
    // A press that was swallowed is swallowed to its end, whatever the shortcut has become.
    if (type == platform::kEventKeyUp && state.swallowKeyUpFor.contains(code)) {
        forgetPendingRelease(code);
        if (state.customShortcut && state.customShortcut->keyCode == code) releaseCustom();
        return true;
    }
    if (type == platform::kEventKeyDown && state.swallowKeyUpFor.contains(code)) {
        if (!pressBegins) return true;
        // A new press: the release of the last one was lost. This one is judged afresh.
        forgetPendingRelease(code);
    }
    if (!state.customShortcut) return false;
    const uint64_t modifiers = state.customShortcut->modifiers;
    const std::optional<int64_t> keyCode = state.customShortcut->keyCode;
    const uint64_t flags = platform::eventGetFlags(event) & state.shortcutModifierMask;
    const bool exact = flags == modifiers;

    switch (type) {
        case platform::kEventFlagsChanged:
            if (!keyCode) {
                if (exact && !state.customIsDown) {
                    state.customIsDown = true;
                    emit("CUSTOM_DOWN");
                } else if (!exact && state.customIsDown) {
                    releaseCustom();
                }
            } else if (state.customIsDown && (flags & modifiers) != modifiers) {
                // Only losing a required modifier ends a keyed shortcut; extra ones do not.
                releaseCustom();
            }
            return false;
        case platform::kEventKeyUp:
            return false;
        case platform::kEventKeyDown: {
            if (!keyCode || *keyCode != code) return false;
            // Applications see this press go down, so they must see it go up.
            if (!exact && !state.customIsDown) return false;
            if (!state.customIsDown && pressBegins) {
                state.customIsDown = true;
                emit("CUSTOM_DOWN");
            }
            // The key-up of a press whose key-down was swallowed is swallowed too, so no
            // application sees half a keystroke. A repeat alone claims no key-up: the press it
            // repeats may have reached applications before the shortcut was set.
            if (pressBegins) state.swallowKeyUpFor.insert(code);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace kestrune
