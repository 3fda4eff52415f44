// Requests to applications on connections of our own (each application's socket, else the
// accessibility bus), sent without waiting for each other. A read waits for its own reply only;
// what a walk will read next (the values of the children of what it reads, and their children
// lists) is asked for at once, so a level of a walk costs about one round trip rather than one per
// node and value. What is asked for and never read is dropped with the node. Everything here runs
// under the AT-SPI lock.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/atspi/atspi_common.h"

struct DBusPendingCall;
struct DBusConnection;

namespace platform::atspi {

// One request's answer: the reply's body once it came, null while waiting or after an error.
struct Reply {
    bool done = false;
    GVariant* body = nullptr;
    // While it is in flight: the request, and the connection it went on.
    DBusPendingCall* pending = nullptr;
    DBusConnection* connection = nullptr;
    ~Reply();
};
using ReplyRef = std::shared_ptr<Reply>;

// An object of an application, by its bus name and path, with the requests made of it.
struct Node {
    // libatspi's object, with a reference, when the node came from libatspi: what libatspi holds
    // in its cache (kept by the events registered) is taken from there rather than asked for.
    AtspiAccessible* object = nullptr;
    std::string bus;
    std::string path;
    int timeoutMs = 0;
    // Where it stands among its parent's children, when it came as one of them.
    std::weak_ptr<Node> parent;
    size_t index = 0;
    bool started = false;
    // Sent together when the node is first read, or its next siblings are; null for what the
    // cache answers. The states are asked for alone before (whether it is on screen).
    ReplyRef role, states, name, description, interfaces;
    // The text's length, asked for with the values of any object that may have a Text
    // interface: the text itself is asked for whole only when it is not too long.
    ReplyRef length;
    // The text, sent once the role is known not to be password text and the object has a Text
    // interface; its first textReadLimit characters when it is longer.
    ReplyRef text;
    // Whether what the text asks for next (the children, or the embedded objects) was sent.
    bool textJudged = false;
    // Sent once the text shows the object holds no text of its own, so that a walk will want
    // its children; else when asked. Always asked of the application: libatspi's cached
    // children are checked against it.
    ReplyRef childCount;
    // The children's references, asked for once the count came, where libatspi's cache does
    // not hold them.
    ReplyRef childList;
    std::optional<std::vector<std::shared_ptr<Node>>> kids;
    // The objects embedded in a text of its own (U+FFFC), asked for as soon as the text came:
    // every link of the Hypertext interface at once, each link's object once the link came, and
    // the object's own values once it came. A paragraph's links are then read by the time the
    // walk reaches it.
    struct Embedded {
        ReplyRef link, object;
        bool made = false;
        std::shared_ptr<Node> node;
    };
    std::optional<std::vector<Embedded>> embedded;
    // Where the embedded objects still wait: those before it are made.
    size_t embeddedMade = 0;
    // How deep it is embedded in another object's text; nothing is asked ahead below a bound.
    int embeddingDepth = 0;
    // What libatspi's cache said, read once: its interfaces (without the common prefix), states
    // and role.
    std::optional<std::vector<std::string>> cachedInterfaces;
    std::optional<std::optional<uint64_t>> cachedStates;
    std::optional<AtspiRole> cachedRole;

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();
};
using NodeRef = std::shared_ptr<Node>;

// Where each application's own element is.
inline constexpr const char* applicationPath = "/org/a11y/atspi/accessible/root";

// --- connections and replies (request_connections.cpp) ---

// Opens the connection the requests go on; false when the bus cannot be reached.
bool openRequestBus(const std::string& address);
// Sends one request; its reply lands in the slot returned, and then, while the node is still
// wanted, replyLanded(node) runs (on the thread that waits for a reply, under the lock).
ReplyRef sendFor(const Node& node, std::weak_ptr<Node> goOn, const char* interface,
                 const char* method, GVariant* args);
// A slot already answered, with nothing in it.
ReplyRef finished();
ReplyRef getProperty(const Node& node, const char* interface, const char* name);
// The value inside a property's reply, with a reference of its own, or null.
GVariant* propertyValue(GVariant* body);
std::optional<std::string> textProperty(const ReplyRef& reply);

// --- nodes (pipelined_requests.cpp) ---

// Sends what the replies of the node so far allow.
void replyLanded(const NodeRef& node);

NodeRef nodeAt(std::string bus, std::string path, int timeoutMs);
// The node of one of libatspi's objects; takes over the caller's reference.
NodeRef nodeOf(AtspiAccessible* a, int timeoutMs);
// The application's own node on the same connection as the object.
NodeRef applicationNode(const NodeRef& node);

// Asks for everything a walk reads of the node, unless asked already.
void prefetch(const NodeRef& node);

// Sends one request; its reply lands in the slot returned.
ReplyRef send(const Node& node, const char* interface, const char* method, GVariant* args);
// Waits for the reply; its body (owned by the slot) or null when it failed.
GVariant* await(const ReplyRef& reply);
// A property of the node's object, asked for now; nothing when it did not answer.
std::optional<std::string> stringProperty(const Node& node, const char* interface,
                                          const char* name);
std::optional<double> doubleProperty(const Node& node, const char* interface, const char* name);

// The node's values, each waiting for its own reply only. Nothing when the object did not
// answer.
std::optional<AtspiRole> roleOf(const NodeRef& node);
std::optional<std::string> nameOf(const NodeRef& node);
std::optional<std::string> descriptionOf(const NodeRef& node);
// The states as a bit set, bit n standing for AtspiStateType n; nothing when it did not
// answer.
std::optional<uint64_t> statesOf(const NodeRef& node);
bool hasInterface(const NodeRef& node, std::string_view interface);
// libatspi's states of one of its objects as such a bit set, or nothing.
std::optional<uint64_t> libatspiStates(AtspiAccessible* a);
// The whole text, or nothing without a Text interface, for password text or on failure.
std::optional<std::string> textOf(const NodeRef& node);
// How many children the object says it has, without reading them.
std::optional<gint32> childCount(const NodeRef& node);
// The children, their values asked for all at once; nothing when the object did not answer.
std::optional<std::vector<NodeRef>> childrenOf(const NodeRef& node);
// Asks a hyperlink (a reference as the Hypertext interface gives it) for its object.
ReplyRef askLinkObject(const Node& link, std::weak_ptr<Node> goOn = {});
// The objects embedded in the text, of which there are count, in order of the Hypertext
// interface's links; null where one did not answer.
std::vector<NodeRef> embeddedObjects(const NodeRef& node, size_t count);

// A text longer than this many characters is never asked for whole: a log file of megabytes
// would cost as much memory and time as it is long.
inline constexpr gint32 textReadLimit = 65536;

// Deeper embedding than this is read as nothing.
inline constexpr int maxEmbeddingDepth = 12;
inline constexpr const char* hypertextInterface = "org.a11y.atspi.Hypertext";

// The object a reference in a reply names ("(so)"), or null for the null object.
NodeRef referenced(GVariant* reference, const Node& from);

// Replies of one value: a number ("(i)"), a text ("(s)"), an object ("((so))", null for none).
std::optional<gint32> intReply(const ReplyRef& reply);
std::optional<std::string> stringReply(const ReplyRef& reply);
NodeRef objectReply(const ReplyRef& reply, const Node& from);
// The same, of a reply that landed, without waiting or completing others: null otherwise.
NodeRef landedObject(const ReplyRef& reply, const Node& from);

inline bool has(uint64_t states, AtspiStateType state) {
    return (states >> static_cast<unsigned>(state) & 1u) != 0;
}

}  // namespace platform::atspi
