// scrivel against the applications a Linux user runs, installed from Debian packages, on a
// headless desktop of the suite's own, with a window manager: two browsers on a local page, GTK3,
// GTK4 and Qt5 text editors on a text file, and a word processor on a document. One scrivel runs
// from before the first application starts to the end, as a host keeps it; another is started fresh
// for each application. Every application is started once and stays up; the suite switches between
// them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux_accessibility/headless_desktop.h"
#include "tests/support/child.h"
#include "tests/support/hostile_host.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

// What a person sees of each fixture, in reading order, and what they cannot see.
const std::vector<std::string> kPageTexts = {
    "A walk along the river",
    "Walk past the old mill to the river.",
    "The path is muddy after rain, so wear boots.",
    "What to bring",
    "A flask of tea",
    "A map of the valley",
    "Waypoint",
    "Distance from the car park",
    "Mill pond",
    "two kilometres",
    "Heron bridge",
    "five kilometres",
    // The entry's value ("Rowan Ashby") is not among them: a page is read as its static text,
    // and an entry's value only when the entry has the focus.
    "Walker name",
    "Gate code",
    "Other routes",
    "Swans nest under the stone bridge.",
};
// The password, the closed list's other option, the folded details, the tab in the background.
const std::vector<std::string> kPageHidden = {"Tarn-Secret-7319", "Ridge loop in a closed list",
                                              "A folded route over the ridge.",
                                              "Words of a tab in the background."};
const std::vector<std::string> kNotesTexts = {"Packing for the weekend trip.",
                                              "Buy rope and a lantern before Friday.",
                                              "The ferry leaves at seven in the morning."};
const std::vector<std::string> kReportTexts = {"Harbour survey",
                                               "The north quay needs new timber before winter.",
                                               "Gulls nest on the old crane every spring.",
                                               "Replace the ladder rungs",
                                               "Paint the bollards yellow",
                                               "Timber order",
                                               "Nine hundred pounds",
                                               "Paint order",
                                               "Forty pounds",
                                               "The survey ends at the lighthouse."};
// The lines of the document viewer's page (tinyPdf below).
const std::vector<std::string> kPdfTexts = {"The lighthouse keeper rows out at dawn.",
                                            "Seals sleep on the warm rocks below."};

// Keys that select the first two words of the second line or paragraph (some toolkits take the
// space after a word too, which capture trims).
const std::vector<std::string> kSelectTwoWords = {"ctrl+Home", "Down", "ctrl+shift+Right",
                                                  "ctrl+shift+Right"};

struct AppCase {
    std::string label;
    std::string program;
    std::vector<std::string> args;  // "@DIR" stands for the suite's temporary directory
    Env env;
    bool offline = false;                 // without network
    std::string windowClass;              // WM_CLASS, to find its window
    std::string titleHas;                 // the window title once the file or page is shown
    std::vector<std::string> names;       // names a user knows the application by
    std::vector<std::string> selectKeys;  // none: the page selects on load
    std::string selection;
    const std::vector<std::string>* texts;
    std::vector<std::string> hidden;  // closed menus, hidden tabs, collapsed bars, secrets
    std::string doubleClick = {};     // a word selected by a double click, where no key does
    std::string focusedText = {};     // when set, the line right after the selection
};

void PrintTo(const AppCase& app, std::ostream* out) {
    *out << app.label;
}

