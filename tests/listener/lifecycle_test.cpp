// How the listener process starts and ends: real signals, real pipes, a real parent.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/listener/script.h"
#include "tests/support/child.h"

namespace listener_test {
namespace {

using support::Child;
using support::exitedWith;
using support::killedBy;
using support::TempDir;

// A listener started with the sim's records in a fresh directory.
struct Listener {
    // Members are built in declaration order, so dir already exists when environment() runs inside
    // child's initializer.
    explicit Listener(const std::string& events = "", const std::string& fail = "",
                      const std::vector<std::string>& args = {})
        : child(support::executable("tests/kestrune-sim"), args, environment(events, fail)) {}

    // Every listener gets a call log and a delivered-records path in its own directory. The events
    // script is written to a file only when one is given, and fail is handed to the sim as it
    // stands, e.g. "mouseTap,keyDownMonitor".
    std::vector<std::pair<std::string, std::string>> environment(const std::string& events,
                                                                 const std::string& fail) {
        std::vector<std::pair<std::string, std::string>> env{
            {"KESTRUNE_SIM_LOG", dir.path("log")},
            {"KESTRUNE_SIM_DELIVERED", dir.path("delivered")}};
        if (!events.empty()) env.emplace_back("KESTRUNE_SIM_EVENTS", dir.write("events", events));
        if (!fail.empty()) env.emplace_back("KESTRUNE_SIM_FAIL", fail);
        return env;
    }
    // Start-up has finished once the main event loop runs.
    bool running() { return waitForLine(dir.path("log"), "applicationRun"); }
    // Reads the whole call log at the moment of the call, so it is compared after a wait or an
    // exit and not while start-up may still be writing.
    std::string log() const { return support::readFile(dir.path("log")); }

