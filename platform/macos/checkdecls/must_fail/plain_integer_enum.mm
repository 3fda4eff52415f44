// A bare number where the tap location's enumeration belongs.
// expect: no known conversion from 'int' to 'CGEventTapLocation' for 1st argument
#include <ApplicationServices/ApplicationServices.h>

CFMachPortRef makeTap(CGEventTapCallBack callback) {
    return CGEventTapCreate(1, kCGHeadInsertEventTap, kCGEventTapOptionDefault, 0x400, callback,
                            nullptr);
}
