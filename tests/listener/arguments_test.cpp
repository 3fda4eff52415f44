// The command line's suppression set and the modifier names of a shortcut command.
#include <gtest/gtest.h>

#include "listener/commands.h"
#include "listener/lifecycle.h"

namespace kestrune {
namespace {

TEST(SuppressedMouseButtons, SplitTrimAndCollapse) {
    struct Case {
        std::vector<std::string> arguments;
        std::set<std::string> names;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"MouseButton4, MouseButton5"}, {"MouseButton4", "MouseButton5"}},
        {{"MouseButton4", "MouseButton5"}, {"MouseButton4", "MouseButton5"}},
        {{",,MouseButton5,, ,"}, {"MouseButton5"}},
        {{", ,,\t,", "", ","}, {}},
        {{"MouseButton4", "MouseButton4,MouseButton4 "}, {"MouseButton4"}},
        // Unicode white space and line breaks at both ends; inner blanks stay.
        {{"\xC2\xA0\r\nMouse Button4\xE2\x80\x83\xE2\x80\xA9"}, {"Mouse Button4"}},
        // Kept though they can never match.
        {{"mousebutton4,Left,\xE2\x9C\x93"}, {"mousebutton4", "Left", "\xE2\x9C\x93"}},
        // Bytes that are not UTF-8 are replaced, not dropped or trusted.
        {{"\xFF"}, {"\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(suppressedMouseButtonsFrom(c.arguments), c.names)
            << testing::PrintToString(c.arguments);
    }
}

TEST(ShortcutFlags, KnownNamesOnlyExactCaseOnce) {
    EXPECT_EQ(shortcutFlags({}), 0u);
    EXPECT_EQ(shortcutFlags({"control", "option", "shift", "command"}), 0x1E0000u);
    EXPECT_EQ(shortcutFlags({"command", "command", "Shift", "fn", "ctrl", ""}), 0x100000u);
    EXPECT_EQ(shortcutFlags({"option"}), 0x80000u);
}

}  // namespace
}  // namespace kestrune