    // Must stay declared before child: child's initializer calls environment(), which uses dir,
    // and in reverse destruction the child goes before its directory.
    TempDir dir;
    Child child;
};

// The expected handle names (tap1, source2, monitor3, monitor4) come in the order the hooks are
// made, and later tests look for these same names during teardown.
TEST(Lifecycle, MakesTheAccessoryApplicationThenStartsHooksInOrderAndRunsIt) {
    Listener listener;
    ASSERT_TRUE(listener.running());
    EXPECT_TRUE(containsInOrder(
        listener.log(), {"sharedApplication", "setActivationPolicy 1",
                         "eventTapCreate location=1 placement=0 options=1 mask=0x6000000 -> tap1",
                         "machPortCreateRunLoopSource tap1 order=0 -> source2",
                         "runLoopAddSource main source2 common", "eventTapEnable tap1 true",
                         "addGlobalMonitor mask=0x1000 -> monitor3",
                         "addGlobalMonitor mask=0x400 -> monitor4", "applicationRun"}))
        << listener.log();
}

TEST(Lifecycle, VersionIsOneLineWithStatusZeroAndHooksNothing) {
    // The version flag wins even after a positional argument; an empty log means no platform call
    // was recorded at all.
    Listener listener("", "", {"MouseButton4", "--version"});
    EXPECT_EQ(listener.child.wait(10), exitedWith(0));
    EXPECT_EQ(listener.child.readStdoutToEnd(), "kestrune " SENSORS_VERSION "\n");
    EXPECT_EQ(listener.child.readStderrToEnd(), "");
    EXPECT_EQ(listener.log(), "");
}

// The script waits for one command line, then sends Command-Space (keyCode 49, flags 0x100000),
// which the shortcut set below swallows as CUSTOM_DOWN.
TEST(Lifecycle, SigtermRemovesTheHooksAndExitsZeroWritingNothing) {
    // A held shortcut is neither released nor its tap touched.
    Listener listener(R"({"type":"awaitLines","count":1})"
                      "\n"
                      R"({"type":"keyDown","keyCode":49,"flags":"0x100000"})"
                      "\n");
    ASSERT_TRUE(listener.running());
    listener.child.write(R"({"custom":{"modifiers":["command"],"keyCode":49}})"
                         "\n");
    ASSERT_EQ(listener.child.readLine(10), "CUSTOM_DOWN");
    listener.child.signal(SIGTERM);
    EXPECT_EQ(listener.child.wait(10), exitedWith(0));
    EXPECT_EQ(listener.child.readStdoutToEnd(), "");
    EXPECT_EQ(listener.child.readStderrToEnd(), "");
    std::string log = listener.log();
    ASSERT_NE(log.find("event 1 keyDown swallowed"), std::string::npos) << log;
    // Only calls after the swallowed key-down are checked, so the teardown order is judged from
    // the moment the shortcut is held.
    std::string afterTerm = log.substr(log.find("event 1 keyDown swallowed"));
    EXPECT_TRUE(containsInOrder(
        afterTerm, {"removeMonitor monitor3", "removeMonitor monitor4", "eventTapEnable tap1 false",
                    "runLoopRemoveSource main source2 common"}))
        << log;
    // tap5 would be the next handle after monitor4, so its absence shows no tap is made again
    // during teardown.
    EXPECT_EQ(afterTerm.find("tap5"), std::string::npos) << log;
    EXPECT_EQ(afterTerm.find("release"), std::string::npos) << log;
}

TEST(Lifecycle, SigtermWithoutMouseTapOrKeyMonitorRemovesTheFlagsMonitor) {
    // With the mouse tap and the key-down monitor both failing, the flags monitor is the first
    // handle made and so is named monitor1; there is no tap to disable.
    Listener listener("", "mouseTap,keyDownMonitor");
    ASSERT_TRUE(listener.running());
    listener.child.signal(SIGTERM);
    EXPECT_EQ(listener.child.wait(10), exitedWith(0));
    std::string log = listener.log();
    EXPECT_TRUE(containsInOrder(log, {"applicationRun", "removeMonitor monitor1"})) << log;
    EXPECT_EQ(log.find("removeMonitor monitor2"), std::string::npos) << log;
    EXPECT_EQ(log.find("eventTapEnable"), std::string::npos) << log;
}

TEST(Lifecycle, SigintEndsByItsDefaultAction) {
    // The test process's own disposition is inherited; make sure it is the default.
    ::signal(SIGINT, SIG_DFL);
    Listener listener;
    ASSERT_TRUE(listener.running());
    listener.child.signal(SIGINT);
    // Unlike SIGTERM, which ends in exit 0, SIGINT is expected to kill the listener.
    EXPECT_EQ(listener.child.wait(10), killedBy(SIGINT));
    EXPECT_EQ(listener.child.readStdoutToEnd(), "");
}

TEST(Lifecycle, ClosingStandardInputExitsZero) {
    Listener listener;
    ASSERT_TRUE(listener.running());
    listener.child.closeStdin();
    EXPECT_EQ(listener.child.wait(10), exitedWith(0));
    EXPECT_EQ(listener.child.readStdoutToEnd(), "");
}

// Standard input is closed before start-up is awaited, so end of input may come while the hooks
// are still being made.
TEST(Lifecycle, InputAlreadyAtItsEndExitsZero) {
    Listener listener;
    listener.child.closeStdin();
    EXPECT_EQ(listener.child.wait(10), exitedWith(0));
    EXPECT_EQ(listener.child.readStdoutToEnd(), "");
    EXPECT_EQ(listener.child.readStderrToEnd(), "");
}

// The flags monitor is the one hook whose failure is fatal: exit 1, the key-down monitor (mask
// 0x400) is never tried and the run loop never starts.
TEST(Lifecycle, FailingFlagsMonitorExitsOne) {
    Listener listener("", "flagsChangedMonitor");
    EXPECT_EQ(listener.child.wait(10), exitedWith(1));
    EXPECT_EQ(listener.child.readStderrToEnd(), "Failed to create event monitor\n");
    EXPECT_EQ(listener.child.readStdoutToEnd(), "");
    std::string log = listener.log();
    EXPECT_TRUE(containsInOrder(
        log, {"eventTapEnable tap1 true", "addGlobalMonitor mask=0x1000 -> failed"}))
        << log;
    EXPECT_EQ(log.find("mask=0x400"), std::string::npos) << log;
    EXPECT_EQ(log.find("applicationRun"), std::string::npos) << log;
}

// Each failed optional hook is reported on stderr, the mouse tap before the key-down monitor, and
// the listener still runs until input ends.
TEST(Lifecycle, FailingEverythingButTheFlagsMonitorKeepsRunning) {
    Listener listener("", "mouseTap,keyDownMonitor");
    ASSERT_TRUE(listener.running());
    listener.child.closeStdin();
    EXPECT_EQ(listener.child.wait(10), exitedWith(0));
    EXPECT_EQ(listener.child.readStderrToEnd(),
              "Failed to create mouse event tap\nFailed to create key-down event monitor\n");
}

// utime + stime of the process, in clock ticks.
long cpuTicks(pid_t pid) {
    // An unreadable file leaves the fields empty, and the result is then 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    // i numbers the fields as in proc(5): field 14 is utime and field 15 stime, so reading stops
    // after 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// The script's key-down (keyCode 0) does not match the Command-Space shortcut, so it passes as
// KEY_DOWN, and after it the event script has ended.
TEST(Lifecycle, IdleListenerUsesNoCpu) {
    // Events that end, a shortcut set and a tap in place: afterwards nothing may spin.
    Listener listener(R"({"type":"awaitLines","count":1})"
                      "\n"
                      R"({"type":"keyDown","keyCode":0})"
                      "\n");
    ASSERT_TRUE(listener.running());
    listener.child.write(R"({"custom":{"modifiers":["command"],"keyCode":49}})"
                         "\n");
    ASSERT_EQ(listener.child.readLine(10), "KEY_DOWN");
    // The sample is taken only after KEY_DOWN is read, so that handling the command and the event
    // falls before it.
    long before = cpuTicks(listener.child.pid());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long after = cpuTicks(listener.child.pid());
    // A tick may be charged for the last moments of start-up; a polling loop would cost
    // hundreds over three seconds.
    EXPECT_LE(after - before, 1);
    listener.child.closeStdin();
    EXPECT_EQ(listener.child.wait(10), exitedWith(0));
}

TEST(Lifecycle, ParentExitEndsTheListenerWithZero) {
    TempDir dir;
    const std::string logPath = dir.path("log");
    // The callback runs while the parent is still alive and waits until start-up is over, so the
    // parent's exit comes during the main loop.
    auto orphaned = support::runOrphaned(
        support::executable("tests/kestrune-sim"), {}, {{"KESTRUNE_SIM_LOG", logPath}},
        [&](int) { EXPECT_TRUE(waitForLine(logPath, "applicationRun")); });
    EXPECT_TRUE(orphaned.ended);
    // The exit status is compared only where the support code reports that an orphan's status can
    // be known.
    if (support::kOrphanStatusKnown) {
        EXPECT_EQ(orphaned.status, exitedWith(0));
    }
    EXPECT_EQ(orphaned.output, "") << "nothing is written";
}

}  // namespace
}  // namespace listener_test
