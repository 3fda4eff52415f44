/*
 * Reads one accessibility attribute at a time and narrows the result to the type the caller wants,
 * with any failed read coming back empty. copyAttribute underlies the string, element and children
 * readers. textReadable and secureSubrole decide from a role or subrole read whether a node may be
 * a password field, and they treat an unreadable value as one that may be.
 */
#include "context/ax_readers.h"

#include "context/program.h"

namespace scrivel {

std::optional<platform::AXRef> copyAttribute(platform::AXObject* element,
                                             std::string_view attribute) {
    platform::AXRef value;
    // A zero code with a null value also counts as failure, so a caller never gets an empty
    // reference.
    if (platform::axCopyAttributeValue(element, attribute, value) != 0 || !value) {
        return std::nullopt;  // whatever the platform left is released with value
    }
    return value;
}

std::optional<std::string> stringAttribute(platform::AXObject* element,
                                           std::string_view attribute) {
    auto value = copyAttribute(element, attribute);
    if (!value) return std::nullopt;
    return platform::axString(value->get());
}

std::optional<Element> elementAttribute(platform::AXObject* element, std::string_view attribute) {
    auto value = copyAttribute(element, attribute);
    // A read that succeeds with a string, number or array is dropped here instead of being
    // returned as an element.
    if (!value || platform::axKind(value->get()) != platform::AXKind::element) return std::nullopt;
    return value;
}

bool textReadable(const std::optional<std::string>& role) {
    return role && *role != kAXSecureTextFieldRole;
}

bool secureSubrole(platform::AXError code, platform::AXObject* value) {
    // These two codes mean the element has no subrole, so nothing is hidden. Any other non-zero
    // code counts as possibly secure.
    if (code == platform::kNoValue || code == platform::kAttributeUnsupported) return false;
    if (code != 0) return true;
    if (value == nullptr) return false;
    const auto subrole = platform::axString(value);
    // A value that is no string is judged like the password subrole.
    return !subrole || *subrole == kAXSecureTextFieldSubrole;
}

bool secureSubroleOf(platform::AXObject* element) {
    platform::AXRef value;
    const platform::AXError code = platform::axCopyAttributeValue(element, "AXSubrole", value);
    return secureSubrole(code, value.get());
}

std::vector<Element> children(platform::AXObject* element) {
    auto value = copyAttribute(element, "AXChildren");
    if (!value) return {};
    std::vector<Element> items;
    for (auto& item : platform::axArrayItems(value->get())) {
        // Only elements can be walked; anything else in the list is passed over.
        if (platform::axKind(item.get()) == platform::AXKind::element)
            items.push_back(std::move(item));
    }
    return items;
}

}  // namespace scrivel
