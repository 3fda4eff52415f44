// The connections the requests go on, and waiting for their replies: each application's own
// socket where it offers one, else the accessibility bus. Replies are handed to callbacks on a
// main context of our own, iterated only by a thread that holds the AT-SPI lock and waits for a
// reply; libatspi's loop runs on another.
#include <map>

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

struct Pending {
    ReplyRef reply;
    std::weak_ptr<Node> node;  // to go on with, while it is still wanted
};

void landed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    pending->reply->body = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (error != nullptr) g_error_free(error);
    pending->reply->done = true;
    if (NodeRef node = pending->node.lock()) replyLanded(node);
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
    if (peer != nullptr) g_dbus_connection_set_exit_on_close(peer, FALSE);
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
    auto reply = std::make_shared<Reply>();
    OnReplies on;
    // On the application's own connection there is no bus to route by name.
    g_dbus_connection_call(connection, own ? nullptr : node.bus.c_str(), node.path.c_str(),
                           interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           node.timeoutMs, nullptr, landed, new Pending{reply, std::move(goOn)});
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
    return requestBus != nullptr;
}

ReplyRef send(const Node& node, const char* interface, const char* method, GVariant* args) {
    return sendFor(node, {}, interface, method, args);
}

GVariant* await(const ReplyRef& reply) {
    if (!reply) return nullptr;
    if (!reply->done) {
        OnReplies on;
        // Every call ends, at the latest when its timeout makes GDBus answer it with an error.
        while (!reply->done) g_main_context_iteration(replies(), TRUE);
    }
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
