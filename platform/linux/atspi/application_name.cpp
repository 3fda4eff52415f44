// The name of an application as a user knows it. Toolkits often name the application after its
// program ("mousepad", "soffice"): such a name gives way to the Name of the application's
// desktop entry, found by the class of its X windows or by its executable.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/linux/atspi/atspi_common.h"
#include "platform/linux/atspi/desktop_entries.h"

namespace platform::atspi {

namespace {

std::string validUtf8(std::string text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
    return text;
}

// The desktop entries of the system and the user, read once.
const std::vector<DesktopEntry>& desktopEntries() {
    static const std::vector<DesktopEntry> entries = [] {
        std::vector<std::string> dirs;
        const char* home = std::getenv("XDG_DATA_HOME");
        const char* user = std::getenv("HOME");
        if (home != nullptr && *home != 0) {
            dirs.emplace_back(home);
        } else if (user != nullptr && *user != 0) {
            dirs.push_back(std::string(user) + "/.local/share");
        }
        const char* data = std::getenv("XDG_DATA_DIRS");
        std::string list = data != nullptr && *data != 0 ? data : "/usr/local/share:/usr/share";
        for (size_t at = 0; at <= list.size();) {
            const auto colon = std::min(list.find(':', at), list.size());
            if (colon > at) dirs.push_back(list.substr(at, colon - at));
            at = colon + 1;
        }
        std::vector<DesktopEntry> found;
        for (size_t precedence = 0; precedence < dirs.size(); ++precedence) {
            std::error_code error;
            for (const auto& file :
                 std::filesystem::directory_iterator(dirs[precedence] + "/applications", error)) {
                if (file.path().extension() != ".desktop") continue;
                std::ifstream in(file.path());
                if (auto entry = parseDesktopEntry(file.path().stem().string(), in, precedence)) {
                    found.push_back(std::move(*entry));
                }
            }
        }
        return found;
    }();
    return entries;
}

int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

// One connection to the X display, kept: opening one costs more than the questions a request
// asks on it. Under the AT-SPI lock.
Display* kept = nullptr;
std::string keptName;
bool broken = false;

int quietIOError(Display*) {
    return 0;
}

// Xlib calls it when the server went away; returning (rather than ending the process, as Xlib
// would) leaves the connection unusable, and the next request opens another.
void connectionLost(Display*, void*) {
    broken = true;
}

// Runs the body with a connection to the X display, if there is one. A window that goes away
// while it is read, or the server itself, is no reason to end the process.
template <typename Body>
void onDisplay(Body&& body) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0) return;
    if (kept != nullptr && (broken || keptName != display)) {
        XCloseDisplay(kept);
        kept = nullptr;
    }
    if (kept == nullptr) {
        broken = false;
        kept = XOpenDisplay(display);
        if (kept == nullptr) return;
        keptName = display;
        // Xlib's own handler writes to standard error, which the host reads.
        XSetIOErrorHandler(quietIOError);
        XSetIOErrorExitHandler(kept, connectionLost, nullptr);
    }
    auto previous = XSetErrorHandler(ignoreXErrors);
    body(kept);
    XSync(kept, False);
    XSetErrorHandler(previous);
}

// The window's _NET_WM_PID, or 0.
int32_t windowPid(Display* x, Atom pidAtom, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    int32_t pid = 0;
    if (XGetWindowProperty(x, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &value) == Success &&
        value != nullptr && items == 1 && format == 32) {
        pid = static_cast<int32_t>(*reinterpret_cast<unsigned long*>(value));
    }
    if (value != nullptr) XFree(value);
    return pid;
}

// The class names (instance and class, lowered) of the X windows the process put on screen.
std::vector<std::string> windowClasses(int32_t pid) {
    std::vector<std::string> classes;
    onDisplay([&](Display* x) {
        const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", True);
        // Top-level windows, and the clients inside a window manager's frames.
        std::vector<std::pair<Window, int>> pending{{DefaultRootWindow(x), 0}};
        while (!pending.empty() && pidAtom != None) {
            auto [window, depth] = pending.back();
            pending.pop_back();
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(x, window, &root, &parent, &children, &count) == 0) continue;
            for (unsigned int i = 0; i < count; ++i) {
                if (windowPid(x, pidAtom, children[i]) == pid) {
                    XClassHint hint{};
                    if (XGetClassHint(x, children[i], &hint) != 0) {
                        for (const char* name : {hint.res_name, hint.res_class}) {
                            if (name != nullptr && *name != 0) classes.push_back(lower(name));
                        }
                        XFree(hint.res_name);
                        XFree(hint.res_class);
                    }
                } else if (depth < 1) {
                    pending.push_back({children[i], depth + 1});
                }
            }
            if (children != nullptr) XFree(children);
        }
    });
    return classes;
}

