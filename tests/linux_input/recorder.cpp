// A second X client for the listener's tests. Prints "ready" once in place, then one line per
// input event it receives, until its standard input closes.
//
//   x11_recorder focus                  a window over the whole screen, with the focus and the
//                                       pointer: "press KEYCODE", "release KEYCODE",
//                                       "button-press BUTTON", "button-release BUTTON"
//   x11_recorder grab-core KEYCODE MODS a core passive grab of the key on the root window
//   x11_recorder grab-xi KEYCODE MODS   the same as an XInput2 grab
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

bool focus(Display* display) {
    Window root = DefaultRootWindow(display);
    Screen* screen = DefaultScreenOfDisplay(display);
    Window window = XCreateSimpleWindow(display, root, 0, 0, static_cast<unsigned>(screen->width),
                                        static_cast<unsigned>(screen->height), 0, 0, 0);
    XSelectInput(
        display, window,
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapWindow(display, window);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XWarpPointer(display, None, window, 0, 0, 0, 0, 20, 20);
    XSync(display, False);
    return true;
}

bool grab(Display* display, bool xi, int keycode, unsigned mods) {
    Window root = DefaultRootWindow(display);
    if (!xi) {
        XGrabKey(display, keycode, mods, root, False, GrabModeAsync, GrabModeAsync);
        XSync(display, False);
        return true;
    }
    int opcode, event, error, major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XIGrabModifiers modifiers{static_cast<int>(mods), 0};
    int failed = XIGrabKeycode(display, XIAllMasterDevices, keycode, root, XIGrabModeAsync,
                               XIGrabModeAsync, False, &mask, 1, &modifiers);
    XSync(display, False);
    return failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || argc < 2) return 2;
    std::string mode = argv[1];
    bool ready = false;
    if (mode == "focus") {
        ready = focus(display);
    } else if ((mode == "grab-core" || mode == "grab-xi") && argc == 4) {
        ready = grab(display, mode == "grab-xi", std::atoi(argv[2]),
                     static_cast<unsigned>(std::strtoul(argv[3], nullptr, 0)));
    }
    if (!ready) return 2;
    say("ready");

    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            char line[64];
            switch (event.type) {
                case KeyPress:
                case KeyRelease:
                    std::snprintf(line, sizeof line, "%s %u",
                                  event.type == KeyPress ? "press" : "release", event.xkey.keycode);
                    say(line);
                    break;
                case ButtonPress:
                case ButtonRelease:
                    std::snprintf(line, sizeof line, "%s %u",
                                  event.type == ButtonPress ? "button-press" : "button-release",
                                  event.xbutton.button);
                    say(line);
                    break;
                default:
                    break;
            }
        }
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) {
            char byte;
            if (read(0, &byte, 1) <= 0) break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