std::vector<std::string> with(const std::vector<std::string>& a,
                              const std::vector<std::string>& b) {
    auto all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

const std::vector<AppCase>& appCases() {
    static const std::vector<AppCase> cases = {
        {"firefox",
         "/usr/bin/firefox-esr",
         {"--no-remote", "--profile", "@DIR/firefox", "file://@SRC/page.html",
          "file://@SRC/background_tab.html"},
         {{"GNOME_ACCESSIBILITY", "1"}, {"MOZ_CRASHREPORTER_DISABLE", "1"}},
         true,
         "firefox-esr",
         "River walk",
         {"Firefox", "Firefox ESR"},
         {},
         "nest under",
         &kPageTexts,
         with(kPageHidden, {"Add Shortcut"})},
        // Launched as people launch it, with no accessibility flag or environment: scrivel
        // switches its tree on.
        {"chromium",
         "/usr/bin/chromium",
         {"--no-sandbox", "--user-data-dir=@DIR/chromium", "--no-first-run",
          "--no-default-browser-check", "--disable-background-networking",
          "--disable-component-update", "--password-store=basic", "file://@SRC/page.html",
          "file://@SRC/background_tab.html"},
         {},
         true,
         "Chromium",
         "River walk",
         {"Chromium", "Chromium Web Browser"},
         {},
         "nest under",
         &kPageTexts,
         kPageHidden},
        // A window of its own for one page, as a single-window Electron application shows.
        {"chromium_app",
         "/usr/bin/chromium",
         {"--no-sandbox", "--user-data-dir=@DIR/chromium-app", "--no-first-run",
          "--no-default-browser-check", "--disable-background-networking",
          "--disable-component-update", "--password-store=basic", "--app=file://@SRC/page.html"},
         {},
         true,
         "Chromium",
         "River walk",
         {"Chromium", "Chromium Web Browser"},
         {},
         "nest under",
         &kPageTexts,
         kPageHidden},
        {"mousepad",
         "/usr/bin/mousepad",
         {"@DIR/mousepad/notes.txt"},
         {},
         false,
         "Mousepad",
         "notes.txt",
         {"Mousepad"},
         kSelectTwoWords,
         "Buy rope",
         &kNotesTexts,
         {"Save As...", "Open Recent", "Clear History"}},
        {"gnome_text_editor",
         "/usr/bin/gnome-text-editor",
         {"--standalone", "@DIR/gnome-text-editor/notes.txt"},
         {{"GDK_BACKEND", "x11"}},
         false,
         "gnome-text-editor",
         "notes.txt",
         {"Text Editor"},
         kSelectTwoWords,
         "Buy rope",
         &kNotesTexts,
         {"Start or Open a Document", "Could Not Open File", "Document Restored"}},
        {"featherpad",
         "/usr/bin/featherpad",
         {"@DIR/featherpad/notes.txt"},
         {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}, {"QT_QPA_PLATFORM", "xcb"}},
         false,
         "FeatherPad",
         "notes.txt",
         {"FeatherPad"},
         kSelectTwoWords,
         "Buy rope",
         &kNotesTexts,
         {"Go to line:", "Recently Modified", "Replacement"}},
        // The program itself, not its launcher scripts: the pid stays the one started here.
        {"writer",
         "/usr/lib/libreoffice/program/soffice.bin",
         {"--writer", "--norestore", "--nologo", "-env:UserInstallation=file://@DIR/office",
          "@DIR/office/report.fodt"},
         {{"SAL_USE_VCLPLUGIN", "gtk3"}},
         false,
         "libreoffice-writer",
         "report.fodt",
         {"LibreOffice Writer", "LibreOffice"},
         kSelectTwoWords,
         "The north",
         &kReportTexts,
         {"Business Cards", "Master Document", "XML Form Document"}},
        // KDE's editor: Qt marks the status-bar buttons (whose focus proxy is the editor) and
        // the side lists' current cells FOCUSED beside the editor, and announces those cells
        // focused after it.
        {"kate",
         "/usr/bin/kate",
         {"@DIR/kate/notes.txt"},
         {},
         false,
         "kate",
         "notes.txt",
         {"Kate"},
         kSelectTwoWords,
         "Buy rope",
         &kNotesTexts,
         {"Open Recent", "Print Preview", "Close All"},
         "",
         kNotesTexts[0]},
        // GNOME's document viewer: its view and the page in it are both FOCUSED, and the view
        // alone is announced focused.
        {"evince",
         "/usr/bin/evince",
         {"@DIR/evince/trip.pdf"},
         {},
         false,
         "evince",
         "trip.pdf",
         {"Document Viewer"},
         {},
         "keeper",
         &kPdfTexts,
         {"Open a Copy", "Save a Copy", "Presentation"},
         "keeper",
         kPdfTexts[0]},
    };
    return cases;
}

