// The accessibility functions of HIServices as the backend calls them, answered by the simulated
// desktop. Sources: the AXUIElement.h, AXValue.h and AXError.h documentation of the
// ApplicationServices framework, and Apple's "UI Element" and "AXValue" references. Built with
// sim_desktop_names.h forced in, so that the desktop's seam is reached here as simAx*.
#include <ApplicationServices/ApplicationServices.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/macos/model/cf_object.h"
#include "platform/sim/desktop_state.h"

namespace macmodel {

namespace {

struct Element : Object {
    Element() : Object(Kind::element) {}
    bool systemWide = false;
};

// A wrapped range, rectangle or result code.
struct Value : Object {
    explicit Value(AXValueType type) : Object(Kind::value), type(type) {}
    const AXValueType type;
    CFRange range{0, 0};
    CGRect rect{};
    ::AXError error = kAXErrorSuccess;
};

struct MarkerRange : Object {
    MarkerRange() : Object(Kind::markerRange) {}
};

// Registers the object as holding the simulated one's reference until it goes.
template <typename T>
T* mirror(std::unique_ptr<T> object, platform::SimAXRef sim) {
    object->backingHandle = sim.get();
    object->backing = std::make_shared<platform::SimAXRef>(std::move(sim));
    return adopt(std::move(object));
}

void hold(CFTypeRef ref, platform::SimAXRef sim) {
    auto* object = const_cast<Object*>(static_cast<const Object*>(ref));
    object->backingHandle = sim.get();
    object->backing = std::make_shared<platform::SimAXRef>(std::move(sim));
}

// The seam has no reader for booleans: the desktop's record says which one it is.
bool simBoolean(platform::AXObject* handle) {
    auto& s = platform::sim::state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.live.find(handle);
    return it != s.live.end() && it->second.flag;
}

// The items of a desktop array, without a reference of their own.
std::vector<platform::AXObject*> simItems(platform::AXObject* handle) {
    auto& s = platform::sim::state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.live.find(handle);
    return it != s.live.end() ? it->second.items : std::vector<platform::AXObject*>{};
}

// The framework object for an answer of the desktop, with one reference owned by the caller;
// null for none.
CFTypeRef fromSim(platform::SimAXRef sim) {
    if (!sim) return nullptr;
    platform::AXObject* h = sim.get();
    // A failed entry of a combined read: "an AXValueRef of type kAXValueAXErrorType" holding
    // the code (AXUIElementCopyMultipleAttributeValues).
    if (auto code = platform::simAxPlaceholderCode(h)) {
        auto value = std::make_unique<Value>(kAXValueTypeAXError);
        value->error = static_cast<::AXError>(*code);
        return mirror(std::move(value), std::move(sim));
    }
    switch (platform::simAxKind(h)) {
        case platform::AXKind::element:
            return mirror(std::make_unique<Element>(), std::move(sim));
        case platform::AXKind::string: {
            CFStringRef string = makeString(platform::simAxString(h).value_or(""));
            hold(string, std::move(sim));
            return string;
        }
        case platform::AXKind::number: {
            auto number = std::make_unique<Number>();
            number->value = platform::simAxNumber(h).value_or(0);
            return mirror(std::move(number), std::move(sim));
        }
        case platform::AXKind::boolean:
            // kCFBooleanTrue and kCFBooleanFalse are the only booleans there are.
            return simBoolean(h) ? static_cast<CFTypeRef>(kCFBooleanTrue)
                                 : static_cast<CFTypeRef>(booleanFalse);
        case platform::AXKind::array: {
            // The items are the desktop array's own, borrowed while the array mirrors it.
            auto array = std::make_unique<Array>();
            std::vector<platform::AXObject*> items = simItems(h);
            array->items.assign(items.size(), nullptr);
            array->make = [items](size_t index) {
                return fromSim(platform::SimAXRef::retain(items[index]));
            };
            return mirror(std::move(array), std::move(sim));
        }
        case platform::AXKind::textMarkerRange:
            return mirror(std::make_unique<MarkerRange>(), std::move(sim));
        case platform::AXKind::range: {
            auto value = std::make_unique<Value>(kAXValueTypeCFRange);
            const auto range = platform::simAxRangeValue(h).value_or(platform::AXRange{});
            value->range = CFRangeMake(static_cast<CFIndex>(range.location),
                                       static_cast<CFIndex>(range.length));
            return mirror(std::move(value), std::move(sim));
        }
        case platform::AXKind::rect: {
            auto value = std::make_unique<Value>(kAXValueTypeCGRect);
            const auto rect = platform::simAxRectValue(h).value_or(platform::AXRect{});
            value->rect = CGRect{{rect.x, rect.y}, {rect.width, rect.height}};
            return mirror(std::move(value), std::move(sim));
        }
        case platform::AXKind::other:
            break;
    }
    unmodelled("an answer of the desktop of no modelled kind");
    return nullptr;
}

// The element, or null when the argument is none: the functions answer
// kAXErrorIllegalArgument for "an illegal value" rather than crash. Something released is a
// fault.
Element* elementOf(CFTypeRef ref, const char* call) {
    if (ref == nullptr) return nullptr;
    Object* object = live(ref, call);
    if (object == nullptr || object->kind != Kind::element) return nullptr;
    return static_cast<Element*>(object);
}

// The attribute name as text; nothing for an argument that is no string.
std::optional<std::string> nameOf(CFStringRef name, const char* call) {
    if (name == nullptr) return std::nullopt;
    Object* object = live(name, call);
    if (object == nullptr || object->kind != Kind::string) return std::nullopt;
    return utf8Of(*static_cast<String*>(object));
}

// The simulated element a call through the element goes to. The backend keeps the system-wide
// element for the life of the process, so it mirrors nothing while it lives (the desktop's count
// of live objects would never come back to zero); each call through it goes through a simulated
// system-wide element of its own instead.
struct Target {
    platform::SimAXRef own;
    platform::AXObject* handle = nullptr;
};

Target simTarget(Element* element) {
    Target target;
    if (element->systemWide) {
        target.own = platform::simAxCreateSystemWide();
        target.handle = target.own.get();
    } else {
        target.handle = static_cast<platform::AXObject*>(element->backingHandle);
    }
    return target;
}

// A copy that succeeded with nothing to copy is "kAXErrorNoValue: the requested value does not
// exist"; on any failure the out parameter is left as it was.
::AXError deliver(int32_t code, platform::SimAXRef answer, CFTypeRef* out) {
    if (code != 0) return static_cast<::AXError>(code);
    CFTypeRef value = fromSim(std::move(answer));
    if (value == nullptr) return kAXErrorNoValue;
    *out = value;
    return kAXErrorSuccess;
}

}  // namespace

}  // namespace macmodel

