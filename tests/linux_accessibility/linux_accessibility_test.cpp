// scrivel on the AT-SPI2 backend against real GTK and WebKit applications on a headless
// desktop that the suite starts itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tests/linux_accessibility/headless_desktop.h"
#include "tests/support/child.h"

namespace {

using Json = nlohmann::json;
using desktoptest::HeadlessDesktop;

// One scrivel server over pipes.
class Server {
  public:
    explicit Server(const std::vector<std::pair<std::string, std::string>>& env = {})
        : child_(support::executable("scrivel"), {"--server"}, env) {
        ready_ = child_.readLine(30);
    }
    ~Server() {
        child_.closeStdin();
        child_.wait(10);
    }
    const std::optional<std::string>& ready() const { return ready_; }
    support::Child& child() { return child_; }

    // The reply to one request, or nothing when none came within the timeout.
    std::optional<Json> request(const std::string& command, int64_t id, double timeout = 30) {
        send(command, id);
        return reply(timeout);
    }

    void send(const std::string& command, int64_t id) {
        child_.write(Json{{"command", command}, {"id", id}}.dump() + "\n");
    }
    std::optional<Json> reply(double timeout = 30) {
        auto line = child_.readLine(timeout);
        if (!line) return std::nullopt;
        return Json::parse(*line);
    }

  private:
    support::Child child_;
    std::optional<std::string> ready_;
};

bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

class LinuxAccessibility : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/dbus-daemon", "/usr/bin/dbus-send",
                                 "/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"}) {
            if (!desktoptest::installed(tool)) {
                skipReason = std::string("not installed: ") + tool;
                return;
            }
        }
        desktop = new HeadlessDesktop;
        if (!desktop->up()) {
            skipReason = "the headless desktop did not start";
            return;
        }
        pantry = desktop->startApp(
            {"--app-name", "Pantry", "--title", "Larder", "--tag", "B ", "--no-web"});
        groceries = desktop->startApp({"--app-name", "Groceries", "--title", "Shopping list"});
        // Named after its program, as many toolkits name an application: its desktop entry,
        // found by the class of its window, names it for the user.
        const std::string entries = std::string(std::getenv("HOME")) + "/.local/share/applications";
        std::filesystem::create_directories(entries);
        std::ofstream(entries + "/scrivel-test-shed.desktop")
            << "[Desktop Entry]\nType=Application\nName=Garden Shed\nExec=shed\n"
               "StartupWMClass=python3\n";
        shed = desktop->startApp({"--app-name", "python3", "--title", "Tool shed", "--no-web"});
        if (groceries == nullptr || pantry == nullptr || shed == nullptr) {
            skipReason = "the test applications did not start";
            return;
        }
        server = new Server;
    }

    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        ASSERT_EQ(server->ready(), std::optional<std::string>(R"({"type":"ready"})"));
    }

    // Presents the application and waits until "identify" names it.
    static std::optional<Json> bringToFront(support::Child* app) {
        app->signal(SIGUSR1);
        std::optional<Json> last;
        for (int i = 0; i < 150; ++i) {
            last = server->request("identify", ++nextId);
            if (last && last->value("pid", 0) == app->pid()) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return last;
    }

    static inline std::string skipReason;
    static inline HeadlessDesktop* desktop = nullptr;
    static inline support::Child* groceries = nullptr;
    static inline support::Child* pantry = nullptr;
    static inline support::Child* shed = nullptr;
    static inline Server* server = nullptr;
    static inline int64_t nextId = 0;
};

TEST_F(LinuxAccessibility, IdentifyNamesTheActiveWindowAndFollowsASwitch) {
    auto front = bringToFront(groceries);
    ASSERT_TRUE(front);
    EXPECT_EQ((*front)["ok"], true);
    EXPECT_EQ((*front)["pid"], groceries->pid());
    EXPECT_EQ((*front)["window"], "Groceries \u2014 Shopping list");
    EXPECT_EQ((*front)["windowKey"], std::to_string(groceries->pid()) + ":Shopping list");

    auto other = bringToFront(pantry);
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)["pid"], pantry->pid());
    EXPECT_EQ((*other)["window"], "Pantry \u2014 Larder");

    auto back = bringToFront(groceries);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["pid"], groceries->pid());
}

