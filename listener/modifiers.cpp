#include "listener/modifiers.h"

#include <string>

#include "listener/emit.h"
#include "listener/mouse_tap.h"
#include "listener/state.h"

namespace kestrune {

namespace {

// While an application holds secure event input the keys typed meanwhile reach no monitor: an
// Fn press then may have had keys typed under it (a password, most likely), so it is never
// reported as a press alone.
void interruptIfKeysHidden() {
    if (state.fnIsDown && !state.fnInterrupted && platform::secureEventInputEnabled()) {
        state.fnInterrupted = true;
        emit("FN_INTERRUPTED");
    }
}

}  // namespace

void flagsChangedHandler(platform::InputEvent* event) {
    reviveMouseTap();
    const uint64_t flags = platform::eventModifierFlags(event);
    const uint16_t keyCode = platform::eventKeyCode(event);

    // The system sets the function flag while an arrow, function or navigation key is held too,
    // so a modifier changed meanwhile carries it: only the Fn key's own change puts Fn down. For
    // the same reason the Fn key's own release may still carry the flag: while Fn is down, its
    // own change is its release whatever the flag, and so is any change without the flag.
    const bool fnFlag = (flags & platform::kFunctionFlag) != 0;
    const bool fnKeyChanged = keyCode == fnKeyCode;
    if (state.fnIsDown) {
        interruptIfKeysHidden();
        if (fnKeyChanged || !fnFlag) {
            state.fnIsDown = false;
            state.fnInterrupted = false;
            emit("FN_UP");
        }
    } else if (fnFlag && fnKeyChanged) {
        state.fnIsDown = true;
        state.fnInterrupted = false;
        emit("FN_DOWN");
        interruptIfKeysHidden();
    }

    // The right key's own device bit decides, so a right key released while its left twin is
    // held reads as up. Flags without any side's bit (events made up by other software) leave it
    // to the modifier's general flag.
    const bool sidesKnown = (flags & platform::kDeviceModifierBits) != 0;
    for (const auto& row : rightModifiers) {
        if (row.keyCode != keyCode) continue;
        const bool down = (flags & (sidesKnown ? row.deviceBit : row.flag)) != 0;
        emit(down ? "RIGHT_MOD_DOWN:" : "RIGHT_MOD_UP:", row.name);
        break;
    }

    const uint64_t current = flags & state.modifierMask;
    if (current == state.lastModifierFlags) return;
    const uint64_t released = state.lastModifierFlags & ~current;
    for (const auto& row : releases) {
        if ((released & row.flag) == 0) continue;
        emit("MODIFIER_UP:", row.name);
    }
    state.lastModifierFlags = current;
}

void keyDownHandler(platform::InputEvent* event) {
    reviveMouseTap();
    // Newer systems send the globe key's press as a key-down of its own beside its flags
    // change: that is Fn itself, not a key pressed while Fn is held.
    if (isFnKeyDown(platform::eventKeyCode(event))) return;
    emit("KEY_DOWN");
    if (state.fnIsDown && !state.fnInterrupted) {
        state.fnInterrupted = true;
        emit("FN_INTERRUPTED");
    }
}

}  // namespace kestrune
