/*
 * Reads the requests that come from outside the process. A JSON line becomes a shortcut request,
 * with the outer optional telling whether the line carried one and the inner whether it was well
 * formed. Suppressed mouse-button names become button numbers. The process's own arguments are
 * read back from /proc.
 */
#include "platform/linux/requests.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/input.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace platform::x11 {

namespace {

// Unknown names give 0, so they add no flag to the mask.
uint64_t flagOf(const std::string& name) {
    if (name == "control") return kControlFlag;
    if (name == "option") return kOptionFlag;
    if (name == "shift") return kShiftFlag;
    if (name == "command") return kCommandFlag;
    return 0;
}

}  // namespace

// Empty outer: not a JSON object, or no "custom". Empty inner: "custom" is not an object, has no
// "modifiers" array, or has a non-string modifier. "keyCode" may be absent.
std::optional<std::optional<ShortcutRequest>> shortcutRequestFrom(std::string_view line) {
    auto parsed = parseJsonLine(line);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    auto custom = parsed->member("custom");
    if (!custom) return std::nullopt;
    std::optional<ShortcutRequest> none;
    if (!custom->isObject()) return none;
    auto modifiers = custom->member("modifiers");
    if (!modifiers || !modifiers->isArray()) return none;
    ShortcutRequest request;
    for (const auto& item : modifiers->items()) {
        auto name = item.string();
        if (!name) return none;
        request.modifiers |= flagOf(*name);
    }
    if (auto keyCode = custom->member("keyCode")) request.keyCode = keyCode->truncatedInteger();
    return std::optional<ShortcutRequest>(request);
}

std::vector<int> suppressedButtonsFrom(const std::vector<std::string>& arguments) {
    // The names as the core reads them; only these two can match.
    const auto names = platform::commaSeparatedNames(arguments);
    std::vector<int> buttons;
    if (names.contains("MouseButton4")) buttons.push_back(8);
    if (names.contains("MouseButton5")) buttons.push_back(9);
    return buttons;
}

// Arguments are split on NUL. For "prog\0-a\0" the loop ends once start reaches the size, so the
// trailing NUL adds no empty argument and the result is ["-a"].
std::vector<std::string> processArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!arguments.empty()) arguments.erase(arguments.begin());  // the program name
    return arguments;
}

}  // namespace platform::x11
