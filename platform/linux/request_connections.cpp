// The connections the requests go on, and waiting for their replies: each application's own
// socket where it offers one, else the accessibility bus. Replies are handed to callbacks on a
// main context of our own, iterated only by a thread that holds the AT-SPI lock and waits for a
// reply; libatspi's loop runs on another.
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/linux/pipelined_requests.h"

namespace platform::atspi {

namespace {

constexpr const char* nullPath = "/org/a11y/atspi/null";

GDBusConnection* requestBus = nullptr;

GMainContext* replies() {
    static GMainContext* context = g_main_context_new();
    return context;
}

// Replies to the calls made meanwhile come to our context.
struct OnReplies {
    OnReplies() { g_main_context_push_thread_default(replies()); }
    ~OnReplies() { g_main_context_pop_thread_default(replies()); }
    OnReplies(const OnReplies&) = delete;
    OnReplies& operator=(const OnReplies&) = delete;
};

// --- replies ------------------------------------------------------------------------------------
//
// Replies are taken on each connection's own thread, as GIO reads them, by a filter: each is put
// in its slot there, and the thread that waits is woken only by the reply it waits for.

using Clock = std::chrono::steady_clock;

struct Waiting {
    ReplyRef reply;
    std::weak_ptr<Node> node;  // to go on with, while it is still wanted
    GDBusConnection* connection;
};

std::mutex landingLock;
std::condition_variable landingSignal;
// The requests not answered yet, by serial; the nodes whose replies came, for the waiting
// thread to go on with. Under landingLock.
std::unordered_map<guint32, Waiting> waiting;
std::vector<std::weak_ptr<Node>> landedNodes;
// Serials of our own, far from those GIO gives its own messages.
guint32 nextSerial = 1u << 24;
// The reply a thread waits for (0: none): only its coming wakes that thread.
guint32 awaited = 0;

// Marks the reply answered (with its body, or none), under landingLock.
void land(std::unordered_map<guint32, Waiting>::iterator it, GVariant* body) {
    it->second.reply->body = body;
    it->second.reply->done.store(true, std::memory_order_release);
    if (!it->second.node.expired()) landedNodes.push_back(it->second.node);
    waiting.erase(it);
}

GDBusMessage* takeReply(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (!incoming) return message;
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) {
        return message;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(landingLock);
        const guint32 serial = g_dbus_message_get_reply_serial(message);
        auto it = waiting.find(serial);
        if (it == waiting.end()) return message;
        wake = serial == awaited;
        GVariant* body = nullptr;
        if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
            body = g_dbus_message_get_body(message);
            body = body != nullptr ? g_variant_ref(body) : g_variant_ref_sink(g_variant_new("()"));
        }
        land(it, body);
    }
    if (wake) landingSignal.notify_all();
    g_object_unref(message);
    return nullptr;
}

// A connection that closed answers nothing more: what waits on it is given up at once.
void closed(GDBusConnection* connection, gboolean, GError*, gpointer) {
    {
        std::lock_guard<std::mutex> guard(landingLock);
        for (auto it = waiting.begin(); it != waiting.end();) {
            auto next = std::next(it);
            if (it->second.connection == connection) land(it, nullptr);
            it = next;
        }
    }
    landingSignal.notify_all();
}

void takeReplies(GDBusConnection* connection) {
    g_dbus_connection_add_filter(connection, takeReply, nullptr, nullptr);
    g_signal_connect(connection, "closed", G_CALLBACK(closed), nullptr);
}

// Gives up the requests past their deadline (a stopped application's, never waited for),
// under landingLock.
void giveUpLate(Clock::time_point now) {
    for (auto it = waiting.begin(); it != waiting.end();) {
        auto next = std::next(it);
        if (it->second.reply->deadline <= now) land(it, nullptr);
        it = next;
    }
}

// Goes on with the nodes whose replies came: their next requests. On the waiting thread, under
// the AT-SPI lock.
void goOn() {
    std::vector<std::weak_ptr<Node>> landed;
    {
        std::lock_guard<std::mutex> guard(landingLock);
        landed.swap(landedNodes);
    }
    for (const auto& weak : landed) {
        if (NodeRef node = weak.lock()) replyLanded(node);
    }
}

}  // namespace

ReplyRef finished() {
    auto reply = std::make_shared<Reply>();
    reply->done = true;
    return reply;
}

