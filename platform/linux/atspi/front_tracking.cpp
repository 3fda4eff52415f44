// The front application and the focus, tracked from events: window activations
// (`window:activate`, and `object:state-changed:active`, which is all some toolkits send), focus
// changes, and the events that keep libatspi's cache exact.
#include <dbus/dbus.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/linux/atspi/atspi_common.h"
#include "platform/workspace.h"

namespace platform::atspi {

namespace {

std::mutex observersLock;
std::vector<std::function<void(const ActivationNotification&)>> observers;

// The element that last gained focus in each process, with a reference, and when (a count of
// focus events). Under the AT-SPI lock.
struct Focus {
    AtspiAccessible* element = nullptr;
    uint64_t order = 0;
};
std::map<int32_t, Focus> lastFocused;
uint64_t focusEvents = 0;
// Per application, the element a search found focused, with a reference, and the order of the
// focus event it was searched after (0: before any). Kept while that event is the latest: the
// next requests find the focus without a search while it holds. Under the AT-SPI lock.
std::map<int32_t, Focus> foundFocus;

// The windows activation events told of and no deactivation took back yet, the latest last,
// so that the front application is known without asking it (it may not answer). Several at
// once: a new window's activation can come before the old one's deactivation, and a toolkit
// can announce a window of its own activated again after another took over, then deactivated.
// Under the AT-SPI lock.
struct ActiveWindow {
    AtspiAccessible* window = nullptr;  // with a reference
    int32_t pid = 0;
    std::string name;
};
std::vector<ActiveWindow> activeWindows;

// The front application as last found or announced, for a caller that cannot wait for the
// AT-SPI thread (held by work for an application that does not answer): what is known then is
// still an answer, where "none" would tell the host that nothing is in front.
std::mutex frontLock;
std::optional<RunningApplication> knownFront;

void publishFront(std::optional<RunningApplication> front) {
    std::lock_guard<std::mutex> guard(frontLock);
    knownFront = std::move(front);
}

// The process of the object's application, or 0; asked of the bus once per application (a
// unique bus name is never given to another connection while the bus lives).
std::map<std::string, int32_t> processes;

int32_t processOf(AtspiAccessible* a) {
    AtspiApplication* app = ATSPI_OBJECT(a)->app;
    if (app == nullptr || app->bus_name == nullptr) {
        return static_cast<int32_t>(atspi_accessible_get_process_id(a, nullptr));
    }
    auto it = processes.find(app->bus_name);
    if (it != processes.end()) return it->second;
    const auto pid = static_cast<int32_t>(atspi_accessible_get_process_id(a, nullptr));
    // Applications come and go: the names of those gone are dropped now and then.
    if (processes.size() >= 256) processes.clear();
    if (pid > 0) processes.emplace(app->bus_name, pid);
    return pid;
}

// The parent process, or 0.
int32_t parentProcess(int32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name may hold spaces and parentheses: the fields after it follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
    return parent;
}

// True when the process is the application or one it started, as a web view's web process.
bool partOf(int32_t pid, int32_t application) {
    for (int depth = 0; depth < 4 && pid > 1; ++depth) {
        if (pid == application) return true;
        pid = parentProcess(pid);
    }
    return false;
}

bool processRuns(int32_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

void deliverActivation(std::optional<RunningApplication> application) {
    asyncMain([application] {
        std::vector<std::function<void(const ActivationNotification&)>> current;
        {
            std::lock_guard<std::mutex> guard(observersLock);
            current = observers;
        }
        for (auto& observer : current) observer(ActivationNotification{application});
    });
}

RunningApplication running(int32_t pid, const std::string& name) {
    return RunningApplication{pid, name.empty() ? std::nullopt : std::optional<std::string>(name)};
}

void forget(AtspiAccessible* window) {
    std::erase_if(activeWindows, [window](ActiveWindow& entry) {
        if (entry.window != window) return false;
        g_object_unref(entry.window);
        return true;
    });
}

void setActive(AtspiAccessible* window, int32_t pid, std::string name) {
    forget(window);
    activeWindows.push_back(
        {static_cast<AtspiAccessible*>(g_object_ref(window)), pid, std::move(name)});
}

// The latest active window whose process still runs, or null.
ActiveWindow* latestActive() {
    std::erase_if(activeWindows, [](ActiveWindow& entry) {
        if (processRuns(entry.pid)) return false;
        g_object_unref(entry.window);
        return true;
    });
    return activeWindows.empty() ? nullptr : &activeWindows.back();
}

// A window of an application's own: a browser also announces activations of inner windows
// that are no child of the application, and would hide its real window behind them.
bool isTopLevel(AtspiAccessible* a) {
    AtspiAccessible* parent = atspi_accessible_get_parent(a, nullptr);
    if (parent == nullptr) return false;
    const bool top = atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_APPLICATION;
    g_object_unref(parent);
    return top;
}

void activated(AtspiAccessible* window) {
    applyTimeout(0);
    const auto pid = processOf(window);
    if (pid <= 0) {
        deliverActivation(std::nullopt);
        return;
    }
    // A second announcement of the same activation (both events) is not a new activation.
    if (!activeWindows.empty() && activeWindows.back().window == window) return;
    // The application as the desktop lists it: walking up from a browser's window can end at
    // an object named after the program instead.
    AtspiAccessible* app = applicationFor(pid);
    std::string name = displayName(app, pid);
    if (app != nullptr) g_object_unref(app);
    setActive(window, pid, name);
    publishFront(running(pid, name));
    deliverActivation(running(pid, name));
}

void deactivated(AtspiAccessible* window) {
    forget(window);
    if (const ActiveWindow* latest = latestActive())
        publishFront(running(latest->pid, latest->name));
}

void onWindowActivate(AtspiEvent* event, void*) {
    if (event != nullptr && event->source != nullptr && isTopLevel(event->source)) {
        activated(event->source);
    }
}

void onWindowDeactivate(AtspiEvent* event, void*) {
    if (event != nullptr && event->source != nullptr) deactivated(event->source);
}

void focused(AtspiAccessible* element) {
    const auto pid = processOf(element);
    if (pid <= 0) return;
    Focus& slot = lastFocused[pid];
    if (slot.element != nullptr) g_object_unref(slot.element);
    slot.element = static_cast<AtspiAccessible*>(g_object_ref(element));
    slot.order = ++focusEvents;
}

// Every state change reaches libatspi's cache on its way here; the active and focused ones
// are tracked.
void onStateChanged(AtspiEvent* event, void*) {
    if (event == nullptr || event->source == nullptr || event->type == nullptr) return;
    const std::string_view type = event->type;
    if (type.ends_with(":focused")) {
        if (event->detail1 != 0) focused(event->source);
    } else if (type.ends_with(":active") && isTopLevel(event->source)) {
        if (event->detail1 != 0) {
            activated(event->source);
        } else {
            deactivated(event->source);
        }
    }
}

// Registered so that applications send them: libatspi updates its cache from each one it
// receives (children added and removed, names and descriptions, states, defunct objects).
void onCacheEvent(AtspiEvent*, void*) {}

// The application's active top-level window, with a reference, or null. Both asked of the
// application: a browser replaces its windows, and ACTIVE is announced by `window:` events
// that libatspi's cache does not follow.
AtspiAccessible* activeWindowOf(AtspiAccessible* app) {
    const gint count = liveChildCount(app);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(app, i, nullptr);
        if (window == nullptr) continue;
        if (hasLiveState(window, ATSPI_STATE_ACTIVE)) return window;
        g_object_unref(window);
    }
    return nullptr;
}

}  // namespace

// Applications send only the events someone listens to, each to every listener, and each one
// wakes this process: only what follows the focus and keeps libatspi's cache right for what
// the reads take from it is listened to. A person typing makes a toolkit announce far more
// (GTK 3 flips its undo and redo actions' "sensitive" and "enabled" states at each key, some
// three events a key), none of which a read uses.
void registerListeners() {
    // libatspi itself listens to every change of state, property and children, for its cache.
    // The bus then hands this process every one of them that any client asked an application
    // for: they are left to the rules of the listeners below, which name what they need.
    if (DBusConnection* bus = atspi_get_a11y_bus()) {
        for (const char* member : {"StateChanged", "PropertyChange", "ChildrenChanged"}) {
            const std::string rule =
                std::string("type='signal',interface='org.a11y.atspi.Event.Object',member='") +
                member + "'";
            dbus_bus_remove_match(bus, rule.c_str(), nullptr);
        }
    }
    atspi_event_listener_register_from_callback(onWindowActivate, nullptr, nullptr,
                                                "window:activate", nullptr);
    atspi_event_listener_register_from_callback(onWindowDeactivate, nullptr, nullptr,
                                                "window:deactivate", nullptr);
    // The states the reads and the front tracking decide on, and the end of an object.
    for (const char* state : {"focused", "active", "showing", "visible", "editable", "focusable",
                              "multi-line", "defunct"}) {
        const std::string type = std::string("object:state-changed:") + state;
        atspi_event_listener_register_from_callback(onStateChanged, nullptr, nullptr, type.c_str(),
                                                    nullptr);
    }
    // What libatspi's cache holds besides: children, names, descriptions, roles and parents.
    for (const char* type :
         {"object:children-changed", "object:property-change:accessible-name",
          "object:property-change:accessible-description", "object:property-change:accessible-role",
          "object:property-change:accessible-parent"}) {
        atspi_event_listener_register_from_callback(onCacheEvent, nullptr, nullptr, type, nullptr);
    }
}

// Each process's application as the desktop last listed it, with a reference: listing the
// desktop asks the registry one application at a time, at every request.
std::map<int32_t, AtspiAccessible*> applications;

// Still there: the process runs, and libatspi still holds the application (it lets go of its
// objects and its connection when the application's bus name goes).
bool stillListed(int32_t pid, AtspiAccessible* app) {
    AtspiApplication* owner = ATSPI_OBJECT(app)->app;
    return processRuns(pid) && app->accessible_parent != nullptr && owner != nullptr &&
           owner->bus_name != nullptr && owner->hash != nullptr && owner->bus != nullptr &&
           owner->root == app;
}

AtspiAccessible* applicationFor(int32_t pid) {
    if (auto it = applications.find(pid); it != applications.end()) {
        if (stillListed(pid, it->second)) {
            return static_cast<AtspiAccessible*>(g_object_ref(it->second));
        }
        g_object_unref(it->second);
        applications.erase(it);
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return nullptr;
    AtspiAccessible* found = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < count && found == nullptr; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app == nullptr) continue;
        if (processOf(app) == pid) {
            found = app;
        } else {
            g_object_unref(app);
        }
    }
    g_object_unref(desktop);
    if (found != nullptr) {
        // Applications come and go: those gone are dropped now and then.
        if (applications.size() >= 256) {
            for (auto& entry : applications) g_object_unref(entry.second);
            applications.clear();
        }
        applications[pid] = static_cast<AtspiAccessible*>(g_object_ref(found));
    }
    return found;
}