using namespace macmodel;

extern "C" {

CFTypeID AXUIElementGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::element);
}
CFTypeID AXValueGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::value);
}
CFTypeID AXTextMarkerRangeGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::markerRange);
}

AXValueType AXValueGetType(AXValueRef value) {
    auto* v = liveAs<Value>(value, Kind::value, "AXValueGetType");
    return v != nullptr ? v->type : kAXValueTypeIllegal;
}

// "Returns true if the value was successfully retrieved; false otherwise": false when asked for
// another type than the value's own.
Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr) {
    auto* v = liveAs<Value>(value, Kind::value, "AXValueGetValue");
    if (v == nullptr || v->type != theType || valuePtr == nullptr) return false;
    switch (theType) {
        case kAXValueTypeCFRange:
            *static_cast<CFRange*>(valuePtr) = v->range;
            return true;
        case kAXValueTypeCGRect:
            *static_cast<CGRect*>(valuePtr) = v->rect;
            return true;
        case kAXValueTypeAXError:
            *static_cast<::AXError*>(valuePtr) = v->error;
            return true;
        default:
            return false;
    }
}

// A range is made on the desktop too, so that it can be handed on as a parameter.
AXValueRef AXValueCreate(AXValueType theType, const void* valuePtr) {
    if (valuePtr == nullptr) return nullptr;
    if (theType == kAXValueTypeCFRange) {
        const auto range = *static_cast<const CFRange*>(valuePtr);
        auto value = std::make_unique<Value>(kAXValueTypeCFRange);
        value->range = range;
        return reinterpret_cast<AXValueRef>(
            mirror(std::move(value),
                   platform::simAxCreateRange(platform::AXRange{
                       static_cast<int64_t>(range.location), static_cast<int64_t>(range.length)})));
    }
    if (theType == kAXValueTypeCGRect) {
        auto value = std::make_unique<Value>(kAXValueTypeCGRect);
        value->rect = *static_cast<const CGRect*>(valuePtr);
        return reinterpret_cast<AXValueRef>(adopt(std::move(value)));
    }
    unmodelled("AXValueCreate of a type other than a range or a rectangle");
    return nullptr;
}

Boolean AXIsProcessTrusted(void) {
    return platform::simAxIsProcessTrusted();
}

AXUIElementRef AXUIElementCreateSystemWide(void) {
    auto element = std::make_unique<Element>();
    element->systemWide = true;
    return reinterpret_cast<AXUIElementRef>(adopt(std::move(element)));
}

// Made for any pid, running or not: the calls through it tell.
AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
    return reinterpret_cast<AXUIElementRef>(
        mirror(std::make_unique<Element>(), platform::simAxCreateApplication(pid)));
}

// "kAXErrorIllegalArgument: the timeout is negative or the element is not valid"; 0 restores
// the default (set through the system-wide element, the default of every element).
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds) {
    Element* e = elementOf(element, "AXUIElementSetMessagingTimeout");
    if (e == nullptr) return kAXErrorIllegalArgument;
    return static_cast<AXError>(
        platform::simAxSetMessagingTimeout(simTarget(e).handle, timeoutInSeconds));
}

AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef* value) {
    Element* e = elementOf(element, "AXUIElementCopyAttributeValue");
    auto name = nameOf(attribute, "AXUIElementCopyAttributeValue");
    if (e == nullptr || !name || value == nullptr) return kAXErrorIllegalArgument;
    platform::SimAXRef answer;
    const int32_t code = platform::simAxCopyAttributeValue(simTarget(e).handle, *name, answer);
    return deliver(code, std::move(answer), value);
}

// One request for all the attributes; a failed attribute takes an error value in its place
// unless kAXCopyMultipleAttributeOptionStopOnError (1) asks to stop at the first failure.
AXError AXUIElementCopyMultipleAttributeValues(AXUIElementRef element, CFArrayRef attributes,
                                               AXCopyMultipleAttributeOptions options,
                                               CFArrayRef* values) {
    const char* call = "AXUIElementCopyMultipleAttributeValues";
    Element* e = elementOf(element, call);
    auto* list = attributes != nullptr ? liveAs<Array>(attributes, Kind::array, call) : nullptr;
    if (e == nullptr || list == nullptr || values == nullptr) return kAXErrorIllegalArgument;
    std::vector<CFTypeRef> items;
    {
        std::lock_guard<std::mutex> guard(list->lock);
        items = list->items;
    }
    std::vector<std::string> names;
    for (CFTypeRef item : items) {
        auto name = nameOf(static_cast<CFStringRef>(item), call);
        if (!name) return kAXErrorIllegalArgument;
        names.push_back(*name);
    }
    platform::SimAXRef answer;
    const int32_t code =
        platform::simAxCopyMultipleAttributeValues(simTarget(e).handle, names, options, answer);
    CFTypeRef out = nullptr;
    const AXError result = deliver(code, std::move(answer), &out);
    if (result == kAXErrorSuccess) *values = static_cast<CFArrayRef>(out);
    return result;
}

// The parameter is handed on as the desktop's own object when it mirrors one; anything else the
// desktop refuses as an illegal argument.
AXError AXUIElementCopyParameterizedAttributeValue(AXUIElementRef element,
                                                   CFStringRef parameterizedAttribute,
                                                   CFTypeRef parameter, CFTypeRef* result) {
    const char* call = "AXUIElementCopyParameterizedAttributeValue";
    Element* e = elementOf(element, call);
    auto name = nameOf(parameterizedAttribute, call);
    Object* p = parameter != nullptr ? live(parameter, call) : nullptr;
    if (e == nullptr || !name || p == nullptr || result == nullptr) {
        return kAXErrorIllegalArgument;
    }
    platform::SimAXRef answer;
    const int32_t code = platform::simAxCopyParameterizedAttributeValue(
        simTarget(e).handle, *name, static_cast<platform::AXObject*>(p->backingHandle), answer);
    return deliver(code, std::move(answer), result);
}

AXError AXUIElementGetAttributeValueCount(AXUIElementRef element, CFStringRef attribute,
                                          CFIndex* count) {
    Element* e = elementOf(element, "AXUIElementGetAttributeValueCount");
    auto name = nameOf(attribute, "AXUIElementGetAttributeValueCount");
    if (e == nullptr || !name || count == nullptr) return kAXErrorIllegalArgument;
    int64_t found = 0;
    const int32_t code = platform::simAxGetAttributeValueCount(simTarget(e).handle, *name, found);
    if (code == 0) *count = static_cast<CFIndex>(found);
    return static_cast<AXError>(code);
}

AXError AXUIElementCopyAttributeValues(AXUIElementRef element, CFStringRef attribute, CFIndex index,
                                       CFIndex maxValues, CFArrayRef* values) {
    Element* e = elementOf(element, "AXUIElementCopyAttributeValues");
    auto name = nameOf(attribute, "AXUIElementCopyAttributeValues");
    if (e == nullptr || !name || values == nullptr) return kAXErrorIllegalArgument;
    platform::SimAXRef answer;
    const int32_t code =
        platform::simAxCopyAttributeValues(simTarget(e).handle, *name, index, maxValues, answer);
    CFTypeRef out = nullptr;
    const AXError result = deliver(code, std::move(answer), &out);
    if (result == kAXErrorSuccess) *values = static_cast<CFArrayRef>(out);
    return result;
}

// Only the write the backend makes is modelled: the boolean true.
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                     CFTypeRef value) {
    Element* e = elementOf(element, "AXUIElementSetAttributeValue");
    auto name = nameOf(attribute, "AXUIElementSetAttributeValue");
    if (e == nullptr || !name || value == nullptr) return kAXErrorIllegalArgument;
    if (value != kCFBooleanTrue) {
        unmodelled("AXUIElementSetAttributeValue of anything but kCFBooleanTrue");
        return kAXErrorIllegalArgument;
    }
    return static_cast<AXError>(platform::simAxSetAttributeTrue(simTarget(e).handle, *name));
}

}  // extern "C"
