// Elements and their attributes: every read of an element goes through here, and the role
// mapping that tells the core what an element is.
#include <map>

#include "platform/linux/atspi/atspi_common.h"
#include "platform/linux/atspi/pipelined_requests.h"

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

namespace {

// Applications whose toolkit keeps SHOWING, by bus name. GTK 4 (4.8) never sets it and leaves
// hidden widgets VISIBLE: there an empty area tells what is hidden.
std::map<std::string, bool> showingKept;

bool keepsShowing(const NodeRef& node) {
    auto it = showingKept.find(node->bus);
    if (it != showingKept.end()) return it->second;
    const NodeRef app = applicationNode(node);
    constexpr const char* application = "org.a11y.atspi.Application";
    const auto toolkit = stringProperty(*app, application, "ToolkitName");
    if (!toolkit) return true;  // asked again next time
    const auto version = stringProperty(*app, application, "Version").value_or("");
    const bool kept = !(*toolkit == "GTK" && version.starts_with("4."));
    showingKept[node->bus] = kept;
    return kept;
}

bool hasArea(const NodeRef& node) {
    if (!hasInterface(node, "org.a11y.atspi.Component")) return true;
    ReplyRef reply = send(*node, "org.a11y.atspi.Component", "GetExtents",
                          g_variant_new("(u)", static_cast<guint32>(ATSPI_COORD_TYPE_WINDOW)));
    GVariant* body = await(reply);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("((iiii))"))) return true;
    gint32 x = 0, y = 0, width = 0, height = 0;
    g_variant_get(body, "((iiii))", &x, &y, &width, &height);
    return width > 0 && height > 0;
}