// A one-page PDF with the lines in a standard font, for the document viewer.
std::string tinyPdf(const std::vector<std::string>& lines) {
    std::string content = "BT /F1 18 Tf 72 720 Td 24 TL";
    for (const auto& line : lines) content += " (" + line + ") '";
    content += " ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R "
        ">> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

// The trimmed standard output of a short-lived tool.
std::string run(const std::vector<std::string>& argv, double timeout = 20) {
    support::Child tool(argv[0], {argv.begin() + 1, argv.end()});
    std::string out = tool.readStdoutToEnd(timeout);
    tool.wait(timeout);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

class Server {
  public:
    Server() : child_(support::executable("scrivel"), {"--server"}) {
        ready_ = child_.readLine(30) == std::optional<std::string>(R"({"type":"ready"})");
    }
    ~Server() {
        child_.closeStdin();
        child_.wait(10);
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return child_.pid(); }

    void send(const std::string& command) {
        child_.write(Json{{"command", command}, {"id", ++id_}}.dump() + "\n");
    }
    int64_t lastId() const { return id_; }
    std::optional<Json> reply(double timeout) {
        auto line = child_.readLine(timeout);
        if (!line) return std::nullopt;
        return Json::parse(*line, nullptr, false);
    }
    std::optional<Json> request(const std::string& command, double timeout = 30) {
        send(command);
        return reply(timeout);
    }

  private:
    support::Child child_;
    bool ready_ = false;
    int64_t id_ = 0;
};

// Started once, ended by its own pid: SIGCONT first, in case a test left it stopped. What it
// writes goes to a log file: an application blocks in its next warning once a pipe nobody reads
// is full, and the word processor warns at many of the reads of a capture.
struct App {
    App(const std::string& program, const std::vector<std::string>& args, const Env& env,
        const std::string& log)
        : child(program, args, env, log) {}
    ~App() {
        child.signal(SIGCONT);
        child.signal(SIGTERM);
        if (!child.wait(10)) child.signal(SIGKILL);
    }
    bool running() { return !child.wait(0); }
    support::Child child;
    std::string window;  // X window id
};

size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

std::string shorten(const std::string& text) {
    return text.size() <= 3000 ? text
                               : text.substr(0, 3000) + "\n[... " +
                                     std::to_string(text.size() - 3000) + " more bytes]";
}

// Everything wrong with a capture of the case, one line each; empty when it is right.
std::vector<std::string> captureFaults(const AppCase& app, const Json& reply) {
    std::vector<std::string> faults;
    if (reply.value("ok", false) != true) return {"not ok: " + reply.dump()};
    const std::string text = reply.value("text", "");
    const auto firstLine = text.substr(0, text.find('\n'));
    if (firstLine != app.selection) {
        faults.push_back("first line is \"" + firstLine + "\", not the selection \"" +
                         app.selection + "\"");
    }
    // After the selection, the focused element's value (a document's paragraph, where an
    // editor gives all its text), then each text once, whole and in reading order. A document
    // read whole gives the focused paragraph again in its place.
    const std::string rest =
        text.find('\n') == std::string::npos ? "" : text.substr(text.find('\n'));
    const std::string focusValue = rest.empty() ? "" : rest.substr(1, rest.find('\n', 1) - 1);
    const std::string walked = rest.empty() ? "" : rest.substr(1 + focusValue.size());
    if (!app.focusedText.empty() && focusValue != app.focusedText) {
        faults.push_back("after the selection \"" + focusValue + "\", not the focused text \"" +
                         app.focusedText + "\"");
    }
    size_t previous = 0;
    std::string previousText;
    for (const auto& piece : *app.texts) {
        const size_t n = count(walked, piece);
        if (piece == focusValue ? n > 1 : n != 1) {
            faults.push_back("\"" + piece + "\" found " + std::to_string(n) + " times");
            continue;
        }
        if (n == 0) continue;
        const size_t at = walked.find(piece);
        if (at < previous) faults.push_back("\"" + piece + "\" before \"" + previousText + "\"");
        previous = at;
        previousText = piece;
    }
    for (const auto& piece : app.hidden) {
        if (text.find(piece) != std::string::npos) faults.push_back("hidden \"" + piece + "\"");
    }
    return faults;
}

// What a capture read of the focused element (its selection and value): the text before the walk
// of the window, whose first piece is the window's title. The walk itself may differ between two
// captures of the same desktop (a status bar or a button that changed meanwhile).
std::string focusPart(const Json& reply) {
    const std::string text = reply.value("text", "");
    std::string title = reply.value("windowKey", "");
    title = title.substr(title.find(':') + 1);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    const size_t walk = title.empty() ? std::string::npos : text.find("\n" + title + "\n");
    return text.substr(0, walk);
}

std::string join(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += "  " + line + "\n";
    return all;
}

// The desktop, its applications and the long-running scrivel, shared by every test and ended
// after the last one.
class Desktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (desktop != nullptr || !skipReason.empty()) return;
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/dbus-daemon", "/usr/bin/dbus-send",
                                 "/usr/libexec/at-spi-bus-launcher", "/usr/bin/xdotool",
                                 "/usr/bin/xprop", "/usr/bin/openbox"}) {
            if (!desktoptest::installed(tool)) {
                skipReason = std::string("not installed: ") + tool;
                return;
            }
        }
        desktop = new desktoptest::HeadlessDesktop;
        if (!desktop->up()) {
            skipReason = "the headless desktop did not start";
            return;
        }
        // Applications behave as on a user's desktop only under a window manager: it activates
        // their windows and tells them so, and where it runs Qt and GTK take the focus from it.
        if (!desktop->startWindowManager()) {
            skipReason = "the window manager did not start";
            return;
        }
        // Qt finds the accessibility bus on the root window, as a desktop session puts it.
        const std::string reply =
            run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                 "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
        const auto quote = reply.find('"');
        if (quote != std::string::npos) {
            run({"/usr/bin/xprop", "-root", "-format", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS",
                 reply.substr(quote + 1, reply.rfind('"') - quote - 1)});
        }
        offline = run({"/usr/bin/unshare", "-n", "/bin/echo", "yes"}) == "yes";
        prepareProfiles();
        // The long-running scrivel: up before any application, kept to the end.
        longRunning = new Server;
    }

    static void prepareProfiles() {
        for (const char* sub : {"firefox", "chromium", "chromium-app", "office", "office/user",
                                "mousepad", "gnome-text-editor", "featherpad", "kate", "evince"}) {
            ::mkdir(dir.path(sub).c_str(), 0700);
        }
        // Private copies of the files: an editor keeps a lock file beside what it opens.
        const std::string notes = support::readFile(std::string(SRC_DIR) + "/notes.txt");
        for (const char* editor : {"mousepad", "gnome-text-editor", "featherpad", "kate"}) {
            dir.write(std::string(editor) + "/notes.txt", notes);
        }
        dir.write("office/report.fodt", support::readFile(std::string(SRC_DIR) + "/report.fodt"));
        dir.write("evince/trip.pdf", tinyPdf(kPdfTexts));
        for (auto [from, to] :
             {std::pair{"firefox-user.js", "firefox/user.js"},
              {"office-registrymodifications.xcu", "office/user/registrymodifications.xcu"}}) {
            dir.write(to, support::readFile(std::string(SRC_DIR) + "/" + from));
        }
    }

  public:
    static void end() {
        delete longRunning;
        longRunning = nullptr;
        apps.clear();
        delete desktop;
        desktop = nullptr;
    }

  protected:
    void SetUp() override {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        ASSERT_TRUE(longRunning->ready());
        // Nothing below means anything without the accessibility bus.
        ASSERT_TRUE(desktop->busRunning()) << "the accessibility bus launcher ended";
    }
    void TearDown() override {
        if (skipReason.empty()) {
            EXPECT_TRUE(desktop->busRunning())
                << "the accessibility bus launcher ended during the test: its failures after "
                   "that are not scrivel's";
        }
    }

    // The case's application, started if it is not running, with its window found.
    static App* start(const AppCase& app) {
        auto& slot = apps[app.label];
        if (slot && slot->running()) return slot.get();
        slot.reset();
        if (!desktoptest::installed(app.program)) return nullptr;
        std::vector<std::string> args;
        for (const auto& arg : app.args) {
            args.push_back(replaceAll(replaceAll(arg, "@DIR", dir.path("")), "@SRC", SRC_DIR));
        }
        std::string program = app.program;
        if (app.offline && offline) {
            args.insert(args.begin(), {"-n", program});
            program = "/usr/bin/unshare";
        }
        const std::string log = dir.path(app.label + ".log");
        slot = std::make_unique<App>(program, args, app.env, log);
        // Its window, once the file or page is in it.
        bool restarted = false;
        for (auto until = Clock::now() + std::chrono::seconds(60);
             Clock::now() < until && slot->window.empty();) {
            if (!slot->running()) {
                // The word processor ends once after making a fresh profile, for its launcher
                // to start it again (which would give it another pid): do what that does.
                if (restarted) break;
                restarted = true;
                slot = std::make_unique<App>(program, args, app.env, log);
            }
            std::istringstream found(run({"/usr/bin/xdotool", "search", "--onlyvisible", "--class",
                                          "^" + app.windowClass + "$"}));
            for (std::string window; std::getline(found, window);) {
                // Two instances of one browser show the same page: the window must be this
                // one's (where the window tells its process).
                const std::string pid = run({"/usr/bin/xdotool", "getwindowpid", window});
                if (!pid.empty() && pid != std::to_string(slot->child.pid())) continue;
                if (run({"/usr/bin/xdotool", "getwindowname", window}).find(app.titleHas) !=
                    std::string::npos) {
                    slot->window = window;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        if (slot->window.empty()) {
            slot.reset();
            return nullptr;
        }
        return slot.get();
    }

    // Asks the window manager to activate its window, as a click on it or on a task bar does,
    // then waits until "identify" names its pid and a window title; the last reply either way.
    // A word processor just started again is named a few hundred milliseconds before its
    // window's title is.
    static std::optional<Json> switchTo(App* app, Server& server) {
        run({"/usr/bin/xdotool", "windowactivate", "--sync", app->window});
        std::optional<Json> last;
        for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
            last = server.request("identify");
            if (last && last->value("pid", 0) == app->child.pid() &&
                !last->value("windowKey", ":").ends_with(":")) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return last;
    }

    // The window manager really manages: the root window names the application's window
    // active, and the input focus is in it.
    static void expectActive(App* app) {
        const std::string active = run({"/usr/bin/xprop", "-root", "_NET_ACTIVE_WINDOW"});
        const auto id = active.find("window id # 0x");
        EXPECT_EQ(id == std::string::npos
                      ? active
                      : std::to_string(std::stoul(active.substr(id + 12), nullptr, 16)),
                  app->window)
            << "the active window";
        EXPECT_EQ(run({"/usr/bin/xdotool", "getwindowfocus"}), app->window) << "the input focus";
    }

    // The pid, a name a user knows the application by, and the window's title.
    static void expectNamed(const AppCase& app, App* running, const std::optional<Json>& reply) {
        ASSERT_TRUE(reply) << "no identify reply";
        EXPECT_EQ(reply->value("pid", 0), running->child.pid()) << reply->dump();
        const std::string window = reply->value("window", "");
        const std::string name = window.substr(0, window.find(" \u2014 "));
        EXPECT_NE(std::find(app.names.begin(), app.names.end(), name), app.names.end())
            << "identify names \"" << name << "\", not a name a user knows: " << reply->dump();
        const std::string key = reply->value("windowKey", "");
        EXPECT_NE(key.find(':'), std::string::npos) << reply->dump();
        EXPECT_NE(key.substr(key.find(':') + 1), "") << "no window title: " << reply->dump();
    }

    // Double-clicks the middle of the word where the application shows it; false when it
    // shows it nowhere within 10 s.
    static bool doubleClick(App* app, const std::string& word) {
        for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
            std::istringstream at(
                run({"/usr/bin/python3", std::string(SRC_DIR) + "/word_position.py",
                     std::to_string(app->child.pid()), word}));
            std::string x, y;
            if (at >> x >> y) {
                run({"/usr/bin/xdotool", "mousemove", "--sync", x, y, "click", "--repeat", "2",
                     "--delay", "80", "1"});
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return false;
    }

    // Captures until the selection leads or 20 s passed (the application may still be laying
    // out, or answering its first requests slowly on a loaded machine), then checks the last
    // capture; what it read of the focused element.
    static std::string expectCapture(const AppCase& app, Server& server) {
        std::optional<Json> reply;
        for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
            reply = server.request("capture");
            if (!reply || captureFaults(app, *reply).empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        if (!reply) {
            ADD_FAILURE() << "no capture reply";
            return "";
        }
        const auto faults = captureFaults(app, *reply);
        EXPECT_TRUE(faults.empty()) << join(faults) << "capture text:\n"
                                    << shorten(reply->value("text", reply->dump()));
        return focusPart(*reply);
    }

    static inline std::string skipReason;
    static inline desktoptest::HeadlessDesktop* desktop = nullptr;
    static inline Server* longRunning = nullptr;
    static inline support::TempDir dir;
    static inline bool offline = false;
    static inline std::map<std::string, std::unique_ptr<App>> apps;
};

struct EndDesktop : ::testing::Environment {
    void TearDown() override { Desktop::end(); }
};
[[maybe_unused]] auto* const endDesktop = ::testing::AddGlobalTestEnvironment(new EndDesktop);

class RealApps : public Desktop, public ::testing::WithParamInterface<AppCase> {};

// Identify after the switch, then capture: by the scrivel that has run all along, and by one
// started now.
TEST_P(RealApps, IdentifyAndCaptureWhatThePersonSees) {
    const AppCase& app = GetParam();
    App* running = start(app);
    if (running == nullptr) GTEST_SKIP() << app.program << " did not show its window";
    expectNamed(app, running, switchTo(running, *longRunning));
    expectActive(running);
    if (!app.selectKeys.empty()) {
        std::vector<std::string> keys = {"/usr/bin/xdotool", "key", "--delay", "100"};
        keys.insert(keys.end(), app.selectKeys.begin(), app.selectKeys.end());
        run(keys);
    }
    if (!app.doubleClick.empty()) {
        ASSERT_TRUE(doubleClick(running, app.doubleClick))
            << "\"" << app.doubleClick << "\" not shown";
    }
    std::string longRunningFocus, freshFocus;
    {
        SCOPED_TRACE("scrivel started before the applications");
        longRunningFocus = expectCapture(app, *longRunning);
    }
    {
        SCOPED_TRACE("scrivel started now");
        Server fresh;
        ASSERT_TRUE(fresh.ready());
        expectNamed(app, running, fresh.request("identify"));
        freshFocus = expectCapture(app, fresh);
    }
    // The same focused element, whether the focus events were seen or not.
    EXPECT_EQ(longRunningFocus, freshFocus);
    // Nothing was asked of an object that lacks what answers it: toolkits log a critical warning
    // for each such request, into the user's journal at every capture.
    const std::string log = support::readFile(dir.path(app.label + ".log"));
    EXPECT_EQ(count(log, "assertion 'ATK_IS_"), 0u) << shorten(log);
}

INSTANTIATE_TEST_SUITE_P(Desktop, RealApps, ::testing::ValuesIn(appCases()),
                         [](const auto& info) { return info.param.label; });

// Every application in turn, twice round: after each switch both scrivels name the one in
// front, including after it went to the back and came forward again.
TEST_F(Desktop, IdentifyFollowsEverySwitch) {
    std::vector<std::pair<const AppCase*, App*>> running;
    for (const auto& app : appCases()) {
        if (App* started = start(app)) running.emplace_back(&app, started);
    }
    if (running.size() < 2) GTEST_SKIP() << "fewer than two applications started";
    for (int round = 0; round < 2; ++round) {
        for (auto [app, started] : running) {
            SCOPED_TRACE(app->label + " round " + std::to_string(round));
            expectNamed(*app, started, switchTo(started, *longRunning));
            expectActive(started);
            Server fresh;
            expectNamed(*app, started, fresh.request("identify"));
        }
    }
}

// Switching the browsers on is seen by them alone: the accessibility bus's switches, which a
// desktop acts on (it starts its screen reader when ScreenReaderEnabled turns true), stay as
// they were, and no screen reader runs.
TEST_F(Desktop, SwitchingChromiumOnLeavesTheDesktopAsItWas) {
    auto status = [](const char* property) {
        const std::string reply =
            run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                 "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status",
                 std::string("string:") + property});
        return reply.substr(reply.rfind(' ') + 1);
    };
    const std::string screenReader = status("ScreenReaderEnabled");
    const std::string enabled = status("IsEnabled");
    size_t switched = 0;
    for (const auto& app : appCases()) {
        if (app.program != "/usr/bin/chromium") continue;
        App* running = start(app);
        if (running == nullptr) continue;
        ++switched;
        expectNamed(app, running, switchTo(running, *longRunning));
        Server fresh;
        expectNamed(app, running, fresh.request("identify"));
        expectCapture(app, fresh);
    }
    if (switched == 0) GTEST_SKIP() << "Chromium did not show its window";
    EXPECT_EQ(status("ScreenReaderEnabled"), screenReader);
    EXPECT_EQ(status("IsEnabled"), enabled);
    EXPECT_EQ(run({"/usr/bin/pgrep", "-x", "orca"}), "");
}

// The deadlines hold against an application that stops answering and one that dies in the
// middle of a capture: both scrivels reply to capture and identify within a few seconds (a
// capture's deadline is 0.8 s plus one read's timeout), and go on answering afterwards.
TEST_F(Desktop, AStoppedAndAKilledApplicationStillGetReplies) {
    struct Fault {
        const char* label;  // the application it is done to
        int signal;
    };
    for (const Fault& fault : {Fault{"mousepad", SIGSTOP}, Fault{"writer", SIGKILL}}) {
        SCOPED_TRACE(fault.label);
        const auto& app = *std::find_if(appCases().begin(), appCases().end(),
                                        [&](auto& c) { return c.label == fault.label; });
        App* running = start(app);
        if (running == nullptr) GTEST_SKIP() << app.program << " did not show its window";
        ASSERT_TRUE(switchTo(running, *longRunning));
        Server fresh;
        ASSERT_TRUE(fresh.ready());
        Server* servers[] = {longRunning, &fresh};
        if (fault.signal == SIGSTOP) running->child.signal(SIGSTOP);
        const auto sent = Clock::now();
        for (Server* server : servers) {
            server->send("capture");
            server->send("identify");
        }
        // Killed while both captures walk its tree.
        if (fault.signal == SIGKILL) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            running->child.signal(SIGKILL);
        }
        for (Server* server : servers) {
            for (int i = 0; i < 2; ++i) {
                auto reply = server->reply(10);
                ASSERT_TRUE(reply) << "no reply within 10 s";
                const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
                EXPECT_LT(seconds, 5.0) << reply->dump();
            }
        }
        running->child.signal(SIGCONT);
        // Both go on answering.
        for (Server* server : servers) {
            auto reply = server->request("identify", 10);
            ASSERT_TRUE(reply);
            EXPECT_TRUE(reply->contains("ok")) << reply->dump();
        }
    }
}

// --- documents far larger than the character budget --------------------------------------

// A log of 300,000 lines (24 MB) and a page of 20,000 paragraphs, written at run time.
constexpr int kLogLines = 300000;
constexpr int kPageParagraphs = 20000;

std::string logLine(int n) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "Line %06d of the log: the kettle boiled and the train left.\n", n);
    return line;
}