// The window that activations told of, if the application still has it; else its window in
// state ACTIVE; else its only window on screen. A browser announces activations of windows it
// then drops or never shows as its own.
AtspiAccessible* focusedWindow(int32_t pid) {
    // With a reference of its own: events handed out during the requests below change the list.
    AtspiAccessible* told = nullptr;
    for (const ActiveWindow& entry : activeWindows) {
        if (entry.pid == pid) told = entry.window;
    }
    if (told != nullptr) told = static_cast<AtspiAccessible*>(g_object_ref(told));
    struct Release {
        AtspiAccessible* held;
        ~Release() {
            if (held != nullptr) g_object_unref(held);
        }
    } releaseTold{told};
    AtspiAccessible* app = applicationFor(pid);
    if (app == nullptr) return nullptr;
    const gint count = liveChildCount(app);
    AtspiAccessible* found = nullptr;
    std::vector<AtspiAccessible*> activeOnes, shown;
    for (gint i = 0; i < count && found == nullptr; ++i) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(app, i, nullptr);
        if (window == nullptr) continue;
        if (window == told) {
            found = window;
        } else if (hasLiveState(window, ATSPI_STATE_ACTIVE)) {
            activeOnes.push_back(window);
        } else if (onScreen(window)) {
            shown.push_back(window);
        } else {
            g_object_unref(window);
        }
    }
    g_object_unref(app);
    if (found == nullptr && !activeOnes.empty()) {
        found = static_cast<AtspiAccessible*>(g_object_ref(activeOnes.front()));
    } else if (found == nullptr && activeOnes.empty() && shown.size() == 1) {
        found = static_cast<AtspiAccessible*>(g_object_ref(shown.front()));
    }
    for (AtspiAccessible* window : activeOnes) g_object_unref(window);
    for (AtspiAccessible* window : shown) g_object_unref(window);
    // An application that does not answer keeps the window it was last told of.
    if (found == nullptr && count < 0 && told != nullptr) {
        return static_cast<AtspiAccessible*>(g_object_ref(told));
    }
    return found;
}