std::string readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The Name of the process's desktop entry, or empty.
std::string entryName(int32_t pid, const std::vector<std::string>& programs) {
    const auto& entries = desktopEntries();
    // Several entries may match (an application's own and its settings' share its program):
    // the choice never depends on the order of files on disk.
    auto best = [&entries](auto&& matches) -> const DesktopEntry* {
        std::vector<const DesktopEntry*> found;
        for (const auto& entry : entries) {
            if (matches(entry)) found.push_back(&entry);
        }
        return preferredEntry(found);
    };
    for (const auto& windowClass : windowClasses(pid)) {
        if (const DesktopEntry* entry = best([&windowClass](const DesktopEntry& e) {
                return (!e.wmClass.empty() && e.wmClass == windowClass) ||
                       lower(e.id) == windowClass;
            })) {
            return entry->name;
        }
    }
    for (const auto& program : programs) {
        if (program.empty()) continue;
        if (const DesktopEntry* entry =
                best([&program](const DesktopEntry& e) { return e.program == program; })) {
            return entry->name;
        }
    }
    return {};
}

std::mutex cacheLock;
std::map<int32_t, std::pair<std::string, std::string>> known;  // pid -> (accessible, shown)

}  // namespace

std::string displayName(AtspiAccessible* app, int32_t pid) {
    std::string accessible;
    if (app != nullptr) accessible = takeText(atspi_accessible_get_name(app, nullptr));
    {
        std::lock_guard<std::mutex> guard(cacheLock);
        auto it = known.find(pid);
        if (it != known.end() && it->second.first == accessible) return it->second.second;
    }
    const std::string comm = validUtf8(readFirstLine("/proc/" + std::to_string(pid) + "/comm"));
    std::error_code error;
    const std::string exe =
        fileName(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error));
    // Names of the program rather than of the application: the process's own, with and
    // without an extension (".bin").
    std::vector<std::string> programs;
    for (const auto& name : {lower(comm), lower(exe)}) {
        if (name.empty()) continue;
        programs.push_back(name);
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) programs.push_back(name.substr(0, dot));
    }
    const std::string ownName = lower(accessible);
    const bool programName = accessible.empty() || accessible.find('/') != std::string::npos ||
                             std::find(programs.begin(), programs.end(), ownName) != programs.end();
    std::string shown = accessible;
    if (programName) {
        if (!ownName.empty() && ownName.find('/') == std::string::npos) {
            programs.push_back(ownName);
        }
        shown = entryName(pid, programs);
        if (shown.empty()) {
            // Not kept: the windows may not have their class yet (a word processor gives its
            // window the class of the document's module once the document is shown).
            return !accessible.empty() && accessible.find('/') == std::string::npos ? accessible
                                                                                    : comm;
        }
    }
    std::lock_guard<std::mutex> guard(cacheLock);
    if (known.size() > 256) known.clear();
    known[pid] = {accessible, shown};
    return shown;
}

std::string knownName(int32_t pid) {
    {
        std::lock_guard<std::mutex> guard(cacheLock);
        if (auto it = known.find(pid); it != known.end()) return it->second.second;
    }
    return displayName(nullptr, pid);
}

int32_t inputFocusProcess() {
    int32_t pid = 0;
    onDisplay([&pid](Display* x) {
        const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", True);
        Window window = None;
        int revert = 0;
        XGetInputFocus(x, &window, &revert);
        // The focus may be on a window inside the application's top-level one.
        for (int depth = 0; depth < 8 && pidAtom != None && window > PointerRoot && pid == 0;
             ++depth) {
            pid = windowPid(x, pidAtom, window);
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(x, window, &root, &parent, &children, &count) == 0) break;
            if (children != nullptr) XFree(children);
            if (parent == root) break;
            window = parent;
        }
    });
    return pid;
}

}  // namespace platform::atspi
