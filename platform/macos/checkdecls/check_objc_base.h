// Declarations for the syntax check only, never used to build an executable: the root class and
// basic types that the Objective-C declarations of the check build on.
#pragma once

#include <stddef.h>

typedef signed char BOOL;
#define nil nullptr
typedef long NSInteger;
typedef unsigned long NSUInteger;

@class NSString;

@protocol NSObject
- (BOOL)isKindOfClass:(Class)aClass;
@end

__attribute__((objc_root_class))
@interface NSObject<NSObject>
+ (Class)class;
@end
