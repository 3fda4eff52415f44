#include "tests/linux_input/xserver.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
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
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // The server tells its display number on this descriptor once it accepts clients.
        // -noreset: it would reset its keymap whenever its last client leaves.
        dup2(fds[1], 3);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0",
               "640x480x24", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    server.pid_ = pid;
    std::string number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) break;
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) return std::nullopt;
    server.display_ = ":" + number;
    return server.display_;
}

Server::~Server() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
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
