// What the listener declares it may swallow: after reading its arguments, and whenever a
// command changes the shortcut, before the tap concerned is created or enabled.
#include <gtest/gtest.h>

#include "tests/listener/script.h"

namespace listener_test {
namespace {

const std::string mouseTap = "eventTapCreate location=1 placement=0 options=0 mask=0xe000000";
// With no button to swallow the mouse tap only watches, and asks for no drags.
const std::string watchingMouseTap =
    "eventTapCreate location=1 placement=0 options=1 mask=0x6000000";
const std::string keyboardTap = "eventTapCreate location=1 placement=0 options=0 mask=0x1c00";
const std::string setCmdShiftSpace = R"({"custom":{"modifiers":["command","shift"],"keyCode":49}})";

const std::vector<Script> scripts = {
    // Only exact names count, whatever else the arguments hold.
    {"NamedButtonsAmongIgnoredArguments",
     {"Mouse Button4, ,", "", "mousebutton4", " MouseButton5 ,Left"},
     {mouseDown(3).emits({"MOUSE_BUTTON_DOWN:MouseButton4"}),
      mouseDown(4).swallowed().emits({"MOUSE_BUTTON_DOWN:MouseButton5"})},
     "",
     "",
     {"declareSwallowing buttons=4 key=none", mouseTap}},
    {"BothButtons",
     {"MouseButton5,MouseButton4", "MouseButton4"},
     {},
     "",
     "",
     {"declareSwallowing buttons=3,4 key=none", mouseTap}},
    {"SetReplacedAndCleared",
     {"MouseButton4"},
     {
         command(setCmdShiftSpace),
         command(R"({"custom":{"modifiers":["control"],"keyCode":11}})"),
         // Modifier-only: nothing to swallow, though the tap stays enabled.
         command(R"({"custom":{"modifiers":["option"]}})"),
         command(R"({"custom":null})"),
     },
     "",
     "",
     {"declareSwallowing buttons=3 key=none", mouseTap,
      "declareSwallowing buttons=3 key=49 modifiers=0x120000", keyboardTap + " -> tap",
      "eventTapEnable tap5 true", "declareSwallowing buttons=3 key=11 modifiers=0x40000",
      "eventTapEnable tap5 true", "declareSwallowing buttons=3 key=none",
      "eventTapEnable tap5 true", "declareSwallowing buttons=3 key=none",
      "eventTapEnable tap5 false"}},
    {"FailedTapTakesTheKeyBack",
     {},
     {command(setCmdShiftSpace)},
     "keyboardTap:1",
     "Failed to create keyboard event tap\n",
     {"declareSwallowing buttons=none key=none", watchingMouseTap,
      "declareSwallowing buttons=none key=49 modifiers=0x120000", keyboardTap + " -> failed",
      "declareSwallowing buttons=none key=none"}},
};

class Declarations : public testing::TestWithParam<Script> {};

TEST_P(Declarations, PrecedeTheTapsThatSwallow) {
    runScript(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scripts, Declarations, testing::ValuesIn(scripts),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace listener_test
