// The connections the requests go on, and waiting for their replies: each application's own
// socket where it offers one (as libatspi talks to it), else the accessibility bus. libdbus
// writes the requests and reads the replies on the thread that waits, under the AT-SPI lock: no
// thread in between, whose hand-overs cost more than the applications spend answering.
#include <dbus/dbus.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "platform/linux/atspi/pipelined_requests.h"

namespace platform::atspi {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* nullPath = "/org/a11y/atspi/null";

// Our own connection to the accessibility bus, for applications that offer no socket of their
// own.
DBusConnection* requestBus = nullptr;

// Each application's own connection, by bus name; null where it offers none or could not be
// reached: its requests go over the bus.
std::map<std::string, DBusConnection*> peers;

// A request in flight: where its reply goes, and the node to go on with.
struct Sent {
    ReplyRef reply;
    std::weak_ptr<Node> node;
};

// A request in flight: past its deadline it is given up.
struct Flying {
    Clock::time_point deadline;
    Sent* sent;  // owned by the pending call
};

// The requests in flight, so that those past their deadline are given up (a stopped
// application's, which nobody waits for); and the nodes whose replies came, to go on with.
std::unordered_map<DBusPendingCall*, Flying> inFlight;
std::vector<std::weak_ptr<Node>> landedNodes;

// The reply's body as GLib's value, or null for an error (a timeout is one).
GVariant* bodyOf(DBusMessage* message) {
    if (message == nullptr || dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        return nullptr;
    }
    char* blob = nullptr;
    int size = 0;
    if (!dbus_message_marshal(message, &blob, &size)) return nullptr;
    GDBusMessage* parsed =
        g_dbus_message_new_from_blob(reinterpret_cast<guchar*>(blob), static_cast<gsize>(size),
                                     G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    dbus_free(blob);
    if (parsed == nullptr) return nullptr;
    GVariant* body = g_dbus_message_get_body(parsed);
    body = body != nullptr ? g_variant_ref(body) : g_variant_ref_sink(g_variant_new("()"));
    g_object_unref(parsed);
    return body;
}

void completed(DBusPendingCall* pending, void* data) {
    auto* sent = static_cast<Sent*>(data);
    DBusMessage* message = dbus_pending_call_steal_reply(pending);
    sent->reply->body = bodyOf(message);
    if (message != nullptr) dbus_message_unref(message);
    sent->reply->done = true;
    sent->reply->pending = nullptr;
    if (!sent->node.expired()) landedNodes.push_back(sent->node);
    inFlight.erase(pending);
    dbus_pending_call_unref(pending);  // the reference send_with_reply gave
}

void forget(void* data) {
    delete static_cast<Sent*>(data);
}

// Answers the request as a timeout, at once. Not by blocking on it in libdbus: that waits its
// whole timeout again from the moment it is called, and first writes out everything queued on
// the connection without any timeout, which a stopped application never lets finish.
void giveUp(DBusPendingCall* pending) {
    const auto it = inFlight.find(pending);
    if (it == inFlight.end()) return;
    Sent* sent = it->second.sent;
    inFlight.erase(it);
    dbus_pending_call_cancel(pending);
    sent->reply->done = true;
    sent->reply->pending = nullptr;
    if (!sent->node.expired()) landedNodes.push_back(sent->node);
    dbus_pending_call_unref(pending);  // the reference send_with_reply gave; frees sent
}

// Gives up the requests past their deadline.
void giveUpLate() {
    const auto now = Clock::now();
    std::vector<DBusPendingCall*> late;
    for (const auto& [pending, flying] : inFlight) {
        if (flying.deadline <= now) late.push_back(pending);
    }
    for (DBusPendingCall* pending : late) giveUp(pending);
}

// Reads what has come on the connection and completes the requests it answers.
void dispatch(DBusConnection* connection) {
    if (connection == nullptr) return;
    dbus_connection_read_write(connection, 0);
    while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
}

// Goes on with the nodes whose replies came: their next requests.
void goOn() {
    std::vector<std::weak_ptr<Node>> landed;
    landed.swap(landedNodes);
    for (const auto& weak : landed) {
        if (NodeRef node = weak.lock()) replyLanded(node);
    }
}

DBusConnection* openConnection(const std::string& address, bool bus) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    if (connection == nullptr) {
        dbus_error_free(&error);
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    if (bus && !dbus_bus_register(connection, &error)) {
        dbus_error_free(&error);
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return nullptr;
    }
    return connection;
}

void closeConnection(DBusConnection* connection) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

ReplyRef sendOn(DBusConnection* connection, bool own, const Node& node, std::weak_ptr<Node> goOn,
                const char* interface, const char* method, GVariant* args);

// The connection for requests to the application, and whether it is its own.
std::pair<DBusConnection*, bool> connectionTo(const Node& node) {
    auto it = peers.find(node.bus);
    if (it != peers.end() && it->second != nullptr &&
        !dbus_connection_get_is_connected(it->second)) {
        closeConnection(it->second);
        peers.erase(it);
        it = peers.end();
    }
    if (it == peers.end()) {
        DBusConnection* peer = nullptr;
        const auto address =
            stringReply(sendOn(requestBus, false, node, {}, "org.a11y.atspi.Application",
                               "GetApplicationBusAddress", nullptr));
        if (address && !address->empty()) peer = openConnection(*address, false);
        // Connections of applications that have gone are dropped as new ones come.
        std::erase_if(peers, [](const auto& entry) {
            if (entry.second == nullptr || dbus_connection_get_is_connected(entry.second)) {
                return false;
            }
            closeConnection(entry.second);
            return true;
        });
        it = peers.emplace(node.bus, peer).first;
    }
    if (it->second != nullptr) return {it->second, true};
    return {requestBus, false};
}

// The arguments of a request: a tuple of numbers and strings.
bool append(DBusMessage* message, GVariant* args) {
    if (args == nullptr) return true;
    bool ok = g_variant_is_of_type(args, G_VARIANT_TYPE_TUPLE);
    for (gsize i = 0; ok && i < g_variant_n_children(args); ++i) {
        GVariant* item = g_variant_get_child_value(args, i);
        if (g_variant_is_of_type(item, G_VARIANT_TYPE_INT32)) {
            const dbus_int32_t value = g_variant_get_int32(item);
            ok = dbus_message_append_args(message, DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID);
        } else if (g_variant_is_of_type(item, G_VARIANT_TYPE_UINT32)) {
            const dbus_uint32_t value = g_variant_get_uint32(item);
            ok = dbus_message_append_args(message, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
        } else if (g_variant_is_of_type(item, G_VARIANT_TYPE_STRING)) {
            const char* value = g_variant_get_string(item, nullptr);
            ok = dbus_message_append_args(message, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID);
        } else {
            ok = false;
        }
        g_variant_unref(item);
    }
    return ok;
}

ReplyRef sendOn(DBusConnection* connection, bool own, const Node& node, std::weak_ptr<Node> goOn,
                const char* interface, const char* method, GVariant* args) {
    if (args != nullptr) g_variant_ref_sink(args);
    ReplyRef reply = std::make_shared<Reply>();
    DBusMessage* message =
        connection == nullptr
            ? nullptr
            // On the application's own connection there is no bus to route by name.
            : dbus_message_new_method_call(own ? nullptr : node.bus.c_str(), node.path.c_str(),
                                           interface, method);
    DBusPendingCall* pending = nullptr;
    // Never past the time the request's caller has left.
    const int timeout = boundedMs(node.timeoutMs);
    if (message != nullptr) {
        dbus_message_set_auto_start(message, FALSE);
        if (append(message, args) &&
            dbus_connection_send_with_reply(connection, message, &pending, timeout) &&
            pending != nullptr) {
            reply->pending = pending;
            reply->connection = connection;
            auto* sent = new Sent{reply, std::move(goOn)};
            inFlight[pending] = {Clock::now() + std::chrono::milliseconds(timeout), sent};
            dbus_pending_call_set_notify(pending, completed, sent, forget);
        }
        dbus_message_unref(message);
    }
    if (args != nullptr) g_variant_unref(args);
    if (pending == nullptr) reply->done = true;
    return reply;
}

}  // namespace

ReplyRef finished() {
    auto reply = std::make_shared<Reply>();
    reply->done = true;
    return reply;
}

bool openRequestBus(const std::string& address) {
    if (requestBus != nullptr) closeConnection(requestBus);
    requestBus = openConnection(address, true);
    return requestBus != nullptr;
}

ReplyRef sendFor(const Node& node, std::weak_ptr<Node> goOn, const char* interface,
                 const char* method, GVariant* args) {
    if (requestBus == nullptr) {
        if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
        return finished();
    }
    if (inFlight.size() > 4096) giveUpLate();
    const auto [connection, own] = connectionTo(node);
    return sendOn(connection, own, node, std::move(goOn), interface, method, args);
}

Reply::~Reply() {
    if (body != nullptr) g_variant_unref(body);
}

GVariant* await(const ReplyRef& reply) {
    if (!reply) return nullptr;
    if (!reply->done && reply->pending != nullptr) {
        DBusConnection* connection = reply->connection;
        DBusPendingCall* pending = reply->pending;
        // The request's own deadline, and before it the time the caller has left now: a
        // request sent ahead of the reads may have been given more than that. Once the
        // caller's deadline has passed, only what has already come is taken.
        const auto own = inFlight.find(pending);
        const auto ownDeadline = own != inFlight.end() ? own->second.deadline : Clock::now();
        auto until = ownDeadline;
        if (requestDeadline > 0) {
            const bool passed = axBoundedTimeout(1) <= kRequestGraceSeconds;
            until = std::min(until,
                             passed ? Clock::now()
                                    : Clock::now() + std::chrono::milliseconds(boundedMs(1 << 30)));
        }
        // Writes what waits to be sent and reads what comes, never longer than what is left.
        while (!reply->done && dbus_connection_get_is_connected(connection)) {
            // Rounded up: a wait cut short of the request's own deadline would leave it in flight.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) break;
            dbus_connection_read_write_dispatch(connection, static_cast<int>(left.count()));
        }
        dispatch(connection);
        // Past its own timeout it is answered as a timeout; cut short by the caller's
        // deadline it stays in flight, its reply taken by whoever waits next.
        if (!reply->done && reply->pending == pending && Clock::now() >= ownDeadline) {
            giveUp(pending);
        }
    }
    goOn();
    return reply->body;
}

ReplyRef getProperty(const Node& node, const char* interface, const char* name) {
    return sendFor(node, {}, "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", interface, name));
}

// The value inside a property's reply, or null.
GVariant* propertyValue(GVariant* body) {
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(v)"))) return nullptr;
    GVariant* boxed = g_variant_get_child_value(body, 0);
    GVariant* value = g_variant_get_variant(boxed);
    g_variant_unref(boxed);
    return value;  // a new reference
}

std::optional<std::string> textProperty(const ReplyRef& reply) {
    GVariant* value = propertyValue(await(reply));
    if (value == nullptr) return std::nullopt;
    std::optional<std::string> text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        text = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
    return text;
}

ReplyRef send(const Node& node, const char* interface, const char* method, GVariant* args) {
    return sendFor(node, {}, interface, method, args);
}

std::optional<std::string> stringProperty(const Node& node, const char* interface,
                                          const char* name) {
    return textProperty(getProperty(node, interface, name));
}

std::optional<double> doubleProperty(const Node& node, const char* interface, const char* name) {
    GVariant* value = propertyValue(await(getProperty(node, interface, name)));
    if (value == nullptr) return std::nullopt;
    std::optional<double> number;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) number = g_variant_get_double(value);
    g_variant_unref(value);
    return number;
}