// The latest focus event names the focus widget where the search sees only states: a search
// does not see a focus that moved into a web view where nothing is focused yet. But a toolkit
// also announces stand-ins focused (Qt an item view's current cell while the editor keeps the
// keys; a document view whose page holds the text): an element of the event that holds no text
// is weighed against a search, and the better ranked stands, so that a scrivel that saw the
// event and one that did not find the same.
AtspiAccessible* focusedElement(int32_t pid) {
    // The latest focus in the application's processes (a web view's page lives in a process of
    // its own).
    const Focus* latest = nullptr;
    for (auto it = lastFocused.begin(); it != lastFocused.end();) {
        if (!processRuns(it->first)) {
            g_object_unref(it->second.element);
            it = lastFocused.erase(it);
            continue;
        }
        if (partOf(it->first, pid) && (latest == nullptr || it->second.order > latest->order)) {
            latest = &it->second;
        }
        ++it;
    }
    const uint64_t order = latest != nullptr ? latest->order : 0;
    // Held while asked: a focus event handed out meanwhile replaces the one recorded.
    AtspiAccessible* event =
        latest != nullptr ? static_cast<AtspiAccessible*>(g_object_ref(latest->element)) : nullptr;
    if (event != nullptr && !hasState(event, ATSPI_STATE_FOCUSED)) {
        g_object_unref(event);
        event = nullptr;
    }
    if (event != nullptr && focusRank(event) >= textFocusRank) return event;
    std::erase_if(foundFocus, [](const auto& entry) {
        if (processRuns(entry.first)) return false;
        g_object_unref(entry.second.element);
        return true;
    });
    if (auto it = foundFocus.find(pid); it != foundFocus.end()) {
        AtspiAccessible* kept =
            it->second.order == order
                ? static_cast<AtspiAccessible*>(g_object_ref(it->second.element))
                : nullptr;
        if (kept != nullptr && hasState(kept, ATSPI_STATE_FOCUSED)) {
            if (event != nullptr) g_object_unref(event);
            return kept;
        }
        if (kept != nullptr) g_object_unref(kept);
        // Looked up again: the state read may have handed out events that changed the map.
        if (auto again = foundFocus.find(pid); again != foundFocus.end()) {
            g_object_unref(again->second.element);
            foundFocus.erase(again);
        }
    }
    AtspiAccessible* window = focusedWindow(pid);
    if (window == nullptr) return event;
    AtspiAccessible* found = searchFocused(window);
    g_object_unref(window);
    if (event != nullptr) {
        if (found != nullptr && focusRank(found) > focusRank(event)) {
            g_object_unref(event);
        } else {
            if (found != nullptr) g_object_unref(found);
            found = event;
        }
    }
    if (found != nullptr) {
        if (auto it = foundFocus.find(pid); it != foundFocus.end()) {
            g_object_unref(it->second.element);
            foundFocus.erase(it);
        }
        foundFocus[pid] = Focus{static_cast<AtspiAccessible*>(g_object_ref(found)), order};
    }
    return found;
}

