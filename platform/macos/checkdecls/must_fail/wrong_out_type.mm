// A combined read hands back an array, not any value.
// expect: no known conversion from 'CFTypeRef *' (aka 'const void **') to 'CFArrayRef *'
#include <ApplicationServices/ApplicationServices.h>

AXError readThree(AXUIElementRef element, CFArrayRef names) {
    CFTypeRef values = nullptr;
    return AXUIElementCopyMultipleAttributeValues(element, names, 0, &values);
}
