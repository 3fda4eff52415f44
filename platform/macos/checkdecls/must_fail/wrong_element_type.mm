// A string where an element belongs.
// expect: to 'AXUIElementRef' (aka 'const __AXUIElement *') for 1st argument
#include <ApplicationServices/ApplicationServices.h>

AXError shorten(CFStringRef name) {
    return AXUIElementSetMessagingTimeout(name, 0.2f);
}
