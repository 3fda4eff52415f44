#include "listener/swallowing.h"

#include <string>

#include "listener/mouse_tap.h"
#include "listener/state.h"

namespace kestrune {

platform::Swallowing swallowingNow() {
    platform::Swallowing swallowing;
    // Only the buttons that have a name can be suppressed; mouseButtonName says which.
    for (int64_t button = 0; button < 8; ++button) {
        auto name = mouseButtonName(button);
        if (name && state.suppressedMouseButtons.contains(std::string(*name))) {
            swallowing.mouseButtons.push_back(button);
        }
    }
    // A modifier-only shortcut swallows nothing.
    if (state.customShortcut && state.customShortcut->keyCode) {
        swallowing.key =
            platform::SwallowKey{*state.customShortcut->keyCode, state.customShortcut->modifiers};
    }
    return swallowing;
}

void declareSwallowing() {
    platform::declareSwallowing(swallowingNow());
}

}  // namespace kestrune