namespace {

// The front application, on the AT-SPI thread. What it learns on the way is published as
// soon as it is known, before the application is asked anything (it may not answer).
std::optional<RunningApplication> askFront() {
    std::optional<RunningApplication> front;
    if (const ActiveWindow* latest = latestActive()) {
        // Named again: a name found at the activation may have been the program's own
        // while the application was still starting (kept names cost no request). Copied
        // first: libatspi hands out events while it waits for a reply, and they change the
        // list.
        const int32_t pid = latest->pid;
        std::string name = latest->name;
        publishFront(running(pid, name));
        // Qt announces its window activated again after another application took the
        // focus, and deactivated only later: a scrivel started in between has seen only
        // that activation. Where the X input focus is in another application that has an
        // ACTIVE window, the two agree on that one.
        const int32_t focusPid = inputFocusProcess();
        if (focusPid > 0 && focusPid != pid) {
            if (AtspiAccessible* app = applicationFor(focusPid)) {
                AtspiAccessible* window = activeWindowOf(app);
                if (window != nullptr) {
                    std::string focusName = displayName(app, focusPid);
                    setActive(window, focusPid, focusName);
                    front = running(focusPid, focusName);
                    g_object_unref(window);
                }
                g_object_unref(app);
                if (front) return front;
            }
        }
        if (AtspiAccessible* app = applicationFor(pid)) {
            name = displayName(app, pid);
            g_object_unref(app);
        }
        for (ActiveWindow& entry : activeWindows) {
            if (entry.pid == pid) entry.name = name;
        }
        front = running(pid, name);
        return front;
    }
    // No activation seen yet, or every one taken back: ask every application. Their
    // states alone cannot tell: a toolkit may announce no activation at all (GTK 4 for a
    // window that had the focus before it registered its events), another keeps its
    // window ACTIVE for a while after the input focus left it (Qt, with no window manager
    // to tell it), and the application just given the focus may not be ACTIVE yet. The X
    // input focus, where there is one, decides.
    applyTimeout(0);
    // The application with the X input focus, when it is on the accessibility bus, is known
    // from the registry and the bus alone: published before any application is asked, so that
    // one that does not answer is still named.
    const int32_t focusPid = inputFocusProcess();
    if (AtspiAccessible* app = focusPid > 0 ? applicationFor(focusPid) : nullptr) {
        publishFront(running(focusPid, knownName(focusPid)));
        g_object_unref(app);
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return front;
    struct Candidate {
        AtspiAccessible* app;
        AtspiAccessible* window;
        int32_t pid;
    };
    std::vector<Candidate> candidates;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app == nullptr) continue;
        const auto pid = processOf(app);
        AtspiAccessible* window = pid > 0 ? activeWindowOf(app) : nullptr;
        if (window != nullptr) {
            candidates.push_back({app, window, pid});
        } else {
            g_object_unref(app);
        }
    }
    g_object_unref(desktop);
    // The application with the X input focus, when it has a window there; else the first
    // with an ACTIVE window.
    const Candidate* chosen = candidates.empty() ? nullptr : &candidates.front();
    for (const Candidate& candidate : candidates) {
        if (candidate.pid == focusPid) chosen = &candidate;
    }
    if ((chosen == nullptr || chosen->pid != focusPid) && focusPid > 0) {
        if (AtspiAccessible* app = applicationFor(focusPid)) {
            std::string name = displayName(app, focusPid);
            if (AtspiAccessible* window = focusedWindow(focusPid)) {
                setActive(window, focusPid, name);
                g_object_unref(window);
            }
            front = running(focusPid, name);
            g_object_unref(app);
            chosen = nullptr;
        }
    }
    if (chosen != nullptr) {
        std::string name = displayName(chosen->app, chosen->pid);
        setActive(chosen->window, chosen->pid, name);
        front = running(chosen->pid, name);
    }
    for (const Candidate& candidate : candidates) {
        g_object_unref(candidate.window);
        g_object_unref(candidate.app);
    }
    return front;
}