// The decision on the states; the node is asked further only for a toolkit that never sets
// SHOWING.
template <typename NodeOf>
bool shown(std::optional<uint64_t> states, NodeOf&& nodeOf) {
    if (!states) return false;
    // An object with no state at all tells nothing (WebKitGTK's frames around a page's own
    // process): only a toolkit that keeps the states is believed.
    if (*states == 0) return true;
    const bool visible = has(*states, ATSPI_STATE_VISIBLE);
    if (visible && has(*states, ATSPI_STATE_SHOWING)) return true;
    if (!visible) return false;
    const NodeRef node = nodeOf();
    return node != nullptr && !keepsShowing(node) && hasArea(node);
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

// Through libatspi, which keeps what it read in its cache: the front tracking's searches run
// again at every request.
bool onScreen(AtspiAccessible* a) {
    return shown(libatspiStates(a), [a] {
        return nodeOf(static_cast<AtspiAccessible*>(g_object_ref(a)), timeoutMs(0));
    });
}

bool onScreen(const NodeRef& node) {
    return shown(statesOf(node), [&node] { return node; });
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

AXObject* newElement(NodeRef node, int32_t pid) {
    AXObject* o = newObject(AXKind::element);
    o->node = std::move(node);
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
std::optional<std::string> fixedRole(const NodeRef& node, AtspiRole role) {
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
            return has(statesOf(node).value_or(0), ATSPI_STATE_MULTI_LINE) ? "AXTextArea"
                                                                           : "AXTextField";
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
    if (!e->readText) e->readText = expandedText(e->node).value_or(std::string());
    return e->readText;
}

// True when the element is read as text of its own: everything else with text of its own (a
// paragraph, heading, list item, link, button, cell or column header) holds it, embedded
// objects included, and its children are not offered again.
bool isTextBlock(AXObject* e, AtspiRole role) {
    const bool label = role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC;
    if (!label && fixedRole(e->node, role)) return false;
    return !elementText(e)->empty();
}

std::string roleName(AXObject* e, AtspiRole role) {
    if (auto fixed = fixedRole(e->node, role)) return *fixed;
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
    if (hasInterface(e->node, "org.a11y.atspi.Text")) {
        out = newString(*elementText(e));
        return 0;
    }
    if (!hasInterface(e->node, "org.a11y.atspi.Value")) return kNoValue;
    const auto number = doubleProperty(*e->node, "org.a11y.atspi.Value", "CurrentValue");
    if (!number) return kCannotComplete;
    out = newObject(AXKind::number);
    out->number = *number;
    return 0;
}

AXError readSelectedText(const NodeRef& node, AtspiRole role, AXObject*& out) {
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return kNoValue;
    out = newString(selectedText(node));
    return 0;
}

// The children on screen as an array of elements: what is not SHOWING and VISIBLE (a closed
// menu, a hidden tab, a collapsed bar) is left out with all below it. Their values are asked
// for together, so the whole list costs about one round trip.
AXObject* readChildren(const NodeRef& node, int32_t pid, const std::vector<NodeRef>& kids) {
    AXObject* list = newObject(AXKind::array);
    // Below an object that carries no state (a socket for another process, as WebKitGTK's
    // page), the plugged-in root does not say it is shown either: it is taken as it is.
    const bool judged = statesOf(node).value_or(0) != 0;
    for (const NodeRef& kid : kids) {
        if (!judged || onScreen(kid)) list->items.push_back(newElement(kid, pid));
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
    const auto kids = childrenOf(e->node);
    if (!kids) return kCannotComplete;
    out = readChildren(e->node, e->pid, *kids);
    return 0;
}

// The role, or ATSPI_ROLE_INVALID when the element does not answer.
AtspiRole readRole(AXObject* e) {
    e->node->timeoutMs = timeoutMs(e->timeout);
    return roleOf(e->node).value_or(ATSPI_ROLE_INVALID);
}

// One attribute of an ordinary element, its role known. Under the AT-SPI lock.
AXError readElementAttribute(AXObject* e, AtspiRole role, std::string_view attribute,
                             AXObject*& out) {
    if (attribute == "AXRole") {
        out = newString(roleName(e, role));
        return 0;
    }
    if (attribute == "AXTitle" || attribute == "AXDescription") {
        auto value = attribute == "AXTitle" ? nameOf(e->node) : descriptionOf(e->node);
        if (!value) return kCannotComplete;
        // GTK 4 names what has no name of its own after its widget type ("GtkOverlay").
        if (isTypeName(*value) && !keepsShowing(e->node)) value->clear();
        out = newString(std::move(*value));
        return 0;
    }
    if (attribute == "AXValue") return readValue(e, role, out);
    if (attribute == "AXSelectedText") return readSelectedText(e->node, role, out);
    if (attribute == "AXChildren") return readElementChildren(e, role, out);
    return readRangeAttribute(e, role, attribute, out);
}

// One attribute of an application element. Under the AT-SPI lock.
AXError readApplicationAttribute(AXObject* e, std::string_view attribute, AXObject*& out) {
    if (attribute == "AXFocusedWindow" || attribute == "AXFocusedUIElement") {
        AtspiAccessible* found =
            attribute == "AXFocusedWindow" ? focusedWindow(e->pid) : focusedElement(e->pid);
        if (found == nullptr) return kNoValue;
        NodeRef node = nodeOf(found, timeoutMs(e->timeout));
        if (node == nullptr) return kNoValue;
        // Its values are asked for now: the focused element's are read while the window's
        // arrive, and the window's walk begins with what arrived.
        prefetch(node);
        out = newElement(std::move(node), e->pid);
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
    } else if (NodeRef node = nodeOf(static_cast<AtspiAccessible*>(g_object_ref(app)),
                                     timeoutMs(e->timeout))) {
        out = readChildren(node, e->pid, childrenOf(node).value_or(std::vector<NodeRef>{}));
    } else {
        out = newObject(AXKind::array);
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

// Runs a read: one of an application element (its front window and focus, found through
// libatspi's own requests, which libatspi may hold) on the AT-SPI thread; one of any other
// element in place, as it makes no such request.
template <typename Body>
auto readOf(AXObject* element, Body body) {
    return element->application ? onAtspi(std::move(body)) : onAtspiHere(std::move(body));
}

// What a read on the AT-SPI thread hands back. Not answered in time: kCannotComplete.
struct Read {
    AXError code = kCannotComplete;
    AXRef value;
};

}  // namespace

// --- reference counting -------------------------------------------------------------------------

void axRetain(AXObject* object) {
    if (object != nullptr) object->refs.fetch_add(1);
}

void axRelease(AXObject* object) {
    if (object == nullptr || object->refs.fetch_sub(1) != 1) return;
    for (AXObject* item : object->items) axRelease(item);
    // Not here: the AT-SPI thread may be held, and this caller must not wait for it.
    if (object->node != nullptr) dropOnAtspiThread(std::move(object->node));
    delete object;
}

AXKind axKind(AXObject* object) {
    return object != nullptr ? object->kind : AXKind::other;
}

std::optional<std::string> axString(AXObject* object) {
    if (object == nullptr || object->kind != AXKind::string) return std::nullopt;
    return object->text;
}

std::optional<AXError> axPlaceholderCode(AXObject* object) {
    if (object == nullptr || object->placeholderCode == 0) return std::nullopt;
    return object->placeholderCode;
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
    Read read = readOf(element, [held = AXRef::retain(element), name = std::string(attribute)] {
                    AXObject* e = held.get();
                    applyTimeout(e->timeout);
                    AXObject* out = nullptr;
                    AXError code = kCannotComplete;
                    if (e->application) {
                        code = readApplicationAttribute(e, name, out);
                    } else if (const AtspiRole role = readRole(e); role != ATSPI_ROLE_INVALID) {
                        code = readElementAttribute(e, role, name, out);
                    }
                    return Read{code, AXRef::adopt(out)};
                }).value_or(Read{});
    value = std::move(read.value);
    return read.code;
}

AXError axCopyMultipleAttributeValues(AXObject* element, const std::vector<std::string>& attributes,
                                      uint32_t options, AXRef& values) {
    values = AXRef();
    if (AXError code = checkElement(element); code != 0) return code;
    if (element->systemWide) return kAttributeUnsupported;
    Read read = readOf(element, [held = AXRef::retain(element), attributes, options] {
                    AXObject* e = held.get();
                    applyTimeout(e->timeout);
                    // The role is read once and serves every attribute.
                    const AtspiRole role = e->application ? ATSPI_ROLE_APPLICATION : readRole(e);
                    // Not answered: nothing more is asked of it.
                    if (role == ATSPI_ROLE_INVALID) return Read{};
                    AXRef list = AXRef::adopt(newObject(AXKind::array));
                    for (const auto& name : attributes) {
                        AXObject* item = nullptr;
                        const AXError itemCode = e->application
                                                     ? readApplicationAttribute(e, name, item)
                                                     : readElementAttribute(e, role, name, item);
                        if (itemCode != 0 || item == nullptr) {
                            const AXError failed = itemCode != 0 ? itemCode : kNoValue;
                            // A failure ends the request, or is filed as a placeholder.
                            if ((options & 1u) != 0) return Read{failed, {}};
                            item = newObject(AXKind::other);
                            item->placeholderCode = failed;
                        }
                        list.get()->items.push_back(item);
                    }
                    return Read{0, std::move(list)};
                }).value_or(Read{});
    values = std::move(read.value);
    return read.code;
}

// Every element here numbers its characters: the core reads through "AXNumberOfCharacters" and
// "AXStringForRange".
AXError axCopyTextAroundFocus(AXObject*, int64_t, AXRef& pieces) {
    pieces = AXRef();
    return kAttributeUnsupported;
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
        std::optional<std::string> text =
            onAtspiHere([held = AXRef::retain(element)]() -> std::optional<std::string> {
                AXObject* e = held.get();
                applyTimeout(e->timeout);
                const AtspiRole role = readRole(e);
                if (role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_INVALID ||
                    elementText(e)->empty()) {
                    return std::nullopt;
                }
                return *elementText(e);
            }).value_or(std::nullopt);
        if (!text) return kNoValue;
        AXObject* range = newObject(AXKind::textMarkerRange);
        range->text = std::move(*text);
        value = AXRef::adopt(range);
        return 0;
    }
    if (attribute == "AXStringForRange") {
        if (parameter == nullptr || parameter->kind != AXKind::range) return kIllegalArgument;
        Read read = onAtspiHere([held = AXRef::retain(element), range = AXRef::retain(parameter)] {
                        AXObject* e = held.get();
                        applyTimeout(e->timeout);
                        const AtspiRole role = readRole(e);
                        if (role == ATSPI_ROLE_INVALID) return Read{};
                        AXObject* out = nullptr;
                        const AXError code = readStringForRange(e, role, range.get(), out);
                        return Read{code, AXRef::adopt(out)};
                    }).value_or(Read{});
        value = std::move(read.value);
        return read.code;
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

AXError axGetAttributeValueCount(AXObject* element, std::string_view attribute, int64_t& count) {
    count = 0;
    if (AXError code = checkElement(element); code != 0) return code;
    if (element->systemWide || element->application) return kAttributeUnsupported;
    if (attribute != "AXChildren") return kAttributeUnsupported;
    const auto read = onAtspiHere([held = AXRef::retain(element)] {
        applyTimeout(held.get()->timeout);
        int64_t n = 0;
        const AXError code = readChildCount(held.get(), n);
        return std::pair<AXError, int64_t>(code, n);
    });
    if (!read) return kCannotComplete;
    count = read->second;
    return read->first;
}

AXError axCopyAttributeValues(AXObject* element, std::string_view attribute, int64_t index,
                              int64_t maxValues, AXRef& values) {
    values = AXRef();
    if (AXError code = checkElement(element); code != 0) return code;
    if (element->systemWide || element->application) return kAttributeUnsupported;
    if (attribute != "AXChildren") return kAttributeUnsupported;
    if (index < 0 || maxValues < 1) return kIllegalArgument;
    Read read = onAtspiHere([held = AXRef::retain(element), index, maxValues] {
                    applyTimeout(held.get()->timeout);
                    AXObject* out = nullptr;
                    const AXError code = readChildSlice(held.get(), index, maxValues, out);
                    return Read{code, AXRef::adopt(out)};
                }).value_or(Read{});
    values = std::move(read.value);
    return read.code;
}

AXError axSetAttributeTrue(AXObject* element, std::string_view attribute) {
    if (AXError code = checkElement(element); code != 0) return code;
    if (attribute != "AXManualAccessibility" || !element->application) {
        return kAttributeUnsupported;
    }
    const float timeout = element->timeout;
    return onAtspi([pid = element->pid, timeout] {
               applyTimeout(timeout);
               return switchOn(pid, timeoutMs(timeout));
           })
        .value_or(kCannotComplete);
}

}  // namespace platform
