// The accessibility API and the workspace on Linux, over AT-SPI2 (libatspi).
//
// libatspi is built on one D-Bus connection and the GLib main loop and is not safe to call
// from two threads: every libatspi call is made under one lock, by the identify and capture
// queues and by the event thread, which runs libatspi's loop (window activations, focus
// changes, and the cache that spares most requests). Elements carry their own messaging
// timeout, applied to the process-wide AT-SPI timeout before each request.
#include "platform/accessibility.h"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dispatch.h"
#include "platform/workspace.h"

namespace platform {

struct AXObject {
    std::atomic<int> refs{1};
    AXKind kind = AXKind::other;
    // Elements: the accessible (null for the system-wide and application elements).
    AtspiAccessible* accessible = nullptr;
    int32_t pid = 0;
    bool systemWide = false;
    bool application = false;
    float timeout = 0;  // seconds; 0 is the process default
    // Values.
    std::string text;
    double number = 0;
    std::vector<AXObject*> items;
};

namespace {

constexpr float platformDefaultTimeout = 6.0f;
constexpr std::string_view objectReplacement = "\xEF\xBF\xBC";  // U+FFFC

std::atomic<float> defaultTimeout{platformDefaultTimeout};

// --- the AT-SPI lock -------------------------------------------------------------------------

// Held by whoever talks to libatspi: a queue making a request, or the event thread while it
// dispatches. The event thread lets go of it only while it waits in poll(), so requests are
// made on the calling thread with no hop, and events are handled between them.
std::mutex atspiLock;
std::once_flag started;

// Callers that want the lock or hold it. Every request they make wakes the loop's poll() (a
// reply on the socket, a timeout added to the context); the event thread stays out of poll()
// while they work instead of waking and queueing on the lock at each request. Events that
// arrive meanwhile are handled once they are done.
std::atomic<int> callers{0};

void waitForCallers() {
    while (callers.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

gint pollUnlocked(GPollFD* fds, guint count, gint timeout) {
    atspiLock.unlock();
    waitForCallers();
    const gint ready = g_poll(fds, count, timeout);
    waitForCallers();
    atspiLock.lock();
    return ready;
}

void startAtspiThread();

// Runs the body under the AT-SPI lock, on the calling thread.
template <typename Body>
void onAtspi(Body&& body) {
    startAtspiThread();
    // Counted out however the body ends, after the lock is let go.
    struct Caller {
        Caller() { callers.fetch_add(1); }
        ~Caller() { callers.fetch_sub(1); }
    } caller;
    std::lock_guard<std::mutex> guard(atspiLock);
    body();
}

void applyTimeout(float seconds) {
    if (!(seconds > 0)) seconds = defaultTimeout.load();
    const gint ms = seconds * 1000 < 1 ? 1 : static_cast<gint>(seconds * 1000);
    atspi_set_timeout(ms, ms);
}

// --- focus and activation, tracked from events ------------------------------------------------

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

std::string displayName(AtspiAccessible* app, int32_t pid) {
    if (app != nullptr) {
        gchar* name = atspi_accessible_get_name(app, nullptr);
        std::string text = name != nullptr ? name : "";
        g_free(name);
        // A path is no name to show.
        if (!text.empty() && text.find('/') == std::string::npos) return text;
    }
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string text;
    std::getline(comm, text);
    // D-Bus strings are UTF-8 already; a process name need not be.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
    return text;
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

// The window in front, as activation events tell it, so that the front application is known
// without asking it (it may not answer). Under the AT-SPI lock.
struct ActiveWindow {
    AtspiAccessible* window = nullptr;  // with a reference
    int32_t pid = 0;
    std::string name;
};
ActiveWindow active;

void setActive(AtspiAccessible* window, int32_t pid, std::string name) {
    if (active.window != nullptr) g_object_unref(active.window);
    active.window =
        window != nullptr ? static_cast<AtspiAccessible*>(g_object_ref(window)) : nullptr;
    active.pid = pid;
    active.name = std::move(name);
}

bool processRuns(int32_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

void onWindowActivate(AtspiEvent* event, void*) {
    if (event == nullptr || event->source == nullptr) return;
    applyTimeout(0);
    const auto pid = static_cast<int32_t>(atspi_accessible_get_process_id(event->source, nullptr));
    if (pid <= 0) {
        deliverActivation(std::nullopt);
        return;
    }
    AtspiAccessible* app = atspi_accessible_get_application(event->source, nullptr);
    std::string name = displayName(app, pid);
    if (app != nullptr) g_object_unref(app);
    setActive(event->source, pid, name);
    deliverActivation(
        RunningApplication{pid, name.empty() ? std::nullopt : std::optional<std::string>(name)});
}

// A new window's activation can come before the old one's deactivation: only the window still
// recorded as active is forgotten.
void onWindowDeactivate(AtspiEvent* event, void*) {
    if (event == nullptr || event->source == nullptr || event->source != active.window) return;
    setActive(nullptr, 0, {});
}

void onFocus(AtspiEvent* event, void*) {
    if (event == nullptr || event->source == nullptr || event->detail1 == 0) return;
    const auto pid = static_cast<int32_t>(atspi_accessible_get_process_id(event->source, nullptr));
    if (pid <= 0) return;
    Focus& slot = lastFocused[pid];
    if (slot.element != nullptr) g_object_unref(slot.element);
    slot.element = static_cast<AtspiAccessible*>(g_object_ref(event->source));
    slot.order = ++focusEvents;
}

// The event thread: sets libatspi up, then serves its events for good.
void serveAtspi(std::promise<void>* ready) {
    atspiLock.lock();
    GMainContext* context = g_main_context_default();
    g_main_context_acquire(context);
    atspi_init();
    atspi_set_main_context(context);
    atspi_event_listener_register_from_callback(onWindowActivate, nullptr, nullptr,
                                                "window:activate", nullptr);
    atspi_event_listener_register_from_callback(onWindowDeactivate, nullptr, nullptr,
                                                "window:deactivate", nullptr);
    atspi_event_listener_register_from_callback(onFocus, nullptr, nullptr,
                                                "object:state-changed:focused", nullptr);
    g_main_context_set_poll_func(context, pollUnlocked);
    ready->set_value();
    // libatspi's own loop: with it running, libatspi keeps the names, roles, states and
    // children that applications announce, up to date through their events, and answers
    // from them without a request.
    atspi_event_main();
}

void startAtspiThread() {
    std::call_once(started, [] {
        std::promise<void> ready;
        std::thread(serveAtspi, &ready).detach();
        ready.get_future().wait();
    });
}

// --- trust --------------------------------------------------------------------------------------

// A private session-bus connection: the shared one would end the process when the bus goes.
std::mutex sessionLock;
GDBusConnection* session = nullptr;

GDBusConnection* sessionBus() {
    if (session != nullptr && !g_dbus_connection_is_closed(session)) return session;
    if (session != nullptr) g_object_unref(session);
    session = nullptr;
    // Without an address GIO would try to launch a bus of its own.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == 0) return nullptr;
    session = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (session != nullptr) g_dbus_connection_set_exit_on_close(session, FALSE);
    return session;
}

// The accessibility bus is reachable and switched on. Asks the session bus only: libatspi
// aborts the process when its bus cannot be reached, so it is not touched before this holds.
bool accessibilityBusUp() {
    std::lock_guard<std::mutex> guard(sessionLock);
    GDBusConnection* bus = sessionBus();
    if (bus == nullptr) return false;
    constexpr int timeoutMs = 2000;
    GVariant* address = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, nullptr);
    if (address == nullptr) return false;
    const gchar* text = nullptr;
    g_variant_get(address, "(&s)", &text);
    const bool hasAddress = text != nullptr && *text != 0;
    g_variant_unref(address);
    if (!hasAddress) return false;
    GVariant* enabled = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, nullptr);
    if (enabled == nullptr) return false;
    GVariant* inner = nullptr;
    g_variant_get(enabled, "(v)", &inner);
    const bool on = inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) &&
                    g_variant_get_boolean(inner);
    if (inner != nullptr) g_variant_unref(inner);
    g_variant_unref(enabled);
    return on;
}

std::atomic<bool> everTrusted{false};

// --- objects --------------------------------------------------------------------------------

std::string takeText(gchar* text) {
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

AXObject* newObject(AXKind kind) {
    auto* o = new AXObject;
    o->kind = kind;
    return o;
}

AXObject* newString(std::string text) {
    AXObject* o = newObject(AXKind::string);
    o->text = std::move(text);
    return o;
}

// Takes over the caller's reference to the accessible.
AXObject* newElement(AtspiAccessible* accessible, int32_t pid) {
    AXObject* o = newObject(AXKind::element);
    o->accessible = accessible;
    o->pid = pid;
    return o;
}

bool hasState(AtspiAccessible* a, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    if (states == nullptr) return false;
    const bool on = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return on;
}

// The running application with this pid on the desktop, with a reference, or null.
AtspiAccessible* applicationFor(int32_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return nullptr;
    AtspiAccessible* found = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < count && found == nullptr; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app == nullptr) continue;
        if (static_cast<int32_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            found = app;
        } else {
            g_object_unref(app);
        }
    }
    g_object_unref(desktop);
    return found;
}

// The application's active top-level window, with a reference, or null.
AtspiAccessible* activeWindow(AtspiAccessible* app) {
    const gint count = atspi_accessible_get_child_count(app, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(app, i, nullptr);
        if (window == nullptr) continue;
        if (hasState(window, ATSPI_STATE_ACTIVE)) return window;
        g_object_unref(window);
    }
    return nullptr;
}

// The deepest focused element below the window, with a reference, or null.
AtspiAccessible* searchFocused(AtspiAccessible* window) {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(window);
    if (collection == nullptr) return nullptr;
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
    AtspiMatchRule* rule = atspi_match_rule_new(
        states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    GArray* matches = atspi_collection_get_matches(
        collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE, nullptr);
    AtspiAccessible* found = nullptr;
    if (matches != nullptr) {
        // In document order a focused container comes before what is focused inside it.
        for (guint i = 0; i < matches->len; ++i) {
            auto* match = g_array_index(matches, AtspiAccessible*, i);
            if (found != nullptr) g_object_unref(found);
            found = match;
        }
        g_array_free(matches, TRUE);
    }
    g_object_unref(rule);
    g_object_unref(states);
    g_object_unref(collection);
    return found;
}

// The application's active window, with a reference, or null: the one activation events told
// of, else the one found by asking.
AtspiAccessible* focusedWindow(int32_t pid) {
    if (active.window != nullptr && active.pid == pid) {
        return static_cast<AtspiAccessible*>(g_object_ref(active.window));
    }
    AtspiAccessible* app = applicationFor(pid);
    if (app == nullptr) return nullptr;
    AtspiAccessible* window = activeWindow(app);
    g_object_unref(app);
    return window;
}

// The element that has the focus, with a reference, or null. The focus events are more
// reliable than a search: a search does not cross into a web view's own process.
AtspiAccessible* focusedElement(int32_t pid) {
    // The latest focus in the application's processes (a web view's page lives in a process of
    // its own), if it still holds.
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
    if (latest != nullptr && hasState(latest->element, ATSPI_STATE_FOCUSED)) {
        return static_cast<AtspiAccessible*>(g_object_ref(latest->element));
    }
    AtspiAccessible* window = focusedWindow(pid);
    if (window == nullptr) return nullptr;
    AtspiAccessible* found = searchFocused(window);
    g_object_unref(window);
    return found;
}

// Block roles whose text is the text of a web page when nothing below them repeats it.
bool isTextBlock(AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_HEADING:
        case ATSPI_ROLE_CAPTION:
        case ATSPI_ROLE_LIST_ITEM:
        case ATSPI_ROLE_BLOCK_QUOTE:
        case ATSPI_ROLE_SECTION:
        case ATSPI_ROLE_TABLE_CELL:
        case ATSPI_ROLE_DEFINITION:
            return true;
        default:
            return false;
    }
}

// "push button" becomes "AXPushButton".
std::string ownRoleName(AtspiRole role) {
    std::string name = takeText(atspi_role_get_name(role));
    std::string out = "AX";
    bool upper = true;
    for (char c : name) {
        if (c == ' ' || c == '-' || c == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return out == "AX" ? "AXUnknown" : out;
}

// The role as the names of the core; childCount < 0 when not known yet.
std::string roleName(AtspiAccessible* a, AtspiRole role, gint childCount) {
    switch (role) {
        case ATSPI_ROLE_PASSWORD_TEXT:
            return "AXSecureTextField";
        case ATSPI_ROLE_DOCUMENT_WEB:
            return "AXWebArea";
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
            return "AXStaticText";
        case ATSPI_ROLE_ENTRY:
            return "AXTextField";
        case ATSPI_ROLE_TEXT:
            return hasState(a, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
        case ATSPI_ROLE_APPLICATION:
            return "AXApplication";
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
            return "AXWindow";
        case ATSPI_ROLE_PUSH_BUTTON:
            return "AXButton";
        default:
            break;
    }
    if (isTextBlock(role)) {
        if (childCount < 0) childCount = atspi_accessible_get_child_count(a, nullptr);
        if (childCount == 0) return "AXStaticText";
    }
    return ownRoleName(role);
}

// The whole text of the Text interface, or nothing.
std::optional<std::string> wholeText(AtspiAccessible* a) {
    AtspiText* text = atspi_accessible_get_text_iface(a);
    if (text == nullptr) return std::nullopt;
    GError* error = nullptr;
    gchar* raw = atspi_text_get_text(text, 0, -1, &error);
    g_object_unref(text);
    if (error != nullptr) {
        g_error_free(error);
        g_free(raw);
        return std::nullopt;
    }
    if (raw == nullptr) return std::nullopt;
    return takeText(raw);
}

// Embedded objects show as U+FFFC in their parent's text; their own nodes carry their text.
std::string withoutPlaceholders(std::string text) {
    for (size_t at = text.find(objectReplacement); at != std::string::npos;
         at = text.find(objectReplacement, at)) {
        text.erase(at, objectReplacement.size());
    }
    return text;
}

// The readers below run under the AT-SPI lock and hand out an object only with code 0, so no
// caller has one to release (a release there would take the lock again).

// The value of an element: its text, else its number. Password text is never read.
AXError readValue(AtspiAccessible* a, AtspiRole role, AXObject*& out) {
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return kNoValue;
    if (auto text = wholeText(a)) {
        out = newString(withoutPlaceholders(std::move(*text)));
        return 0;
    }
    AtspiValue* value = atspi_accessible_get_value_iface(a);
    if (value == nullptr) return kNoValue;
    GError* error = nullptr;
    const double number = atspi_value_get_current_value(value, &error);
    g_object_unref(value);
    if (error != nullptr) {
        g_error_free(error);
        return kCannotComplete;
    }
    out = newObject(AXKind::number);
    out->number = number;
    return 0;
}

AXError readSelectedText(AtspiAccessible* a, AXObject*& out) {
    if (atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_PASSWORD_TEXT) return kNoValue;
    AtspiText* text = atspi_accessible_get_text_iface(a);
    if (text == nullptr) return kAttributeUnsupported;
    const gint count = atspi_text_get_n_selections(text, nullptr);
    std::string selected;
    for (gint i = 0; i < count; ++i) {
        AtspiRange* range = atspi_text_get_selection(text, i, nullptr);
        if (range == nullptr) continue;
        if (range->end_offset > range->start_offset) {
            selected += takeText(
                atspi_text_get_text(text, range->start_offset, range->end_offset, nullptr));
        }
        g_free(range);
    }
    g_object_unref(text);
    out = newString(std::move(selected));
    return 0;
}

// The direct children in one request, through the Collection interface; null when that
// interface is missing or does not give them all (it does not cross into another process).
GArray* childrenAtOnce(AtspiAccessible* a, gint count) {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(a);
    if (collection == nullptr) return nullptr;
    // An empty rule that every element matches.
    static AtspiMatchRule* everything = [] {
        AtspiStateSet* none = atspi_state_set_new(nullptr);
        AtspiMatchRule* rule = atspi_match_rule_new(
            none, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
            ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
        g_object_unref(none);
        return rule;
    }();
    GArray* matches = atspi_collection_get_matches(
        collection, everything, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, FALSE, nullptr);
    g_object_unref(collection);
    if (matches != nullptr && static_cast<gint>(matches->len) != count) {
        for (guint i = 0; i < matches->len; ++i) {
            g_object_unref(g_array_index(matches, AtspiAccessible*, i));
        }
        g_array_free(matches, TRUE);
        return nullptr;
    }
    return matches;
}

// The children as an array of elements, each with a reference of its own. Wide containers
// cost one request rather than one per child.
AXObject* readChildren(AtspiAccessible* a, int32_t pid, gint count) {
    constexpr gint oneByOneUpTo = 2;
    AXObject* list = newObject(AXKind::array);
    if (GArray* matches = count > oneByOneUpTo ? childrenAtOnce(a, count) : nullptr) {
        for (guint i = 0; i < matches->len; ++i) {
            list->items.push_back(newElement(g_array_index(matches, AtspiAccessible*, i), pid));
        }
        g_array_free(matches, TRUE);
        return list;
    }
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr);
        list->items.push_back(child != nullptr ? newElement(child, pid) : newObject(AXKind::other));
    }
    return list;
}

// One attribute of an ordinary element. Under the AT-SPI lock.
AXError readElementAttribute(AXObject* e, std::string_view attribute, AXObject*& out) {
    AtspiAccessible* a = e->accessible;
    GError* error = nullptr;
    if (attribute == "AXRole") {
        const AtspiRole role = atspi_accessible_get_role(a, &error);
        if (error != nullptr || role == ATSPI_ROLE_INVALID) {
            if (error != nullptr) g_error_free(error);
            return kCannotComplete;
        }
        out = newString(roleName(a, role, -1));
        return 0;
    }
    if (attribute == "AXTitle" || attribute == "AXDescription") {
        gchar* text = attribute == "AXTitle" ? atspi_accessible_get_name(a, &error)
                                             : atspi_accessible_get_description(a, &error);
        if (error != nullptr) {
            g_error_free(error);
            g_free(text);
            return kCannotComplete;
        }
        out = newString(takeText(text));
        return 0;
    }
    if (attribute == "AXValue") {
        return readValue(a, atspi_accessible_get_role(a, nullptr), out);
    }
    if (attribute == "AXSelectedText") return readSelectedText(a, out);
    if (attribute == "AXChildren") {
        const gint count = atspi_accessible_get_child_count(a, &error);
        if (error != nullptr || count < 0) {
            if (error != nullptr) g_error_free(error);
            return kCannotComplete;
        }
        out = readChildren(a, e->pid, count);
        return 0;
    }
    return kAttributeUnsupported;
}

// One attribute of an application element. Under the AT-SPI lock.
AXError readApplicationAttribute(AXObject* e, std::string_view attribute, AXObject*& out) {
    if (attribute == "AXFocusedWindow" || attribute == "AXFocusedUIElement") {
        AtspiAccessible* found =
            attribute == "AXFocusedWindow" ? focusedWindow(e->pid) : focusedElement(e->pid);
        if (found == nullptr) return kNoValue;
        out = newElement(found, e->pid);
        return 0;
    }
    if (attribute == "AXRole") {
        out = newString("AXApplication");
        return 0;
    }
    if (attribute != "AXTitle" && attribute != "AXChildren") return kAttributeUnsupported;
    AtspiAccessible* app = applicationFor(e->pid);
    if (app == nullptr) return kInvalidElement;
    if (attribute == "AXTitle") {
        out = newString(displayName(app, e->pid));
    } else {
        const gint count = atspi_accessible_get_child_count(app, nullptr);
        out = readChildren(app, e->pid, count < 0 ? 0 : count);
    }
    g_object_unref(app);
    return 0;
}

// Checks shared by every request through an element.
AXError checkElement(AXObject* element) {
    if (element == nullptr || element->kind != AXKind::element) return kIllegalArgument;
    if (!everTrusted.load()) return kApiDisabled;
    return 0;
}

}  // namespace

// --- reference counting -------------------------------------------------------------------------

void axRetain(AXObject* object) {
    if (object != nullptr) object->refs.fetch_add(1);
}

void axRelease(AXObject* object) {
    if (object == nullptr || object->refs.fetch_sub(1) != 1) return;
    for (AXObject* item : object->items) axRelease(item);
    if (object->accessible != nullptr) {
        // Dropping an accessible may touch libatspi's cache, which its own thread owns.
        AtspiAccessible* accessible = object->accessible;
        onAtspi([accessible] { g_object_unref(accessible); });
    }
    delete object;
}

AXKind axKind(AXObject* object) {
    return object != nullptr ? object->kind : AXKind::other;
}

std::optional<std::string> axString(AXObject* object) {
    if (object == nullptr || object->kind != AXKind::string) return std::nullopt;
    return object->text;
}

std::vector<AXRef> axArrayItems(AXObject* object) {
    std::vector<AXRef> refs;
    if (object == nullptr || object->kind != AXKind::array) return refs;
    refs.reserve(object->items.size());
    for (AXObject* item : object->items) refs.push_back(AXRef::retain(item));
    return refs;
}

// --- accessibility calls --------------------------------------------------------------------

bool axIsProcessTrusted() {
    const bool up = accessibilityBusUp();
    if (up) {
        everTrusted.store(true);
        startAtspiThread();
    }
    return up;
}

AXRef axCreateSystemWide() {
    AXObject* o = newObject(AXKind::element);
    o->systemWide = true;
    return AXRef::adopt(o);
}

AXRef axCreateApplication(int32_t pid) {
    AXObject* o = newObject(AXKind::element);
    o->application = true;
    o->pid = pid;
    return AXRef::adopt(o);
}

AXError axSetMessagingTimeout(AXObject* element, float seconds) {
    if (element == nullptr || element->kind != AXKind::element || !(seconds >= 0)) {
        return kIllegalArgument;
    }
    if (element->systemWide) {
        defaultTimeout.store(seconds == 0 ? platformDefaultTimeout : seconds);
    } else {
        element->timeout = seconds;
    }
    return 0;
}

AXError axCopyAttributeValue(AXObject* element, std::string_view attribute, AXRef& value) {
    value = AXRef();
    if (AXError code = checkElement(element); code != 0) return code;
    if (element->systemWide) return kAttributeUnsupported;
    AXObject* out = nullptr;
    AXError code = 0;
    onAtspi([&] {
        applyTimeout(element->timeout);
        code = element->application ? readApplicationAttribute(element, attribute, out)
                                    : readElementAttribute(element, attribute, out);
    });
    value = AXRef::adopt(out);
    return code;
}

AXError axCopyMultipleAttributeValues(AXObject* element, const std::vector<std::string>& attributes,
                                      uint32_t options, AXRef& values) {
    values = AXRef();
    if (AXError code = checkElement(element); code != 0) return code;
    if (element->systemWide) return kAttributeUnsupported;
    AXObject* list = newObject(AXKind::array);
    AXError code = 0;
    // Files one answer in the list; false when a failure ends the request.
    auto file = [&](AXObject* item, AXError itemCode) {
        if (itemCode != 0 || item == nullptr) {
            if ((options & 1u) != 0) {
                code = itemCode != 0 ? itemCode : kNoValue;
                return false;
            }
            item = newObject(AXKind::other);
        }
        list->items.push_back(item);
        return true;
    };
    onAtspi([&] {
        applyTimeout(element->timeout);
        if (element->application) {
            for (const auto& name : attributes) {
                AXObject* item = nullptr;
                const AXError itemCode = readApplicationAttribute(element, name, item);
                if (!file(item, itemCode)) return;
            }
            return;
        }
        // The role is read once and serves the value and the children as well.
        AtspiAccessible* a = element->accessible;
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(a, &error);
        const bool gone = error != nullptr || role == ATSPI_ROLE_INVALID;
        if (error != nullptr) g_error_free(error);
        if (gone) {
            code = kCannotComplete;  // not answered: nothing more is asked of it
            return;
        }
        gint childCount = -1;
        auto children = [&]() -> gint {
            if (childCount < 0) childCount = atspi_accessible_get_child_count(a, nullptr);
            return childCount;
        };
        for (const auto& name : attributes) {
            AXObject* item = nullptr;
            AXError itemCode = 0;
            if (name == "AXRole") {
                item = newString(roleName(a, role, isTextBlock(role) ? children() : -1));
            } else if (name == "AXValue") {
                itemCode = readValue(a, role, item);
            } else if (name == "AXChildren") {
                const gint count = children();
                if (count < 0) {
                    itemCode = kCannotComplete;
                } else {
                    item = readChildren(a, element->pid, count);
                }
            } else {
                itemCode = readElementAttribute(element, name, item);
            }
            if (!file(item, itemCode)) return;
        }
    });
    if (code != 0) {
        axRelease(list);
        return code;
    }
    values = AXRef::adopt(list);
    return 0;
}

AXError axCopyParameterizedAttributeValue(AXObject* element, std::string_view attribute,
                                          AXObject* parameter, AXRef& value) {
    value = AXRef();
    if (AXError code = checkElement(element); code != 0) return code;
    if (element->systemWide || element->application) return kParameterizedUnsupported;
    if (attribute == "AXTextMarkerRangeForUIElement") {
        if (parameter != element) return kIllegalArgument;
        // The range carries the whole text, read in one call; a text that is only a frame for
        // embedded objects is no text of its own, and the leaf walk serves instead.
        std::optional<std::string> text;
        AtspiRole role = ATSPI_ROLE_INVALID;
        onAtspi([&] {
            applyTimeout(element->timeout);
            role = atspi_accessible_get_role(element->accessible, nullptr);
            if (role != ATSPI_ROLE_PASSWORD_TEXT) text = wholeText(element->accessible);
        });
        if (role == ATSPI_ROLE_PASSWORD_TEXT) return kNoValue;
        if (!text || text->find(objectReplacement) != std::string::npos) return kNoValue;
        AXObject* range = newObject(AXKind::textMarkerRange);
        range->text = std::move(*text);
        value = AXRef::adopt(range);
        return 0;
    }
    if (attribute == "AXStringForTextMarkerRange") {
        if (parameter == nullptr || parameter->kind != AXKind::textMarkerRange) {
            return kIllegalArgument;
        }
        value = AXRef::adopt(newString(parameter->text));
        return 0;
    }
    return kParameterizedUnsupported;
}

AXError axSetAttributeTrue(AXObject* element, std::string_view attribute) {
    if (AXError code = checkElement(element); code != 0) return code;
    // AT-SPI applications expose their trees without being asked, and nothing a client can
    // write makes one that does not start to: the request is taken and does nothing.
    if (attribute == "AXManualAccessibility" && element->application) return 0;
    return kAttributeUnsupported;
}

// --- workspace ------------------------------------------------------------------------------

std::optional<RunningApplication> frontmostApplication() {
    if (!everTrusted.load()) return std::nullopt;
    std::optional<RunningApplication> front;
    onAtspi([&front] {
        auto running = [](int32_t pid, const std::string& name) {
            return RunningApplication{
                pid, name.empty() ? std::nullopt : std::optional<std::string>(name)};
        };
        if (active.window != nullptr && processRuns(active.pid)) {
            front = running(active.pid, active.name);
            return;
        }
        // No activation seen yet (or its application is gone): ask every application.
        applyTimeout(0);
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (desktop == nullptr) return;
        const gint count = atspi_accessible_get_child_count(desktop, nullptr);
        for (gint i = 0; i < count && !front; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (app == nullptr) continue;
            AtspiAccessible* window = activeWindow(app);
            if (window != nullptr) {
                const auto pid =
                    static_cast<int32_t>(atspi_accessible_get_process_id(app, nullptr));
                if (pid > 0) {
                    std::string name = displayName(app, pid);
                    setActive(window, pid, name);
                    front = running(pid, name);
                }
                g_object_unref(window);
            }
            g_object_unref(app);
        }
        g_object_unref(desktop);
    });
    return front;
}

void addActivationObserver(std::function<void(const ActivationNotification&)> observer) {
    std::lock_guard<std::mutex> guard(observersLock);
    observers.push_back(std::move(observer));
}

}  // namespace platform
