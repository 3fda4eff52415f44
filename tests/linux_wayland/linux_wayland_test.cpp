// scrivel on a Wayland desktop with no X server at all: headless sway without Xwayland, and a
// GTK editor showing a text file through its Wayland backend. What is in front comes from the
// accessibility bus alone there, with DISPLAY unset or naming a display that does not exist.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/linux_accessibility/headless_desktop.h"
#include "tests/support/child.h"

namespace {

using Json = nlohmann::json;
using Env = std::vector<std::pair<std::string, std::string>>;

const std::vector<std::string> kNotes = {"Packing for the weekend trip.",
                                         "Buy rope and a lantern before Friday.",
                                         "The ferry leaves at seven in the morning."};

// Adds a selection to every text element of the application with the pid given.
const char* const kSelect = R"(
import sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
pid, start, end = (int(a) for a in sys.argv[1:4])

def texts(node, depth=0):
    if node is None or depth > 40:
        return
    if node.get_role() == Atspi.Role.TEXT:
        yield node
    for i in range(node.get_child_count()):
        yield from texts(node.get_child_at_index(i), depth + 1)

desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_process_id() == pid:
        for text in texts(app):
            print(Atspi.Text.add_selection(text, start, end))
)";

class Server {
  public:
    explicit Server(const Env& env) : child_(support::executable("scrivel"), {"--server"}, env) {
        ready_ = child_.readLine(30) == R"({"type":"ready"})";
    }
    ~Server() {
        child_.closeStdin();
        child_.wait(10);
    }
    bool ready() const { return ready_; }

    std::optional<Json> request(const std::string& command) {
        child_.write(Json{{"command", command}, {"id", ++id_}}.dump() + "\n");
        auto line = child_.readLine(30);
        if (!line) return std::nullopt;
        return Json::parse(*line);
    }

  private:
    support::Child child_;
    bool ready_ = false;
    int64_t id_ = 0;
};

// Asks until the reply satisfies done, for up to a minute; the last reply.
template <typename Done>
std::optional<Json> askUntil(Server& server, const std::string& command, Done done) {
    std::optional<Json> last;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
        last = server.request(command);
        if (!last || done(*last)) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return last;
}

class Wayland : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const char* tool :
             {"/usr/bin/sway", "/usr/bin/swaymsg", "/usr/bin/setpriv", "/usr/bin/wtype",
              "/usr/bin/dbus-daemon", "/usr/bin/dbus-send", "/usr/libexec/at-spi-bus-launcher",
              "/usr/bin/mousepad", "/usr/bin/python3"}) {
            if (!desktoptest::installed(tool)) {
                skipReason = std::string("not installed: ") + tool;
                return;
            }
        }
        desktop = new desktoptest::HeadlessDesktop(desktoptest::DisplayServer::wayland);
        if (!desktop->up()) {
            skipReason = "the Wayland desktop did not start";
            return;
        }
        std::string text;
        for (const auto& line : kNotes) text += line + "\n";
        file = dir.write("notes.txt", text);
        editor = new support::Child("/usr/bin/mousepad", {file}, {{"GDK_BACKEND", "wayland"}});
    }

    static void TearDownTestSuite() {
        if (editor != nullptr) {
            editor->signal(SIGTERM);
            editor->wait(10);
        }
        delete editor;
        editor = nullptr;
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    }

    // Selects characters [start, end) of the editor's text through its accessibility interface.
    // The virtual keyboard's characters reach the editor, but its cursor keys did not move the
    // cursor there (the keyboard's keymap is its own), so no selection can be made with keys.
    static bool select(int start, int end) {
        support::Child python("/usr/bin/python3", {"-c", kSelect, std::to_string(editor->pid()),
                                                   std::to_string(start), std::to_string(end)});
        const bool selected = python.readStdoutToEnd(30).find("True") != std::string::npos;
        python.wait(10);
        return selected;
    }

    static inline std::string skipReason;
    static inline support::TempDir dir;
    static inline std::string file;
    static inline desktoptest::HeadlessDesktop* desktop = nullptr;
    static inline support::Child* editor = nullptr;
};

TEST_F(Wayland, IdentifyAndCaptureTheEditorWithoutAnXServer) {
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
    const struct {
        const char* label;
        Env env;
    } cases[] = {
        {"DISPLAY unset", {}},
        {"DISPLAY naming no display", {{"DISPLAY", ":4711"}}},
    };
    bool selected = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        struct stat unused;
        ASSERT_NE(::stat("/tmp/.X11-unix/X4711", &unused), 0);
        Server server(c.env);
        ASSERT_TRUE(server.ready());

        // Once the file is shown.
        auto front = askUntil(server, "identify", [](const Json& r) {
            return r.value("pid", 0) == editor->pid() &&
                   r.value("window", "").find("notes.txt") != std::string::npos;
        });
        ASSERT_TRUE(front);
        ASSERT_EQ((*front)["pid"], editor->pid()) << front->dump();
        EXPECT_EQ((*front)["ok"], true);
        // The name a user knows, then the window's title.
        const std::string window = front->value("window", "");
        const std::string name = "Mousepad \u2014 ";
        ASSERT_TRUE(window.starts_with(name)) << window;
        const std::string title = window.substr(name.size());
        EXPECT_NE(title.find("notes.txt"), std::string::npos) << window;
        EXPECT_EQ(front->value("windowKey", ""), std::to_string(editor->pid()) + ":" + title);

        if (!selected) {
            // The first two words of the second line.
            const int start = static_cast<int>(kNotes[0].size() + 1);
            ASSERT_TRUE(select(start, start + 8));
            selected = true;
        }
        auto capture = askUntil(server, "capture", [](const Json& r) {
            return r.value("text", "").starts_with("Buy rope\n");
        });
        ASSERT_TRUE(capture);
        EXPECT_EQ((*capture)["ok"], true);
        EXPECT_EQ((*capture)["pid"], editor->pid());
        EXPECT_EQ((*capture)["window"], window);
        const std::string text = capture->value("text", "");
        EXPECT_TRUE(text.starts_with("Buy rope\n")) << text;
        for (const auto& line : kNotes) EXPECT_NE(text.find(line), std::string::npos) << text;
    }
}

}  // namespace
