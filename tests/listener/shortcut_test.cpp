// The custom shortcut: its keyboard tap, and the commands that set and clear it.
#include <gtest/gtest.h>

#include "tests/listener/script.h"

namespace listener_test {
namespace {

// Both required modifiers held: 0x100000 | 0x20000 = 0x120000.
constexpr uint64_t cmdShift = commandFlag | shiftFlag;
// Command line setting command+shift with keyCode 49, the same code as space; sent as a command
// step so it reaches the listener on standard input.
const std::string setCmdShiftSpace = R"({"custom":{"modifiers":["command","shift"],"keyCode":49}})";

// Takes the left list by value and appends the right, so step lists like pressCmdShiftSpace() can
// be joined in a script's initializer; it lives in this unnamed namespace and is seen only here.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Command and shift go down, the key is pressed and released, the modifiers go up.
std::vector<Step> pressCmdShiftSpace() {
    // Holding command alone and then command+shift writes nothing, because a keyed shortcut fires
    // only on its key; the key's press and release are swallowed with CUSTOM_DOWN and CUSTOM_UP,
    // and each modifier release writes its own MODIFIER_UP line. A flags event carries the flags
    // after the change and the code of the key that changed, so releasing shift is
    // flags(commandFlag, leftShift). No command step is included, so callers put the set command
    // first.
    return {
        flags(commandFlag, leftCommand),
        flags(cmdShift, leftShift),
        keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
        keyUp(space, cmdShift).swallowed().emits({"CUSTOM_UP"}),
        flags(commandFlag, leftShift).emits({"MODIFIER_UP:shift"}),
        flags(0, leftCommand).emits({"MODIFIER_UP:command"}),
    };
}

// Passed key-downs reach the key-down monitor, so "KEY_DOWN" witnesses them as well.
const std::vector<Script> keyed = {
    {"PlainPressAndRelease",
     {},
     std::vector<Step>{command(setCmdShiftSpace)} + pressCmdShiftSpace()},
    {"AutoRepeatSwallowedWithOneDown",
     {},
     {
         command(setCmdShiftSpace),
         keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
         keyDown(space, cmdShift, 1).swallowed(),
         keyDown(space, cmdShift, 1).swallowed(),
         keyUp(space, cmdShift).swallowed().emits({"CUSTOM_UP"}),
         keyUp(space, cmdShift),
     }},
    {"RequiredModifierReleasedWhileKeyHeld",
     {},
     {
         command(setCmdShiftSpace),
         flags(cmdShift, leftShift),
         keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
         flags(commandFlag, leftShift).emits({"CUSTOM_UP", "MODIFIER_UP:shift"}),
         // Applications never saw the press: its repeats would be a key that never goes up.
         keyDown(space, commandFlag, 1).swallowed(),
         keyUp(space, commandFlag).swallowed(),
         keyUp(space, commandFlag),
     }},
    {"ExtraModifierWhileHeldChangesNothing",
     {},
     {
         command(setCmdShiftSpace),
         keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
         flags(cmdShift | optionFlag, leftOption),
         keyDown(space, cmdShift | optionFlag, 1).swallowed(),
         // Only the key's own key-up ends it; other keys pass untouched.
         keyDown(keyA, cmdShift).emits({"KEY_DOWN"}),
         keyUp(keyA, cmdShift),
         keyUp(space, cmdShift | optionFlag).swallowed().emits({"CUSTOM_UP"}),
     }},
    {"TrailingRows",
     {},
     {
         command(setCmdShiftSpace),
         // A repeat arriving first swallows without a line.
         keyDown(space, cmdShift, 1).swallowed(),
         flags(cmdShift | 0x10000, capsLock),
         keyDown(space, commandFlag).emits({"KEY_DOWN"}),
         keyDown(space, cmdShift, 1).swallowed(),
         keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
         keyUp(space, cmdShift).swallowed().emits({"CUSTOM_UP"}),
         // A repeat with no swallowed key-down before it claims no key-up.
         keyDown(space, cmdShift, 1).swallowed(),
         keyUp(space, cmdShift),
     }},
    {"PressThatBeganBeforeTheShortcutKeepsItsKeyUp",
     {},
     {
         flags(shiftFlag, leftShift),
         flags(cmdShift, leftCommand),
         keyDown(space, cmdShift).emits({"KEY_DOWN"}),
         command(setCmdShiftSpace),
         keyDown(space, cmdShift, 1).swallowed(),
         // Applications saw the key go down, so they see it go up.
         keyUp(space, cmdShift),
     }},
    {"PressThatPassesKeepsItsKeyUpAfterATrailingOne",
     {},
     {
         command(setCmdShiftSpace),
         flags(commandFlag, leftCommand),
         flags(cmdShift, leftShift),
         keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
         flags(commandFlag, leftShift).emits({"CUSTOM_UP", "MODIFIER_UP:shift"}),
         // The swallowed press's key-up was lost; a new press with command alone passes.
         keyDown(space, commandFlag).emits({"KEY_DOWN"}),
         keyUp(space, commandFlag),
     }},
    {"TooFewOrTooManyModifiersPass",
     {},
     {
         command(setCmdShiftSpace),
         keyDown(space, commandFlag).emits({"KEY_DOWN"}),
         keyUp(space, commandFlag),
         keyDown(space, cmdShift | optionFlag).emits({"KEY_DOWN"}),
         keyUp(space, cmdShift | optionFlag),
         keyDown(space, cmdShift | controlFlag).emits({"KEY_DOWN"}),
         keyUp(space, cmdShift),
     }},
    {"FlagsOutsideTheFourNeverMatter",
     {},
     {
         command(setCmdShiftSpace),
         keyDown(space, cmdShift | fnFlag | capsLockFlag | 0x10A)
             .swallowed()
             .emits({"CUSTOM_DOWN"}),
         keyUp(space, cmdShift | fnFlag).swallowed().emits({"CUSTOM_UP"}),
     }},
    {"KeyedWithNoModifiers",
     {},
     {
         command(R"({"custom":{"modifiers":[],"keyCode":49}})"),
         keyDown(space, capsLockFlag).swallowed().emits({"CUSTOM_DOWN"}),
         keyUp(space).swallowed().emits({"CUSTOM_UP"}),
         keyDown(space, shiftFlag).emits({"KEY_DOWN"}),
         keyUp(space, shiftFlag),
         flags(0, capsLock),
     }},
    {"EndOfInputWhileHeldWritesNoCustomUp",
     {},
     {
         command(setCmdShiftSpace),
         keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
     }},
};

// Shortcuts without a key code never swallow: CUSTOM_DOWN is written when the held modifiers match
// the set exactly, CUSTOM_UP when another modifier joins, and CUSTOM_DOWN again when it leaves.
// Caps lock and fn do not break a match: adding capsLockFlag to control+option writes nothing, and
// with no modifiers required, fn writes only FN_DOWN and FN_UP while shift ends and restarts the
// match. Key presses during a match pass with KEY_DOWN.
const std::vector<Script> modifierOnly = {
    {"ControlOption",
     {},
     {
         command(R"({"custom":{"modifiers":["control","option"]}})"),
         flags(controlFlag, leftControl),
         flags(controlFlag | optionFlag, leftOption).emits({"CUSTOM_DOWN"}),
         keyDown(keyA, controlFlag | optionFlag).emits({"KEY_DOWN"}),
         keyUp(keyA, controlFlag | optionFlag),
         flags(controlFlag | optionFlag | capsLockFlag, capsLock),
         flags(controlFlag | optionFlag | shiftFlag, leftShift).emits({"CUSTOM_UP"}),
         flags(controlFlag | optionFlag, leftShift).emits({"CUSTOM_DOWN", "MODIFIER_UP:shift"}),
         flags(controlFlag, leftOption).emits({"CUSTOM_UP", "MODIFIER_UP:option"}),
         flags(0, leftControl).emits({"MODIFIER_UP:control"}),
     }},
    {"NoModifiersAtAll",
     {},
     {
         command(R"({"custom":{"modifiers":[]}})"),
         flags(capsLockFlag, capsLock).emits({"CUSTOM_DOWN"}),
         flags(0, capsLock),
         flags(fnFlag, fnKey).emits({"FN_DOWN"}),
         flags(fnFlag | shiftFlag, leftShift).emits({"CUSTOM_UP"}),
         flags(fnFlag, leftShift).emits({"CUSTOM_DOWN", "MODIFIER_UP:shift"}),
         flags(0, fnKey).emits({"FN_UP"}),
         keyDown(space).emits({"KEY_DOWN"}),
         keyUp(space),
     }},
};

// Each command line, then probes that show the shortcut in force.
const std::vector<Script> commands = {
    {"KeyCodeAsStringGivesModifierOnly",
     {},
     {
         command(R"({"custom":{"modifiers":["command","shift"],"keyCode":"49"}})"),
         flags(cmdShift, leftShift).emits({"CUSTOM_DOWN"}),
         keyDown(space, cmdShift).emits({"KEY_DOWN"}),
         keyUp(space, cmdShift),
         flags(commandFlag, leftShift).emits({"CUSTOM_UP", "MODIFIER_UP:shift"}),
     }},
    {"FractionTruncated",
     {},
     std::vector<Step>{command(R"({"custom":{"modifiers":["command","shift"],"keyCode":49.9}})")} +
         pressCmdShiftSpace()},
    {"BooleanKeyCodeIsOne",
     {},
     {
         command(R"({"custom":{"modifiers":["control"],"keyCode":true}})"),
         keyDown(1, controlFlag).swallowed().emits({"CUSTOM_DOWN"}),
         keyUp(1, controlFlag).swallowed().emits({"CUSTOM_UP"}),
     }},
    {"KeyCodeBeyondInt64IsModifierOnly",
     {},
     {
         command(R"({"custom":{"modifiers":["control"],"keyCode":9223372036854775808}})"),
         flags(controlFlag, leftControl).emits({"CUSTOM_DOWN"}),
         command(R"({"custom":{"modifiers":["control"],"keyCode":-1e300}})").emits({"CUSTOM_UP"}),
         flags(controlFlag | 0x1, leftControl).emits({"CUSTOM_DOWN"}),
         keyDown(keyA, controlFlag).emits({"KEY_DOWN"}),
     }},
    {"UnknownNamesBesideKnownOnes",
     {},
     {
         command(R"({"custom":{"modifiers":["hyper","control","Shift","control"],"keyCode":49}})"),
         keyDown(space, controlFlag | shiftFlag).emits({"KEY_DOWN"}),
         keyDown(space, controlFlag).swallowed().emits({"CUSTOM_DOWN"}),
         keyUp(space, controlFlag).swallowed().emits({"CUSTOM_UP"}),
     }},
    {"NullWhileHeldReleasesAndKeepsTheTapForTheKeyUp",
     {},
     {
         command(setCmdShiftSpace),
         keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
         command(R"({"custom":null})").emits({"CUSTOM_UP"}),
         // The press went nowhere, so neither do its repeats and its release.
         keyDown(space, cmdShift, 1).swallowed(),
         keyUp(space, cmdShift).swallowed(),
         keyDown(space, cmdShift).emits({"KEY_DOWN"}),
         // A tap switched off by a clear stays off after a system notification.
         tapDisabled("keyboard"),
         keyUp(space, cmdShift),
     },
     "",
     "",
     {"eventTapCreate location=1 placement=0 options=0 mask=0x1c00 -> tap", "runLoopAddSource main",
      "eventTapEnable tap5 true", "event 3 keyDown swallowed", "eventTapEnable tap5 false",
      "event 4 keyUp swallowed", "system disables tap5"},
     {"system disables tap5 (timeout)", "event 6 tapDisabled notified", "event 7 keyUp passed"}},
    {"SameShortcutAgainWhileHeld",
     {},
     {
         command(setCmdShiftSpace),
         keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
         command(setCmdShiftSpace).emits({"CUSTOM_UP"}),
         keyUp(space, cmdShift).swallowed(),
         keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
         keyUp(space, cmdShift).swallowed().emits({"CUSTOM_UP"}),
     },
     "",
     "",
     // Created once, enabled again by the second command.
     {"eventTapCreate location=1 placement=0 options=0 mask=0x1c00 -> tap5",
      "eventTapEnable tap5 true", "eventTapEnable tap5 true"}},
    {"TwoKeysHeldAcrossAReplacementKeepTheirFates",
     {},
     {
         command(setCmdShiftSpace),
         keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
         command(R"({"custom":{"modifiers":["command","shift"],"keyCode":0}})")
             .emits({"CUSTOM_UP"}),
         keyDown(keyA, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
         keyUp(space, cmdShift).swallowed(),
         keyUp(keyA, cmdShift).swallowed().emits({"CUSTOM_UP"}),
         keyDown(space, cmdShift).emits({"KEY_DOWN"}),
         keyUp(space, cmdShift),
     }},
    {"LinesWithoutEffectKeepTheShortcutHeld",
     {},
     {
         command(setCmdShiftSpace),
         keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
         command(R"({"other":null,"modifiers":[]})"),
         command("plain text"),
         command(R"({"custom":null} {"custom":null})"),
         command(R"([{"custom":null}])"),
         command(R"("custom")"),
         command(""),
         command(R"({"Custom":null})"),
         command("{\"custom\":\xff null"),
         keyUp(space, cmdShift).swallowed().emits({"CUSTOM_UP"}),
     }},
    {"KeyboardTapFailureDropsTheShortcutAndIsRetried",
     {},
     {
         command(setCmdShiftSpace),
         keyDown(space, cmdShift).emits({"KEY_DOWN"}),
         keyUp(space, cmdShift),
         command(setCmdShiftSpace),
         keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
         keyUp(space, cmdShift).swallowed().emits({"CUSTOM_UP"}),
     },
     "keyboardTap:1",
     "Failed to create keyboard event tap\n",
     {"eventTapCreate location=1 placement=0 options=0 mask=0x1c00 -> failed",
      "eventTapCreate location=1 placement=0 options=0 mask=0x1c00 -> tap"}},
    {"KeyboardTapFailingEveryTime",
     {},
     {
         command(setCmdShiftSpace),
         command(R"({"custom":{"modifiers":["control"]}})"),
         flags(controlFlag, leftControl),
         keyDown(space, cmdShift).emits({"KEY_DOWN"}),
     },
     "keyboardTap",
     "Failed to create keyboard event tap\nFailed to create keyboard event tap\n"},
    {"TapDisabledWhileSetIsEnabledAgain",
     {},
     {
         command(setCmdShiftSpace),
         tapDisabled("keyboard", "userInput"),
         keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
         tapDisabled("keyboard", "timeout"),
         keyUp(space, cmdShift).swallowed().emits({"CUSTOM_UP"}),
     }},
};

// Values of "custom" that clear the shortcut in force.
std::vector<Script> clearingValues() {
    // Each value gives one script: the shortcut is set, the value is sent, and a
    // command+shift+space press must then pass with KEY_DOWN and no CUSTOM lines. The call log
    // must show the same tap enabled and later disabled, so a clear switches the keyboard tap off
    // rather than leaving it to pass events.
    std::vector<Script> scripts;
    // Anything other than an object whose modifiers field is an array of strings clears: a keyCode
    // of 49 beside a bad modifiers value, or a number or null among the names, does not keep the
    // shortcut.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"Null", "null"},
        {"String", R"("command")"},
        {"Number", "49"},
        {"Boolean", "true"},
        {"Array", R"(["command"])"},
        {"ObjectWithoutModifiers", R"({"keyCode":49})"},
        {"ModifiersNotAnArray", R"({"modifiers":"command","keyCode":49})"},
        {"NumberAmongModifierNames", R"({"modifiers":["command",5,"shift"],"keyCode":49})"},
        {"NullAmongModifierNames", R"({"modifiers":["command",null],"keyCode":49})"},
    };
    // The name becomes the test name suffix, e.g. "ClearsNull".
    for (const auto& [name, value] : values) {
        // Fields in Script order: name, args, steps, fail and expected standard error left empty,
        // then the call log entries required in order.
        scripts.push_back({"Clears" + name,
                           {},
                           {
                               command(setCmdShiftSpace),
                               command(R"({"custom":)" + value + "}"),
                               keyDown(space, cmdShift).emits({"KEY_DOWN"}),
                               keyUp(space, cmdShift),
                           },
                           "",
                           "",
                           {"eventTapEnable tap5 true", "eventTapEnable tap5 false"}});
    }
    return scripts;
}

// A shortcut set again, replaced or cleared while its key is held: a key whose press was
// swallowed has its release swallowed, one whose press passed has its release passed, whatever
// the new shortcut says about the key.
std::vector<Script> changedWhileHeld() {
    // Five changes, each giving a swallowed-press and a passed-press script, so ten scripts in
    // all.
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"SetAgain", setCmdShiftSpace},
        {"ReplacedByAnotherKey", R"({"custom":{"modifiers":["command","shift"],"keyCode":0}})"},
        {"ReplacedByTheHeldChord", R"({"custom":{"modifiers":["command"],"keyCode":49}})"},
        {"ReplacedByModifiersOnly", R"({"custom":{"modifiers":["command","shift"]}})"},
        {"Cleared", R"({"custom":null})"},
    };
    std::vector<Script> scripts;
    for (const auto& [name, change] : changes) {
        // The held shortcut is released by the change, hence CUSTOM_UP on the command; the key-up
        // stays swallowed even when the new shortcut would not match it, as with Cleared or
        // ReplacedByAnotherKey.
        scripts.push_back({"SwallowedPress" + name,
                           {},
                           {
                               command(setCmdShiftSpace),
                               keyDown(space, cmdShift).swallowed().emits({"CUSTOM_DOWN"}),
                               command(change).emits({"CUSTOM_UP"}),
                               keyUp(space, cmdShift).swallowed(),
                           }});
        // Command alone does not match command+shift, so the press passes with KEY_DOWN; its
        // key-up passes even after ReplacedByTheHeldChord makes command+space the shortcut, and no
        // CUSTOM line appears since nothing was held.
        scripts.push_back({"PassedPress" + name,
                           {},
                           {
                               command(setCmdShiftSpace),
                               keyDown(space, commandFlag).emits({"KEY_DOWN"}),
                               command(change),
                               keyUp(space, commandFlag),
                           }});
    }
    return scripts;
}

