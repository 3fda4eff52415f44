// Declarations for the syntax check only, never used to build an executable: the Core Foundation
// symbols the macOS backend uses, with their documented types.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Boolean is an unsigned byte, not C++ bool: a C++ true or false returned from a function declared
// Boolean, as in AXValueGetValue, converts to 1 or 0.
typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef uint16_t UInt16;
typedef uint32_t UInt32;
typedef UInt16 UniChar;
// CFIndex is signed, so positions and counts from int64_t values, such as a desktop range, are
// cast to it without a change of sign.
typedef long CFIndex;
// Each GetTypeID function returns one of these, and CFGetTypeID of an object is compared against
// it to learn the object's kind.
typedef unsigned long CFTypeID;
// Any Core Foundation reference converts to CFTypeRef implicitly; going back to a typed reference
// needs a cast, as static_cast<CFArrayRef> does for a copied array.
typedef const void* CFTypeRef;

// For strings, location and length count UTF-16 units (UniChar), not bytes or characters.
typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

// static inline, so every unit that includes this header gets its own copy with no clash at link
// time.
static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    CFRange range = {location, length};
    return range;
}

typedef const struct __CFAllocator* CFAllocatorRef;
extern const CFAllocatorRef kCFAllocatorDefault;

// CFRetain and CFRelease must pair: each reference from a Create or Copy call is owned and needs
// exactly one CFRelease, while a Get call's result is borrowed.
CFTypeRef CFRetain(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
void CFRelease(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);

// Strings.
typedef const struct __CFString* CFStringRef;
typedef UInt32 CFStringEncoding;
enum { kCFStringEncodingUTF8 = 0x08000100 };
CFTypeID CFStringGetTypeID(void);
CFIndex CFStringGetLength(CFStringRef string);
void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer);
// numBytes counts bytes, not characters, and the caller owns the returned string.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);

// Arrays.
typedef const struct __CFArray* CFArrayRef;
typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);
typedef struct {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
} CFArrayCallBacks;
// With kCFTypeArrayCallBacks the array retains each value put in and releases it when the array
// goes.
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
CFTypeID CFArrayGetTypeID(void);
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks);
CFIndex CFArrayGetCount(CFArrayRef theArray);
// The value is borrowed from the array: it lives only as long as the array holds it.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

// Numbers and booleans.
typedef const struct __CFBoolean* CFBooleanRef;
// kCFBooleanTrue is a single shared object, so a value can be tested for it by pointer comparison
// alone.
extern const CFBooleanRef kCFBooleanTrue;
CFTypeID CFBooleanGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFNullGetTypeID(void);
typedef const struct __CFNumber* CFNumberRef;
typedef CFIndex CFNumberType;
enum : CFIndex { kCFNumberDoubleType = 13 };
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

// Mach ports and run loops.
typedef struct __CFMachPort* CFMachPortRef;
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;
// A source added for the common modes runs in every mode of the common set, not only the default
// mode.
extern const CFRunLoopMode kCFRunLoopCommonModes;
void CFMachPortInvalidate(CFMachPortRef port);
// order ranks this source against others on the same run loop; lower values are served first.
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port,
                                                 CFIndex order);
CFRunLoopRef CFRunLoopGetMain(void);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
// Removing needs the same mode the source was added with.
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);

#ifdef __cplusplus
}
#endif
