#include "tests/linux_input/xserver.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace xtest {

bool xvfbInstalled() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((dir + "/Xvfb").c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::optional<std::string> Server::start(Server& server) {
    // The shell finds Xvfb on the PATH and keeps its chatter out of the test's output. Xvfb
    // writes its display number once it accepts clients. -noreset: it would reset its keymap
    // whenever its last client leaves.
    server.xvfb_ = std::make_unique<support::Child>(
        "/bin/sh",
        std::vector<std::string>{"-c",
                                 "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 "
                                 "640x480x24 </dev/null 2>/dev/null"});
    auto number = server.xvfb_->readLine(30);
    if (!number || number->empty()) return std::nullopt;
    server.display_ = ":" + *number;
    return server.display_;
}

Server::~Server() {
    if (!xvfb_) return;
    // SIGTERM lets it remove its lock file and socket; Child's own SIGKILL, kept for a server
    // that does not end, would leave them behind.
    xvfb_->signal(SIGTERM);
    xvfb_->wait(30);
}

Driver::Driver(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    int event, error, major, minor;
    if (display_ != nullptr && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

Driver::~Driver() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

void Driver::key(int keycode, bool press) {
    XTestFakeKeyEvent(display_, static_cast<unsigned>(keycode), press, CurrentTime);
    XSync(display_, False);
}

void Driver::tap(int keycode) {
    key(keycode, true);
    key(keycode, false);
}

void Driver::button(int button, bool press) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), press, CurrentTime);
    XSync(display_, False);
}

void Driver::click(int number) {
    button(number, true);
    button(number, false);
}

void Driver::bind(int keycode, unsigned long keysym) {
    KeySym syms[4] = {keysym, keysym, keysym, keysym};
    XChangeKeyboardMapping(display_, keycode, 4, syms, 1);
    XSync(display_, False);
}

}  // namespace xtest
