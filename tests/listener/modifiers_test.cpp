// Fn and modifier lines from the two global keyboard monitors, against scripted sequences.
#include <gtest/gtest.h>

#include "tests/listener/script.h"

namespace listener_test {
namespace {

// A device-dependent bit (left shift's own) that rides along in real flags.
constexpr uint64_t device = 0x2;

const std::vector<Script> scripts = {
    {"FnPressAndReleaseAndKeyWithoutFn",
     {},
     {
         keyDown(keyA).emits({"KEY_DOWN"}),
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         flags(0, fnKey).emits({"FN_UP"}),
         flags(0, fnKey),
     }},
    {"FnInterruptedOncePerPressAndFreshSecondPress",
     {},
     {
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         keyDown(keyA, fnFlag).emits({"KEY_DOWN", "FN_INTERRUPTED"}),
         keyDown(keyA, fnFlag).emits({"KEY_DOWN"}),
         // Fn still held while another modifier changes: no Fn line.
         flags(fnFlag | shiftFlag, leftShift),
         flags(fnFlag, leftShift).emits({"MODIFIER_UP:shift"}),
         flags(0, fnKey).emits({"FN_UP"}),
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         keyDown(keyA, fnFlag).emits({"KEY_DOWN", "FN_INTERRUPTED"}),
         flags(0, fnKey).emits({"FN_UP"}),
         keyDown(keyA).emits({"KEY_DOWN"}),
     }},
    {"FnLinesComeBeforeModifierLines",
     {},
     {
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         flags(fnFlag | shiftFlag | 0x4, rightShift).emits({"RIGHT_MOD_DOWN:RightShift"}),
         flags(0, rightShift).emits({"FN_UP", "RIGHT_MOD_UP:RightShift", "MODIFIER_UP:shift"}),
     }},
    // The system sets the function flag on the events of arrow, function and navigation keys,
    // and keeps it in the flags while one is held: a modifier changed then carries it without
    // Fn. Only the Fn key's own change (or the globe key's) puts Fn down.
    {"TheFunctionFlagWithoutTheFnKeyIsNoFn",
     {},
     {
         keyDown(leftArrow, fnFlag).emits({"KEY_DOWN"}),
         flags(fnFlag | shiftFlag | 0x2, leftShift),
         flags(fnFlag, leftShift).emits({"MODIFIER_UP:shift"}),
         keyUp(leftArrow, fnFlag),
         flags(fnFlag | optionFlag | 0x40, rightOption).emits({"RIGHT_MOD_DOWN:RightOption"}),
         flags(0, rightOption).emits({"RIGHT_MOD_UP:RightOption", "MODIFIER_UP:option"}),
         keyDown(f5, fnFlag).emits({"KEY_DOWN"}),
         // Fn held with an arrow down: the modifiers' changes keep it held.
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         flags(fnFlag | commandFlag | 0x8, leftCommand),
         flags(fnFlag, leftCommand).emits({"MODIFIER_UP:command"}),
         flags(0x100, fnKey).emits({"FN_UP"}),
     }},
    {"RightShiftDownAndUp",
     {},
     {
         flags(shiftFlag | 0x4, rightShift).emits({"RIGHT_MOD_DOWN:RightShift"}),
         flags(0x100, rightShift).emits({"RIGHT_MOD_UP:RightShift", "MODIFIER_UP:shift"}),
     }},
    {"RightCommandAndRightControl",
     {},
     {
         flags(commandFlag | 0x10, rightCommand).emits({"RIGHT_MOD_DOWN:RightCommand"}),
         flags(commandFlag | controlFlag | 0x2010, rightControl)
             .emits({"RIGHT_MOD_DOWN:RightControl"}),
         flags(commandFlag | 0x10, rightControl)
             .emits({"RIGHT_MOD_UP:RightControl", "MODIFIER_UP:control"}),
         flags(0, rightCommand).emits({"RIGHT_MOD_UP:RightCommand", "MODIFIER_UP:command"}),
     }},
    {"LeftShiftOnlyAtReleaseAndNotIfHeldBeforeStart",
     {},
     {
         // Option was held before the listener saw it: its release is not reported.
         flags(0, leftOption),
         flags(shiftFlag | device, leftShift),
         flags(0, leftShift).emits({"MODIFIER_UP:shift"}),
     }},

    {"SeveralModifiersLostInOneEvent",
     {},
     {
         flags(shiftFlag, leftShift),
         flags(shiftFlag | optionFlag, leftOption),
         flags(shiftFlag | optionFlag | commandFlag, leftCommand),
         flags(shiftFlag | optionFlag | commandFlag | controlFlag, leftControl),
         flags(0, leftControl)
             .emits({"MODIFIER_UP:control", "MODIFIER_UP:command", "MODIFIER_UP:option",
                     "MODIFIER_UP:shift"}),
         flags(shiftFlag | optionFlag, leftOption),
         flags(shiftFlag | commandFlag, leftCommand).emits({"MODIFIER_UP:option"}),
         flags(0, leftCommand).emits({"MODIFIER_UP:command", "MODIFIER_UP:shift"}),
     }},
    {"CapsLockAndFnNeverGiveModifierUp",
     {},
     {
         flags(capsLockFlag, capsLock),
         flags(0, capsLock),
         flags(shiftFlag, leftShift),
         flags(shiftFlag | capsLockFlag, capsLock),
         flags(shiftFlag | capsLockFlag | fnFlag, fnKey).emits({"FN_DOWN"}),
         flags(shiftFlag, fnKey).emits({"FN_UP"}),
         flags(shiftFlag, capsLock),
         flags(0, leftShift).emits({"MODIFIER_UP:shift"}),
     }},
    {"DeviceBitsTakeNoPartInReleases",
     {},
     {
         flags(shiftFlag | device, leftShift),
         // Only device bits change: no release line.
         flags(shiftFlag | 0xFFFF, keyA),
         flags(0x100 | 0xFFFF, leftShift).emits({"MODIFIER_UP:shift"}),
     }},
    {"NoKeyDownMonitor",
     {},
     {
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         keyDown(keyA, fnFlag),
         flags(fnFlag | shiftFlag | 0x4, rightShift).emits({"RIGHT_MOD_DOWN:RightShift"}),
         flags(0, rightShift).emits({"FN_UP", "RIGHT_MOD_UP:RightShift", "MODIFIER_UP:shift"}),
         keyDown(keyA),
     },
     "keyDownMonitor",
     // Said once at start-up, so that a host can tell why no key press is reported.
     "Failed to create key-down event monitor\n"},
    {"NoMouseTap",
     {"MouseButton4"},
     {
         mouseDown(3),
         mouseUp(3),
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         keyDown(keyA, fnFlag).emits({"KEY_DOWN", "FN_INTERRUPTED"}),
         flags(0, fnKey).emits({"FN_UP"}),
     },
     "mouseTap",
     "Failed to create mouse event tap\n",
     // The tap is tried first, and its failure does not stop the monitors.
     {"eventTapCreate location=1 placement=0 options=0 mask=0xe000000 -> failed",
      "addGlobalMonitor mask=0x1000 -> monitor", "addGlobalMonitor mask=0x400 -> monitor",
      "applicationRun"}},
};

// The Fn key's own change while Fn is down is its release, even when an arrow, function or
// navigation key held meanwhile keeps the function flag in it.
const std::vector<Script> fnWithFunctionKeysHeld = {
    {"FnReleasedWithAnArrowHeldThenPressedAgain",
     {},
     {
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         keyDown(leftArrow, fnFlag).emits({"KEY_DOWN", "FN_INTERRUPTED"}),
         flags(fnFlag, fnKey).emits({"FN_UP"}),
         keyDown(leftArrow, fnFlag, 1).emits({"KEY_DOWN"}),
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         keyDown(leftArrow, fnFlag, 1).emits({"KEY_DOWN", "FN_INTERRUPTED"}),
         keyUp(leftArrow, fnFlag),
         flags(0x100, fnKey).emits({"FN_UP"}),
     }},
    {"FnPressedAndReleasedWhileAnArrowIsHeld",
     {},
     {
         keyDown(leftArrow, fnFlag).emits({"KEY_DOWN"}),
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         flags(fnFlag, fnKey).emits({"FN_UP"}),
         // A modifier changed with the arrow still held is no Fn.
         flags(fnFlag | shiftFlag | 0x2, leftShift),
         flags(fnFlag | 0x100, leftShift).emits({"MODIFIER_UP:shift"}),
         keyUp(leftArrow, fnFlag),
     }},
    // Newer systems send the globe key's press as key-down and key-up events of key code 179
    // beside the Fn key's flags change; some keyboards send key code 63 the same way. Neither
    // is a key pressed under Fn, and the flags change is the only Fn line.
    {"FnKeyDownsAreNoKeyPresses",
     {},
     {
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         keyDown(globeKey, fnFlag),
         keyUp(globeKey),
         flags(0x100, fnKey).emits({"FN_UP"}),
         keyDown(globeKey),
         keyDown(fnKey, fnFlag),
         keyDown(keyA).emits({"KEY_DOWN"}),
     }},
};

// Under secure event input no key press reaches the listener, so an Fn press may have had a
// password typed under it: it is never reported as a press alone.
const std::vector<Script> secureEventInput = {
    {"FnPressUnderSecureInputIsInterrupted",
     {},
     {
         secureInput(true),
         flags(fnFlag, fnKey).emits({"FN_DOWN", "FN_INTERRUPTED"}),
         keyDown(keyA, fnFlag).hidden(),
         keyUp(keyA, fnFlag).hidden(),
         flags(0, fnKey).emits({"FN_UP"}),
         secureInput(false),
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         flags(0, fnKey).emits({"FN_UP"}),
     }},
    {"SecureInputTakenWhileFnIsHeld",
     {},
     {
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         secureInput(true),
         keyDown(keyA, fnFlag).hidden(),
         flags(0, fnKey).emits({"FN_INTERRUPTED", "FN_UP"}),
         flags(fnFlag, fnKey).emits({"FN_DOWN", "FN_INTERRUPTED"}),
         // Only once per press, and modifiers still come through.
         flags(fnFlag | shiftFlag | 0x4, rightShift).emits({"RIGHT_MOD_DOWN:RightShift"}),
         flags(0x100, rightShift).emits({"FN_UP", "RIGHT_MOD_UP:RightShift", "MODIFIER_UP:shift"}),
     }},
};

// A right-hand modifier released while its left twin is held: its own device bit says it is up.
// Flags without device bits (events made up by other software) leave it to the general flag.
std::vector<Script> rightKeyWithLeftTwinHeld() {
    struct Twin {
        std::string name;
        int left, right;
        uint64_t flag, leftBit, rightBit;
        std::string release;
    };
    const std::vector<Twin> twins = {
        {"Shift", leftShift, rightShift, shiftFlag, 0x2, 0x4, "shift"},
        {"Control", leftControl, rightControl, controlFlag, 0x1, 0x2000, "control"},
        {"Option", leftOption, rightOption, optionFlag, 0x20, 0x40, "option"},
        {"Command", leftCommand, rightCommand, commandFlag, 0x8, 0x10, "command"},
    };
    std::vector<Script> out;
    for (const Twin& t : twins) {
        const std::string down = "RIGHT_MOD_DOWN:Right" + t.name;
        const std::string up = "RIGHT_MOD_UP:Right" + t.name;
        out.push_back({"Right" + t.name + "WithDeviceBits",
                       {},
                       {
                           flags(t.flag | t.leftBit, t.left),
                           flags(t.flag | t.leftBit | t.rightBit, t.right).emits({down}),
                           flags(t.flag | t.leftBit | 0x100, t.right).emits({up}),
                           flags(t.flag | t.leftBit | t.rightBit, t.right).emits({down}),
                           // The left key goes first; the right one is still down.
                           flags(t.flag | t.rightBit, t.left),
                           flags(0x100, t.right).emits({up, "MODIFIER_UP:" + t.release}),
                       }});
        out.push_back({"Right" + t.name + "WithoutDeviceBits",
                       {},
                       {
                           flags(t.flag, t.left),
                           flags(t.flag, t.right).emits({down}),
                           flags(t.flag, t.right).emits({down}),
                           flags(0, t.left).emits({"MODIFIER_UP:" + t.release}),
                       }});
    }
    return out;
}

// Lines the simulated stream cannot read are recorded and skipped; the stream goes on.
TEST(SimulatedStream, SkipsLinesItCannotRead) {
    runScript({"Unreadable",
               {},
               {
                   raw("not json", "skipped"),
                   raw(R"({"type":"keyPress","keyCode":0})", "invalid"),
                   raw(R"({"type":"keyDown","keyCode":"0xZZ"})", "invalid"),
                   raw(R"({"type":"keyDown","flags":"99999999999999999999999"})", "invalid"),
                   raw(R"({"type":"tapDisabled","tap":"trackpad"})", "invalid"),
                   raw(R"([{"type":"keyDown"}])", "skipped"),
                   raw(R"({"type":"pause","ms":1})", "done"),
                   keyDown(keyA).emits({"KEY_DOWN"}),
               }});
}

class FnAndModifiers : public testing::TestWithParam<Script> {};

TEST_P(FnAndModifiers, WritesTheExpectedLines) {
    runScript(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scripts, FnAndModifiers, testing::ValuesIn(scripts),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FunctionKeysHeld, FnAndModifiers,
                         testing::ValuesIn(fnWithFunctionKeysHeld),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(SecureEventInput, FnAndModifiers, testing::ValuesIn(secureEventInput),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(LeftTwinHeld, FnAndModifiers,
                         testing::ValuesIn(rightKeyWithLeftTwinHeld()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace listener_test
