// Runs kestrune over a scripted input stream and checks, step by step, the lines it writes
// and what became of each event.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child.h"

namespace listener_test {

// Modifier flags in the layout the listener reads.
inline constexpr uint64_t shiftFlag = 0x20000;
inline constexpr uint64_t controlFlag = 0x40000;
inline constexpr uint64_t optionFlag = 0x80000;
inline constexpr uint64_t commandFlag = 0x100000;
inline constexpr uint64_t fnFlag = 0x800000;
inline constexpr uint64_t capsLockFlag = 0x10000;

// Virtual key codes.
inline constexpr int leftShift = 56, rightShift = 60, leftControl = 59, rightControl = 62,
                     leftOption = 58, rightOption = 61, leftCommand = 55, rightCommand = 54,
                     capsLock = 57, fnKey = 63, space = 49, keyA = 0, leftArrow = 123, f5 = 96,
                     globeKey = 179;

// One line of the input stream, or one command line on standard input, with what must follow.
struct Step {
    bool command = false;
    std::string text = {};
    std::string outcome = {};  // the delivery record's verdict
    std::vector<std::string> lines = {};

    Step emits(std::initializer_list<std::string> expected) const {
        Step s = *this;
        s.lines = expected;
        return s;
    }
    Step swallowed() const {
        Step s = *this;
        s.outcome = "swallowed";
        return s;
    }
    // Secure event input kept the event from every monitor and tap.
    Step hidden() const {
        Step s = *this;
        s.outcome = "hidden";
        return s;
    }
};

Step flags(uint64_t flags, int keyCode);
Step keyDown(int keyCode, uint64_t flags = 0, int autorepeat = 0);
Step keyUp(int keyCode, uint64_t flags = 0);
Step mouseDown(int button);
Step mouseUp(int button);
// The pointer moves while the button is held.
Step mouseDragged(int button);
// The system disables the named tap ("mouse", "keyboard") for the reason ("timeout",
// "userInput").
Step tapDisabled(const std::string& tap, const std::string& reason = "timeout");
// The system disables the named tap without calling it back.
Step tapDisabledSilently(const std::string& tap);
// Some application takes or gives up secure event input.
Step secureInput(bool on);
Step command(const std::string& line);
// Any line of the input stream, with the outcome its record must show.
Step raw(const std::string& line, const std::string& outcome);

struct Script {
    std::string name;
    std::vector<std::string> args = {};
    std::vector<Step> steps = {};
    std::string fail = {};  // KESTRUNE_SIM_FAIL
    std::string expectedStderr = {};
    std::vector<std::string> logInOrder = {};  // platform calls that must appear, in this order
    std::vector<std::string> logTail = {};     // the exact last lines of the call log
};

// For test names and failure messages.
inline void PrintTo(const Script& script, std::ostream* out) {
    *out << script.name;
}

// Runs the script to the end, closes standard input and checks the exit status, the lines, the
// delivery records, standard error and the call log; returns the call log.
std::string runScript(const Script& script);

// True when every entry occurs in the text as a whole line starting with it, in order.
bool containsInOrder(const std::string& text, const std::vector<std::string>& entries);

// The event-stream line that waits until the listener has handled its first count command
// lines.
std::string awaitLines(size_t count);

// Waits until the delivery file has a record for each outcome, then checks them in order.
void expectOutcomes(const std::string& deliveredPath, const std::vector<std::string>& outcomes,
                    double timeoutSeconds);

// Reads the lines from the listener's standard output and checks them in order.
void expectLines(support::Child& listener, const std::vector<std::string>& lines);

// Waits until the file has a line starting with the prefix; false after the timeout.
bool waitForLine(const std::string& path, const std::string& prefix, double timeoutSeconds = 10);

}  // namespace listener_test
