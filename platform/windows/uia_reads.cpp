// UI Automation: the reader wherever its client can be created. Every function here runs on a
// COM thread.
//
// A node's values (control type, name, value, password flag, frame, off-screen state) come
// together through one cache request, and with the children's when the children are asked for,
// so a node and its children cost one round trip. A node whose password flag cannot be read is
// taken as a password field. UI Automation numbers no characters: text too long for the budget
// is read around the caret, the selection and what is on screen through text ranges
// (uiaTextAroundFocus), never whole.
#include <algorithm>

#include "platform/windows/windows_accessibility.h"

namespace platform::windows {

namespace {

const PROPERTYID cachedProperties[] = {
    UIA_ControlTypePropertyId,       UIA_NamePropertyId,
    UIA_ValueValuePropertyId,        UIA_IsPasswordPropertyId,
    UIA_BoundingRectanglePropertyId, UIA_IsOffscreenPropertyId,
    UIA_HelpTextPropertyId,          UIA_FrameworkIdPropertyId,
};

// Web content, whose documents are read whole as a web area.
bool webFramework(const std::string& framework) {
    return framework == "Chrome" || framework == "Gecko" || framework == "WebView";
}

template <typename Interface>
struct Held {
    Interface* p = nullptr;
    ~Held() {
        if (p != nullptr) p->Release();
    }
    Interface** out() { return &p; }
    Interface* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

IUIAutomationCacheRequest* cacheRequest(bool children) {
    IUIAutomation* client = automation();
    IUIAutomationCacheRequest* request = nullptr;
    if (client == nullptr || FAILED(client->CreateCacheRequest(&request))) return nullptr;
    for (PROPERTYID property : cachedProperties) request->AddProperty(property);
    request->put_TreeScope(children ? static_cast<TreeScope>(TreeScope_Element | TreeScope_Children)
                                    : TreeScope_Element);
    // The raw view: nothing an application exposes is filtered out.
    Held<IUIAutomationCondition> all;
    if (SUCCEEDED(client->get_RawViewCondition(all.out()))) request->put_TreeFilter(all.p);
    return request;
}

// The element with its values cached: its own, or a new one from one round trip. With a
// reference, or null when the element does not answer.
IUIAutomationElement* cached(AXObject* e, bool children) {
    if (e->fresh && !children) {
        e->fresh = false;
        e->element->AddRef();
        return e->element;
    }
    Held<IUIAutomationCacheRequest> request;
    request.p = cacheRequest(children);
    if (!request) return nullptr;
    IUIAutomationElement* updated = nullptr;
    if (FAILED(e->element->BuildUpdatedCache(request.p, &updated))) return nullptr;
    return updated;
}

std::optional<VARIANT> property(IUIAutomationElement* element, PROPERTYID id) {
    VARIANT value;
    VariantInit(&value);
    if (FAILED(element->GetCachedPropertyValue(id, &value))) return std::nullopt;
    return value;
}

std::optional<std::string> stringProperty(IUIAutomationElement* element, PROPERTYID id) {
    auto value = property(element, id);
    if (!value) return std::nullopt;
    std::optional<std::string> out;
    if (value->vt == VT_BSTR) out = utf8(value->bstrVal);
    VariantClear(&*value);
    return out;
}

// True for a password field, and for a node that does not tell.
bool passwordOrUnknown(IUIAutomationElement* element) {
    auto value = property(element, UIA_IsPasswordPropertyId);
    if (!value) return true;
    const bool clear = value->vt == VT_BOOL && value->boolVal == VARIANT_FALSE;
    VariantClear(&*value);
    return !clear;
}

std::string roleName(IUIAutomationElement* element) {
    if (passwordOrUnknown(element)) return "AXSecureTextField";
    auto type = property(element, UIA_ControlTypePropertyId);
    const long controlType = type && type->vt == VT_I4 ? type->lVal : 0;
    switch (controlType) {
        case UIA_DocumentControlTypeId:
            return webFramework(stringProperty(element, UIA_FrameworkIdPropertyId).value_or(""))
                       ? "AXWebArea"
                       : "AXTextArea";
        case UIA_EditControlTypeId:
            return "AXTextField";
        case UIA_TextControlTypeId:
            return "AXStaticText";
        case UIA_WindowControlTypeId:
            return "AXWindow";
        case UIA_ButtonControlTypeId:
            return "AXButton";
        default:
            return "AXGroup";
    }
}

std::optional<AXRect> frameOf(IUIAutomationElement* element) {
    auto value = property(element, UIA_BoundingRectanglePropertyId);
    if (!value) return std::nullopt;
    std::optional<AXRect> out;
    if ((value->vt == (VT_ARRAY | VT_R8)) && value->parray != nullptr &&
        value->parray->rgsabound[0].cElements == 4) {
        double* box = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(value->parray, reinterpret_cast<void**>(&box)))) {
            out = AXRect{box[0], box[1], box[2], box[3]};
            SafeArrayUnaccessData(value->parray);
        }
    }
    VariantClear(&*value);
    return out;
}

bool hidden(IUIAutomationElement* element) {
    auto value = property(element, UIA_IsOffscreenPropertyId);
    const bool offscreen = value && value->vt == VT_BOOL && value->boolVal != VARIANT_FALSE;
    if (value) VariantClear(&*value);
    if (!offscreen) return false;
    // Scrolled out of view is still the document's; without an area it is not shown at all.
    const auto frame = frameOf(element);
    return !frame || (frame->width <= 0 && frame->height <= 0);
}

AXObject* childElement(AXObject* parent, IUIAutomationElement* element) {
    AXObject* child = newElement(Source::uia, parent->pid, nullptr);
    child->timeout = parent->timeout.load();
    child->resolved = true;
    child->element = element;
    child->fresh = true;
    return child;
}

AXError readChildren(AXObject* e, IUIAutomationElement* element, AXObject*& out) {
    Held<IUIAutomationElementArray> kids;
    if (FAILED(element->GetCachedChildren(kids.out()))) return kCannotComplete;
    out = newObject(AXKind::array);
    int length = 0;
    if (!kids || FAILED(kids->get_Length(&length))) return 0;
    for (int i = 0; i < length; ++i) {
        IUIAutomationElement* kid = nullptr;
        if (FAILED(kids->GetElement(i, &kid)) || kid == nullptr) continue;
        if (hidden(kid)) {
            kid->Release();
            continue;
        }
        out->items.push_back(childElement(e, kid));
    }
    return 0;
}

template <typename Pattern>
Pattern* pattern(IUIAutomationElement* element, PATTERNID id) {
    Pattern* out = nullptr;
    if (FAILED(
            element->GetCurrentPatternAs(id, __uuidof(Pattern), reinterpret_cast<void**>(&out)))) {
        return nullptr;
    }
    return out;
}

// The number of code points in UTF-8 text, and the text cut to its first n code points.
int64_t codePoints(const std::string& text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

void keepCodePoints(std::string& text, int64_t n) {
    size_t at = 0;
    for (; n > 0 && at < text.size(); --n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    text.resize(at);
}

std::optional<std::string> rangeText(IUIAutomationTextRange* range, int64_t most) {
    BSTR text = nullptr;
    const int limit = static_cast<int>(std::clamp<int64_t>(most, 0, 0x3fffffff));
    if (FAILED(range->GetText(limit, &text))) return std::nullopt;
    std::string out = utf8(text);
    SysFreeString(text);
    return out;
}

AXError readSelectedText(IUIAutomationElement* element, AXObject*& out) {
    Held<IUIAutomationTextPattern> text;
    text.p = pattern<IUIAutomationTextPattern>(element, UIA_TextPatternId);
    if (!text) return kNoValue;
    Held<IUIAutomationTextRangeArray> ranges;
    int length = 0;
    if (FAILED(text->GetSelection(ranges.out())) || !ranges ||
        FAILED(ranges->get_Length(&length)) || length < 1) {
        return kNoValue;
    }
    Held<IUIAutomationTextRange> first;
    if (FAILED(ranges->GetElement(0, first.out())) || !first) return kNoValue;
    // No selection read is longer than what a capture can take.
    auto selected = rangeText(first.p, 24001);
    if (!selected) return kCannotComplete;
    out = newString(std::move(*selected));
    return 0;
}

// One attribute from an element with its values cached.
AXError readCached(AXObject* e, IUIAutomationElement* element, std::string_view attribute,
                   AXObject*& out) {
    if (attribute == "AXRole") {
        out = newString(roleName(element));
        return 0;
    }
    if (attribute == "AXChildren") return readChildren(e, element, out);
    if (attribute == "AXFrame") {
        const auto frame = frameOf(element);
        if (!frame) return kNoValue;
        out = newObject(AXKind::rect);
        out->rect = *frame;
        return 0;
    }
    if (attribute == "AXTitle" || attribute == "AXDescription") {
        auto text = stringProperty(
            element, attribute == "AXTitle" ? UIA_NamePropertyId : UIA_HelpTextPropertyId);
        if (!text) return kNoValue;
        out = newString(std::move(*text));
        return 0;
    }
    if (attribute == "AXValue" || attribute == "AXSelectedText") {
        // Never the value or the selection of a password field, nor of a node that does not
        // tell whether it is one.
        if (passwordOrUnknown(element)) return kNoValue;
        if (attribute == "AXSelectedText") return readSelectedText(element, out);
        auto text = stringProperty(element, UIA_ValueValuePropertyId);
        if (!text) return kNoValue;
        out = newString(std::move(*text));
        return 0;
    }
    return kAttributeUnsupported;
}

// A range widened by `units` characters on each side.
IUIAutomationTextRange* widened(IUIAutomationTextRange* range, int units) {
    IUIAutomationTextRange* wide = nullptr;
    if (FAILED(range->Clone(&wide)) || wide == nullptr) return nullptr;
    int moved = 0;
    wide->MoveEndpointByUnit(TextPatternRangeEndpoint_Start, TextUnit_Character, -units, &moved);
    wide->MoveEndpointByUnit(TextPatternRangeEndpoint_End, TextUnit_Character, units, &moved);
    return wide;
}

// Where the user is: the caret, else the first selection, else nothing.
IUIAutomationTextRange* placeOfUser(IUIAutomationTextPattern* text, IUIAutomationElement* element) {
    Held<IUIAutomationTextPattern2> text2;
    text2.p = pattern<IUIAutomationTextPattern2>(element, UIA_TextPattern2Id);
    IUIAutomationTextRange* place = nullptr;
    BOOL active = FALSE;
    if (text2 && SUCCEEDED(text2->GetCaretRange(&active, &place)) && place != nullptr) return place;
    Held<IUIAutomationTextRangeArray> ranges;
    int length = 0;
    if (SUCCEEDED(text->GetSelection(ranges.out())) && ranges &&
        SUCCEEDED(ranges->get_Length(&length)) && length > 0 &&
        SUCCEEDED(ranges->GetElement(0, &place))) {
        return place;
    }
    return nullptr;
}

// True when the range lies inside the other.
bool within(IUIAutomationTextRange* inner, IUIAutomationTextRange* outer) {
    int start = 0;
    int end = 0;
    return SUCCEEDED(inner->CompareEndpoints(TextPatternRangeEndpoint_Start, outer,
                                             TextPatternRangeEndpoint_Start, &start)) &&
           SUCCEEDED(inner->CompareEndpoints(TextPatternRangeEndpoint_End, outer,
                                             TextPatternRangeEndpoint_End, &end)) &&
           start >= 0 && end <= 0;
}

}  // namespace

bool resolveFocus(AXObject* e) {
    IUIAutomation* client = automation();
    if (client != nullptr) {
        IUIAutomationElement* focused = nullptr;
        if (SUCCEEDED(client->GetFocusedElement(&focused)) && focused != nullptr) {
            int pid = 0;
            // The system's focus, when it is in the application asked about.
            if (SUCCEEDED(focused->get_CurrentProcessId(&pid)) && pid == e->pid) {
                e->element = focused;
                return true;
            }
            focused->Release();
        }
    }
    return msaaResolveFocus(e);
}

bool resolveWindow(AXObject* e) {
    IUIAutomation* client = automation();
    if (client != nullptr && SUCCEEDED(client->ElementFromHandle(e->window, &e->element)) &&
        e->element != nullptr) {
        return true;
    }
    return msaaResolveWindow(e);
}

AXError uiaRead(AXObject* e, std::string_view attribute, AXObject*& out) {
    if (attribute == "AXSubrole" || attribute == "AXNumberOfCharacters" ||
        attribute == "AXSelectedTextRange" || attribute == "AXVisibleCharacterRange") {
        return kAttributeUnsupported;
    }
    Held<IUIAutomationElement> element;
    element.p = cached(e, attribute == "AXChildren");
    if (!element) return kCannotComplete;
    return readCached(e, element.p, attribute, out);
}

AXError uiaReadMany(AXObject* e, const std::vector<std::string>& attributes, AXObject*& out) {
    const bool children =
        std::find(attributes.begin(), attributes.end(), "AXChildren") != attributes.end();
    Held<IUIAutomationElement> element;
    element.p = cached(e, children);
    if (!element) return kCannotComplete;
    out = newObject(AXKind::array);
    for (const auto& name : attributes) {
        AXObject* item = nullptr;
        const AXError code = readCached(e, element.p, name, item);
        if (code != 0 || item == nullptr) {
            item = newObject(AXKind::other);
            item->placeholderCode = code != 0 ? code : kNoValue;
        }
        out->items.push_back(item);
    }
    return 0;
}

AXError uiaTextAroundFocus(AXObject* e, int64_t left, AXObject*& out) {
    if (left <= 0) return kNoValue;
    Held<IUIAutomationElement> element;
    element.p = cached(e, false);
    if (!element) return kCannotComplete;
    if (passwordOrUnknown(element.p)) return kNoValue;
    Held<IUIAutomationTextPattern> text;
    text.p = pattern<IUIAutomationTextPattern>(element.p, UIA_TextPatternId);
    if (!text) return kAttributeUnsupported;
    Held<IUIAutomationTextRange> document;
    if (FAILED(text->get_DocumentRange(document.out())) || !document) return kCannotComplete;
    out = newObject(AXKind::array);
    // A text that fits is read whole, in one request that asks for no more than fits and one.
    auto whole = rangeText(document.p, left + 1);
    if (!whole) return 0;
    if (codePoints(*whole) <= left) {
        out->items.push_back(newString(std::move(*whole)));
        return 0;
    }
    // Too long: what is on screen, unless the user's place is inside it, and then the user's
    // place widened to the budget that is left.
    int64_t budget = left;
    Held<IUIAutomationTextRange> place;
    place.p = placeOfUser(text.p, element.p);
    Held<IUIAutomationTextRangeArray> visible;
    int shown = 0;
    if (SUCCEEDED(text->GetVisibleRanges(visible.out())) && visible &&
        SUCCEEDED(visible->get_Length(&shown)) && shown > 0) {
        Held<IUIAutomationTextRange> first;
        if (SUCCEEDED(visible->GetElement(0, first.out())) && first &&
            !(place && within(place.p, first.p))) {
            if (auto onScreen = rangeText(first.p, place ? budget / 2 : budget)) {
                budget -= codePoints(*onScreen);
                out->items.push_back(newString(std::move(*onScreen)));
            }
        }
    }
    if (place && budget > 0) {
        Held<IUIAutomationTextRange> around;
        around.p = widened(place.p, static_cast<int>(std::min<int64_t>(budget / 2, 1 << 20)));
        if (around) {
            if (auto text = rangeText(around.p, budget)) {
                out->items.push_back(newString(std::move(*text)));
            }
        }
    }
    // Nowhere to start from: the document's start.
    if (out->items.empty()) {
        keepCodePoints(*whole, left);
        out->items.push_back(newString(std::move(*whole)));
    }
    return 0;
}

}  // namespace platform::windows
