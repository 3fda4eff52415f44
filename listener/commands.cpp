#include "listener/commands.h"

#include <string>

#include "listener/emit.h"
#include "listener/shortcut_tap.h"
#include "listener/state.h"
#include "listener/swallowing.h"
#include "platform/input.h"
#include "platform/streams.h"

namespace kestrune {

std::optional<platform::JsonValue> customValue(std::string_view line) {
    auto parsed = platform::parseJsonLine(line);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    return parsed->member("custom");
}

void commandReader() {
    for (;;) {
        auto line = platform::readCommandLine();
        if (!line) {
            // Lines still queued for a host that reads them are not lost.
            finishOutput();
            platform::exitNow(0);
        }
        auto custom = customValue(*line);
        if (!custom) continue;
        // The shape of the value is judged on the main thread, with the state it changes.
        platform::postCommand([value = *custom] {
            std::optional<platform::JsonValue> given;
            if (!value.isNull()) given = value;
            applyCustomShortcut(given);
        });
    }
}

uint64_t shortcutFlags(const std::vector<std::string>& names) {
    uint64_t flags = 0;
    for (const auto& name : names) {
        if (name == "control")
            flags |= platform::kControlFlag;
        else if (name == "option")
            flags |= platform::kOptionFlag;
        else if (name == "shift")
            flags |= platform::kShiftFlag;
        else if (name == "command")
            flags |= platform::kCommandFlag;
    }
    return flags;
}

namespace {

// The strings of an array made only of strings; nothing for anything else.
std::optional<std::vector<std::string>> stringArray(const platform::JsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& item : value.items()) {
        auto text = item.string();
        if (!text) return std::nullopt;
        names.push_back(std::move(*text));
    }
    return names;
}

}  // namespace

void applyCustomShortcut(const std::optional<platform::JsonValue>& value) {
    releaseCustom();
    // A key held now keeps the fate of its press: a pending release swallow survives the
    // change, and the keyboard tap stays on until it has come.

    std::optional<std::vector<std::string>> names;
    if (value && value->isObject()) {
        if (auto modifiers = value->member("modifiers")) names = stringArray(*modifiers);
    }
    if (names) {
        // A key code beyond the signed 64-bit range is no usable key code: the shortcut is
        // modifier-only, as for a missing one.
        std::optional<int64_t> keyCode;
        if (auto member = value->member("keyCode")) keyCode = member->truncatedInteger();
        state.customShortcut = CustomShortcut{shortcutFlags(*names), keyCode};
        // Declared before the tap is created or enabled, which may claim what it swallows.
        declareSwallowing();
        if (ensureKeyboardTap()) return;
        state.customShortcut.reset();
        declareSwallowing();
        platform::writeStderr("Failed to create keyboard event tap\n");
        return;
    }

    state.customShortcut.reset();
    declareSwallowing();
    if (state.keyboardTapPort && state.swallowKeyUpFor.empty()) {
        platform::eventTapEnable(state.keyboardTapPort, false);
    }
}

}  // namespace kestrune
