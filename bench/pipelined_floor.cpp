// The floor under a capture on the real desktop: how fast the applications answer exactly the
// AT-SPI2 calls of one capture when every call is in flight at once.
//
//   pipelined_floor [ROUNDS]      (7 by default)
//
// Record: watches the accessibility bus as a monitor, prints "ready", and keeps every method call
// it sees (but those to the bus itself and its own) until a line "stop" or the end of standard
// input. Replay: ROUNDS times, sends a copy of every kept call at once and waits for every reply.
// Like libatspi, it sends to each application on the application's own peer-to-peer connection
// where the application offers one (GetApplicationBusAddress), and over the bus otherwise. A bus
// monitor only sees calls made over the bus: the capture it records must come from a client that
// could not open those connections.
// Prints "FLOOR median_ms requests errors" (errors: the error replies of the last round). A round
// whose replies are not all in 5 s after its last call ends the program with no figure.
#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/stats.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int callTimeoutMs = 5000;
constexpr auto callTimeout = std::chrono::milliseconds(callTimeoutMs);
// Neither a host that never says "stop" nor an application that never answers keeps it running.
constexpr double recordCapSeconds = 600;
constexpr auto replayCap = std::chrono::seconds(300);

// Filled on GDBus's worker thread, read on the main one once recording is over.
struct Recording {
    std::mutex lock;
    bool on = true;
    std::vector<std::string> own;  // unique names of this program's connections
    std::vector<GDBusMessage*> calls;
};

// Replies are counted on GDBus's worker threads as they are read: handing each one to a main loop
// costs this program more than the application spends answering it.
struct Replies {
    std::mutex lock;
    std::condition_variable done;
    bool counting = false;
    size_t pending = 0;
    int errors = 0;
    Clock::time_point last;
};

// A call as recorded, and the connection its copies go on.
struct Call {
    GDBusMessage* message;
    GDBusConnection* via;
};

GDBusConnection* connect(const char* address, bool messageBus) {
    GError* error = nullptr;
    const auto flags =
        messageBus ? G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION : G_DBUS_CONNECTION_FLAGS_NONE;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | flags),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", address, error->message);
        g_error_free(error);
    }
    return bus;
}

// The bus libatspi would use: the environment's, or the one the session bus announces.
std::string accessibilityBusAddress() {
    if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) return given;
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GVariant* reply = nullptr;
    if (session != nullptr) {
        reply = g_dbus_connection_call_sync(
            session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error);
        g_object_unref(session);
    }
    if (reply == nullptr) {
        std::fprintf(stderr, "no accessibility bus: %s\n", error->message);
        g_error_free(error);
        return "";
    }
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::string result = address;
    g_variant_unref(reply);
    return result;
}

// A monitor must not answer what it sees, so every incoming call stops here.
GDBusMessage* keepCall(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        return message;
    }
    auto* recording = static_cast<Recording*>(data);
    const char* sender = g_dbus_message_get_sender(message);
    const bool wanted =
        g_strcmp0(g_dbus_message_get_destination(message), "org.freedesktop.DBus") != 0 &&
        (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0;
    std::lock_guard hold(recording->lock);
    const auto& own = recording->own;
    if (recording->on && wanted &&
        std::find(own.begin(), own.end(), sender ? sender : "") == own.end()) {
        recording->calls.push_back(message);  // keeps the reference the filter was given
    } else {
        g_object_unref(message);
    }
    return nullptr;
}

bool becomeMonitor(GDBusConnection* monitor) {
    const char* rules[] = {"type='method_call'", nullptr};
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        monitor, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        callTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        std::fprintf(stderr, "cannot monitor the accessibility bus: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// Until a line "stop", the end of input, or the cap.
void waitForStop() {
    std::string input;
    const double end = bench::now() + recordCapSeconds;
    for (double left = recordCapSeconds; left > 0; left = end - bench::now()) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
        if (n > 0) input.append(buffer, static_cast<size_t>(n));
        for (size_t at; (at = input.find('\n')) != std::string::npos; input.erase(0, at + 1)) {
            if (input.compare(0, at, "stop") == 0) return;
        }
    }
    std::fprintf(stderr, "no \"stop\" within %.0f s: replaying what was recorded\n",
                 recordCapSeconds);
}

GDBusMessage* countReply(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                         gpointer data) {
    const auto type = g_dbus_message_get_message_type(message);
    if (!incoming ||
        (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR)) {
        return message;
    }
    auto* replies = static_cast<Replies*>(data);
    std::lock_guard hold(replies->lock);
    if (!replies->counting) return message;  // answers to this program's own set-up calls
    if (type == G_DBUS_MESSAGE_TYPE_ERROR) ++replies->errors;
    if (replies->pending > 0 && --replies->pending == 0) {
        replies->last = Clock::now();
        replies->done.notify_all();
    }
    g_object_unref(message);
    return nullptr;
}

// The application's own connection, as libatspi opens it, or the bus when it offers none.
GDBusConnection* peerOf(GDBusConnection* bus, const char* application) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, application, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Application",
        "GetApplicationBusAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        callTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return bus;
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    GDBusConnection* peer = *address ? connect(address, false) : nullptr;
    g_variant_unref(reply);
    return peer ? peer : bus;
}