std::optional<RunningApplication> findFront() {
    std::optional<RunningApplication> front = askFront();
    publishFront(front);
    return front;
}

// The front application as last known, while its process runs.
std::optional<RunningApplication> lastKnownFront() {
    std::lock_guard<std::mutex> guard(frontLock);
    if (knownFront && !processRuns(knownFront->processIdentifier)) knownFront.reset();
    return knownFront;
}

}  // namespace

}  // namespace platform::atspi

namespace platform {

std::optional<RunningApplication> frontmostApplication() {
    // The first call of every request: what came before it is read as it now is.
    atspi::awaitEvents();
    auto found = std::make_shared<std::optional<std::optional<RunningApplication>>>();
    const bool ran = atspi::runOnAtspiThread([found] {
        if (atspi::ensureConnected()) found->emplace(atspi::findFront());
    });
    if (ran) return found->value_or(std::nullopt);
    // Not found in time: the AT-SPI thread is held, or the application in front does not
    // answer. What was learnt of it on the way (or before) is the answer.
    return atspi::lastKnownFront();
}

void addActivationObserver(std::function<void(const ActivationNotification&)> observer) {
    std::lock_guard<std::mutex> guard(atspi::observersLock);
    atspi::observers.push_back(std::move(observer));
}

}  // namespace platform
