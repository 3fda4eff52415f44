// The accessibility API through ApplicationServices. An AXObject is a Core Foundation object;
// references follow the create/copy rule: what a Create or Copy call returns is owned and is
// handed to the core inside an AXRef, which releases it.
#include "platform/accessibility.h"

#include <ApplicationServices/ApplicationServices.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/macos/cf_string.h"

namespace platform {

// The framework's result codes pass through unchanged, so they must be the seam's.
static_assert(kFailure == kAXErrorFailure && kIllegalArgument == kAXErrorIllegalArgument &&
              kInvalidElement == kAXErrorInvalidUIElement &&
              kCannotComplete == kAXErrorCannotComplete &&
              kAttributeUnsupported == kAXErrorAttributeUnsupported &&
              kApiDisabled == kAXErrorAPIDisabled && kNoValue == kAXErrorNoValue &&
              kParameterizedUnsupported == kAXErrorParameterizedAttributeUnsupported);

namespace {

CFTypeRef cf(AXObject* object) {
    return object;
}

AXObject* ax(CFTypeRef object) {
    return static_cast<AXObject*>(const_cast<void*>(object));
}

// The element behind the object, or null when it is none: the accessibility calls are only ever
// handed real elements.
AXUIElementRef asElement(AXObject* object) {
    if (object == nullptr || CFGetTypeID(cf(object)) != AXUIElementGetTypeID()) return nullptr;
    return static_cast<AXUIElementRef>(cf(object));
}

// Attribute names are a handful of constants, so each is made once and kept for the process.
CFStringRef attributeName(std::string_view attribute) {
    static std::mutex lock;
    static auto* names = new std::unordered_map<std::string, CFStringRef>;
    std::lock_guard<std::mutex> guard(lock);
    auto it = names->find(std::string(attribute));
    if (it != names->end()) return it->second;
    CFStringRef name = CFStringCreateWithBytes(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(attribute.data()),
        static_cast<CFIndex>(attribute.size()), kCFStringEncodingUTF8, false);
    if (name != nullptr) names->emplace(std::string(attribute), name);
    return name;
}

// The process default timeout (as set on the system-wide element), for requests under a
// deadline: each is given that, cut to the time the calling thread has left.
std::atomic<float> processTimeout{6.0f};
std::atomic<CFTypeRef> systemWide{nullptr};

void boundTimeout(AXUIElementRef target) {
    if (requestDeadline <= 0) return;
    AXUIElementSetMessagingTimeout(target,
                                   static_cast<float>(axBoundedTimeout(processTimeout.load())));
}

AXValueRef asValue(AXObject* object, AXValueType type) {
    if (object == nullptr || CFGetTypeID(cf(object)) != AXValueGetTypeID()) return nullptr;
    auto value = static_cast<AXValueRef>(cf(object));
    return AXValueGetType(value) == type ? value : nullptr;
}

}  // namespace

void axRetain(AXObject* object) {
    if (object != nullptr) CFRetain(cf(object));
}

void axRelease(AXObject* object) {
    if (object != nullptr) CFRelease(cf(object));
}

// A request blocked in the accessibility API ends by its own timeout; the later ones of the
// group are given only the grace (boundTimeout).
void axAbandonRequestGroup(const AXRequestGroupRef& group) {
    if (group) group->abandoned.store(true, std::memory_order_release);
}

AXKind axKind(AXObject* object) {
    if (object == nullptr) return AXKind::other;
    const CFTypeID type = CFGetTypeID(cf(object));
    if (type == AXUIElementGetTypeID()) return AXKind::element;
    if (type == CFStringGetTypeID()) return AXKind::string;
    if (type == CFNumberGetTypeID()) return AXKind::number;
    if (type == CFBooleanGetTypeID()) return AXKind::boolean;
    if (type == CFArrayGetTypeID()) return AXKind::array;
    if (type == AXTextMarkerRangeGetTypeID()) return AXKind::textMarkerRange;
    if (type == AXValueGetTypeID()) {
        const AXValueType kind = AXValueGetType(static_cast<AXValueRef>(cf(object)));
        if (kind == kAXValueTypeCFRange) return AXKind::range;
        if (kind == kAXValueTypeCGRect) return AXKind::rect;
    }
    return AXKind::other;
}

std::optional<double> axNumber(AXObject* object) {
    if (object == nullptr || CFGetTypeID(cf(object)) != CFNumberGetTypeID()) return std::nullopt;
    double number = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(cf(object)), kCFNumberDoubleType, &number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<AXRange> axRangeValue(AXObject* object) {
    AXValueRef value = asValue(object, kAXValueTypeCFRange);
    CFRange range{0, 0};
    if (value == nullptr || !AXValueGetValue(value, kAXValueTypeCFRange, &range)) {
        return std::nullopt;
    }
    return AXRange{static_cast<int64_t>(range.location), static_cast<int64_t>(range.length)};
}

std::optional<AXRect> axRectValue(AXObject* object) {
    AXValueRef value = asValue(object, kAXValueTypeCGRect);
    CGRect rect{};
    if (value == nullptr || !AXValueGetValue(value, kAXValueTypeCGRect, &rect)) {
        return std::nullopt;
    }
    return AXRect{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

AXRef axCreateRange(AXRange range) {
    const CFRange value =
        CFRangeMake(static_cast<CFIndex>(range.location), static_cast<CFIndex>(range.length));
    return AXRef::adopt(ax(AXValueCreate(kAXValueTypeCFRange, &value)));
}

std::optional<std::string> axString(AXObject* object) {
    if (object == nullptr || CFGetTypeID(cf(object)) != CFStringGetTypeID()) return std::nullopt;
    return macos::utf8FromCFString(static_cast<CFStringRef>(cf(object)));
}

std::optional<AXError> axPlaceholderCode(AXObject* object) {
    if (object == nullptr) return std::nullopt;
    const CFTypeID type = CFGetTypeID(cf(object));
    // The combined read may answer the null object for an attribute without a value.
    if (type == CFNullGetTypeID()) return kAXErrorNoValue;
    if (type != AXValueGetTypeID()) return std::nullopt;
    auto value = static_cast<AXValueRef>(cf(object));
    if (AXValueGetType(value) != kAXValueTypeAXError) return std::nullopt;
    ::AXError code = kAXErrorSuccess;
    // A wrapper that will not say its code is taken as a failure of unknown cause.
    if (!AXValueGetValue(value, kAXValueTypeAXError, &code) || code == kAXErrorSuccess) {
        return kAXErrorFailure;
    }
    return code;
}

std::vector<AXRef> axArrayItems(AXObject* object) {
    std::vector<AXRef> items;
    if (object == nullptr || CFGetTypeID(cf(object)) != CFArrayGetTypeID()) return items;
    auto array = static_cast<CFArrayRef>(cf(object));
    const CFIndex count = CFArrayGetCount(array);
    items.reserve(static_cast<size_t>(count));
    // The array only lends its items (the get rule): each gets a reference of its own.
    for (CFIndex i = 0; i < count; ++i) {
        items.push_back(AXRef::retain(ax(CFArrayGetValueAtIndex(array, i))));
    }
    return items;
}

bool axIsProcessTrusted() {
    return AXIsProcessTrusted() != 0;
}

AXRef axCreateSystemWide() {
    AXRef element = AXRef::adopt(ax(AXUIElementCreateSystemWide()));
    // Kept to recognise it when a timeout is set through it.
    CFTypeRef none = nullptr;
    if (element && systemWide.compare_exchange_strong(none, cf(element.get()))) {
        CFRetain(cf(element.get()));
    }
    return element;
}

AXRef axCreateApplication(int32_t pid) {
    return AXRef::adopt(ax(AXUIElementCreateApplication(static_cast<pid_t>(pid))));
}

AXError axSetMessagingTimeout(AXObject* element, float seconds) {
    AXUIElementRef target = asElement(element);
    if (target == nullptr) return kAXErrorIllegalArgument;
    const ::AXError code = AXUIElementSetMessagingTimeout(target, seconds);
    CFTypeRef wide = systemWide.load();
    if (code == 0 && wide != nullptr && CFEqual(wide, target)) {
        processTimeout.store(seconds == 0 ? 6.0f : seconds);
    }
    return code;
}

AXError axCopyAttributeValue(AXObject* element, std::string_view attribute, AXRef& value) {
    value = AXRef();
    AXUIElementRef target = asElement(element);
    CFStringRef name = attributeName(attribute);
    if (target == nullptr || name == nullptr) return kAXErrorIllegalArgument;
    boundTimeout(target);
    CFTypeRef out = nullptr;
    const ::AXError code = AXUIElementCopyAttributeValue(target, name, &out);
    // Whatever was copied is owned, even alongside a failure code.
    value = AXRef::adopt(ax(out));
    return code;
}

AXError axCopyMultipleAttributeValues(AXObject* element, const std::vector<std::string>& attributes,
                                      uint32_t options, AXRef& values) {
    values = AXRef();
    AXUIElementRef target = asElement(element);
    if (target == nullptr) return kAXErrorIllegalArgument;
    std::vector<CFStringRef> names;
    names.reserve(attributes.size());
    for (const auto& attribute : attributes) {
        CFStringRef name = attributeName(attribute);
        if (name == nullptr) return kAXErrorIllegalArgument;
        names.push_back(name);
    }
    CFArrayRef list =
        CFArrayCreate(kCFAllocatorDefault, reinterpret_cast<const void**>(names.data()),
                      static_cast<CFIndex>(names.size()), &kCFTypeArrayCallBacks);
    if (list == nullptr) return kAXErrorFailure;
    boundTimeout(target);
    CFArrayRef out = nullptr;
    const ::AXError code = AXUIElementCopyMultipleAttributeValues(
        target, list, static_cast<AXCopyMultipleAttributeOptions>(options), &out);
    CFRelease(list);
    values = AXRef::adopt(ax(out));
    return code;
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
    AXUIElementRef target = asElement(element);
    CFStringRef name = attributeName(attribute);
    if (target == nullptr || name == nullptr || parameter == nullptr) {
        return kAXErrorIllegalArgument;
    }
    boundTimeout(target);
    CFTypeRef out = nullptr;
    const ::AXError code =
        AXUIElementCopyParameterizedAttributeValue(target, name, cf(parameter), &out);
    value = AXRef::adopt(ax(out));
    return code;
}

AXError axGetAttributeValueCount(AXObject* element, std::string_view attribute, int64_t& count) {
    count = 0;
    AXUIElementRef target = asElement(element);
    CFStringRef name = attributeName(attribute);
    if (target == nullptr || name == nullptr) return kAXErrorIllegalArgument;
    boundTimeout(target);
    CFIndex values = 0;
    const ::AXError code = AXUIElementGetAttributeValueCount(target, name, &values);
    if (code == 0) count = values;
    return code;
}

AXError axCopyAttributeValues(AXObject* element, std::string_view attribute, int64_t index,
                              int64_t maxValues, AXRef& values) {
    values = AXRef();
    AXUIElementRef target = asElement(element);
    CFStringRef name = attributeName(attribute);
    if (target == nullptr || name == nullptr || index < 0 || maxValues < 1) {
        return kAXErrorIllegalArgument;
    }
    boundTimeout(target);
    CFArrayRef out = nullptr;
    const ::AXError code = AXUIElementCopyAttributeValues(target, name, static_cast<CFIndex>(index),
                                                          static_cast<CFIndex>(maxValues), &out);
    values = AXRef::adopt(ax(out));
    return code;
}

AXError axSetAttributeTrue(AXObject* element, std::string_view attribute) {
    AXUIElementRef target = asElement(element);
    CFStringRef name = attributeName(attribute);
    if (target == nullptr || name == nullptr) return kAXErrorIllegalArgument;
    boundTimeout(target);
    const ::AXError code = AXUIElementSetAttributeValue(target, name, kCFBooleanTrue);
    // A native application does not know the switch and says so: it exposes its whole tree
    // without being asked, so nothing was switched on and nothing is worth waiting for.
    if (attribute == "AXManualAccessibility" &&
        (code == kAXErrorAttributeUnsupported || code == kAXErrorNotImplemented)) {
        return kNothingSwitchedOn;
    }
    return code;
}

}  // namespace platform
