// scrivel.exe under Wine on a private headless X display, reading a Win32 application of the
// test's own (notes_window.exe) through MSAA, the reader where the UI Automation client cannot
// be created, as under Wine. The Windows programs come from the cross build
// (tools/windows-build.sh); without it, or without Wine, the suite is skipped (status 77).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/windows/wine_session.h"

namespace {

using json = nlohmann::json;

const std::string kBin = WINDOWS_BUILD_DIR;
const std::string kTests = kBin + "/tests";
// What a host waits for a reply at most: the capture deadline and a margin for the pipes.
constexpr double kReplyBound = 1.0;

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

struct Desktop {
    wine::Session session;
    std::unique_ptr<support::Child> notes;
};
Desktop* desktop = nullptr;

// Waits (at most 5 s) until every thread of the process has slept for a while. A Wine program
// stopped in the middle of its work may hold the X server or the Wine server for every other
// program, which is no state a real Windows machine can be in: stop it idle, as a hung program
// waits.
void waitUntilIdle(pid_t pid) {
    const auto sleeping = [pid] {
        std::error_code error;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // The state follows the command name, which is in parentheses.
            const auto close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size()) return false;
            if (line[close + 2] != 'S') return false;
        }
        return !error;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int quiet = 0;
    while (quiet < 5 && std::chrono::steady_clock::now() < until) {
        quiet = sleeping() ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}

std::unique_ptr<support::Child> wineRun(const std::vector<std::string>& args) {
    return desktop->session.run(args);
}

// scrivel.exe --server, ready.
class Scrivel {
  public:
    Scrivel() : process(wineRun({kBin + "/scrivel.exe", "--server"})) {}

    std::optional<json> line(double timeout) {
        auto text = process->readLine(timeout);
        if (!text) return std::nullopt;
        return json::parse(*text, nullptr, false);
    }

    // The reply to one request and how long it took to come.
    std::pair<std::optional<json>, double> ask(const std::string& request) {
        const auto start = std::chrono::steady_clock::now();
        process->write(request + "\n");
        auto reply = line(10);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return {reply, took.count()};
    }

    std::unique_ptr<support::Child> process;
};

class WineContextTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop = new Desktop;
        // A prefix of the suite's own: another suite's windows would take the front.
        auto failed = desktop->session.start(kTests + "/wine-prefix-scrivel");
        ASSERT_FALSE(failed) << *failed;
        desktop->notes = wineRun({kTests + "/notes_window.exe"});
        auto first = desktop->notes->readLine(60);
        ASSERT_TRUE(first && *first == "ready") << "the window did not come up";
    }

    static void TearDownTestSuite() {
        if (desktop == nullptr) return;
        if (desktop->notes) desktop->notes->signal(SIGCONT);
        desktop->notes.reset();
        delete desktop;  // the session ends every process of the prefix
        desktop = nullptr;
    }

    void SetUp() override {
        if (desktop == nullptr || !desktop->notes) GTEST_SKIP() << "no desktop";
    }
};

TEST_F(WineContextTest, ReadyIdentifyCaptureAndEndOfInput) {
    Scrivel scrivel;
    auto ready = scrivel.line(60);
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, (json{{"type", "ready"}}));

    auto [identify, identifyTook] = scrivel.ask(R"({"command":"identify","id":1})");
    ASSERT_TRUE(identify);
    EXPECT_LT(identifyTook, kReplyBound);
    ASSERT_EQ((*identify)["ok"], true) << identify->dump();
    const int64_t pid = (*identify)["pid"].get<int64_t>();
    EXPECT_EQ((*identify)["window"], "notes_window \u2014 notes.txt");
    EXPECT_EQ((*identify)["windowKey"], std::to_string(pid) + ":notes.txt");

    auto [capture, captureTook] = scrivel.ask(R"({"command":"capture","id":2})");
    ASSERT_TRUE(capture);
    EXPECT_LT(captureTook, kReplyBound);
    ASSERT_EQ((*capture)["ok"], true) << capture->dump();
    const std::string text = (*capture)["text"];
    // The selection first, then the edit's text, then what the walk adds (the title); never
    // the password edit's value.
    EXPECT_EQ(text.rfind("eggs\nMilk and eggs for the weekend.\nnotes.txt", 0), 0u) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ((*capture)["pid"], pid);
    EXPECT_EQ((*capture)["windowKey"], std::to_string(pid) + ":notes.txt");

    scrivel.process->closeStdin();
    auto status = scrivel.process->wait(15);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, support::exitedWith(0));
}

// The application in front stopped: every reply still comes within the deadline, identify with
// the window's title (which the system keeps), capture with what could be read.
TEST_F(WineContextTest, StoppedApplicationIsAnsweredWithinTheDeadline) {
    Scrivel scrivel;
    ASSERT_TRUE(scrivel.line(60));
    waitUntilIdle(desktop->notes->pid());
    desktop->notes->signal(SIGSTOP);
    struct Resume {
        ~Resume() { desktop->notes->signal(SIGCONT); }
    } resume;

    for (int id = 1; id <= 3; ++id) {
        const std::string n = std::to_string(id);
        auto [identify, identifyTook] = scrivel.ask(R"({"command":"identify","id":)" + n + "}");
        ASSERT_TRUE(identify);
        EXPECT_LT(identifyTook, kReplyBound) << "identify " << id;
        EXPECT_EQ((*identify)["ok"], true) << identify->dump();
        EXPECT_EQ((*identify)["window"], "notes_window \u2014 notes.txt");

        auto [capture, captureTook] = scrivel.ask(R"({"command":"capture","id":)" + n + "}");
        ASSERT_TRUE(capture);
        EXPECT_LT(captureTook, kReplyBound) << "capture " << id;
        EXPECT_EQ((*capture)["ok"], true) << capture->dump();
        EXPECT_EQ(capture->value("text", "").find("hunter2"), std::string::npos);
    }

    scrivel.process->closeStdin();
    auto status = scrivel.process->wait(15);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, support::exitedWith(0));
}

// The UI Automation reader, which Wine cannot run against applications, on element trees of the
// test's own (tests/windows/context/uia_trees.cpp): password fields by the flag and by a flag that
// cannot be read, a document larger than the budget read around the caret, a hung element given
// up at the deadline.
TEST_F(WineContextTest, UiAutomationReaderOnElementTreesOfItsOwn) {
    auto trees = wineRun({kTests + "/uia_trees.exe"});
    const std::string output = trees->readStdoutToEnd(60);
    auto status = trees->wait(15);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, support::exitedWith(0)) << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (wine::wineBinary().empty() || !exists(kBin + "/scrivel.exe") ||
        !exists(kTests + "/notes_window.exe") || !exists(kTests + "/uia_trees.exe")) {
        std::fprintf(stderr, "no Wine or no Windows build in %s: skipped\n", kBin.c_str());
        return 77;
    }
    return RUN_ALL_TESTS();
}
