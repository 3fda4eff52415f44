// Declarations for the syntax check only, never used to build an executable: the Quartz event
// tap symbols the macOS backend uses, with their documented types.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CGFloat is double here, so the desktop's double coordinates copy in without narrowing.
typedef double CGFloat;
struct CGPoint {
    CGFloat x;
    CGFloat y;
};
typedef struct CGPoint CGPoint;
struct CGSize {
    CGFloat width;
    CGFloat height;
};
typedef struct CGSize CGSize;
// origin comes before size, so brace initialisation as {{x, y}, {width, height}} fills the fields
// in that order.
struct CGRect {
    CGPoint origin;
    CGSize size;
};
typedef struct CGRect CGRect;

typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventTapProxy* CGEventTapProxy;

// The two values at the top of the range never match a mask bit; they reach a tap's callback only
// to say the system turned the tap off.
typedef enum CGEventType : uint32_t {
    kCGEventKeyDown = 10,
    kCGEventKeyUp = 11,
    kCGEventFlagsChanged = 12,
    kCGEventOtherMouseDown = 25,
    kCGEventOtherMouseUp = 26,
    kCGEventOtherMouseDragged = 27,
    kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
    kCGEventTapDisabledByUserInput = 0xFFFFFFFF,
} CGEventType;

// One bit per event type, bit number equal to the type: key down, type 10, is 1 << 10, the same as
// NSEventMaskKeyDown.
typedef uint64_t CGEventMask;

// An option set: a plain integer type in C++, so flags combine with the bitwise operators.
typedef uint64_t CGEventFlags;
// These equal the NSEventModifierFlag bits: 1 << 17 is 0x20000 for shift, through 1 << 23,
// 0x800000, for function, so monitor flags and tap flags test against the same masks.
enum : uint64_t {
    kCGEventFlagMaskShift = 0x20000,
    kCGEventFlagMaskControl = 0x40000,
    kCGEventFlagMaskAlternate = 0x80000,
    kCGEventFlagMaskCommand = 0x100000,
    kCGEventFlagMaskSecondaryFn = 0x800000,
};

typedef enum CGEventTapLocation : uint32_t {
    kCGHIDEventTap = 0,
    kCGSessionEventTap = 1,
    kCGAnnotatedSessionEventTap = 2,
} CGEventTapLocation;

typedef enum CGEventTapPlacement : uint32_t {
    kCGHeadInsertEventTap = 0,
    kCGTailAppendEventTap = 1,
} CGEventTapPlacement;

// A listen-only tap cannot change or drop events: whatever its callback returns is ignored.
typedef enum CGEventTapOptions : uint32_t {
    kCGEventTapOptionDefault = 0,
    kCGEventTapOptionListenOnly = 1,
} CGEventTapOptions;

typedef enum CGEventField : uint32_t {
    kCGMouseEventButtonNumber = 3,
    kCGKeyboardEventAutorepeat = 8,
    kCGKeyboardEventKeycode = 9,
} CGEventField;

// The callback returns the event to pass it on, or null to delete it; userInfo is the pointer
// given to CGEventTapCreate, handed back unchanged.
typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                         void* userInfo);

// Returns null when the tap cannot be created.
CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask eventsOfInterest,
                               CGEventTapCallBack callback, void* userInfo);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
bool CGEventTapIsEnabled(CFMachPortRef tap);
// Checks for Input Monitoring access without asking the user.
bool CGPreflightListenEventAccess(void);
CGEventFlags CGEventGetFlags(CGEventRef event);
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);

#ifdef __cplusplus
}
#endif
