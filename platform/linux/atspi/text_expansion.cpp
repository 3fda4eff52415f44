// Text as a person reads it: an element's text with each embedded object (a link, an emphasis,
// a list bullet, shown as U+FFFC in its parent's text) replaced by that object's own text, so
// that a paragraph holding a link reads as one sentence; and the selection, wherever it lives
// below the focused element.
#include <chrono>

#include "platform/linux/atspi/atspi_common.h"
#include "platform/linux/atspi/pipelined_requests.h"

namespace platform::atspi {

namespace {

constexpr const char* textInterface = "org.a11y.atspi.Text";

bool isPassword(const NodeRef& node) {
    return roleOf(node) == ATSPI_ROLE_PASSWORD_TEXT;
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
    if (depth > maxEmbeddingDepth || !onScreen(object) || isPassword(object)) return {};
    if (auto text = textOf(object)) return expand(object, std::move(*text), depth + 1);
    return nameOf(object).value_or("");
}

// Replaces the placeholders of the text, in order, by the objects of the Hypertext interface's
// links, which come in the same order; without that interface they are dropped. The objects
// were asked for as the text came (see embeddedObjects).
std::string expand(const NodeRef& node, std::string text, int depth) {
    const size_t count = placeholders(text);
    if (count == 0) return text;
    const std::vector<NodeRef> objects = hasInterface(node, hypertextInterface)
                                             ? embeddedObjects(node, count)
                                             : std::vector<NodeRef>(count);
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
    if (depth > maxEmbeddingDepth || Clock::now() > deadline) return false;
    if (isPassword(node) || !hasInterface(node, textInterface)) return false;
    const ReplyRef counted = send(*node, textInterface, "GetNSelections", nullptr);
    // The first selection is asked for with the count: a text has one at most, nearly always.
    const ReplyRef first = send(*node, textInterface, "GetSelection", g_variant_new("(i)", 0));
    const gint32 count = intReply(counted).value_or(0);
    bool any = false;
    for (gint32 i = 0; i < count; ++i) {
        ReplyRef range =
            i == 0 ? first : send(*node, textInterface, "GetSelection", g_variant_new("(i)", i));
        GVariant* body = await(range);
        if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ii)"))) continue;
        gint32 start = 0, end = 0;
        g_variant_get(body, "(ii)", &start, &end);
        if (end <= start) continue;
        // A selection of megabytes (all of a log file) is read only as far as any text is.
        if (end - start > textReadLimit) end = start + textReadLimit;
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

size_t placeholders(std::string_view text) {
    size_t count = 0;
    for (size_t at = text.find(objectReplacement); at != std::string_view::npos;
         at = text.find(objectReplacement, at + objectReplacement.size())) {
        ++count;
    }
    return count;
}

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
    constexpr gint32 maxSearchedChildren = 512;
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
        // A document of thousands of paragraphs holds its selection in its own text (found
        // above): its children are not listed one by one to look for another.
        if (childCount(node).value_or(0) > maxSearchedChildren) continue;
        const auto kids = childrenOf(node);
        if (!kids) continue;
        for (auto kid = kids->rbegin(); kid != kids->rend(); ++kid) stack.push_back(*kid);
    }
    return {};
}

}  // namespace platform::atspi
