// The out value left off a copy call.
// expect: requires 3 arguments, but 2 were provided
#include <ApplicationServices/ApplicationServices.h>

AXError readTitle(AXUIElementRef element, CFStringRef title) {
    return AXUIElementCopyAttributeValue(element, title);
}
