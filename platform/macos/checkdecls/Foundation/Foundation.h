// Declarations for the syntax check only, never used to build an executable: the Foundation
// classes and constants the macOS backend uses, with their documented types.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include "check_objc_base.h"

@interface NSString : NSObject
@end

@interface NSDictionary<KeyType, ObjectType> : NSObject
- (ObjectType)objectForKey:(KeyType)aKey;
@end

typedef NSString* NSNotificationName;

@interface NSNotification : NSObject
@property(readonly, copy) NSDictionary* userInfo;
@end

@interface NSOperationQueue : NSObject
@property(class, readonly, strong) NSOperationQueue* mainQueue;
@end

@interface NSNotificationCenter : NSObject
- (id<NSObject>)addObserverForName:(NSNotificationName)name
                            object:(id)obj
                             queue:(NSOperationQueue*)queue
                        usingBlock:(void (^)(NSNotification* notification))block;
@end

@interface NSString (Creation)
+ (instancetype)stringWithUTF8String:(const char*)nullTerminatedCString;
@end

// Only the options the backend combines. An option set is a plain integer in C++, as the
// framework declares it there, so that options combine with bitwise operators.
typedef uint64_t NSActivityOptions;
enum : NSActivityOptions {
    NSActivitySuddenTerminationDisabled = (1ULL << 14),
    NSActivityIdleSystemSleepDisabled = (1ULL << 20),
    NSActivityUserInitiated = (0x00FFFFFFULL | NSActivityIdleSystemSleepDisabled),
    NSActivityUserInitiatedAllowingIdleSystemSleep =
        (NSActivityUserInitiated & ~NSActivityIdleSystemSleepDisabled),
    NSActivityLatencyCritical = 0xFF00000000ULL,
};

@interface NSProcessInfo : NSObject
@property(class, readonly, strong) NSProcessInfo* processInfo;
- (id<NSObject>)beginActivityWithOptions:(NSActivityOptions)options reason:(NSString*)reason;
@end

@interface NSThread : NSObject
@property(class, readonly) BOOL isMainThread;
+ (void)detachNewThreadWithBlock:(void (^)(void))block;
@end

typedef NSString* NSRunLoopMode;
extern "C" NSRunLoopMode const NSDefaultRunLoopMode;

@interface NSPort : NSObject
+ (NSPort*)port;
@end

@interface NSMachPort : NSPort
@end

@interface NSRunLoop : NSObject
@property(class, readonly, strong) NSRunLoop* mainRunLoop;
- (void)addPort:(NSPort*)aPort forMode:(NSRunLoopMode)mode;
- (void)run;
@end
