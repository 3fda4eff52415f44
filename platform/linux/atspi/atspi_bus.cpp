// The accessibility bus: whether this process may use it (trust), libatspi's connection to it,
// and the one lock and event thread under which libatspi runs.
//
// libatspi is built on one D-Bus connection and the GLib main loop and is not safe to call
// from two threads: every libatspi call is made under one lock, by the AT-SPI thread, which does
// the requests' work (atspi_thread.cpp), and by the event thread, which runs libatspi's loop
// (events and the cache they keep).
// libatspi ends the process when it is asked anything without a bus, so it is connected only
// to an address the session bus has just given, and asked nothing while that bus is gone.
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/linux/atspi/atspi_common.h"
#include "platform/linux/atspi/pipelined_requests.h"

namespace platform::atspi {

std::timed_mutex atspiLock;
std::atomic<int> callers{0};

namespace {

constexpr float platformDefaultTimeout = 6.0f;
// How long a request waits at most for the events that came before it: a page that loads
// announces thousands of children at once.
constexpr double longestEventWaitSeconds = 0.3;
std::atomic<float> defaultTimeout{platformDefaultTimeout};

// The accessibility bus's address as the last trust check found it, empty while it is gone,
// and which bus that is (its address and the bus's own id: a new bus may take the old one's
// address).
std::mutex addressLock;
std::string liveAddress;
std::string liveIdentity;
// The bus libatspi is connected to; empty when it is not. Under the AT-SPI lock.
std::string connectedIdentity;
// The same, for the trust check, under addressLock. libatspi cannot be connected a second
// time (after atspi_exit() it keeps applications of the old bus under names the new bus hands
// out again): once connected, only that bus is trusted, and a new one starts the process again.
std::string boundIdentity;

void waitForCallers() {
    while (callers.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The event thread runs; and it waits in poll() with nothing left to handle: every event that
// came before has reached libatspi's cache.
std::atomic<bool> listening{false};
std::atomic<bool> eventsHandled{false};

// The event thread lets go of the AT-SPI lock only while it waits in poll(), so requests are
// made with no further hop, and events are handled between them. Every libatspi request wakes
// that poll(); while callers work it stays out of it instead of waking and queueing on the lock
// at each request.
gint pollUnlocked(GPollFD* fds, guint count, gint timeout) {
    atspiLock.unlock();
    waitForCallers();
    gint ready = g_poll(fds, count, 0);
    if (ready == 0 && timeout != 0) {
        eventsHandled.store(true);
        ready = g_poll(fds, count, timeout);
        eventsHandled.store(false);
    }
    waitForCallers();
    atspiLock.lock();
    return ready;
}

void serveEvents() {
    std::lock_guard<std::timed_mutex> guard(atspiLock);
    GMainContext* context = g_main_context_default();
    g_main_context_acquire(context);
    g_main_context_set_poll_func(context, pollUnlocked);
    // libatspi's own loop: with it running, libatspi answers names, roles, states and
    // children from what applications announce, kept current by the events registered.
    for (;;) atspi_event_main();
}

// Connects libatspi to the address. Under the AT-SPI lock.
bool connect(const std::string& address, const std::string& identity) {
    // libatspi would otherwise prefer an address published on the X root window, which may be
    // a dead bus's.
    setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
    if (atspi_init() != 0) {
        atspi_exit();
        return false;
    }
    if (!openRequestBus(address)) {
        atspi_exit();
        return false;
    }
    atspi_set_main_context(g_main_context_default());
    registerListeners();
    connectedIdentity = identity;
    {
        std::lock_guard<std::mutex> guard(addressLock);
        boundIdentity = identity;
    }
    std::thread(serveEvents).detach();
    listening.store(true);
    return true;
}

// --- trust --------------------------------------------------------------------------------------

// A private session-bus connection: the shared one would end the process when the bus goes.
std::mutex sessionLock;
GDBusConnection* session = nullptr;

// A connection of our own to the bus at the address, or null.
GDBusConnection* openPrivateBus(const std::string& address) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // A bus that goes away ends the requests on it, not the process.
    if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

GDBusConnection* sessionBus() {
    if (session != nullptr && !g_dbus_connection_is_closed(session)) return session;
    if (session != nullptr) g_object_unref(session);
    session = nullptr;
    // Read once: connect() sets the environment, which is no place to read from meanwhile.
    static const std::string address = [] {
        const char* text = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        return std::string(text != nullptr ? text : "");
    }();
    // Without an address GIO would try to launch a bus of its own.
    if (address.empty()) return nullptr;
    session = openPrivateBus(address);
    return session;
}

// One call's reply, once it came (null on failure).
struct Answer {
    bool done = false;
    GVariant* reply = nullptr;
    ~Answer() {
        if (reply != nullptr) g_variant_unref(reply);
    }
};

void answered(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    answer->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    answer->done = true;
}

// A private connection to the accessibility bus, for the registry check; under sessionLock.
GDBusConnection* accessibilityBus = nullptr;
std::string accessibilityBusAt;

// Whether the desktop's registry holds its name on the bus at the address, asked without
// starting it. The registry ends with the X server it serves; while it is gone, every libatspi
// call that reaches it starts it again, and each time it comes up libatspi registers every
// event listener again, one blocking request each, from inside whichever call is running: with
// the X server gone, a request was held for as long as it stayed away. So libatspi is asked
// nothing until the registry is back (the desktop's applications start it as they come up).
// Under sessionLock; the reply is handed over in the context.
// The bus's identity goes to identity when it answers.
bool registryRuns(const std::string& address, GMainContext* context, std::string& identity) {
    if (accessibilityBus != nullptr &&
        (accessibilityBusAt != address || g_dbus_connection_is_closed(accessibilityBus))) {
        g_object_unref(accessibilityBus);
        accessibilityBus = nullptr;
    }
    if (accessibilityBus == nullptr) {
        accessibilityBus = openPrivateBus(address);
        accessibilityBusAt = address;
    }
    if (accessibilityBus == nullptr) return false;
    const gchar* id = g_dbus_connection_get_guid(accessibilityBus);
    identity = address + " " + (id != nullptr ? id : "");
    g_main_context_push_thread_default(context);
    Answer owned;
    g_dbus_connection_call(accessibilityBus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", "org.a11y.atspi.Registry"), G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, answered, &owned);
    while (!owned.done) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    if (owned.reply == nullptr) return false;
    gboolean has = FALSE;
    g_variant_get(owned.reply, "(b)", &has);
    return has;
}

// The accessibility bus's address when it is reachable, switched on and its registry runs, else
// empty. Asks the session bus both questions at once, then the accessibility bus whether its
// registry holds its name: the check comes before every request.
std::string accessibilityBusAddress(std::string& identity) {
    std::lock_guard<std::mutex> guard(sessionLock);
    GDBusConnection* bus = sessionBus();
    if (bus == nullptr) return {};
    constexpr int timeoutMs = 2000;
    // The replies are handed to this thread, in a context of its own (each call ends, at the
    // latest, at its timeout or when the connection closes).
    static GMainContext* const context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Answer address, enabled;
    g_dbus_connection_call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                           nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs,
                           nullptr, answered, &address);
    g_dbus_connection_call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr,
                           answered, &enabled);
    while (!address.done || !enabled.done) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    if (address.reply == nullptr || enabled.reply == nullptr) return {};
    const gchar* text = nullptr;
    g_variant_get(address.reply, "(&s)", &text);
    if (text == nullptr || *text == 0) return {};
    GVariant* inner = nullptr;
    g_variant_get(enabled.reply, "(v)", &inner);
    const bool on = inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) &&
                    g_variant_get_boolean(inner);
    if (inner != nullptr) g_variant_unref(inner);
    if (!on) return {};
    std::string found(text);
    return registryRuns(found, context, identity) ? found : std::string();
}

}  // namespace

bool ensureConnected() {
    std::string address, identity;
    {
        std::lock_guard<std::mutex> guard(addressLock);
        address = liveAddress;
        identity = liveIdentity;
    }
    if (address.empty()) return false;
    if (!connectedIdentity.empty()) return identity == connectedIdentity;
    return connect(address, identity);
}

void awaitEvents() {
    if (!listening.load() || eventsHandled.load()) return;
    const double now = monotonicNow();
    const double left = requestDeadline > 0 ? requestDeadline - now : longestEventWaitSeconds;
    const double until = now + std::min(left / 2, longestEventWaitSeconds);
    while (!eventsHandled.load() && monotonicNow() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool connectedToLiveBus() {
    std::lock_guard<std::mutex> guard(addressLock);
    return !connectedIdentity.empty() && liveIdentity == connectedIdentity;
}

int timeoutMs(float seconds) {
    if (!(seconds > 0)) seconds = defaultTimeout.load();
    // Within what an int holds, however long the host asked for.
    const double ms = axBoundedTimeout(static_cast<double>(seconds)) * 1000;
    return ms < 1 ? 1 : ms > 2e9 ? 2000000000 : static_cast<int>(ms);
}

int boundedMs(int ms) {
    const double bounded = axBoundedTimeout(ms / 1000.0) * 1000;
    return bounded < 1 ? 1 : bounded < ms ? static_cast<int>(bounded) : ms;
}

void applyTimeout(float seconds) {
    const gint ms = timeoutMs(seconds);
    atspi_set_timeout(ms, ms);
}

void setDefaultTimeout(float seconds) {
    defaultTimeout.store(seconds == 0 ? platformDefaultTimeout : seconds);
}

bool checkTrust() {
    std::string identity;
    std::string address = accessibilityBusAddress(identity);
    std::lock_guard<std::mutex> guard(addressLock);
    const bool replaced = !identity.empty() && !boundIdentity.empty() && identity != boundIdentity;
    // The requests under way answer first; the new image reads the next line.
    if (replaced) startAgainForNewBus();
    const bool up = !address.empty() && !replaced;
    liveAddress = std::move(address);
    liveIdentity = std::move(identity);
    return up;
}

}  // namespace platform::atspi