// Each fixture is empty and exists to give its suite a name; every test body hands the parameter
// to runScript.
class KeyedShortcut : public testing::TestWithParam<Script> {};
class ShortcutChangedWhileHeld : public testing::TestWithParam<Script> {};
class ModifierOnlyShortcut : public testing::TestWithParam<Script> {};
class ShortcutCommands : public testing::TestWithParam<Script> {};

TEST_P(KeyedShortcut, LinesAndSwallowedEvents) {
    // The returned call log is not needed here; runScript's own expectations do all the checking.
    runScript(GetParam());
}
TEST_P(ModifierOnlyShortcut, LinesAndNothingSwallowed) {
    runScript(GetParam());
}
TEST_P(ShortcutCommands, SetTheShortcutInForce) {
    runScript(GetParam());
}
TEST_P(ShortcutChangedWhileHeld, EachKeystrokeIsWholeOrGone) {
    runScript(GetParam());
}

// Each script's name becomes the test name, so names must be unique within a suite and made of
// characters that test names accept.
auto scriptName = [](const auto& info) { return info.param.name; };

INSTANTIATE_TEST_SUITE_P(Scripts, KeyedShortcut, testing::ValuesIn(keyed), scriptName);
INSTANTIATE_TEST_SUITE_P(Scripts, ModifierOnlyShortcut, testing::ValuesIn(modifierOnly),
                         scriptName);
INSTANTIATE_TEST_SUITE_P(Scripts, ShortcutCommands, testing::ValuesIn(commands), scriptName);
// clearingValues() runs during static initialization; the "Values" prefix keeps these tests apart
// from the "Scripts" instantiation of the same suite.
INSTANTIATE_TEST_SUITE_P(Values, ShortcutCommands, testing::ValuesIn(clearingValues()), scriptName);
// Ten scripts from changedWhileHeld(), named "SwallowedPress…" and "PassedPress…" after each
// change.
INSTANTIATE_TEST_SUITE_P(Changes, ShortcutChangedWhileHeld, testing::ValuesIn(changedWhileHeld()),
                         scriptName);

}  // namespace
}  // namespace listener_test
