// A method the class does not declare.
// expect: no visible @interface for 'NSWorkspace' declares the selector 'frontApplication'
#import <AppKit/AppKit.h>

NSRunningApplication* front() {
    return [[NSWorkspace sharedWorkspace] frontApplication];
}
