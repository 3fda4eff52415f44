/*
 * Builds the JSON event lines for the kestrune-sim child, runs it over a script and checks each
 * step as it happens. The step makers pair an event line with the outcome its delivery record must
 * show. runScript writes every event step to an events file in order, turning each command into an
 * awaitLines barrier, then walks the steps: it sends commands on standard input and compares
 * records polled from the delivery file with the lines read from the child. Finally it closes
 * standard input and checks the exit status, leftover output, standard error and the call log.
 */
#include "tests/listener/script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "tests/support/child.h"

namespace listener_test {

namespace {

// Formats the value as a quoted JSON string in hexadecimal, e.g. cmdShift 0x120000 gives
// "0x120000" with its quotes; 32 bytes hold the widest case, 16 digits plus prefix, quotes and
// terminator.
std::string hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "\"0x%llx\"", static_cast<unsigned long long>(value));
    return text;
}

// Event steps default to "passed" with no expected lines; the builders below narrow that with
// swallowed(), emits() or an explicit outcome.
Step event(const std::string& json, const std::string& outcome = "passed") {
    return Step{false, json, outcome, {}};
}

// A trailing newline adds no empty entry, and a last line the child has only partly written still
// comes back as a line; empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Waits until the file holds at least count lines; returns them.
std::vector<std::string> waitForLines(const std::string& path, size_t count,
                                      double timeoutSeconds = 10) {
    // The deadline is fixed once; each try re-reads the whole file, since the child only appends
    // to it.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        auto lines = splitLines(support::readFile(path));
        // At the deadline it returns whatever is there, possibly fewer than count lines, so every
        // caller checks the size itself.
        if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

Step flags(uint64_t flags, int keyCode) {
    return event(R"({"type":"flagsChanged","flags":)" + hex(flags) +
                 ",\"keyCode\":" + std::to_string(keyCode) + "}");
}

// An autorepeat of 1 marks a repeated key-down, as the shortcut scripts use for held keys.
Step keyDown(int keyCode, uint64_t flags, int autorepeat) {
    return event(R"({"type":"keyDown","keyCode":)" + std::to_string(keyCode) + ",\"flags\":" +
                 hex(flags) + ",\"autorepeat\":" + std::to_string(autorepeat) + "}");
}

Step keyUp(int keyCode, uint64_t flags) {
    return event(R"({"type":"keyUp","keyCode":)" + std::to_string(keyCode) +
                 ",\"flags\":" + hex(flags) + "}");
}

Step mouseDown(int button) {
    return event(R"({"type":"otherMouseDown","button":)" + std::to_string(button) + "}");
}

Step mouseUp(int button) {
    return event(R"({"type":"otherMouseUp","button":)" + std::to_string(button) + "}");
}

Step mouseDragged(int button) {
    return event(R"({"type":"otherMouseDragged","button":)" + std::to_string(button) + "}");
}

// A notified disable must show "notified" in its record, a silent one "disabled"; the silent form
// carries no reason.
Step tapDisabled(const std::string& tap, const std::string& reason) {
    return event(R"({"type":"tapDisabled","tap":")" + tap + R"(","reason":")" + reason + "\"}",
                 "notified");
}

Step tapDisabledSilently(const std::string& tap) {
    return event(R"({"type":"tapDisabled","tap":")" + tap + R"(","silent":true})", "disabled");
}

Step secureInput(bool on) {
    return event(std::string(R"({"type":"secureInput","on":)") + (on ? "true" : "false") + "}",
                 "done");
}

// The text goes to standard input, not to the event stream; "done" is checked against the
// awaitLines record that stands at the command's index.
Step command(const std::string& line) {
    return Step{true, line, "done", {}};
}

Step raw(const std::string& line, const std::string& outcome) {
    return event(line, outcome);
}

// Greedy: each line advances at most one entry and unmatched lines between are skipped. Entries
// {"a","b"} over lines b, a, x, b match a at the second line and b at the fourth, so the result is
// true; an empty list is always true.
bool containsInOrder(const std::string& text, const std::vector<std::string>& entries) {
    size_t next = 0;
    for (const auto& line : splitLines(text)) {
        if (next < entries.size() && line.starts_with(entries[next])) ++next;
    }
    return next == entries.size();
}

std::string awaitLines(size_t count) {
    return R"({"type":"awaitLines","count":)" + std::to_string(count) + "}";
}

