// A listener command line through parsing and applyCustomShortcut, from a state chosen by the
// input's first byte.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "listener/commands.h"
#include "listener/state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Released shortcuts write their line; keep the fuzzer's output readable.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kestrune::state;
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    state.customIsDown = (setup & 1) != 0;
    state.swallowKeyUpFor.clear();
    if ((setup & 2) != 0) state.swallowKeyUpFor.insert(49);
    const auto pending = state.swallowKeyUpFor;
    if ((setup & 4) != 0) {
        state.customShortcut = kestrune::CustomShortcut{platform::kCommandFlag, 49};
    }
    auto value =
        kestrune::customValue(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (!value) return 0;
    std::optional<platform::JsonValue> given;
    if (!value->isNull()) given = value;
    kestrune::applyCustomShortcut(given);
    // Every command releases a held shortcut; a pending key-up swallow outlives it.
    if (state.customIsDown || state.swallowKeyUpFor != pending) __builtin_trap();
    if (state.customShortcut && (state.customShortcut->modifiers & ~kestrune::kModifierMask) != 0) {
        __builtin_trap();
    }
    return 0;
}
