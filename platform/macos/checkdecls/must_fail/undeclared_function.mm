// A framework function that no declaration names.
// expect: use of undeclared identifier 'AXUIElementPerformAction'
#include <ApplicationServices/ApplicationServices.h>

AXError press(AXUIElementRef element, CFStringRef action) {
    return AXUIElementPerformAction(element, action);
}