std::optional<gint32> intReply(const ReplyRef& reply) {
    GVariant* body = await(reply);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(i)"))) return std::nullopt;
    gint32 value = 0;
    g_variant_get(body, "(i)", &value);
    return value;
}

std::optional<std::string> stringReply(const ReplyRef& reply) {
    GVariant* body = await(reply);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(body, "(&s)", &text);
    return std::string(text);
}

NodeRef objectReply(const ReplyRef& reply, const Node& from) {
    await(reply);
    return landedObject(reply, from);
}

NodeRef landedObject(const ReplyRef& reply, const Node& from) {
    GVariant* body = reply && reply->done ? reply->body : nullptr;
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("((so))"))) return nullptr;
    GVariant* reference = g_variant_get_child_value(body, 0);
    NodeRef node = referenced(reference, from);
    g_variant_unref(reference);
    return node;
}

NodeRef referenced(GVariant* reference, const Node& from) {
    if (reference == nullptr || !g_variant_is_of_type(reference, G_VARIANT_TYPE("(so)"))) {
        return nullptr;
    }
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    g_variant_get(reference, "(&s&o)", &bus, &path);
    if (std::string_view(path) == nullPath) return nullptr;
    // An empty name is the sender's own, as a socket's plug in the same application.
    return nodeAt(*bus != '\0' ? bus : from.bus, path, from.timeoutMs);
}

}  // namespace platform::atspi
