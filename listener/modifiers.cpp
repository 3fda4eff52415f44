#include "listener/modifiers.h"

#include <string>

#include "listener/emit.h"
#include "listener/state.h"

namespace kestrune {

void flagsChangedHandler(platform::InputEvent* event) {
    const uint64_t flags = platform::eventModifierFlags(event);
    const uint16_t keyCode = platform::eventKeyCode(event);

    // The system sets the function flag while an arrow, function or navigation key is held too,
    // so a modifier changed meanwhile carries it: only the Fn key's own change puts Fn down.
    // Any change without the flag means Fn is up.
    if ((flags & platform::kFunctionFlag) != 0) {
        if (!state.fnIsDown && isFnKey(keyCode)) {
            state.fnIsDown = true;
            state.fnInterrupted = false;
            emit("FN_DOWN");
        }
    } else if (state.fnIsDown) {
        state.fnIsDown = false;
        state.fnInterrupted = false;
        emit("FN_UP");
    }

    // The general flag decides, so a right key released while its left twin is held still
    // reads as down.
    for (const auto& row : rightModifiers) {
        if (row.keyCode != keyCode) continue;
        emit((flags & row.flag) != 0 ? "RIGHT_MOD_DOWN:" : "RIGHT_MOD_UP:", row.name);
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

void keyDownHandler(platform::InputEvent*) {
    emit("KEY_DOWN");
    if (state.fnIsDown && !state.fnInterrupted) {
        state.fnInterrupted = true;
        emit("FN_INTERRUPTED");
    }
}

}  // namespace kestrune