TEST_F(LinuxAccessibility, AnApplicationNamedAfterItsProgramShowsItsDesktopEntryName) {
    auto front = bringToFront(shed);
    ASSERT_TRUE(front);
    EXPECT_EQ((*front)["pid"], shed->pid());
    EXPECT_EQ((*front)["window"], "Garden Shed \u2014 Tool shed");
}

TEST_F(LinuxAccessibility, CaptureReadsTheFocusTheWalkAndTheWebPageButNoPassword) {
    ASSERT_TRUE(bringToFront(groceries));
    auto reply = server->request("capture", ++nextId);
    ASSERT_TRUE(reply);
    ASSERT_EQ((*reply)["ok"], true) << reply->dump();
    EXPECT_EQ((*reply)["pid"], groceries->pid());
    EXPECT_EQ((*reply)["window"], "Groceries \u2014 Shopping list");
    const std::string text = (*reply)["text"];

    // The focused text view: its selection first, then its whole value.
    EXPECT_EQ(text.rfind("Text view first line\n", 0), 0u) << text;
    EXPECT_NE(text.find("Text view first line bananas\nsecond line with kiwis"), std::string::npos)
        << text;
    // The walk: the window title, a label, the entry's name, description and value, a button.
    for (const char* line : {"Shopping list", "Label text about apples", "Fruit entry",
                             "Describes the fruit", "Entry value oranges", "Press me"}) {
        EXPECT_TRUE(hasLine(text, line)) << line << " in\n" << text;
    }
    // The web page, from the web process.
    EXPECT_NE(text.find("Web heading\nFirst web paragraph about pears.\nSecond web paragraph "
                        "about plums."),
              std::string::npos)
        << text;
    // A paragraph holding a link reads as one sentence, once; the link is not offered again.
    EXPECT_TRUE(hasLine(text, "Walk past the old mill to the river.")) << text;
    EXPECT_FALSE(hasLine(text, "the old mill")) << text;
    // What is not on screen: a closed menu's entry, a collapsed bar's text.
    EXPECT_TRUE(hasLine(text, "Pantry menu")) << text;
    for (const char* hidden : {"Closed menu entry", "Collapsed bar text"}) {
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in\n" << text;
    }
    // Neither password: not the GTK one, not the page's, not even as bullets.
    for (const char* secret : {"hunter2", "webpassword", "\u25CF", "\u2022"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    }
}

TEST_F(LinuxAccessibility, TheFocusInsideTheWebPageIsTheFocusedElement) {
    ASSERT_TRUE(bringToFront(groceries));
    groceries->signal(SIGUSR2);
    std::optional<std::string> line;
    do {
        line = groceries->readLine(60);
    } while (line && *line != "web focused");
    ASSERT_TRUE(line);
    // The focus event may come a moment after the page moved its focus.
    std::string text;
    for (int i = 0; i < 100; ++i) {
        auto reply = server->request("capture", ++nextId);
        ASSERT_TRUE(reply);
        text = reply->value("text", "");
        if (text.rfind("Web entry value about figs\n", 0) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(text.rfind("Web entry value about figs\n", 0), 0u) << text;
    EXPECT_EQ(text.find("webpassword"), std::string::npos) << text;

    // And back to the native text view: the page is read again in its place, by this scrivel
    // and by one started now.
    ASSERT_TRUE(bringToFront(groceries));
    const std::string page =
        "Web heading\nFirst web paragraph about pears.\nSecond web paragraph about plums.";
    Server fresh;
    for (Server* own : {server, &fresh}) {
        SCOPED_TRACE(own == server ? "scrivel started before" : "scrivel started now");
        for (int i = 0; i < 50; ++i) {
            auto reply = own->request("capture", ++nextId);
            ASSERT_TRUE(reply);
            text = reply->value("text", "");
            if (text.rfind("Text view first line\n", 0) == 0 && text.find(page) != text.npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(text.rfind("Text view first line\n", 0), 0u) << text;
        EXPECT_NE(text.find(page), std::string::npos) << text;
    }
}

TEST_F(LinuxAccessibility, AStoppedApplicationMakesReadsGiveUpAndTheCaptureStillReplies) {
    ASSERT_TRUE(bringToFront(groceries));
    groceries->signal(SIGSTOP);
    // A call to a stopped application would wait 15 s by default; the reads give up after
    // their messaging timeouts instead.
    // Both queues at once: the capture and the identify are in flight together.
    const int64_t captureId = ++nextId;
    const int64_t identifyId = ++nextId;
    server->send("capture", captureId);
    server->send("identify", identifyId);
    std::optional<Json> captured, identified;
    for (int i = 0; i < 2; ++i) {
        auto reply = server->reply(60);
        if (!reply) break;
        ((*reply)["id"] == captureId ? captured : identified) = reply;
    }
    groceries->signal(SIGCONT);
    ASSERT_TRUE(captured);
    ASSERT_TRUE(identified);
    // The front application is known from its activation, without asking it.
    EXPECT_EQ((*identified)["ok"], true) << identified->dump();
    EXPECT_EQ((*identified)["pid"], groceries->pid());
    ASSERT_EQ((*captured)["ok"], true) << captured->dump();
    EXPECT_EQ((*captured)["pid"], groceries->pid());
    // Generous: the deadline is 0.8 s plus one node's reads of 0.2 s each.
    EXPECT_LT((*captured)["durationMs"].get<int64_t>(), 8000) << captured->dump();
    // And it answers the application normally once it runs again.
    auto again = bringToFront(groceries);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["pid"], groceries->pid());
    EXPECT_EQ((*again)["window"], "Groceries \u2014 Shopping list");
}

TEST_F(LinuxAccessibility, AnApplicationStoppedMidCaptureLeavesNoStaleAnswers) {
    ASSERT_TRUE(bringToFront(groceries));
    // Stopped while many requests are in flight, at several points of the capture: it still
    // replies, and the replies the application sends once it runs again, to requests given up
    // meanwhile, find no reader: the next capture reads the window whole and in order.
    for (int delayMs : {0, 2, 5, 10, 20, 40}) {
        SCOPED_TRACE(delayMs);
        server->send("capture", ++nextId);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        groceries->signal(SIGSTOP);
        auto stopped = server->reply(60);
        groceries->signal(SIGCONT);
        ASSERT_TRUE(stopped);
        EXPECT_EQ((*stopped)["ok"], true) << stopped->dump();

        auto reply = server->request("capture", ++nextId);
        ASSERT_TRUE(reply);
        ASSERT_EQ((*reply)["ok"], true) << reply->dump();
        const std::string text = (*reply)["text"];
        EXPECT_EQ(text.rfind("Text view first line\n", 0), 0u) << text;
        EXPECT_NE(text.find("Shopping list\nLabel text about apples\nFruit entry\nDescribes the "
                            "fruit\nEntry value oranges\nPress me"),
                  std::string::npos)
            << text;
    }
}

TEST_F(LinuxAccessibility, RequestsFromBothQueuesInterleavedAllAnswer) {
    ASSERT_TRUE(bringToFront(groceries));
    const int64_t first = nextId + 1;
    constexpr int requests = 40;
    for (int i = 0; i < requests; ++i) server->send(i % 2 == 0 ? "capture" : "identify", ++nextId);
    std::set<int64_t> answered;
    for (int i = 0; i < requests; ++i) {
        auto reply = server->reply(60);
        ASSERT_TRUE(reply) << "after " << answered.size() << " replies";
        EXPECT_EQ((*reply)["ok"], true) << reply->dump();
        EXPECT_EQ((*reply)["pid"], groceries->pid());
        answered.insert((*reply)["id"].get<int64_t>());
    }
    EXPECT_EQ(answered.size(), static_cast<size_t>(requests));
    EXPECT_EQ(*answered.begin(), first);
}

// Sets org.a11y.Status.IsEnabled on the desktop's session bus; true when it was set.
bool setAccessibilityEnabled(bool on) {
    support::Child set("/usr/bin/dbus-send",
                       {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                        "string:IsEnabled", on ? "variant:boolean:true" : "variant:boolean:false"});
    auto status = set.wait(30);
    return status && *status == support::exitedWith(0);
}

TEST_F(LinuxAccessibility, TrustFollowsTheAccessibilitySwitchAtEveryRequest) {
    ASSERT_TRUE(bringToFront(groceries));
    ASSERT_TRUE(setAccessibilityEnabled(false));
    auto identified = server->request("identify", ++nextId);
    auto captured = server->request("capture", ++nextId);
    ASSERT_TRUE(setAccessibilityEnabled(true));
    ASSERT_TRUE(identified);
    ASSERT_TRUE(captured);
    EXPECT_EQ(
        *identified,
        (Json{{"id", nextId - 1}, {"ok", false}, {"error", "accessibility permission denied"}}));
    EXPECT_EQ(*captured,
              (Json{{"id", nextId}, {"ok", false}, {"error", "accessibility permission denied"}}));
    auto again = server->request("identify", ++nextId);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["pid"], groceries->pid());
}

// The X server scrivel asks for the input focus goes away (Xlib ends a process whose display
// went, unless told otherwise): requests still answer, and the server ends cleanly and quietly.
// A display of its own, so that the desktop's applications and registry stay.
TEST_F(LinuxAccessibility, AnXServerThatGoesAwayEndsNothing) {
    support::Child xserver("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp"});
    const auto display = xserver.readLine(30);
    ASSERT_TRUE(display);
    Server own({{"DISPLAY", ":" + *display}});
    ASSERT_EQ(own.ready(), std::optional<std::string>(R"({"type":"ready"})"));
    int64_t id = 0;
    auto answered = [&](const char* command) {
        auto answer = own.request(command, ++id);
        ASSERT_TRUE(answer) << command;
        EXPECT_EQ((*answer)["id"], id);
        EXPECT_EQ((*answer)["ok"], true) << answer->dump();
    };
    answered("identify");
    xserver.signal(SIGTERM);
    ASSERT_TRUE(xserver.wait(10));
    for (const char* command : {"identify", "capture", "identify"}) answered(command);
    own.child().closeStdin();
    auto status = own.child().wait(30);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, support::exitedWith(0));
    EXPECT_EQ(own.child().readStderrToEnd(10), "");
}

// Without a reachable accessibility bus: every request is refused and the server lives on.
TEST(LinuxAccessibilityWithoutBus, RequestsAnswerPermissionDeniedAndTheServerLives) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/scrivel-test-bus"},
        {"DBUS_SESSION_BUS_ADDRESS", ""},
    };
    for (const auto& env : cases) {
        SCOPED_TRACE(env.second);
        Server server({env, {"DISPLAY", ""}, {"AT_SPI_BUS_ADDRESS", ""}});
        ASSERT_EQ(server.ready(), std::optional<std::string>(R"({"type":"ready"})"));
        int64_t id = 0;
        for (const char* command : {"identify", "capture", "identify"}) {
            auto reply = server.request(command, ++id);
            ASSERT_TRUE(reply) << command;
            EXPECT_EQ(
                *reply,
                (Json{{"id", id}, {"ok", false}, {"error", "accessibility permission denied"}}));
        }
        server.child().closeStdin();
        auto status = server.child().wait(30);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, support::exitedWith(0));
    }
}

