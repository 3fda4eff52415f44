// What a walk reads of the elements of applications, asked for ahead of the reads (see the
// header); the connections and the waiting are in request_connections.cpp.
#include "platform/linux/atspi/pipelined_requests.h"

#include <algorithm>

namespace platform::atspi {

namespace {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
// More children than this are not read (a spreadsheet announces millions of cells).
constexpr gint maxChildren = 4096;
// How many siblings after the one read are asked for ahead of the walk.
constexpr size_t readAhead = 128;

void advance(const NodeRef& node);

ReplyRef askChildCount(const Node& node, std::weak_ptr<Node> goOn);

std::optional<gint32> childCountOf(const NodeRef& node) {
    if (!node->childCount) node->childCount = askChildCount(*node, {});
    GVariant* value = propertyValue(await(node->childCount));
    if (value == nullptr) return std::nullopt;
    std::optional<gint32> count;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) count = g_variant_get_int32(value);
    g_variant_unref(value);
    return count;
}

bool cached(const Node& node, AtspiCache what) {
    return node.object != nullptr && (node.object->cached_properties & what) != 0;
}

std::optional<gint32> lengthValue(const NodeRef& node) {
    GVariant* value = propertyValue(node->length ? node->length->body : nullptr);
    if (value == nullptr) return std::nullopt;
    std::optional<gint32> length;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) length = g_variant_get_int32(value);
    g_variant_unref(value);
    return length;
}

std::optional<AtspiRole> roleValue(const NodeRef& node) {
    if (!node->role) {
        if (node->cachedRole) return node->cachedRole;
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(node->object, &error);
        if (error == nullptr) return node->cachedRole = role;
        g_error_free(error);
        return std::nullopt;
    }
    GVariant* body = await(node->role);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) return std::nullopt;
    guint32 role = 0;
    g_variant_get(body, "(u)", &role);
    return static_cast<AtspiRole>(role);
}

bool interfaceIn(const NodeRef& node, std::string_view interface) {
    if (!node->interfaces) {
        // libatspi names them without the common prefix.
        constexpr std::string_view prefix = "org.a11y.atspi.";
        if (!interface.starts_with(prefix)) return false;
        interface.remove_prefix(prefix.size());
        if (!node->cachedInterfaces) {
            node->cachedInterfaces.emplace();
            if (GArray* names = atspi_accessible_get_interfaces(node->object)) {
                for (guint i = 0; i < names->len; ++i) {
                    gchar* name = g_array_index(names, gchar*, i);
                    node->cachedInterfaces->emplace_back(name);
                    g_free(name);
                }
                g_array_free(names, TRUE);
            }
        }
        const auto& names = *node->cachedInterfaces;
        return std::find(names.begin(), names.end(), interface) != names.end();
    }
    GVariant* body = await(node->interfaces);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) return false;
    GVariant* names = g_variant_get_child_value(body, 0);
    bool found = false;
    for (gsize i = 0; i < g_variant_n_children(names) && !found; ++i) {
        const gchar* name = nullptr;
        g_variant_get_child(names, i, "&s", &name);
        found = interface == name;
    }
    g_variant_unref(names);
    return found;
}

// The states are taken from libatspi's cache when it says SHOWING and VISIBLE; otherwise, as the
// walk would skip the element with all below it, they are asked of the application. The cache
// can be wrong both ways: a browser's page that came on screen stays VISIBLE but not SHOWING
// there (no event tells), and a web view's socket, which reports no state at all, keeps
// FOCUSED there once the focus went into its page and back (the event that set it is never
// undone): either way the page's whole text would be lost.
void askStates(const NodeRef& node) {
    if (node->states) return;
    if (cached(*node, ATSPI_CACHE_STATES)) {
        if (!node->cachedStates) node->cachedStates = libatspiStates(node->object);
        const auto& states = *node->cachedStates;
        if (states && has(*states, ATSPI_STATE_SHOWING) && has(*states, ATSPI_STATE_VISIBLE)) {
            return;
        }
    }
    node->states = sendFor(*node, {}, accessibleInterface, "GetState", nullptr);
}

