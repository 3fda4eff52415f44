// Single-attribute reads. A read that fails, or yields a value of the wrong type, is absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"

namespace scrivel {

using Element = platform::AXRef;

// Any value, with its reference; nothing on a non-zero result or a null value.
std::optional<platform::AXRef> copyAttribute(platform::AXObject* element,
                                             std::string_view attribute);
// A string value only.
std::optional<std::string> stringAttribute(platform::AXObject* element, std::string_view attribute);
// An element value only.
std::optional<Element> elementAttribute(platform::AXObject* element, std::string_view attribute);
// Whether a node whose role read gave this may have its text read, and its subtree walked:
// only when the role was read and is not the password field's. A role that could not be read
// (an error, a timeout, a value that is no string) may hide a password field.
bool textReadable(const std::optional<std::string>& role);
// Whether a subrole read that ended with this code and value may hide a password field: the
// password subrole does, and so does a read that failed for another reason than the element
// having no subrole (an error, a timeout, a value that is no string). A present null is none.
bool secureSubrole(platform::AXError code, platform::AXObject* value);
// Reads "AXSubrole" and judges it as secureSubrole does.
bool secureSubroleOf(platform::AXObject* element);
// "AXChildren" as elements in the platform's order; empty when the read fails or is no array.
std::vector<Element> children(platform::AXObject* element);

}  // namespace scrivel