std::string paragraph(int n) {
    return "Paragraph " + std::to_string(n) + " of the long page.";
}

// A report of 12,000 paragraphs, some 500 pages.
constexpr int kReportParagraphs = 12000;

std::string reportParagraph(int n) {
    return "Report paragraph " + std::to_string(n) +
           ": the harbour master counted the boats at dawn and again at dusk.";
}

// The peak resident memory of a process, in kilobytes.
long peakKilobytes(pid_t pid) {
    const std::string status = support::readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

struct LargeCase {
    AppCase app;
    std::string atStart;                  // on screen and at the caret as it opens
    std::vector<std::string> followKeys;  // then these keys move the view elsewhere
    std::string afterKeys;                // what is on screen then
    // Text every part of the document holds, when the application may take longer than the
    // test waits to expose the document at all: then the case is skipped, not failed.
    std::string mayNotExpose = {};
};

const std::vector<LargeCase>& largeCases() {
    static const std::vector<LargeCase> cases = {
        {{"mousepad_large",
          "/usr/bin/mousepad",
          {"--disable-server", "--line=150000", "@DIR/large/long.log"},
          {},
          false,
          "Mousepad",
          "long.log",
          {},
          {},
          "",
          nullptr,
          {}},
         "Line 150000 of the log",
         {"ctrl+End"},
         "Line 300000 of the log"},
        {{"firefox_large",
          "/usr/bin/firefox-esr",
          {"--no-remote", "--profile", "@DIR/firefox-large", "file://@DIR/large/long.html#p10000"},
          {{"GNOME_ACCESSIBILITY", "1"}, {"MOZ_CRASHREPORTER_DISABLE", "1"}},
          true,
          "firefox-esr",
          "Long page",
          {},
          {},
          "",
          nullptr,
          {}},
         paragraph(10000),
         {"ctrl+End"},
         paragraph(kPageParagraphs)},
        // Its page's tree built from the start, as assistive technology asks for it. Not without
        // network: started so (with unshare -n), it never exposed this page's tree within a
        // minute, where it does in 10-15 s otherwise; the page is a local file either way.
        {{"chromium_large",
          "/usr/bin/chromium",
          {"--no-sandbox", "--user-data-dir=@DIR/chromium-large", "--no-first-run",
           "--no-default-browser-check", "--disable-background-networking",
           "--disable-component-update", "--password-store=basic", "--force-renderer-accessibility",
           "file://@DIR/large/long.html#p10000"},
          {},
          false,
          "Chromium",
          "Long page",
          {},
          {},
          "",
          nullptr,
          {}},
         paragraph(10000),
         {"ctrl+End"},
         paragraph(kPageParagraphs),
         "of the long page."},
        // A report of some 500 pages: the cursor taken from its start to its end.
        {{"writer_large",
          "/usr/lib/libreoffice/program/soffice.bin",
          {"--writer", "--norestore", "--nologo", "-env:UserInstallation=file://@DIR/office-large",
           "@DIR/large/long.fodt"},
          {{"SAL_USE_VCLPLUGIN", "gtk3"}},
          false,
          "libreoffice-writer",
          "long.fodt",
          {},
          {},
          "",
          nullptr,
          {}},
         reportParagraph(1),
         {"ctrl+End"},
         reportParagraph(kReportParagraphs)},
    };
    return cases;
}

void writeLargeFixtures(support::TempDir& dir) {
    static bool written = false;
    if (written) return;
    written = true;
    for (const char* sub :
         {"large", "firefox-large", "chromium-large", "office-large", "office-large/user"}) {
        ::mkdir(dir.path(sub).c_str(), 0700);
    }
    dir.write("office-large/user/registrymodifications.xcu",
              support::readFile(std::string(SRC_DIR) + "/office-registrymodifications.xcu"));
    std::string report =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
        "<office:body><office:text>\n";
    for (int n = 1; n <= kReportParagraphs; ++n) {
        report += "<text:p>" + reportParagraph(n) + "</text:p>\n";
    }
    report += "</office:text></office:body></office:document>\n";
    dir.write("large/long.fodt", report);
    std::string log;
    log.reserve(static_cast<size_t>(kLogLines) * 64);
    for (int n = 1; n <= kLogLines; ++n) log += logLine(n);
    dir.write("large/long.log", log);
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Long page</title>"
        "</head><body>\n";
    for (int n = 1; n <= kPageParagraphs; ++n) {
        page += "<p id=\"p" + std::to_string(n) + "\">" + paragraph(n) + "</p>\n";
    }
    page += "</body></html>\n";
    dir.write("large/long.html", page);
    dir.write("firefox-large/user.js",
              support::readFile(std::string(SRC_DIR) + "/firefox-user.js"));
}

class LargeDocuments : public Desktop, public ::testing::WithParamInterface<LargeCase> {};

// Captures until the wanted text is there or a minute passed (a large document takes a while to
// lay out, and a browser that builds its page's tree for assistive technology exposes the tree
// of 20,000 paragraphs only 10-15 s after showing it); the last reply.
std::optional<Json> captureHolding(Server& server, const std::string& wanted) {
    std::optional<Json> reply;
    for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
        reply = server.request("capture");
        if (!reply || reply->value("text", "").find(wanted) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return reply;
}

void expectWithinBudget(const Json& reply, const std::string& wanted) {
    ASSERT_EQ(reply.value("ok", false), true) << shorten(reply.dump());
    const std::string text = reply.value("text", "");
    EXPECT_NE(text.find(wanted), std::string::npos) << wanted << " not in:\n" << shorten(text);
    EXPECT_LE(reply.value("characters", 0), 24001);
    // How long it took is the benchmark's to measure (bench/large_documents_bench.py), not a
    // test's on a machine that may be loaded.
}

// What is on screen and at the caret comes back within the budget, and follows the view; the
// capture costs scrivel little memory however large the document.
TEST_P(LargeDocuments, CaptureHoldsWhatIsOnScreenAndFollowsIt) {
    const LargeCase& large = GetParam();
    writeLargeFixtures(dir);
    App* running = start(large.app);
    if (running == nullptr) GTEST_SKIP() << large.app.program << " did not show its window";
    Server fresh;
    ASSERT_TRUE(fresh.ready());
    ASSERT_TRUE(switchTo(running, fresh));
    auto reply = captureHolding(fresh, large.atStart);
    ASSERT_TRUE(reply) << "no capture reply";
    if (!large.mayNotExpose.empty() &&
        reply->value("text", "").find(large.mayNotExpose) == std::string::npos) {
        // Chromium had not exposed the page's tree after a minute on a loaded machine, nor on an
        // idle one after the Chromium cases above: beside another running Chromium, or beside a
        // scrivel still running that has read a Chromium's page (this suite's long-running
        // one, or any accessibility client that has), it stays idle with its page loading;
        // alone, it does in 2-6 s. Not yet understood (see docs/linux-accessibility.md): the
        // suite runs this case in a process of its own.
        GTEST_SKIP() << large.app.program << " exposed none of the page within a minute";
    }
    expectWithinBudget(*reply, large.atStart);

    std::vector<std::string> keys = {"/usr/bin/xdotool", "key", "--delay", "100"};
    keys.insert(keys.end(), large.followKeys.begin(), large.followKeys.end());
    run(keys);
    reply = captureHolding(fresh, large.afterKeys);
    ASSERT_TRUE(reply) << "no capture reply";
    expectWithinBudget(*reply, large.afterKeys);
    if (support::plainBuild) {
        EXPECT_LT(peakKilobytes(fresh.pid()), 64 * 1024) << "scrivel's peak resident memory";
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, LargeDocuments, ::testing::ValuesIn(largeCases()),
                         [](const auto& info) { return info.param.app.label; });

// Stopped as the capture starts (before its first read) and while it runs: a reply still
// comes, with what was read, instead of waiting for the application. The capture's deadline is
// 0.8 s; the bound of 4 s leaves a loaded machine room while still catching a request that
// waits for the application on its own default timeout (6 s or 25 s).
TEST_F(Desktop, AStoppedApplicationWithALargeDocumentIsAnsweredByTheDeadline) {
    writeLargeFixtures(dir);
    const AppCase& app = largeCases()[0].app;
    App* running = start(app);
    if (running == nullptr) GTEST_SKIP() << app.program << " did not show its window";
    for (int delayMs : {-1, 0, 5, 30, 100}) {
        SCOPED_TRACE(delayMs < 0    ? std::string("stopped before a fresh scrivel's capture")
                     : delayMs == 0 ? std::string("stopped before the capture")
                                    : "stopped after " + std::to_string(delayMs) + " ms");
        // A scrivel that has read nothing of the application yet, and one that has.
        Server fresh;
        ASSERT_TRUE(fresh.ready());
        if (delayMs >= 0) {
            ASSERT_TRUE(switchTo(running, fresh));
        }
        if (delayMs <= 0) running->child.signal(SIGSTOP);
        const auto sent = Clock::now();
        fresh.send("capture");
        if (delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            running->child.signal(SIGSTOP);
        }
        auto reply = fresh.reply(10);
        const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
        running->child.signal(SIGCONT);
        ASSERT_TRUE(reply) << "no reply within 10 s";
        EXPECT_LT(seconds, 4.0) << reply->dump();
        EXPECT_EQ(reply->value("ok", false), true) << reply->dump();
        // Answering again before the next round.
        ASSERT_TRUE(switchTo(running, fresh));
    }
}

// An application stopped while in front, asked by a scrivel started just before (which has
// seen no activation and asks for the front application as it starts) and by the one that has
// run all along: each capture is answered by the deadline with the application's name and key,
// never "no frontmost application", which would tell the host that nothing is in front. Asked
// at once and a little after the fresh one is ready, and several times: the fault was a race
// with the work a fresh scrivel starts on its own.
TEST_F(Desktop, AStoppedApplicationInFrontIsStillNamed) {
    size_t tried = 0;
    for (const char* label : {"mousepad", "firefox"}) {
        const auto& app = *std::find_if(appCases().begin(), appCases().end(),
                                        [&](auto& c) { return c.label == label; });
        App* running = start(app);
        if (running == nullptr) continue;
        ++tried;
        ASSERT_TRUE(switchTo(running, *longRunning));
        for (int round = 0; round < 6; ++round) {
            const int delayMs = std::vector<int>{0, 20, 150}[round % 3];
            SCOPED_TRACE(app.label + ", stopped " + std::to_string(delayMs) +
                         " ms after a fresh scrivel was ready, round " + std::to_string(round));
            Server fresh;
            ASSERT_TRUE(fresh.ready());
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            running->child.signal(SIGSTOP);
            const auto sent = Clock::now();
            fresh.send("capture");
            longRunning->send("capture");
            for (Server* server : {&fresh, longRunning}) {
                auto reply = server->reply(10);
                const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
                ASSERT_TRUE(reply) << "no reply within 10 s";
                // The deadline is 0.8 s; a loaded machine gets room, a wait for the
                // application's own timeout does not.
                EXPECT_LT(seconds, 3.0) << reply->dump();
                EXPECT_EQ(reply->value("ok", false), true) << reply->dump();
                const std::string window = reply->value("window", "");
                EXPECT_NE(std::find(app.names.begin(), app.names.end(),
                                    window.substr(0, window.find(" \u2014 "))),
                          app.names.end())
                    << reply->dump();
                EXPECT_TRUE(reply->value("windowKey", "")
                                .starts_with(std::to_string(running->child.pid()) + ":"))
                    << reply->dump();
            }
            running->child.signal(SIGCONT);
            // Both answer the application again before the next round.
            ASSERT_TRUE(switchTo(running, fresh));
            ASSERT_TRUE(switchTo(running, *longRunning));
        }
    }
    if (tried == 0) GTEST_SKIP() << "neither application showed its window";
}

// Right after a large page has loaded, while the browser is still busy and the events of the load
// reach scrivel, the scrivel that has run all along captures what is on screen, in every try:
// never an empty success because its own work was behind. Each try loads the page afresh at
// another paragraph.
TEST_F(Desktop, ACaptureRightAfterALargePageLoadsHoldsWhatIsOnScreen) {
    writeLargeFixtures(dir);
    const AppCase& app = largeCases()[1].app;  // Firefox
    App* running = start(app);
    if (running == nullptr) GTEST_SKIP() << app.program << " did not show its window";
    ASSERT_TRUE(switchTo(running, *longRunning));
    ASSERT_TRUE(captureHolding(*longRunning, paragraph(10000)));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const int shown = 5000 * attempt;
        SCOPED_TRACE("load " + std::to_string(attempt) + ", at paragraph " + std::to_string(shown));
        const std::string query = "try=" + std::to_string(attempt);
        run({"/usr/bin/xdotool", "key", "--delay", "100", "ctrl+l"});
        run({"/usr/bin/xdotool", "type", "--delay", "10",
             "file://" + dir.path("large/long.html") + "?" + query + "#p" + std::to_string(shown)});
        run({"/usr/bin/xdotool", "key", "Return"});
        // A host asks what is in front while the page loads: those requests meet the load's
        // events, and may give up on work that the capture then finds still under way.
        support::Child ready("/usr/bin/python3", {std::string(SRC_DIR) + "/page_ready.py",
                                                  std::to_string(running->child.pid()), query,
                                                  std::to_string(kPageParagraphs)});
        std::optional<std::string> loaded;
        for (auto until = Clock::now() + std::chrono::seconds(100);
             !loaded && Clock::now() < until;) {
            ASSERT_TRUE(longRunning->request("identify", 10)) << "no identify reply";
            loaded = ready.readLine(0.1);
        }
        ASSERT_EQ(loaded, std::optional<std::string>("ready")) << "the page did not load";
        auto reply = longRunning->request("capture");
        ASSERT_TRUE(reply) << "no capture reply";
        expectWithinBudget(*reply, paragraph(shown));
    }
    // Left at its first paragraph on screen for the other tests.
    run({"/usr/bin/xdotool", "key", "--delay", "100", "ctrl+l"});
    run({"/usr/bin/xdotool", "type", "--delay", "10",
         "file://" + dir.path("large/long.html") + "#p10000"});
    run({"/usr/bin/xdotool", "key", "Return"});
    EXPECT_TRUE(captureHolding(*longRunning, paragraph(10000)));
}

// Typing into an editor while nobody asks: what scrivel follows of it without asking (the
// window's title) and what it asks at the next capture (the text) are both right afterwards.
TEST_F(Desktop, ACaptureAfterTypingHoldsWhatWasTyped) {
    const auto& app = *std::find_if(appCases().begin(), appCases().end(),
                                    [](auto& c) { return c.label == "mousepad"; });
    App* running = start(app);
    if (running == nullptr) GTEST_SKIP() << app.program << " did not show its window";
    ASSERT_TRUE(switchTo(running, *longRunning));
    ASSERT_TRUE(longRunning->request("capture"));
    run({"/usr/bin/xdotool", "key", "--delay", "50", "ctrl+End", "Return"});
    run({"/usr/bin/xdotool", "type", "--delay", "30", "Pack a spare lantern wick."});
    // The keys reach the editor after xdotool returns: the capture is repeated until it holds
    // them (for up to a minute), and a view left stale never does.
    auto reply = captureHolding(*longRunning, "Pack a spare lantern wick.");
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->value("text", "").find("Pack a spare lantern wick."), std::string::npos)
        << shorten(reply->dump());
    Server fresh;
    auto freshReply = fresh.request("capture");
    ASSERT_TRUE(freshReply);
    // The title now marks the file changed: the running scrivel names the window as one that
    // reads it afresh does.
    EXPECT_EQ(reply->value("windowKey", ""), freshReply->value("windowKey", ""));
    // Saved, so that the editor ends without asking.
    run({"/usr/bin/xdotool", "key", "ctrl+s"});
}

}  // namespace