void expectOutcomes(const std::string& deliveredPath, const std::vector<std::string>& outcomes,
                    double timeoutSeconds) {
    auto records = waitForLines(deliveredPath, outcomes.size(), timeoutSeconds);
    // Fewer records than outcomes means the child held events back past the timeout.
    ASSERT_GE(records.size(), outcomes.size()) << "events waited";
    for (size_t i = 0; i < outcomes.size(); ++i) {
        // The first word of record i must be i and its last word the outcome; the first mismatch
        // ends the check.
        ASSERT_EQ(records[i].substr(0, records[i].find(' ')), std::to_string(i)) << records[i];
        ASSERT_EQ(records[i].substr(records[i].rfind(' ') + 1), outcomes[i]) << records[i];
    }
}

void expectLines(support::Child& listener, const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        // Each line may take up to 30 seconds; a missing line stops the loop, since later ones
        // could not line up.
        auto line = listener.readLine(30);
        ASSERT_TRUE(line) << "line " << i << " missing";
        ASSERT_EQ(*line, lines[i]) << "line " << i;
    }
}

bool waitForLine(const std::string& path, const std::string& prefix, double timeoutSeconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        // The file is checked at least once, so a zero timeout still gives one try.
        if (containsInOrder(support::readFile(path), {prefix})) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string runScript(const Script& script) {
    support::TempDir dir;
    // A command becomes a barrier in the event stream: later events wait until every command
    // line so far has been handled on the main thread.
    std::string events;
    // The nth command becomes awaitLines with count n, so the child holds later events until it
    // has handled n command lines.
    size_t commands = 0;
    for (const auto& step : script.steps) {
        if (step.command) {
            events += R"({"type":"awaitLines","count":)" + std::to_string(++commands) + "}\n";
        } else {
            events += step.text + "\n";
        }
    }
    std::vector<std::pair<std::string, std::string>> env{
        {"KESTRUNE_SIM_EVENTS", dir.write("events.jsonl", events)},
        {"KESTRUNE_SIM_DELIVERED", dir.path("delivered")},
        {"KESTRUNE_SIM_LOG", dir.path("log")},
    };
    // Without a failure spec the variable is left unset rather than set empty.
    if (!script.fail.empty()) env.emplace_back("KESTRUNE_SIM_FAIL", script.fail);
    support::Child child(support::executable("tests/kestrune-sim"), script.args, env);

    for (size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + step.text);
        if (step.command) {
            // Only once everything before it has been delivered, so it takes effect in order.
            EXPECT_GE(waitForLines(dir.path("delivered"), i).size(), i);
            child.write(step.text + "\n");
        }
        // Record i is for step i, because each command put its barrier line at its own index.
        auto records = waitForLines(dir.path("delivered"), i + 1);
        if (records.size() <= i) {
            // Records are matched by position, so without record i the walk stops; the closing
            // checks still run.
            ADD_FAILURE() << "no delivery record";
            break;
        }
        std::istringstream record(records[i]);
        size_t index = 0;
        std::string type, outcome;
        // The record is read as three words: index, event type, outcome.
        record >> index >> type >> outcome;
        EXPECT_EQ(index, i) << records[i];
        EXPECT_EQ(outcome, step.outcome) << records[i];
        for (const auto& expected : step.lines) {
            // Expected lines are read only after the step's record has appeared; a missing one
            // compares as "<no line>".
            auto line = child.readLine(10);
            EXPECT_EQ(line.value_or("<no line>"), expected);
        }
    }

    // Ending standard input is what lets the child exit with 0.
    child.closeStdin();
    EXPECT_EQ(child.wait(10), support::exitedWith(0));
    // Any output left over is a line no step asked for.
    EXPECT_EQ(child.readStdoutToEnd(), "") << "lines nobody expected";
    EXPECT_EQ(child.readStderrToEnd(), script.expectedStderr);
    std::string log = support::readFile(dir.path("log"));
    EXPECT_TRUE(containsInOrder(log, script.logInOrder)) << log;
    if (!script.logTail.empty()) {
        auto lines = splitLines(log);
        // If the log is shorter than the tail, n shrinks and the sizes differ: a 2-line log
        // against a 3-line tail fails.
        size_t n = std::min(lines.size(), script.logTail.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - n, lines.end()), script.logTail) << log;
    }
    return log;
}

}  // namespace listener_test
