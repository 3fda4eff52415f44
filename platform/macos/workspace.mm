// The workspace through AppKit: the frontmost application and activation notifications.
#include "platform/workspace.h"

#import <AppKit/AppKit.h>

#include "platform/macos/cf_string.h"

namespace platform {

namespace {

RunningApplication describe(NSRunningApplication* application) {
    RunningApplication running;
    running.processIdentifier = static_cast<int32_t>([application processIdentifier]);
    NSString* name = [application localizedName];
    if (name != nil) running.localizedName = macos::utf8FromCFString((__bridge CFStringRef)name);
    return running;
}

}  // namespace

std::optional<RunningApplication> frontmostApplication() {
    std::optional<RunningApplication> front;
    @autoreleasepool {
        NSRunningApplication* application = [[NSWorkspace sharedWorkspace] frontmostApplication];
        if (application != nil) front = describe(application);
    }
    return front;
}

void addActivationObserver(std::function<void(const ActivationNotification&)> observer) {
    NSNotificationCenter* center = [[NSWorkspace sharedWorkspace] notificationCenter];
    // The center keeps the observer until it is removed, which it never is; the token that
    // would remove it is not needed.
    [center addObserverForName:NSWorkspaceDidActivateApplicationNotification
                        object:nil
                         queue:[NSOperationQueue mainQueue]
                    usingBlock:^(NSNotification* notification) {
                      @autoreleasepool {
                          ActivationNotification activation;
                          id application =
                              [[notification userInfo] objectForKey:NSWorkspaceApplicationKey];
                          if (application != nil &&
                              [application isKindOfClass:[NSRunningApplication class]]) {
                              activation.application = describe(application);
                          }
                          observer(activation);
                      }
                    }];
}

}  // namespace platform
