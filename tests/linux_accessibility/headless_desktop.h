// A headless desktop of the test's own: a display server (an X server, or a Wayland compositor
// and no X server at all), a private session bus, the accessibility bus and GTK test
// applications. Everything started here is ended here, by its own pid.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child.h"

namespace desktoptest {

inline bool installed(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// x11Restartable: an X server on a display far above those chosen for servers that pick the
// first free one, so that none of them takes it while it is restarted.
enum class DisplayServer { x11, x11Restartable, wayland };

class HeadlessDesktop {
  public:
    // Sets up this process's environment so that every child joins the desktop.
    explicit HeadlessDesktop(DisplayServer server = DisplayServer::x11) {
        for (const char* name : {"xdg", "home"}) {
            ::mkdir(dir_.path(name).c_str(), 0700);
        }
        ::setenv("XDG_RUNTIME_DIR", dir_.path("xdg").c_str(), 1);
        ::setenv("HOME", dir_.path("home").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", dir_.path("home/.cache").c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        ::unsetenv("NO_AT_BRIDGE");
        ::unsetenv("AT_SPI_BUS_ADDRESS");

        if (!(server == DisplayServer::wayland
                  ? startCompositor()
                  : startXServer(server == DisplayServer::x11Restartable)))
            return;

        const std::string address = "unix:path=" + dir_.path("bus");
        sessionBus_ = std::make_unique<support::Child>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=" + address,
                                     "--print-address=1"});
        if (!sessionBus_->readLine(30)) return;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        up_ = startAccessibilityBus();
    }

    // Xvfb on a display of its choosing (or, restartable, one of ours), named in DISPLAY.
    bool startXServer(bool restartable = false) {
        for (int i = 0; i < (restartable ? 20 : 1); ++i) {
            std::vector<std::string> args = {"-displayfd",  "1",         "-screen", "0",
                                             "1280x800x24", "-nolisten", "tcp",     "-noreset"};
            // -noreset: the server would otherwise reset when its last client leaves, dropping
            // the root window's properties (AT_SPI_BUS among them).
            if (restartable) {
                args.insert(args.begin(), ":" + std::to_string(500 + (::getpid() + i * 37) % 400));
            }
            display_ = std::make_unique<support::Child>("/usr/bin/Xvfb", args);
            if (auto display = display_->readLine(30)) {
                ::setenv("DISPLAY", (":" + *display).c_str(), 1);
                return true;
            }
            display_->wait(10);
        }
        return false;
    }

    // Ends the X server, as a session that ends does; the applications on it end with it.
    bool stopXServer() {
        display_->signal(SIGTERM);
        const bool ended = display_->wait(10).has_value();
        // Until its socket is gone: a new server would refuse the display.
        const std::string socket = "/tmp/.X11-unix/X" + std::string(::getenv("DISPLAY")).substr(1);
        for (int i = 0; i < 100 && ::access(socket.c_str(), F_OK) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return ended;
    }

    // Starts a new X server on the display of the one that ended; false when it does not come
    // up.
    bool startXServerAgain() {
        // A few tries: the old server's lock may outlive it for a moment.
        for (int i = 0; i < 10; ++i) {
            display_ = std::make_unique<support::Child>(
                "/usr/bin/Xvfb",
                std::vector<std::string>{::getenv("DISPLAY"), "-displayfd", "1", "-screen", "0",
                                         "1280x800x24", "-nolisten", "tcp", "-noreset"});
            if (display_->readLine(30)) return true;
            display_->wait(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return false;
    }

    // sway on its headless output, without Xwayland, its socket named in WAYLAND_DISPLAY and
    // DISPLAY unset. A headless seat has a keyboard only while a virtual-keyboard client is
    // connected, and toolkits activate a window only on keyboard focus: a virtual keyboard
    // stays connected as long as the desktop.
    bool startCompositor() {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        const std::string runtime = dir_.path("wayland");
        ::mkdir(runtime.c_str(), 0700);
        dir_.write("wayland/config", "xwayland disable\n");
        std::string program = "/usr/bin/sway";
        std::vector<std::string> args = {"-c", runtime + "/config"};
        // sway refuses to run as root: as root, it runs as nobody, in directories it may use.
        if (::geteuid() == 0) {
            ::chmod(dir_.path("").c_str(), 0711);
            ::chown(runtime.c_str(), 65534, 65534);
            args.insert(args.begin(),
                        {"--reuid=65534", "--regid=65534", "--clear-groups", program});
            program = "/usr/bin/setpriv";
        }
        display_ = std::make_unique<support::Child>(
            program, args,
            std::vector<std::pair<std::string, std::string>>{{"XDG_RUNTIME_DIR", runtime},
                                                             {"WLR_BACKENDS", "headless"},
                                                             {"WLR_RENDERER", "pixman"},
                                                             {"WLR_LIBINPUT_NO_DEVICES", "1"}});
        std::string socket, ipc;
        for (int i = 0; i < 300 && !display_->wait(0) && (socket.empty() || ipc.empty()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(runtime, error)) {
                const std::string name = entry.path().filename();
                if (!entry.is_socket(error)) continue;
                if (name.starts_with("wayland-")) socket = entry.path();
                if (name.starts_with("sway-ipc.")) ipc = entry.path();
            }
        }
        if (socket.empty() || ipc.empty()) return false;
        // A path, as clients take it: their runtime directory is another.
        ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
        // Until the seat lists it: a client that came before the compositor offered the
        // protocol ends at once.
        for (int i = 0; i < 300; ++i) {
            if (keyboard_ == nullptr || keyboard_->wait(0)) {
                keyboard_ = std::make_unique<support::Child>(
                    "/usr/bin/wtype", std::vector<std::string>{"-s", "86400000"});
            }
            support::Child inputs("/usr/bin/swaymsg", {"-s", ipc, "-r", "-t", "get_inputs"});
            const bool listed =
                inputs.readStdoutToEnd(10).find("\"keyboard\"") != std::string::npos;
            inputs.wait(10);
            if (listed) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // A window manager on the X server, as a desktop session has: it frames and places the
    // windows, activates the one asked for through _NET_ACTIVE_WINDOW (as a click or a task bar
    // does), gives it the input focus and tells the applications, which a bare server leaves to
    // the test. openbox with the configuration it is installed with; false when it is not
    // installed or does not announce itself on the root window.
    bool startWindowManager() {
        if (!installed("/usr/bin/openbox") || !installed("/usr/bin/xprop")) return false;
        windowManager_ = std::make_unique<support::Child>("/usr/bin/openbox",
                                                          std::vector<std::string>{"--sm-disable"});
        for (int i = 0; i < 300 && !windowManager_->wait(0); ++i) {
            if (rootHasWindow("_NET_SUPPORTING_WM_CHECK")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // True while the window manager started here runs.
    bool windowManagerRunning() { return windowManager_ != nullptr && !windowManager_->wait(0); }

    // Starts the accessibility bus and waits until it answers; false when it does not.
    bool startAccessibilityBus() {
        launcher_ = std::make_unique<support::Child>(
            "/usr/libexec/at-spi-bus-launcher",
            std::vector<std::string>{"--launch-immediately", "--a11y=1"});
        // Asking for the name without starting it: an early call would start a second
        // launcher through bus activation.
        for (int i = 0; i < 300; ++i) {
            if (busNamed(true)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Ends the accessibility bus (the launcher ends the bus it started); false when its name
    // stays on the session bus.
    bool stopAccessibilityBus() {
        launcher_->signal(SIGTERM);
        launcher_->wait(10);
        launcher_.reset();
        for (int i = 0; i < 100; ++i) {
            if (busNamed(false)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    ~HeadlessDesktop() {
        // Applications first, then the buses, then the window manager and the display server.
        apps_.clear();
        for (auto* child : {launcher_.get(), sessionBus_.get(), windowManager_.get(),
                            keyboard_.get(), display_.get()}) {
            if (child == nullptr) continue;
            child->signal(SIGTERM);
            child->wait(10);
        }
    }

    bool up() const { return up_; }
    // False once the accessibility bus launcher ended: the desktop then has no usable bus.
    bool busRunning() { return launcher_ != nullptr && !launcher_->wait(0); }

    // Starts the GTK test application and waits for its "ready"; nothing when it fails.
    support::Child* startApp(const std::vector<std::string>& args) {
        std::vector<std::string> all = {APP_SCRIPT};
        all.insert(all.end(), args.begin(), args.end());
        auto app = std::make_unique<AppProcess>(all);
        auto line = app->child.readLine(90);
        if (!line || *line != "ready") return nullptr;
        apps_.push_back(std::move(app));
        return &apps_.back()->child;
    }

    // The process of the desktop's registry on the accessibility bus, once it runs (the first
    // application to join starts it), or 0.
    static pid_t registryPid() {
        for (int i = 0; i < 100; ++i) {
            if (const pid_t pid = registryNow()) return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }

  private:
    static pid_t registryNow() {
        const std::string reply = asked({"--session", "--print-reply", "--dest=org.a11y.Bus",
                                         "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
        const size_t open = reply.find("string \"");
        if (open == std::string::npos) return 0;
        const size_t from = open + 8;
        const std::string address = reply.substr(from, reply.find('"', from) - from);
        const std::string pid = asked(
            {"--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus", "/",
             "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.a11y.atspi.Registry"});
        const size_t at = pid.find("uint32 ");
        return at == std::string::npos ? 0 : static_cast<pid_t>(std::stol(pid.substr(at + 7)));
    }

    // What dbus-send prints for the call.
    static std::string asked(const std::vector<std::string>& args) {
        support::Child ask("/usr/bin/dbus-send", args);
        std::string out = ask.readStdoutToEnd(10);
        ask.wait(10);
        return out;
    }

    // True when the root window's property names a window.
    static bool rootHasWindow(const std::string& property) {
        support::Child ask("/usr/bin/xprop", {"-root", property});
        const bool named = ask.readStdoutToEnd(10).find("window id # 0x") != std::string::npos;
        ask.wait(10);
        return named;
    }

    // True when org.a11y.Bus has an owner on the session bus, as wanted.
    static bool busNamed(bool wanted) {
        support::Child ask("/usr/bin/dbus-send",
                           {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                            "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"});
        const bool owned = ask.readStdoutToEnd(10).find("boolean true") != std::string::npos;
        ask.wait(10);
        return owned == wanted;
    }

    struct AppProcess {
        explicit AppProcess(const std::vector<std::string>& args)
            : child("/usr/bin/python3", args) {}
        ~AppProcess() {
            child.signal(SIGCONT);
            child.signal(SIGTERM);
            child.wait(10);
        }
        support::Child child;
    };

    support::TempDir dir_;
    std::unique_ptr<support::Child> display_, windowManager_, keyboard_, sessionBus_, launcher_;
    std::vector<std::unique_ptr<AppProcess>> apps_;
    bool up_ = false;
};

}  // namespace desktoptest
