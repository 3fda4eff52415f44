// The extra mouse buttons: reported always, swallowed when named on the command line.
#include <gtest/gtest.h>

#include "tests/listener/script.h"

namespace listener_test {
namespace {

// Button numbers count from zero: 3 is the fourth button, 4 the fifth.
std::vector<Step> fourthPasses() {
    return {mouseDown(3).emits({"MOUSE_BUTTON_DOWN:MouseButton4"}),
            mouseUp(3).emits({"MOUSE_BUTTON_UP:MouseButton4"})};
}
std::vector<Step> fourthSwallowed() {
    return {mouseDown(3).swallowed().emits({"MOUSE_BUTTON_DOWN:MouseButton4"}),
            mouseUp(3).swallowed().emits({"MOUSE_BUTTON_UP:MouseButton4"})};
}
std::vector<Step> fifthPasses() {
    return {mouseDown(4).emits({"MOUSE_BUTTON_DOWN:MouseButton5"}),
            mouseUp(4).emits({"MOUSE_BUTTON_UP:MouseButton5"})};
}
std::vector<Step> fifthSwallowed() {
    return {mouseDown(4).swallowed().emits({"MOUSE_BUTTON_DOWN:MouseButton5"}),
            mouseUp(4).swallowed().emits({"MOUSE_BUTTON_UP:MouseButton5"})};
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Script> scripts = {
    {"NoArgumentsBothReportedAndPassed", {}, fourthPasses() + fifthPasses()},
    {"FifthSuppressedFourthPasses", {"MouseButton5"}, fifthSwallowed() + fourthPasses()},
    {"OtherButtonsGiveNothingAndPass",
     {"MouseButton4,MouseButton5"},
     {mouseDown(2), mouseUp(2), mouseDown(5), mouseUp(5), mouseDown(7), mouseDown(0), mouseUp(-1)}},
    {"NamesInAnotherCaseMatchNothing",
     {"mousebutton4", "MOUSEBUTTON5"},
     fourthPasses() + fifthPasses()},
    {"OneArgumentWithBothNames",
     {"MouseButton4, MouseButton5"},
     fourthSwallowed() + fifthSwallowed()},
    {"TwoArgumentsOneNameEach",
     {"MouseButton4", "MouseButton5"},
     fourthSwallowed() + fifthSwallowed()},
    {"StrayCommasAndBlanksAroundOneName",
     {",,MouseButton5,, ,"},
     fifthSwallowed() + fourthPasses()},
    {"WhiteSpaceAndLineBreaksTrimmed",
     {"\tMouseButton4\n", "\xC2\xA0MouseButton5\xE2\x80\xA8"},
     fourthSwallowed() + fifthSwallowed()},
    {"InnerBlankIsPartOfTheName", {"Mouse Button4"}, fourthPasses()},
    {"OnlyCommasAndBlanks", {", ,,\t,", ""}, fourthPasses() + fifthPasses()},
    // Drags write nothing and go where the button's press went: those of a swallowed button
    // are swallowed, those of any other button pass.
    {"DragsOfASwallowedButtonAreSwallowedOthersPass",
     {"MouseButton4"},
     {mouseDown(3).swallowed().emits({"MOUSE_BUTTON_DOWN:MouseButton4"}),
      mouseDragged(3).swallowed(), mouseDragged(3).swallowed(),
      mouseUp(3).swallowed().emits({"MOUSE_BUTTON_UP:MouseButton4"}),
      mouseDown(4).emits({"MOUSE_BUTTON_DOWN:MouseButton5"}), mouseDragged(4),
      mouseUp(4).emits({"MOUSE_BUTTON_UP:MouseButton5"}), mouseDown(2), mouseDragged(2),
      mouseUp(2)}},
    // With nothing to swallow the tap only watches (no event waits for the listener) and does
    // not ask for drags.
    {"WithoutSuppressionTheTapOnlyWatches",
     {"mousebutton4"},
     {mouseDown(3).emits({"MOUSE_BUTTON_DOWN:MouseButton4"}), mouseDragged(3), mouseDragged(4),
      mouseDragged(2), mouseUp(3).emits({"MOUSE_BUTTON_UP:MouseButton4"})},
     "",
     "",
     {"eventTapCreate location=1 placement=0 options=1 mask=0x6000000 -> tap1"}},
    // A tap the system switched off without calling it back misses the clicks until the next
    // keyboard event the listener sees, which switches it on again; no timer is needed.
    {"ASilentlyDisabledSwallowingTapIsRevivedByTheNextKeyboardEvent",
     {"MouseButton5"},
     std::vector<Step>{tapDisabledSilently("mouse"), mouseDown(4), mouseUp(4),
                       flags(shiftFlag | 0x2, leftShift)} +
         fifthSwallowed(),
     "",
     "",
     {"system disables tap1 (timeout, silently)", "eventTapIsEnabled tap1 -> false",
      "eventTapEnable tap1 true", "event 3 flagsChanged passed"}},
    {"ASilentlyDisabledWatchingTapIsRevivedByTheNextKeyboardEvent",
     {},
     std::vector<Step>{tapDisabledSilently("mouse"), mouseDown(3), mouseUp(3),
                       keyDown(keyA).emits({"KEY_DOWN"})} +
         fourthPasses(),
     "",
     "",
     {"system disables tap1 (timeout, silently)", "eventTapIsEnabled tap1 -> false",
      "eventTapEnable tap1 true", "event 3 keyDown passed"}},
    {"TapDisabledNotificationReenablesTheTap",
     {"MouseButton4"},
     std::vector<Step>{tapDisabled("mouse", "timeout")} + fourthSwallowed() +
         std::vector<Step>{tapDisabled("mouse", "userInput")} + fourthSwallowed(),
     "",
     "",
     {"system disables tap1 (timeout)", "eventTapEnable tap1 true",
      "system disables tap1 (userInput)", "eventTapEnable tap1 true"}},
};

class MouseButtons : public testing::TestWithParam<Script> {};

TEST_P(MouseButtons, ReportAndSuppress) {
    runScript(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scripts, MouseButtons, testing::ValuesIn(scripts),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace listener_test
