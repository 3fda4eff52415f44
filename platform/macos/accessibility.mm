// The accessibility API through ApplicationServices. An AXObject is a Core Foundation object;
// references follow the create/copy rule: what a Create or Copy call returns is owned and is
// handed to the core inside an AXRef, which releases it.
#include "platform/accessibility.h"

#include <ApplicationServices/ApplicationServices.h>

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

}  // namespace

void axRetain(AXObject* object) {
    if (object != nullptr) CFRetain(cf(object));
}

void axRelease(AXObject* object) {
    if (object != nullptr) CFRelease(cf(object));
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
    return AXKind::other;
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
    return AXRef::adopt(ax(AXUIElementCreateSystemWide()));
}

AXRef axCreateApplication(int32_t pid) {
    return AXRef::adopt(ax(AXUIElementCreateApplication(static_cast<pid_t>(pid))));
}

AXError axSetMessagingTimeout(AXObject* element, float seconds) {
    AXUIElementRef target = asElement(element);
    if (target == nullptr) return kAXErrorIllegalArgument;
    return AXUIElementSetMessagingTimeout(target, seconds);
}

AXError axCopyAttributeValue(AXObject* element, std::string_view attribute, AXRef& value) {
    value = AXRef();
    AXUIElementRef target = asElement(element);
    CFStringRef name = attributeName(attribute);
    if (target == nullptr || name == nullptr) return kAXErrorIllegalArgument;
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
    CFArrayRef out = nullptr;
    const ::AXError code = AXUIElementCopyMultipleAttributeValues(
        target, list, static_cast<AXCopyMultipleAttributeOptions>(options), &out);
    CFRelease(list);
    values = AXRef::adopt(ax(out));
    return code;
}

AXError axCopyParameterizedAttributeValue(AXObject* element, std::string_view attribute,
                                          AXObject* parameter, AXRef& value) {
    value = AXRef();
    AXUIElementRef target = asElement(element);
    CFStringRef name = attributeName(attribute);
    if (target == nullptr || name == nullptr || parameter == nullptr) {
        return kAXErrorIllegalArgument;
    }
    CFTypeRef out = nullptr;
    const ::AXError code =
        AXUIElementCopyParameterizedAttributeValue(target, name, cf(parameter), &out);
    value = AXRef::adopt(ax(out));
    return code;
}

AXError axSetAttributeTrue(AXObject* element, std::string_view attribute) {
    AXUIElementRef target = asElement(element);
    CFStringRef name = attributeName(attribute);
    if (target == nullptr || name == nullptr) return kAXErrorIllegalArgument;
    return AXUIElementSetAttributeValue(target, name, kCFBooleanTrue);
}

}  // namespace platform
