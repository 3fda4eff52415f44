// Elements and their attributes: every read of an element goes through here, and the role
// mapping that tells the core what an element is.
#include <map>

#include "platform/linux/atspi_common.h"

namespace platform {

namespace atspi {

std::string takeText(gchar* text) {
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

gint liveChildCount(AtspiAccessible* a) {
    a->cached_properties &= ~static_cast<guint>(ATSPI_CACHE_CHILDREN);
    return atspi_accessible_get_child_count(a, nullptr);
}

gint childCount(AtspiAccessible* a, GError** error) {
    constexpr auto cachedChildren = static_cast<guint>(ATSPI_CACHE_CHILDREN);
    if ((a->cached_properties & cachedChildren) == 0) {
        return atspi_accessible_get_child_count(a, error);
    }
    const gint cached = atspi_accessible_get_child_count(a, nullptr);
    a->cached_properties &= ~cachedChildren;
    const gint live = atspi_accessible_get_child_count(a, error);
    // A cache that holds as many children as the application has goes on answering (the same
    // count is taken for the same children); one that does not, or an application that does
    // not answer, leaves the children to requests from then on.
    if (live == cached) a->cached_properties |= cachedChildren;
    return live;
}

bool hasState(AtspiAccessible* a, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    if (states == nullptr) return false;
    const bool on = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return on;
}

bool hasLiveState(AtspiAccessible* a, AtspiStateType state) {
    a->cached_properties &= ~static_cast<guint>(ATSPI_CACHE_STATES);
    return hasState(a, state);
}

bool stateless(AtspiAccessible* a) {
    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    if (states == nullptr) return true;
    GArray* all = atspi_state_set_get_states(states);
    const bool none = all == nullptr || all->len == 0;
    if (all != nullptr) g_array_free(all, TRUE);
    g_object_unref(states);
    return none;
}

namespace {

// Applications whose toolkit keeps SHOWING, by application, each with a reference. GTK 4 (4.8)
// never sets it and leaves hidden widgets VISIBLE: there an empty area tells what is hidden.
std::map<AtspiAccessible*, bool> showingKept;

bool keepsShowing(AtspiAccessible* a) {
    AtspiAccessible* app = atspi_accessible_get_application(a, nullptr);
    if (app == nullptr) return true;
    auto it = showingKept.find(app);
    if (it != showingKept.end()) {
        g_object_unref(app);
        return it->second;
    }
    const std::string toolkit = takeText(atspi_accessible_get_toolkit_name(app, nullptr));
    const std::string version = takeText(atspi_accessible_get_toolkit_version(app, nullptr));
    const bool kept = !(toolkit == "GTK" && version.starts_with("4."));
    showingKept[app] = kept;  // keeps the reference
    return kept;
}

bool hasArea(AtspiAccessible* a) {
    AtspiComponent* component = atspi_accessible_get_component_iface(a);
    if (component == nullptr) return true;
    AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, nullptr);
    g_object_unref(component);
    const bool area = box == nullptr || (box->width > 0 && box->height > 0);
    g_free(box);
    return area;
}

// One word in camel case, as a type name: "GtkOverlay", "AdwTabView".
bool isTypeName(std::string_view name) {
    if (name.size() < 4 || name[0] < 'A' || name[0] > 'Z') return false;
    bool innerUpper = false;
    for (size_t i = 1; i < name.size(); ++i) {
        const char c = name[i];
        const bool upper = c >= 'A' && c <= 'Z';
        if (!upper && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9')) return false;
        if (upper && name[i - 1] >= 'a' && name[i - 1] <= 'z') innerUpper = true;
    }
    return innerUpper;
}

}  // namespace

bool onScreen(AtspiAccessible* a) {
    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    if (states == nullptr) return false;
    // An object with no state at all tells nothing (WebKitGTK's frames around a page's own
    // process): only a toolkit that keeps the states is believed.
    GArray* all = atspi_state_set_get_states(states);
    const bool known = all != nullptr && all->len > 0;
    if (all != nullptr) g_array_free(all, TRUE);
    const bool visible = atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
    const bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    g_object_unref(states);
    if (!known || (visible && showing)) return true;
    if (!visible) return false;
    return !keepsShowing(a) && hasArea(a);
}

}  // namespace atspi

namespace {

using namespace atspi;

std::atomic<bool> everTrusted{false};

AXObject* newObject(AXKind kind) {
    auto* o = new AXObject;
    o->kind = kind;
    return o;
}

AXObject* newString(std::string text) {
    AXObject* o = newObject(AXKind::string);
    o->text = std::move(text);
    return o;
}

// Takes over the caller's reference to the accessible.
AXObject* newElement(AtspiAccessible* accessible, int32_t pid) {
    AXObject* o = newObject(AXKind::element);
    o->accessible = accessible;
    o->pid = pid;
    return o;
}

// "push button" becomes "AXPushButton".
std::string ownRoleName(AtspiRole role) {
    std::string name = takeText(atspi_role_get_name(role));
    std::string out = "AX";
    bool upper = true;
    for (char c : name) {
        if (c == ' ' || c == '-' || c == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return out == "AX" ? "AXUnknown" : out;
}

// Roles that keep their own name whatever text they hold.
std::optional<std::string> fixedRole(AtspiAccessible* a, AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_PASSWORD_TEXT:
            return "AXSecureTextField";
        case ATSPI_ROLE_DOCUMENT_WEB:
            return "AXWebArea";
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
            return "AXStaticText";
        case ATSPI_ROLE_ENTRY:
            return "AXTextField";
        case ATSPI_ROLE_TEXT:
            return hasState(a, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
        case ATSPI_ROLE_APPLICATION:
            return "AXApplication";
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
            return "AXWindow";
        default:
            return std::nullopt;
    }
}

// The element's text as a person reads it, read once per element. Under the AT-SPI lock.
const std::optional<std::string>& elementText(AXObject* e) {
    if (!e->readText) e->readText = expandedText(e->accessible).value_or(std::string());
    return e->readText;
}

// True when the element is read as text of its own: everything else with text of its own (a
// paragraph, heading, list item, link, button, cell or column header) holds it, embedded
// objects included, and its children are not offered again.
bool isTextBlock(AXObject* e, AtspiRole role) {
    const bool label = role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC;
    if (!label && fixedRole(e->accessible, role)) return false;
    return !elementText(e)->empty();
}

std::string roleName(AXObject* e, AtspiRole role) {
    if (auto fixed = fixedRole(e->accessible, role)) return *fixed;
    if (isTextBlock(e, role)) return "AXStaticText";
    // An office document that is only a frame for its paragraphs, lists and tables is read
    // whole and in document order, as a web page is; one holding its text is a text block.
    if (role == ATSPI_ROLE_DOCUMENT_TEXT) return "AXWebArea";
    if (role == ATSPI_ROLE_PUSH_BUTTON) return "AXButton";
    return ownRoleName(role);
}

// The readers below run under the AT-SPI lock and hand out an object only with code 0, so no
// caller has one to release (a release there would take the lock again).

// The value of an element: its text, else its number. Password text is never read. Text that
// is only embedded objects (a document, a form) has no value of its own: its objects are
// elements of their own.
AXError readValue(AXObject* e, AtspiRole role, AXObject*& out) {
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return kNoValue;
    AtspiAccessible* a = e->accessible;
    if (AtspiText* text = atspi_accessible_get_text_iface(a)) {
        g_object_unref(text);
        const std::string& value = *elementText(e);
        out = newString(value);
        return 0;
    }
    AtspiValue* value = atspi_accessible_get_value_iface(a);
    if (value == nullptr) return kNoValue;
    GError* error = nullptr;
    const double number = atspi_value_get_current_value(value, &error);
    g_object_unref(value);
    if (error != nullptr) {
        g_error_free(error);
        return kCannotComplete;
    }
    out = newObject(AXKind::number);
    out->number = number;
    return 0;
}

AXError readSelectedText(AtspiAccessible* a, AXObject*& out) {
    if (atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_PASSWORD_TEXT) return kNoValue;
    out = newString(selectedText(a));
    return 0;
}

// The direct children in one request, through the Collection interface; null when that
// interface is missing or does not give them all (it does not cross into another process).
GArray* childrenAtOnce(AtspiAccessible* a, gint count) {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(a);
    if (collection == nullptr) return nullptr;
    // An empty rule that every element matches.
    static AtspiMatchRule* everything = [] {
        AtspiStateSet* none = atspi_state_set_new(nullptr);
        AtspiMatchRule* rule = atspi_match_rule_new(
            none, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
            ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
        g_object_unref(none);
        return rule;
    }();
    GArray* matches = atspi_collection_get_matches(
        collection, everything, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, FALSE, nullptr);
    g_object_unref(collection);
    if (matches != nullptr && static_cast<gint>(matches->len) != count) {
        for (guint i = 0; i < matches->len; ++i) {
            g_object_unref(g_array_index(matches, AtspiAccessible*, i));
        }
        g_array_free(matches, TRUE);
        return nullptr;
    }
    return matches;
}

// The children on screen as an array of elements, each with a reference of its own: what is
// not SHOWING and VISIBLE (a closed menu, a hidden tab, a collapsed bar) is left out with all
// below it. Wide containers cost one request rather than one per child.
AXObject* readChildren(AtspiAccessible* a, int32_t pid, gint count) {
    constexpr gint oneByOneUpTo = 2;
    AXObject* list = newObject(AXKind::array);
    // Below an object that carries no state (a socket for another process, as WebKitGTK's
    // page), the plugged-in root does not say it is shown either: it is taken as it is.
    const bool judged = !stateless(a);
    auto add = [&](AtspiAccessible* child) {
        if (!judged || onScreen(child)) {
            list->items.push_back(newElement(child, pid));
        } else {
            g_object_unref(child);
        }
    };
    if (GArray* matches = count > oneByOneUpTo ? childrenAtOnce(a, count) : nullptr) {
        for (guint i = 0; i < matches->len; ++i) add(g_array_index(matches, AtspiAccessible*, i));
        g_array_free(matches, TRUE);
        return list;
    }
    for (gint i = 0; i < count; ++i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr)) add(child);
    }
    return list;
}

// The children, or an empty list for a text block, whose children are in its text (Chromium
// repeats a label's text in a child).
AXError readElementChildren(AXObject* e, AtspiRole role, AXObject*& out) {
    if (isTextBlock(e, role)) {
        out = newObject(AXKind::array);
        return 0;
    }
    GError* error = nullptr;
    const gint count = childCount(e->accessible, &error);
    if (error != nullptr || count < 0) {
        if (error != nullptr) g_error_free(error);
        return kCannotComplete;
    }
    out = readChildren(e->accessible, e->pid, count);
    return 0;
}

// The role, or ATSPI_ROLE_INVALID when the element does not answer.
AtspiRole readRole(AtspiAccessible* a) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(a, &error);
    if (error != nullptr) {
        g_error_free(error);
        return ATSPI_ROLE_INVALID;
    }
    return role;
}

// One attribute of an ordinary element, its role known. Under the AT-SPI lock.
AXError readElementAttribute(AXObject* e, AtspiRole role, std::string_view attribute,
                             AXObject*& out) {
    AtspiAccessible* a = e->accessible;
    if (attribute == "AXRole") {
        out = newString(roleName(e, role));
        return 0;
    }
    if (attribute == "AXTitle" || attribute == "AXDescription") {
        GError* error = nullptr;
        gchar* text = attribute == "AXTitle" ? atspi_accessible_get_name(a, &error)
                                             : atspi_accessible_get_description(a, &error);
        if (error != nullptr) {
            g_error_free(error);
            g_free(text);
            return kCannotComplete;
        }
        std::string value = takeText(text);
        // GTK 4 names what has no name of its own after its widget type ("GtkOverlay").
        if (!keepsShowing(a) && isTypeName(value)) value.clear();
        out = newString(std::move(value));
        return 0;
    }
    if (attribute == "AXValue") return readValue(e, role, out);
    if (attribute == "AXSelectedText") return readSelectedText(a, out);
    if (attribute == "AXChildren") return readElementChildren(e, role, out);
    return kAttributeUnsupported;
}

// One attribute of an application element. Under the AT-SPI lock.
AXError readApplicationAttribute(AXObject* e, std::string_view attribute, AXObject*& out) {
    if (attribute == "AXFocusedWindow" || attribute == "AXFocusedUIElement") {
        AtspiAccessible* found =
            attribute == "AXFocusedWindow" ? focusedWindow(e->pid) : focusedElement(e->pid);
        if (found == nullptr) return kNoValue;
        out = newElement(found, e->pid);
        return 0;
    }
    if (attribute == "AXRole") {
        out = newString("AXApplication");
        return 0;
    }
    if (attribute != "AXTitle" && attribute != "AXChildren") return kAttributeUnsupported;
    AtspiAccessible* app = applicationFor(e->pid);
    if (app == nullptr) return kInvalidElement;
    if (attribute == "AXTitle") {
        out = newString(displayName(app, e->pid));
    } else {
        const gint count = atspi_accessible_get_child_count(app, nullptr);
        out = readChildren(app, e->pid, count < 0 ? 0 : count);
    }
    g_object_unref(app);
    return 0;
}

// Checks shared by every request through an element.
AXError checkElement(AXObject* element) {
    if (element == nullptr || element->kind != AXKind::element) return kIllegalArgument;
    if (!everTrusted.load()) return kApiDisabled;
    return 0;
}

}  // namespace

// --- reference counting -------------------------------------------------------------------------

void axRetain(AXObject* object) {
    if (object != nullptr) object->refs.fetch_add(1);
}

void axRelease(AXObject* object) {
    if (object == nullptr || object->refs.fetch_sub(1) != 1) return;
    for (AXObject* item : object->items) axRelease(item);
    if (object->accessible != nullptr) {
        // Dropping an accessible may touch libatspi's cache, which its own thread owns; it is
        // dropped even when the bus has gone.
        std::lock_guard<std::mutex> guard(atspiLock);
        g_object_unref(object->accessible);
    }
    delete object;
}

AXKind axKind(AXObject* object) {
    return object != nullptr ? object->kind : AXKind::other;
}

std::optional<std::string> axString(AXObject* object) {
    if (object == nullptr || object->kind != AXKind::string) return std::nullopt;
    return object->text;
}

std::vector<AXRef> axArrayItems(AXObject* object) {
    std::vector<AXRef> refs;
    if (object == nullptr || object->kind != AXKind::array) return refs;
    refs.reserve(object->items.size());
    for (AXObject* item : object->items) refs.push_back(AXRef::retain(item));
    return refs;
}

// --- accessibility calls --------------------------------------------------------------------

bool axIsProcessTrusted() {
    const bool up = checkTrust();
    if (up) everTrusted.store(true);
    return up;
}

AXRef axCreateSystemWide() {
    AXObject* o = newObject(AXKind::element);
    o->systemWide = true;
    return AXRef::adopt(o);
}

AXRef axCreateApplication(int32_t pid) {
    AXObject* o = newObject(AXKind::element);
    o->application = true;
    o->pid = pid;
    return AXRef::adopt(o);
}

AXError axSetMessagingTimeout(AXObject* element, float seconds) {
    if (element == nullptr || element->kind != AXKind::element || !(seconds >= 0)) {
        return kIllegalArgument;
    }
    if (element->systemWide) {
        setDefaultTimeout(seconds);
    } else {
        element->timeout = seconds;
    }
    return 0;
}

AXError axCopyAttributeValue(AXObject* element, std::string_view attribute, AXRef& value) {
    value = AXRef();
    if (AXError code = checkElement(element); code != 0) return code;
    if (element->systemWide) return kAttributeUnsupported;
    AXObject* out = nullptr;
    AXError code = kCannotComplete;  // unless the bus is there to ask
    onAtspi([&] {
        applyTimeout(element->timeout);
        if (element->application) {
            code = readApplicationAttribute(element, attribute, out);
            return;
        }
        const AtspiRole role = readRole(element->accessible);
        code = role == ATSPI_ROLE_INVALID ? kCannotComplete
                                          : readElementAttribute(element, role, attribute, out);
    });
    value = AXRef::adopt(out);
    return code;
}

AXError axCopyMultipleAttributeValues(AXObject* element, const std::vector<std::string>& attributes,
                                      uint32_t options, AXRef& values) {
    values = AXRef();
    if (AXError code = checkElement(element); code != 0) return code;
    if (element->systemWide) return kAttributeUnsupported;
    AXObject* list = newObject(AXKind::array);
    AXError code = kCannotComplete;  // unless the bus is there to ask
    // Files one answer in the list; false when a failure ends the request.
    auto file = [&](AXObject* item, AXError itemCode) {
        if (itemCode != 0 || item == nullptr) {
            if ((options & 1u) != 0) {
                code = itemCode != 0 ? itemCode : kNoValue;
                return false;
            }
            item = newObject(AXKind::other);
        }
        list->items.push_back(item);
        return true;
    };
    onAtspi([&] {
        code = 0;
        applyTimeout(element->timeout);
        // The role is read once and serves every attribute.
        const AtspiRole role =
            element->application ? ATSPI_ROLE_APPLICATION : readRole(element->accessible);
        if (role == ATSPI_ROLE_INVALID) {
            code = kCannotComplete;  // not answered: nothing more is asked of it
            return;
        }
        for (const auto& name : attributes) {
            AXObject* item = nullptr;
            const AXError itemCode = element->application
                                         ? readApplicationAttribute(element, name, item)
                                         : readElementAttribute(element, role, name, item);
            if (!file(item, itemCode)) return;
        }
    });
    if (code != 0) {
        axRelease(list);
        return code;
    }
    values = AXRef::adopt(list);
    return 0;
}

AXError axCopyParameterizedAttributeValue(AXObject* element, std::string_view attribute,
                                          AXObject* parameter, AXRef& value) {
    value = AXRef();
    if (AXError code = checkElement(element); code != 0) return code;
    if (element->systemWide || element->application) return kParameterizedUnsupported;
    if (attribute == "AXTextMarkerRangeForUIElement") {
        if (parameter != element) return kIllegalArgument;
        // The range carries the whole text when the element is a text block; a text that is
        // only a frame for embedded objects is no text of its own, and the leaf walk serves.
        std::optional<std::string> text;
        onAtspi([&] {
            applyTimeout(element->timeout);
            const AtspiRole role = readRole(element->accessible);
            if (role != ATSPI_ROLE_PASSWORD_TEXT && role != ATSPI_ROLE_INVALID &&
                !elementText(element)->empty()) {
                text = *elementText(element);
            }
        });
        if (!text) return kNoValue;
        AXObject* range = newObject(AXKind::textMarkerRange);
        range->text = std::move(*text);
        value = AXRef::adopt(range);
        return 0;
    }
    if (attribute == "AXStringForTextMarkerRange") {
        if (parameter == nullptr || parameter->kind != AXKind::textMarkerRange) {
            return kIllegalArgument;
        }
        value = AXRef::adopt(newString(parameter->text));
        return 0;
    }
    return kParameterizedUnsupported;
}

AXError axSetAttributeTrue(AXObject* element, std::string_view attribute) {
    if (AXError code = checkElement(element); code != 0) return code;
    // AT-SPI applications expose their trees without being asked, and nothing a client can
    // write makes one that does not start to: the request is taken and does nothing.
    if (attribute == "AXManualAccessibility" && element->application) return 0;
    return kAttributeUnsupported;
}

}  // namespace platform
