// Text from Core Foundation strings, for the macOS backend only.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace platform::macos {

// The string as UTF-8. UTF-16 that cannot be converted (an unpaired surrogate) becomes U+FFFD,
// so the result is always valid UTF-8. A null string gives the empty text.
std::string utf8FromCFString(CFStringRef string);

}  // namespace platform::macos