// The accessibility bus goes away under a running server: requests answer "accessibility
// permission denied" and the server lives, also once a new bus is up that no application has
// joined yet (its registry has not started). Last: its desktop replaces the suite's in this
// process's environment.
TEST(LinuxAccessibilityBusGoes, RequestsAreRefusedAndTheServerLives) {
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.up());
    support::Child* app =
        desktop.startApp({"--app-name", "Cellar", "--title", "Vault", "--no-web"});
    ASSERT_NE(app, nullptr);
    Server server;
    ASSERT_EQ(server.ready(), std::optional<std::string>(R"({"type":"ready"})"));
    int64_t id = 0;
    std::optional<Json> reply;
    for (int i = 0; i < 100 && !(reply && (*reply)["ok"] == true); ++i) {
        app->signal(SIGUSR1);
        reply = server.request("capture", ++id);
        if (!(reply && (*reply)["ok"] == true)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ASSERT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "no reply");

    auto refused = [&](const char* command) {
        auto answer = server.request(command, ++id);
        ASSERT_TRUE(answer) << command;
        EXPECT_EQ(*answer,
                  Json({{"id", id}, {"ok", false}, {"error", "accessibility permission denied"}}));
    };
    ASSERT_TRUE(desktop.stopAccessibilityBus());
    for (const char* command : {"identify", "capture", "identify"}) refused(command);
    ASSERT_TRUE(desktop.startAccessibilityBus());
    ASSERT_TRUE(setAccessibilityEnabled(true));
    for (const char* command : {"capture", "identify"}) refused(command);

    server.child().closeStdin();
    auto status = server.child().wait(30);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, support::exitedWith(0));
}