namespace {

// --- connections --------------------------------------------------------------------------------

// Each application's own connection, by bus name: an application that offers one (most do)
// answers there without the bus daemon in between, as libatspi talks to it. Null where it
// offers none or could not be reached: the requests go over the bus.
std::map<std::string, GDBusConnection*> peers;

void connected(GObject*, GAsyncResult* result, gpointer data) {
    auto* slot = static_cast<std::pair<bool, GDBusConnection*>*>(data);
    slot->second = g_dbus_connection_new_for_address_finish(result, nullptr);
    slot->first = true;
}

// Opens the application's own connection within the timeout: a stopped application does not
// complete the handshake.
GDBusConnection* openPeer(const std::string& address, int timeoutMs) {
    GCancellable* cancel = g_cancellable_new();
    std::pair<bool, GDBusConnection*> result{false, nullptr};
    auto* slot = &result;
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeoutMs));
    g_source_set_callback(
        timer,
        [](gpointer c) {
            g_cancellable_cancel(static_cast<GCancellable*>(c));
            return G_SOURCE_REMOVE;
        },
        cancel, nullptr);
    OnReplies on;
    g_source_attach(timer, replies());
    g_dbus_connection_new_for_address(address.c_str(),
                                      G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr,
                                      cancel, connected, slot);
    while (!slot->first) g_main_context_iteration(replies(), TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(cancel);
    GDBusConnection* peer = result.second;
    if (peer != nullptr) {
        g_dbus_connection_set_exit_on_close(peer, FALSE);
        takeReplies(peer);
    }
    return peer;
}

// The connection for requests to the application, and whether it is its own.
std::pair<GDBusConnection*, bool> connectionTo(const Node& node) {
    auto it = peers.find(node.bus);
    if (it != peers.end() && it->second != nullptr && g_dbus_connection_is_closed(it->second)) {
        g_object_unref(it->second);
        peers.erase(it);
        it = peers.end();
    }
    if (it == peers.end()) {
        GVariant* reply = g_dbus_connection_call_sync(
            requestBus, node.bus.c_str(), applicationPath, "org.a11y.atspi.Application",
            "GetApplicationBusAddress", nullptr, G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, node.timeoutMs, nullptr, nullptr);
        GDBusConnection* peer = nullptr;
        if (reply != nullptr) {
            const gchar* address = nullptr;
            g_variant_get(reply, "(&s)", &address);
            if (*address != '\0') peer = openPeer(address, node.timeoutMs);
            g_variant_unref(reply);
        }
        // Connections of applications that have gone are dropped as new ones come.
        std::erase_if(peers, [](const auto& entry) {
            if (entry.second == nullptr || !g_dbus_connection_is_closed(entry.second)) return false;
            g_object_unref(entry.second);
            return true;
        });
        it = peers.emplace(node.bus, peer).first;
    }
    if (it->second != nullptr) return {it->second, true};
    return {requestBus, false};
}

}  // namespace

ReplyRef sendFor(const Node& node, std::weak_ptr<Node> goOn, const char* interface,
                 const char* method, GVariant* args) {
    if (requestBus == nullptr) {
        if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
        return finished();
    }
    const auto [connection, own] = connectionTo(node);
    // On the application's own connection there is no bus to route by name.
    GDBusMessage* message = g_dbus_message_new_method_call(own ? nullptr : node.bus.c_str(),
                                                           node.path.c_str(), interface, method);
    if (args != nullptr) g_dbus_message_set_body(message, args);
    g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
    auto reply = std::make_shared<Reply>();
    reply->deadline = Clock::now() + std::chrono::milliseconds(node.timeoutMs);
    {
        std::lock_guard<std::mutex> guard(landingLock);
        reply->serial = nextSerial++;
        if (nextSerial == 0) nextSerial = 1u << 24;
        if (reply->serial % 1024 == 0) giveUpLate(Clock::now());
        waiting.emplace(reply->serial, Waiting{reply, std::move(goOn), connection});
    }
    g_dbus_message_set_serial(message, reply->serial);
    if (!g_dbus_connection_send_message(
            connection, message, G_DBUS_SEND_MESSAGE_FLAGS_PRESERVE_SERIAL, nullptr, nullptr)) {
        std::lock_guard<std::mutex> guard(landingLock);
        if (auto it = waiting.find(reply->serial); it != waiting.end()) land(it, nullptr);
    }
    g_object_unref(message);
    return reply;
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

Reply::~Reply() {
    if (body != nullptr) g_variant_unref(body);
}

bool openRequestBus(const std::string& address) {
    if (requestBus != nullptr) g_object_unref(requestBus);
    requestBus = openPrivateBus(address);
    if (requestBus != nullptr) takeReplies(requestBus);
    return requestBus != nullptr;
}

ReplyRef send(const Node& node, const char* interface, const char* method, GVariant* args) {
    return sendFor(node, {}, interface, method, args);
}

GVariant* await(const ReplyRef& reply) {
    if (!reply) return nullptr;
    if (!reply->done.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> hold(landingLock);
        awaited = reply->serial;
        while (!reply->done.load(std::memory_order_acquire)) {
            if (landingSignal.wait_until(hold, reply->deadline) == std::cv_status::timeout &&
                !reply->done.load(std::memory_order_acquire)) {
                // Given up: a late reply finds nothing waiting.
                if (auto it = waiting.find(reply->serial); it != waiting.end()) {
                    land(it, nullptr);
                } else {
                    reply->done.store(true, std::memory_order_release);
                }
            }
        }
        awaited = 0;
    }
    goOn();
    return reply->body;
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
    GVariant* body = await(reply);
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
