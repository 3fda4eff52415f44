// Text as a person reads it: an element's text with each embedded object (a link, an emphasis,
// a list bullet, shown as U+FFFC in its parent's text) replaced by that object's own text, so
// that a paragraph holding a link reads as one sentence; and the selection, wherever it lives
// below the focused element.
#include <chrono>

#include "platform/linux/atspi_common.h"

namespace platform::atspi {

namespace {

// Deeper embedding than this is read as nothing.
constexpr int maxDepth = 12;

std::optional<std::string> rawText(AtspiAccessible* a) {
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

std::string expand(AtspiAccessible* a, std::string text, int depth);

// What stands for an embedded object in its parent's text: nothing for password text or what
// is not on screen, else its expanded text, else its name (an image's alternative text).
std::string embeddedText(AtspiAccessible* object, int depth) {
    if (depth > maxDepth || !onScreen(object)) return {};
    if (atspi_accessible_get_role(object, nullptr) == ATSPI_ROLE_PASSWORD_TEXT) return {};
    if (auto text = rawText(object)) return expand(object, std::move(*text), depth + 1);
    return takeText(atspi_accessible_get_name(object, nullptr));
}

// Replaces the placeholders of the text, in order, by the objects of the Hypertext interface's
// links, which come in the same order; without that interface they are dropped.
std::string expand(AtspiAccessible* a, std::string text, int depth) {
    if (text.find(objectReplacement) == std::string::npos) return text;
    AtspiHypertext* hypertext = atspi_accessible_get_hypertext_iface(a);
    std::string out;
    gint link = 0;
    size_t from = 0;
    for (size_t at = text.find(objectReplacement); at != std::string::npos;
         at = text.find(objectReplacement, from)) {
        out.append(text, from, at - from);
        from = at + objectReplacement.size();
        if (hypertext == nullptr) continue;
        AtspiHyperlink* hyperlink = atspi_hypertext_get_link(hypertext, link++, nullptr);
        if (hyperlink == nullptr) continue;
        AtspiAccessible* object = atspi_hyperlink_get_object(hyperlink, 0, nullptr);
        g_object_unref(hyperlink);
        if (object == nullptr) continue;
        out += embeddedText(object, depth);
        g_object_unref(object);
    }
    out.append(text, from, std::string::npos);
    if (hypertext != nullptr) g_object_unref(hypertext);
    return out;
}

using Clock = std::chrono::steady_clock;

// The selected text of the element and what its selection holds; false when it has no
// selection.
bool ownSelection(AtspiAccessible* a, std::string& out, int depth, Clock::time_point deadline) {
    if (depth > maxDepth || Clock::now() > deadline) return false;
    if (atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_PASSWORD_TEXT) return false;
    AtspiText* text = atspi_accessible_get_text_iface(a);
    if (text == nullptr) return false;
    const gint count = atspi_text_get_n_selections(text, nullptr);
    bool any = false;
    AtspiHypertext* hypertext = nullptr;
    for (gint i = 0; i < count; ++i) {
        AtspiRange* range = atspi_text_get_selection(text, i, nullptr);
        if (range == nullptr) continue;
        const gint start = range->start_offset;
        const gint end = range->end_offset;
        g_free(range);
        if (end <= start) continue;
        const std::string part = takeText(atspi_text_get_text(text, start, end, nullptr));
        any = true;
        if (part.find(objectReplacement) == std::string::npos) {
            out += part;
            continue;
        }
        // Selected embedded objects: the part of each that is selected, or all of it.
        if (hypertext == nullptr) hypertext = atspi_accessible_get_hypertext_iface(a);
        size_t from = 0;
        gint characters = start;
        for (size_t at = part.find(objectReplacement); at != std::string::npos;
             at = part.find(objectReplacement, from)) {
            out.append(part, from, at - from);
            characters += static_cast<gint>(
                g_utf8_strlen(part.c_str() + from, static_cast<gssize>(at - from)));
            from = at + objectReplacement.size();
            const gint offset = characters++;
            if (hypertext == nullptr) continue;
            const gint index = atspi_hypertext_get_link_index(hypertext, offset, nullptr);
            AtspiHyperlink* hyperlink =
                index >= 0 ? atspi_hypertext_get_link(hypertext, index, nullptr) : nullptr;
            if (hyperlink == nullptr) continue;
            AtspiAccessible* object = atspi_hyperlink_get_object(hyperlink, 0, nullptr);
            g_object_unref(hyperlink);
            if (object == nullptr) continue;
            std::string inner;
            if (!onScreen(object)) {
            } else if (ownSelection(object, inner, depth + 1, deadline)) {
                out += inner;
            } else {
                out += embeddedText(object, depth + 1);
            }
            g_object_unref(object);
        }
        out.append(part, from, std::string::npos);
    }
    if (hypertext != nullptr) g_object_unref(hypertext);
    g_object_unref(text);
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

std::optional<std::string> expandedText(AtspiAccessible* a) {
    if (atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
    auto text = rawText(a);
    if (!text) return std::nullopt;
    if (!hasOwnText(*text)) return std::string();
    return expand(a, std::move(*text), 0);
}

std::string selectedText(AtspiAccessible* a) {
    // A selection found in the focused element itself, else the first one below it, in
    // document order, among what is on screen (a window or scroll pane holding the focus of
    // an editor). Bounded in nodes and time: a stopped application answers nothing.
    const auto deadline = Clock::now() + std::chrono::milliseconds(300);
    constexpr int maxNodes = 2000;
    std::vector<AtspiAccessible*> stack{static_cast<AtspiAccessible*>(g_object_ref(a))};
    std::string out;
    bool found = false;
    int nodes = 0;
    while (!stack.empty()) {
        AtspiAccessible* node = stack.back();
        stack.pop_back();
        const bool searching = !found && ++nodes <= maxNodes && Clock::now() < deadline;
        if (searching && (node == a || onScreen(node))) {
            std::string part;
            if (ownSelection(node, part, 0, deadline) && !part.empty()) {
                out = std::move(part);
                found = true;
            } else if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_PASSWORD_TEXT) {
                const gint count = childCount(node);
                for (gint i = count - 1; i >= 0; --i) {
                    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
                    if (child != nullptr) stack.push_back(child);
                }
            }
        }
        g_object_unref(node);
    }
    return out;
}

}  // namespace platform::atspi