// The length of a node's text: the text is then asked for whole only when it is not too long.
void askLength(const NodeRef& node) {
    node->length = sendFor(*node, node, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.atspi.Text", "CharacterCount"));
}

// Asks for what a walk reads of a node and libatspi's cache does not hold, unless asked
// already.
void start(const NodeRef& node) {
    if (node->started) return;
    node->started = true;
    std::weak_ptr<Node> self = node;
    askStates(node);
    if (!cached(*node, ATSPI_CACHE_ROLE)) {
        node->role = sendFor(*node, self, accessibleInterface, "GetRole", nullptr);
    }
    if (!cached(*node, ATSPI_CACHE_INTERFACES)) {
        node->interfaces = sendFor(*node, self, accessibleInterface, "GetInterfaces", nullptr);
    }
    if (!cached(*node, ATSPI_CACHE_NAME)) {
        node->name = getProperty(*node, accessibleInterface, "Name");
    }
    // Where the cache does not tell the interfaces, asked once they came (advance): an object
    // without text answers it with an error, and toolkits log a warning for each such request.
    if (cached(*node, ATSPI_CACHE_INTERFACES) && interfaceIn(node, "org.a11y.atspi.Text")) {
        askLength(node);
    }
    if (!cached(*node, ATSPI_CACHE_DESCRIPTION)) {
        node->description = getProperty(*node, accessibleInterface, "Description");
    }
    advance(node);
}

// A node about to be read: it and the siblings after it that a walk reads next are asked for
// now, a bounded window ahead.
void reach(const NodeRef& node) {
    start(node);
    const NodeRef parent = node->parent.lock();
    if (parent == nullptr || !parent->kids) return;
    const auto& kids = *parent->kids;
    for (size_t i = node->index + 1; i < kids.size() && i <= node->index + readAhead; ++i) {
        start(kids[i]);
    }
}

bool answered(const ReplyRef& reply) {
    return !reply || reply->done;
}

ReplyRef askChildCount(const Node& node, std::weak_ptr<Node> goOn) {
    return sendFor(node, std::move(goOn), "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", accessibleInterface, "ChildCount"));
}

// True when libatspi's cached children are as many as the application has: they are taken
// without a request. A cache that does not hold is left to requests from then on (a browser's
// window keeps the count it had when first seen).
bool cachedKidsHold(const NodeRef& node, gint32 count) {
    constexpr auto cachedChildren = static_cast<guint>(ATSPI_CACHE_CHILDREN);
    AtspiAccessible* a = node->object;
    if (count > maxChildren || a == nullptr || (a->cached_properties & cachedChildren) == 0) {
        return false;
    }
    if (atspi_accessible_get_child_count(a, nullptr) == count) return true;
    a->cached_properties &= ~cachedChildren;
    return false;
}

ReplyRef askChildList(const Node& node) {
    return sendFor(node, {}, accessibleInterface, "GetChildren", nullptr);
}

// Asks for every link of the text's embedded objects, once; the objects follow as the links
// land (advanceEmbedded).
void askLinks(const NodeRef& node, size_t count) {
    if (node->embedded) return;
    node->embedded.emplace(count);
    for (size_t i = 0; i < count; ++i) {
        (*node->embedded)[i].link = sendFor(*node, node, hypertextInterface, "GetLink",
                                            g_variant_new("(i)", static_cast<gint32>(i)));
    }
}

// Sends, for each embedded object, what its replies so far allow: its object once its link
// came, and the object's own values once it came. Replies land in order, so the objects already
// made are passed over. Nothing here waits: it runs as replies land.
void advanceEmbedded(const NodeRef& node) {
    auto& all = *node->embedded;
    for (size_t i = node->embeddedMade; i < all.size(); ++i) {
        Node::Embedded& one = all[i];
        if (!one.object && one.link->done) {
            const NodeRef link = landedObject(one.link, *node);
            one.object = link != nullptr ? askLinkObject(*link, node) : finished();
        }
        if (one.object && one.object->done && !one.made) {
            one.made = true;
            one.node = landedObject(one.object, *node);
            if (one.node != nullptr) {
                one.node->embeddingDepth = node->embeddingDepth + 1;
                start(one.node);
            }
        }
        if (one.made && i == node->embeddedMade) ++node->embeddedMade;
    }
}

// Sends what the replies so far allow. Runs as replies land, and before each read.
void advance(const NodeRef& node) {
    if (!node->started || !answered(node->role) || !answered(node->interfaces)) return;
    if (!node->length && !node->text && interfaceIn(node, "org.a11y.atspi.Text")) {
        askLength(node);
    }
    if (!answered(node->length)) return;
    if (!node->text) {
        const auto role = roleValue(node);
        if (role && *role != ATSPI_ROLE_PASSWORD_TEXT && interfaceIn(node, "org.a11y.atspi.Text")) {
            // Without a length the whole text is asked for, as the toolkit then may not cut a
            // range past its end either.
            const auto length = lengthValue(node);
            const gint32 end = length && *length > textReadLimit ? textReadLimit : -1;
            node->text = sendFor(*node, node, "org.a11y.atspi.Text", "GetText",
                                 g_variant_new("(ii)", 0, end));
        } else {
            node->text = finished();
        }
    }
    if (!node->childCount && !node->textJudged && node->text->done) {
        node->textJudged = true;
        const auto text = stringReply(node->text);
        if (!text || !hasOwnText(*text)) {
            node->childCount = askChildCount(*node, node);
        } else if (const size_t count = placeholders(*text);
                   count > 0 && count <= maxChildren && node->embeddingDepth < maxEmbeddingDepth &&
                   interfaceIn(node, hypertextInterface)) {
            // A text of its own is read expanded: its embedded objects are wanted.
            askLinks(node, count);
        }
    }
    if (node->embedded) advanceEmbedded(node);
    // The children themselves, where libatspi's cache does not hold them.
    if (node->childCount && node->childCount->done && !node->childList && !node->kids) {
        const auto count = childCountOf(node);
        if (count && *count > 0 && *count < maxChildren && !cachedKidsHold(node, *count)) {
            node->childList = askChildList(*node);
        }
    }
}

