// A monitor handler that takes something else than the event.
// expect: with an rvalue of type 'void (^)(unsigned short)'
#import <AppKit/AppKit.h>

id watchKeys() {
    return [NSEvent addGlobalMonitorForEventsMatchingMask:0x400
                                                  handler:^(unsigned short keyCode) {
                                                    (void)keyCode;
                                                  }];
}