// The desktop under a long-running server restarts: its X server, or its accessibility bus
// launcher, ends and a new one starts. Every request is answered meanwhile, and once the new
// desktop is up the server reads its front application, without being started again.
TEST(LinuxAccessibilityDesktopRestarts, RequestsAnswerThroughoutAndTheNewDesktopIsRead) {
    enum class Ends { xServer, accessibilityBus };
    for (const Ends ends : {Ends::xServer, Ends::accessibilityBus}) {
        SCOPED_TRACE(ends == Ends::xServer ? "X server" : "accessibility bus");
        HeadlessDesktop desktop(desktoptest::DisplayServer::x11Restartable);
        ASSERT_TRUE(desktop.up());
        support::Child* before =
            desktop.startApp({"--app-name", "Cellar", "--title", "Vault", "--no-web"});
        ASSERT_NE(before, nullptr);
        Server server;
        ASSERT_EQ(server.ready(), std::optional<std::string>(R"({"type":"ready"})"));
        int64_t id = 0;
        // Presents the application until "identify" names it.
        auto named = [&](support::Child* app) {
            std::optional<Json> reply;
            for (int i = 0; i < 150; ++i) {
                app->signal(SIGUSR1);
                reply = server.request("identify", ++id);
                if (reply && reply->value("pid", 0) == app->pid()) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            ADD_FAILURE() << (reply ? reply->dump() : "no reply");
            return false;
        };
        ASSERT_TRUE(named(before));

        // Requests keep coming while the desktop is away, for a few seconds: each is answered,
        // well within the bound (a server held by the vanished desktop answered none for as
        // long as it stayed away, or longer).
        ASSERT_TRUE(ends == Ends::xServer ? desktop.stopXServer() : desktop.stopAccessibilityBus());
        const auto gone = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - gone < std::chrono::seconds(4)) {
            for (const char* command : {"identify", "capture"}) {
                auto answer = server.request(command, ++id, 10);
                ASSERT_TRUE(answer) << command;
                EXPECT_EQ((*answer)["id"], id);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (ends == Ends::accessibilityBus) {
            auto refused = server.request("capture", ++id, 10);
            ASSERT_TRUE(refused);
            EXPECT_EQ(
                *refused,
                Json({{"id", id}, {"ok", false}, {"error", "accessibility permission denied"}}));
        }
        if (ends == Ends::xServer) {
            ASSERT_TRUE(desktop.startXServerAgain());
        } else {
            // The switch lives in the launcher, which does not keep it across a start without
            // a settings store.
            ASSERT_TRUE(desktop.startAccessibilityBus());
            ASSERT_TRUE(setAccessibilityEnabled(true));
        }

        support::Child* after =
            desktop.startApp({"--app-name", "Attic", "--title", "Loft", "--no-web"});
        ASSERT_NE(after, nullptr);
        // Lines written at once, the first finding the new desktop: each is answered once (none
        // is lost when the server starts its program again for a new bus).
        std::string lines;
        std::set<int64_t> sent, answered;
        for (const char* command : {"capture", "identify", "capture", "identify", "capture"}) {
            lines += Json{{"command", command}, {"id", ++id}}.dump() + "\n";
            sent.insert(id);
        }
        server.child().write(lines);
        for (size_t i = 0; i < sent.size(); ++i) {
            auto answer = server.reply(30);
            ASSERT_TRUE(answer) << "replies: " << answered.size();
            EXPECT_TRUE(answered.insert((*answer)["id"].get<int64_t>()).second) << answer->dump();
        }
        EXPECT_EQ(answered, sent);
        EXPECT_TRUE(named(after));
        auto captured = server.request("capture", ++id, 30);
        ASSERT_TRUE(captured);
        EXPECT_EQ((*captured)["ok"], true) << captured->dump();
        EXPECT_NE(captured->dump().find("Loft"), std::string::npos) << captured->dump();

        server.child().closeStdin();
        auto status = server.child().wait(30);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, support::exitedWith(0));
    }
}

// The desktop's registry stops answering (stopped, as a registry held by a dying X server is):
// requests that reach it are held inside the accessibility library. Each request of a server
// that ran before, and of one started meanwhile, is still answered by its deadline, with what
// could be read, and once the registry answers again both read the desktop as before.
TEST(LinuxAccessibilityDesktopRestarts, AStalledRegistryHoldsNoRequestPastItsDeadline) {
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.up());
    support::Child* app =
        desktop.startApp({"--app-name", "Cellar", "--title", "Vault", "--no-web"});
    ASSERT_NE(app, nullptr);
    int64_t id = 0;
    // Presents the application until the server captures it.
    auto captures = [&](Server& server) {
        std::optional<Json> reply;
        for (int i = 0; i < 100; ++i) {
            app->signal(SIGUSR1);
            reply = server.request("capture", ++id, 10);
            if (reply && (*reply)["ok"] == true && reply->dump().find("Vault") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << (reply ? reply->dump() : "no reply");
        return false;
    };
    Server before;
    ASSERT_EQ(before.ready(), std::optional<std::string>(R"({"type":"ready"})"));
    ASSERT_TRUE(captures(before));

    const pid_t registry = HeadlessDesktop::registryPid();
    ASSERT_GT(registry, 0);
    ASSERT_EQ(::kill(registry, SIGSTOP), 0);
    // Let go however the test ends: the desktop's teardown waits for it.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{registry};
    auto answersInTime = [&](Server& server) {
        for (int i = 0; i < 3; ++i) {
            for (const char* command : {"capture", "identify"}) {
                const auto asked = std::chrono::steady_clock::now();
                auto answer = server.request(command, ++id, 10);
                const double took =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
                ASSERT_TRUE(answer) << command;
                EXPECT_EQ((*answer)["id"], id);
                // Capture's deadline, or identify's own bound, and the time to write the line.
                EXPECT_LT(took, 1.5) << command << ": " << answer->dump();
            }
        }
    };
    answersInTime(before);
    // Its start-up reads the desktop too.
    Server meanwhile;
    ASSERT_EQ(meanwhile.ready(), std::optional<std::string>(R"({"type":"ready"})"));
    answersInTime(meanwhile);

    ::kill(registry, SIGCONT);
    for (Server* server : {&before, &meanwhile}) {
        EXPECT_TRUE(captures(*server));
        server->child().closeStdin();
        auto status = server->child().wait(30);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, support::exitedWith(0));
    }
}

}  // namespace