// The object a reference names, with libatspi's own object for it when libatspi knows it
// already: what libatspi's cache holds of it is then taken from there.
NodeRef known(GVariant* reference, const Node& parent) {
    NodeRef made = referenced(reference, parent);
    if (made == nullptr || parent.object == nullptr) return made;
    AtspiApplication* app = ATSPI_OBJECT(parent.object)->app;
    if (app == nullptr || app->hash == nullptr || app->bus_name == nullptr ||
        made->bus != app->bus_name) {
        return made;
    }
    auto* a = static_cast<AtspiAccessible*>(g_hash_table_lookup(app->hash, made->path.c_str()));
    if (a != nullptr) made->object = static_cast<AtspiAccessible*>(g_object_ref(a));
    return made;
}

// The children from one GetChildren request (asked for ahead once the count came), when it
// gives them all (it does not cross into another process's tree, as a socket's), else one
// request each, all sent at once.
std::vector<NodeRef> askedKids(const NodeRef& node, gint32 count) {
    std::vector<NodeRef> kids;
    if (count > maxChildren) count = maxChildren;
    if (!node->childList && count < maxChildren) node->childList = askChildList(*node);
    GVariant* body = await(node->childList);
    if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(a(so))"))) {
        GVariant* list = g_variant_get_child_value(body, 0);
        if (g_variant_n_children(list) == static_cast<gsize>(count)) {
            for (gsize i = 0; i < g_variant_n_children(list); ++i) {
                GVariant* reference = g_variant_get_child_value(list, i);
                if (NodeRef kid = known(reference, *node)) kids.push_back(std::move(kid));
                g_variant_unref(reference);
            }
        }
        g_variant_unref(list);
        if (!kids.empty()) return kids;
    }
    std::vector<ReplyRef> asked;
    asked.reserve(static_cast<size_t>(count));
    for (gint32 i = 0; i < count; ++i) {
        asked.push_back(
            sendFor(*node, {}, accessibleInterface, "GetChildAtIndex", g_variant_new("(i)", i)));
    }
    for (const ReplyRef& reply : asked) {
        GVariant* answer = await(reply);
        if (answer == nullptr || !g_variant_is_of_type(answer, G_VARIANT_TYPE("((so))"))) continue;
        GVariant* reference = g_variant_get_child_value(answer, 0);
        if (NodeRef kid = known(reference, *node)) kids.push_back(std::move(kid));
        g_variant_unref(reference);
    }
    return kids;
}

// libatspi's children of its object, from its cache (while it holds, see above).
std::vector<NodeRef> cachedKids(const NodeRef& node, gint32 count) {
    std::vector<NodeRef> kids;
    for (gint32 i = 0; i < count; ++i) {
        AtspiAccessible* kid = atspi_accessible_get_child_at_index(node->object, i, nullptr);
        if (kid == nullptr) continue;
        if (NodeRef made = nodeOf(kid, node->timeoutMs)) kids.push_back(std::move(made));
    }
    return kids;
}

// The children, asked for once.
void adoptKids(const NodeRef& node, gint32 count) {
    if (node->kids) return;
    node->kids = count <= 0                    ? std::vector<NodeRef>{}
                 : cachedKidsHold(node, count) ? cachedKids(node, count)
                                               : askedKids(node, count);
    for (size_t i = 0; i < node->kids->size(); ++i) {
        (*node->kids)[i]->parent = node;
        (*node->kids)[i]->index = i;
    }
}

}  // namespace

void replyLanded(const NodeRef& node) {
    advance(node);
}

Node::~Node() {
    if (object != nullptr) g_object_unref(object);
}

NodeRef nodeAt(std::string bus, std::string path, int timeoutMs) {
    auto node = std::make_shared<Node>();
    node->bus = std::move(bus);
    node->path = std::move(path);
    node->timeoutMs = timeoutMs;
    return node;
}

