#include "listener/mouse_tap.h"

#include <string>

#include "listener/emit.h"
#include "listener/state.h"
#include "listener/swallowing.h"
#include "platform/streams.h"

namespace kestrune {

std::optional<std::string_view> mouseButtonName(int64_t button) {
    if (button == 3) return "MouseButton4";
    if (button == 4) return "MouseButton5";
    return std::nullopt;
}

bool emitMouseEvent(uint32_t type, platform::InputEvent* event) {
    if (type != platform::kEventOtherMouseDown && type != platform::kEventOtherMouseUp &&
        type != platform::kEventOtherMouseDragged) {
        return false;
    }
    auto name = mouseButtonName(
        platform::eventGetIntegerValueField(event, platform::kMouseEventButtonNumber));
    if (!name) return false;
    // A drag writes no line; it goes where the button's press went, so no application sees a
    // swallowed button drag.
    if (type == platform::kEventOtherMouseDragged) {
        return state.suppressedMouseButtons.contains(std::string(*name));
    }
    // Reported before the suppression test: a swallowed click reads like a passed one.
    emit(type == platform::kEventOtherMouseDown ? "MOUSE_BUTTON_DOWN:" : "MOUSE_BUTTON_UP:", *name);
    return state.suppressedMouseButtons.contains(std::string(*name));
}

platform::InputEvent* mouseTapCallback(platform::TapProxy*, uint32_t type,
                                       platform::InputEvent* event, void*) {
    if (type >= platform::kEventTapDisabledByTimeout) {
        if (state.mouseEventTapPort) platform::eventTapEnable(state.mouseEventTapPort, true);
        return event;
    }
    return emitMouseEvent(type, event) ? nullptr : event;
}

void reviveMouseTap() {
    if (state.mouseEventTapPort && !platform::eventTapIsEnabled(state.mouseEventTapPort)) {
        platform::eventTapEnable(state.mouseEventTapPort, true);
    }
}

void installMouseTap() {
    state.mouseEventTapPort = nullptr;
    state.mouseRunLoopSource = nullptr;
    // With nothing to swallow the tap only watches: no event waits for this process, and drags,
    // which it would only pass on, are not asked for.
    const bool swallows = !swallowingNow().mouseButtons.empty();
    state.mouseEventMask = swallows ? kMouseEventMask : kMouseWatchMask;
    state.mouseEventTap = platform::eventTapCreate(
        platform::TapLocation::session, platform::TapPlacement::headInsert,
        swallows ? platform::TapOptions::defaultTap : platform::TapOptions::listenOnly,
        static_cast<uint64_t>(state.mouseEventMask), mouseTapCallback, nullptr);
    if (!state.mouseEventTap) {
        platform::writeStderr("Failed to create mouse event tap\n");
        return;
    }
    state.mouseEventTapPort = state.mouseEventTap;
    state.mouseRunLoopSource = platform::machPortCreateRunLoopSource(state.mouseEventTap, 0);
    platform::runLoopAddSource(platform::runLoopGetMain(), state.mouseRunLoopSource,
                               platform::RunLoopMode::common);
    platform::eventTapEnable(state.mouseEventTap, true);
}

}  // namespace kestrune