std::vector<Call> route(GDBusConnection* bus, const std::vector<GDBusMessage*>& recorded) {
    std::map<std::string, GDBusConnection*> byDestination;
    std::vector<Call> calls;
    size_t direct = 0;
    for (GDBusMessage* message : recorded) {
        const char* destination = g_dbus_message_get_destination(message);
        GDBusConnection*& via = byDestination[destination ? destination : ""];
        if (via == nullptr) via = destination ? peerOf(bus, destination) : bus;
        calls.push_back({message, via});
        if (via != bus) ++direct;
    }
    std::fprintf(stderr, "%zu calls on applications' own connections, %zu over the bus\n", direct,
                 calls.size() - direct);
    return calls;
}

// Milliseconds from the first call sent to the last reply; negative when replies are missing
// callTimeout after the last call was sent, or at the cap.
double replay(const std::vector<Call>& calls, Replies& replies, Clock::time_point cap) {
    {
        std::lock_guard hold(replies.lock);
        replies.counting = true;
        replies.pending = calls.size();
        replies.errors = 0;
    }
    const auto begin = Clock::now();
    for (const Call& call : calls) {
        // A copy gets a serial of its own connection; one that cannot be sent stays unanswered.
        GDBusMessage* copy = g_dbus_message_copy(call.message, nullptr);
        if (copy == nullptr) continue;
        // As libatspi's calls on an application's own connection: no sender (the bus set it).
        g_dbus_message_set_sender(copy, nullptr);
        g_dbus_connection_send_message(call.via, copy, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                       nullptr);
        g_object_unref(copy);
    }
    std::unique_lock hold(replies.lock);
    replies.done.wait_until(hold, std::min(Clock::now() + callTimeout, cap),
                            [&] { return replies.pending == 0; });
    replies.counting = false;
    if (replies.pending > 0) return -1;
    return std::chrono::duration<double, std::milli>(replies.last - begin).count();
}

void describe(const std::vector<GDBusMessage*>& calls) {
    std::map<std::string, int> byMember;
    for (GDBusMessage* call : calls) {
        const char* member = g_dbus_message_get_member(call);
        ++byMember[member ? member : "?"];
    }
    std::vector<std::pair<int, std::string>> counts;
    for (const auto& [member, count] : byMember) counts.emplace_back(count, member);
    std::sort(counts.rbegin(), counts.rend());
    std::fprintf(stderr, "recorded %zu calls:", calls.size());
    for (const auto& [count, member] : counts)
        std::fprintf(stderr, " %s %d", member.c_str(), count);
    std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    if (rounds <= 0 || argc > 2) {
        std::fprintf(stderr, "usage: pipelined_floor [ROUNDS]  (ROUNDS > 0)\n");
        return 2;
    }
    const std::string address = accessibilityBusAddress();
    if (address.empty()) return 1;
    GDBusConnection* bus = connect(address.c_str(), true);
    GDBusConnection* monitor = bus ? connect(address.c_str(), true) : nullptr;
    if (monitor == nullptr) return 1;

    // Never destroyed: GDBus's worker thread may still run the filter while the program ends.
    Recording& recording = *new Recording;
    recording.own = {g_dbus_connection_get_unique_name(bus),
                     g_dbus_connection_get_unique_name(monitor)};
    g_dbus_connection_add_filter(monitor, keepCall, &recording, nullptr);
    if (!becomeMonitor(monitor)) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    waitForStop();
    {
        std::lock_guard hold(recording.lock);
        recording.on = false;
    }
    g_dbus_connection_close_sync(monitor, nullptr, nullptr);
    describe(recording.calls);  // no longer written
    if (recording.calls.empty()) {
        std::fprintf(stderr, "the monitor saw no calls\n");
        return 1;
    }
    const std::vector<Call> calls = route(bus, recording.calls);

    // Never destroyed, like the recording.
    Replies& replies = *new Replies;
    std::set<GDBusConnection*> connections;
    for (const Call& call : calls) connections.insert(call.via);
    for (GDBusConnection* c : connections)
        g_dbus_connection_add_filter(c, countReply, &replies, nullptr);
    std::vector<double> times;
    const auto cap = Clock::now() + replayCap;
    for (int round = 0; round < rounds; ++round) {
        const double ms = replay(calls, replies, cap);
        if (ms < 0) {
            std::fprintf(stderr, "%zu of %zu replies missing\n", replies.pending, calls.size());
            return 1;
        }
        times.push_back(ms);
    }
    std::printf("FLOOR %.2f %zu %d\n", bench::percentile(times, 0.5), calls.size(), replies.errors);
    return 0;
}