NodeRef nodeOf(AtspiAccessible* a, int timeoutMs) {
    AtspiObject* object = ATSPI_OBJECT(a);
    if (object->app == nullptr || object->app->bus_name == nullptr || object->path == nullptr) {
        g_object_unref(a);
        return nullptr;
    }
    NodeRef node = nodeAt(object->app->bus_name, object->path, timeoutMs);
    node->object = a;
    return node;
}

NodeRef applicationNode(const NodeRef& node) {
    return nodeAt(node->bus, applicationPath, node->timeoutMs);
}

void prefetch(const NodeRef& node) {
    start(node);
}

std::optional<uint64_t> libatspiStates(AtspiAccessible* a) {
    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    if (states == nullptr) return std::nullopt;
    uint64_t bits = 0;
    if (GArray* all = atspi_state_set_get_states(states)) {
        for (guint i = 0; i < all->len; ++i) {
            const auto state = static_cast<unsigned>(g_array_index(all, AtspiStateType, i));
            if (state < 64) bits |= uint64_t{1} << state;
        }
        g_array_free(all, TRUE);
    }
    g_object_unref(states);
    return bits;
}

std::optional<AtspiRole> roleOf(const NodeRef& node) {
    reach(node);
    return roleValue(node);
}

namespace {

// libatspi's answer, from its cache.
std::optional<std::string> cachedText(gchar* (*read)(AtspiAccessible*, GError**),
                                      AtspiAccessible* a) {
    GError* error = nullptr;
    gchar* text = read(a, &error);
    if (error == nullptr) return takeText(text);
    g_error_free(error);
    g_free(text);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> nameOf(const NodeRef& node) {
    reach(node);
    if (!node->name) return cachedText(atspi_accessible_get_name, node->object);
    return textProperty(node->name);
}

std::optional<std::string> descriptionOf(const NodeRef& node) {
    reach(node);
    if (!node->description) return cachedText(atspi_accessible_get_description, node->object);
    return textProperty(node->description);
}

std::optional<uint64_t> statesOf(const NodeRef& node) {
    askStates(node);
    if (!node->states) {
        if (!node->cachedStates) node->cachedStates = libatspiStates(node->object);
        return *node->cachedStates;
    }
    GVariant* body = await(node->states);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(au)"))) {
        return std::nullopt;
    }
    GVariant* words = g_variant_get_child_value(body, 0);
    uint64_t states = 0;
    for (gsize i = 0; i < g_variant_n_children(words) && i < 2; ++i) {
        GVariant* word = g_variant_get_child_value(words, i);
        states |= static_cast<uint64_t>(g_variant_get_uint32(word)) << (32 * i);
        g_variant_unref(word);
    }
    g_variant_unref(words);
    // What the application said goes into libatspi's cache too, which events keep from then on:
    // the next request finds a page that came on screen there.
    if (cached(*node, ATSPI_CACHE_STATES) && node->object->states != nullptr) {
        node->object->states->states = static_cast<gint64>(states);
    }
    return states;
}

bool hasInterface(const NodeRef& node, std::string_view interface) {
    reach(node);
    return interfaceIn(node, interface);
}

std::optional<std::string> textOf(const NodeRef& node) {
    reach(node);
    await(node->role);
    await(node->interfaces);
    advance(node);
    await(node->length);
    advance(node);
    return stringReply(node->text);
}

ReplyRef askLinkObject(const Node& link, std::weak_ptr<Node> goOn) {
    return sendFor(link, std::move(goOn), "org.a11y.atspi.Hyperlink", "GetObject",
                   g_variant_new("(i)", 0));
}

std::vector<NodeRef> embeddedObjects(const NodeRef& node, size_t count) {
    askLinks(node, count);
    auto& all = *node->embedded;
    // Each wait completes what landed meanwhile (advanceEmbedded runs for it).
    for (const auto& one : all) await(one.link);
    advanceEmbedded(node);
    for (const auto& one : all) await(one.object);
    advanceEmbedded(node);
    std::vector<NodeRef> objects(count);
    for (size_t i = 0; i < count && i < all.size(); ++i) objects[i] = all[i].node;
    return objects;
}

std::optional<gint32> childCount(const NodeRef& node) {
    reach(node);
    return childCountOf(node);
}

std::optional<std::vector<NodeRef>> childrenOf(const NodeRef& node) {
    reach(node);
    const auto count = childCountOf(node);
    if (!count) return std::nullopt;
    adoptKids(node, *count);
    // Whether each is on screen is asked at once; the rest a window ahead of the reads.
    for (size_t i = 0; i < node->kids->size(); ++i) {
        askStates((*node->kids)[i]);
        if (i < readAhead) start((*node->kids)[i]);
    }
    return node->kids;
}

}  // namespace platform::atspi
