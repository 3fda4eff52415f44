// The element with the keyboard focus below a window, found from the states the toolkits set.
// Several elements may carry FOCUSED at once: a container and what is focused in it (a document
// view and its page), and in Qt every widget whose focus proxy leads to the focus widget (an
// editor's status-bar buttons) and the current cell of every item view, focused or not. The
// focus widget of a text is the one that exposes it, so the ranking below prefers what can be
// typed into, then what holds text, then what can take the focus at all.
#include <chrono>
#include <vector>

#include "platform/linux/atspi/atspi_common.h"

namespace platform::atspi {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int editableRank = 3;

// Among FOCUSED elements in document order, the best ranked on screen, the last of equals (what
// is focused inside a container comes after it). Takes over the candidates' references.
AtspiAccessible* pickFocused(const std::vector<AtspiAccessible*>& candidates) {
    AtspiAccessible* found = nullptr;
    int foundRank = -1;
    for (AtspiAccessible* a : candidates) {
        const int rank = onScreen(a) ? focusRank(a) : -1;
        if (rank >= 0 && rank >= foundRank) {
            if (found != nullptr) g_object_unref(found);
            found = a;
            foundRank = rank;
        } else {
            g_object_unref(a);
        }
    }
    return found;
}

// The FOCUSED elements below the window in one Collection request, or nothing when the window
// has no Collection interface (GTK 4, Qt).
std::optional<std::vector<AtspiAccessible*>> focusedByCollection(AtspiAccessible* window) {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(window);
    if (collection == nullptr) return std::nullopt;
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
    AtspiMatchRule* rule = atspi_match_rule_new(
        states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(
        collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE, &error);
    g_object_unref(rule);
    g_object_unref(states);
    g_object_unref(collection);
    if (error != nullptr) {
        // No such interface after all (the toolkit announced it without serving it).
        const bool missing = matches == nullptr;
        g_error_free(error);
        if (missing) return std::nullopt;
    }
    std::vector<AtspiAccessible*> found;
    if (matches != nullptr) {
        for (guint i = 0; i < matches->len; ++i) {
            found.push_back(g_array_index(matches, AtspiAccessible*, i));
        }
        g_array_free(matches, TRUE);
    }
    return found;
}

struct Walked {
    std::vector<AtspiAccessible*> focused;
    // On screen, EDITABLE and not FOCUSED as far as libatspi's cache knows, in document order:
    // Qt announces a focus widget unfocused when an item view's current cell is announced
    // focused, though the widget keeps the keys.
    std::vector<AtspiAccessible*> editable;
};

// The elements below the window that the cache holds FOCUSED, and the editable ones it does
// not, walking what is on screen in document order; bounded in nodes and time (a stopped
// application answers nothing).
Walked walkFocused(AtspiAccessible* window, Clock::time_point deadline) {
    constexpr int maxNodes = 3000;
    constexpr size_t maxEditable = 32;
    std::vector<AtspiAccessible*> stack{static_cast<AtspiAccessible*>(g_object_ref(window))};
    Walked walked;
    int nodes = 0;
    while (!stack.empty()) {
        AtspiAccessible* a = stack.back();
        stack.pop_back();
        const bool counted = ++nodes <= maxNodes && Clock::now() < deadline;
        if (counted && (a == window || onScreen(a))) {
            if (hasState(a, ATSPI_STATE_FOCUSED)) {
                walked.focused.push_back(static_cast<AtspiAccessible*>(g_object_ref(a)));
            } else if (walked.editable.size() < maxEditable && hasState(a, ATSPI_STATE_EDITABLE)) {
                walked.editable.push_back(static_cast<AtspiAccessible*>(g_object_ref(a)));
            }
            // libatspi's cached children: this walk is the fallback of the focus events, and a
            // cached tree is searched without a request.
            const gint count = atspi_accessible_get_child_count(a, nullptr);
            for (gint i = count - 1; i >= 0; --i) {
                if (AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr)) {
                    stack.push_back(child);
                }
            }
        }
        g_object_unref(a);
    }
    return walked;
}

}  // namespace

int focusRank(AtspiAccessible* a) {
    if (hasState(a, ATSPI_STATE_EDITABLE)) return editableRank;
    if (AtspiText* text = atspi_accessible_get_text_iface(a)) {
        g_object_unref(text);
        return textFocusRank;
    }
    return hasState(a, ATSPI_STATE_FOCUSABLE) ? 1 : 0;
}

AtspiAccessible* searchFocused(AtspiAccessible* window) {
    // The walk first: on a tree libatspi holds it costs no request, where a Collection query
    // makes the application search its whole window (50 ms for 1000 widgets).
    // One bound for the walk and the questions after it: a stopped application answers none.
    const auto deadline = Clock::now() + std::chrono::milliseconds(300);
    Walked walked = walkFocused(window, deadline);
    AtspiAccessible* found = pickFocused(walked.focused);
    // An editable element the cache holds unfocused may have the focus all the same: asked of
    // the application (which puts the answer back in the cache), only when nothing editable
    // was found focused.
    if (found == nullptr || focusRank(found) < editableRank) {
        AtspiAccessible* live = nullptr;
        for (AtspiAccessible* a : walked.editable) {
            if (Clock::now() >= deadline) break;
            if (hasLiveState(a, ATSPI_STATE_FOCUSED)) live = a;
        }
        if (live != nullptr) {
            if (found != nullptr) g_object_unref(found);
            found = static_cast<AtspiAccessible*>(g_object_ref(live));
        }
    }
    for (AtspiAccessible* a : walked.editable) g_object_unref(a);
    if (found != nullptr) return found;
    auto candidates = focusedByCollection(window);
    return candidates ? pickFocused(*candidates) : nullptr;
}

}  // namespace platform::atspi
