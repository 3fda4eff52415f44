// Text as a person reads it: an element's text with each embedded object (a link, an emphasis,
// a list bullet, shown as U+FFFC in its parent's text) replaced by that object's own text, so
// that a paragraph holding a link reads as one sentence; and the selection, wherever it lives
// below the focused element.
#include <chrono>

#include "platform/linux/atspi_common.h"
#include "platform/linux/pipelined_requests.h"

namespace platform::atspi {

namespace {

// Deeper embedding than this is read as nothing.
constexpr int maxDepth = 12;

constexpr const char* textInterface = "org.a11y.atspi.Text";
constexpr const char* hypertextInterface = "org.a11y.atspi.Hypertext";

bool isPassword(const NodeRef& node) {
    return roleOf(node) == ATSPI_ROLE_PASSWORD_TEXT;
}

// Asks a hyperlink (a reference as the Hypertext interface gives it) for its object.
ReplyRef askLinkObject(const Node& link) {
    return send(link, "org.a11y.atspi.Hyperlink", "GetObject", g_variant_new("(i)", 0));
}

// The object of a hyperlink, or null.
NodeRef linkObject(const NodeRef& link) {
    if (link == nullptr) return nullptr;
    return objectReply(askLinkObject(*link), *link);
}

std::string expand(const NodeRef& node, std::string text, int depth);

// What stands for an embedded object in its parent's text: nothing for password text or what
// is not on screen, else its expanded text, else its name (an image's alternative text).
std::string embeddedText(const NodeRef& object, int depth) {
    if (depth > maxDepth || !onScreen(object) || isPassword(object)) return {};
    if (auto text = textOf(object)) return expand(object, std::move(*text), depth + 1);
    return nameOf(object).value_or("");
}

// Replaces the placeholders of the text, in order, by the objects of the Hypertext interface's
// links, which come in the same order; without that interface they are dropped. The links, then
// their objects, then the objects' values are each asked for all at once.
std::string expand(const NodeRef& node, std::string text, int depth) {
    size_t count = 0;
    for (size_t at = text.find(objectReplacement); at != std::string::npos;
         at = text.find(objectReplacement, at + objectReplacement.size())) {
        ++count;
    }
    if (count == 0) return text;
    std::vector<NodeRef> objects(count);
    if (hasInterface(node, hypertextInterface)) {
        std::vector<ReplyRef> links;
        for (size_t i = 0; i < count; ++i) {
            links.push_back(send(*node, hypertextInterface, "GetLink",
                                 g_variant_new("(i)", static_cast<gint32>(i))));
        }
        std::vector<ReplyRef> asked;
        for (const ReplyRef& link : links) {
            NodeRef hyperlink = objectReply(link, *node);
            asked.push_back(hyperlink == nullptr ? nullptr : askLinkObject(*hyperlink));
        }
        for (size_t i = 0; i < count; ++i) {
            if (asked[i] && (objects[i] = objectReply(asked[i], *node))) prefetch(objects[i]);
        }
    }
    std::string out;
    size_t from = 0;
    size_t index = 0;
    for (size_t at = text.find(objectReplacement); at != std::string::npos;
         at = text.find(objectReplacement, from)) {
        out.append(text, from, at - from);
        from = at + objectReplacement.size();
        if (const NodeRef& object = objects[index++]) out += embeddedText(object, depth);
    }
    out.append(text, from, std::string::npos);
    return out;
}

using Clock = std::chrono::steady_clock;

// The selected text of the element and what its selection holds; false when it has no
// selection.
bool ownSelection(const NodeRef& node, std::string& out, int depth, Clock::time_point deadline) {
    if (depth > maxDepth || Clock::now() > deadline) return false;
    if (isPassword(node) || !hasInterface(node, textInterface)) return false;
    const gint32 count =
        intReply(send(*node, textInterface, "GetNSelections", nullptr)).value_or(0);
    bool any = false;
    for (gint32 i = 0; i < count; ++i) {
        ReplyRef range = send(*node, textInterface, "GetSelection", g_variant_new("(i)", i));
        GVariant* body = await(range);
        if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ii)"))) continue;
        gint32 start = 0, end = 0;
        g_variant_get(body, "(ii)", &start, &end);
        if (end <= start) continue;
        const std::string part =
            stringReply(send(*node, textInterface, "GetText", g_variant_new("(ii)", start, end)))
                .value_or("");
        any = true;
        if (part.find(objectReplacement) == std::string::npos) {
            out += part;
            continue;
        }
        // Selected embedded objects: the part of each that is selected, or all of it.
        size_t from = 0;
        gint32 characters = start;
        for (size_t at = part.find(objectReplacement); at != std::string::npos;
             at = part.find(objectReplacement, from)) {
            out.append(part, from, at - from);
            characters += static_cast<gint32>(
                g_utf8_strlen(part.c_str() + from, static_cast<gssize>(at - from)));
            from = at + objectReplacement.size();
            const gint32 offset = characters++;
            const auto index = intReply(
                send(*node, hypertextInterface, "GetLinkIndex", g_variant_new("(i)", offset)));
            if (!index || *index < 0) continue;
            const NodeRef object = linkObject(objectReply(
                send(*node, hypertextInterface, "GetLink", g_variant_new("(i)", *index)), *node));
            if (object == nullptr || !onScreen(object)) continue;
            std::string inner;
            if (ownSelection(object, inner, depth + 1, deadline)) {
                out += inner;
            } else {
                out += embeddedText(object, depth + 1);
            }
        }
        out.append(part, from, std::string::npos);
    }
    return any;
}

}  // namespace

bool hasOwnText(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        if (text.substr(at).starts_with(objectReplacement)) {
            at += objectReplacement.size();
            continue;
        }
        const char c = text[at];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
        ++at;
    }
    return false;
}

std::optional<std::string> expandedText(const NodeRef& node) {
    // No text is asked of password text (nor of what did not tell its role).
    auto text = textOf(node);
    if (!text) return std::nullopt;
    if (!hasOwnText(*text)) return std::string();
    return expand(node, std::move(*text), 0);
}

std::string selectedText(const NodeRef& focused) {
    // A selection found in the focused element itself, else the first one below it, in
    // document order, among what is on screen (a window or scroll pane holding the focus of
    // an editor). Bounded in nodes and time: a stopped application answers nothing.
    const auto deadline = Clock::now() + std::chrono::milliseconds(300);
    constexpr int maxNodes = 2000;
    std::vector<NodeRef> stack{focused};
    int nodes = 0;
    while (!stack.empty()) {
        const NodeRef node = std::move(stack.back());
        stack.pop_back();
        if (++nodes > maxNodes || Clock::now() >= deadline) break;
        if (node != focused && !onScreen(node)) continue;
        std::string part;
        if (ownSelection(node, part, 0, deadline) && !part.empty()) return part;
        if (isPassword(node)) continue;
        const auto kids = childrenOf(node);
        if (!kids) continue;
        for (auto kid = kids->rbegin(); kid != kids->rend(); ++kid) stack.push_back(*kid);
    }
    return {};
}

}  // namespace platform::atspi
