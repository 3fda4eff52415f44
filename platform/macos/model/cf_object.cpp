// Core Foundation as the backend uses it: reference counting, type identifiers, strings, arrays,
// numbers and booleans. Sources: Apple's "Memory Management Programming Guide for Core
// Foundation" (the create and get rules), the CFType, CFString, CFArray, CFNumber and CFBoolean
// references, and Apple's open-source CF (CFRuntime.c, CFArray.c, CFString.c).
#include "platform/macos/model/cf_object.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace macmodel {

namespace {

// Released objects are kept this long before their memory goes back, so that a stale reference
// is recognised as one instead of reaching whatever took the address next. Bounded, and small,
// so that a long-running program's memory does not grow by it.
constexpr size_t quarantineSize = 2048;

struct Registry {
    std::mutex lock;
    std::unordered_set<const Object*> live;
    std::deque<Object*> quarantine;
    std::unordered_set<const Object*> released;  // what the quarantine holds
    FaultHandler handler;
};

Registry& registry() {
    static auto* r = new Registry;  // never destroyed: other threads may call in until the end
    return *r;
}

// Constants are never counted: CFRetain and CFRelease leave them as they are (CFRuntime.c keeps
// their count pinned).
BooleanObject trueObject(true);
BooleanObject falseObject(false);

String& commonModesObject() {
    static auto* modes = [] {
        auto* s = new String;
        s->units = u"kCFRunLoopCommonModes";
        return s;
    }();
    return *modes;
}

bool isConstant(CFTypeRef ref) {
    return ref == &trueObject || ref == &falseObject || ref == &commonModesObject();
}

const Object* asObject(CFTypeRef ref) {
    return static_cast<const Object*>(ref);
}

std::string describe(const Object* object) {
    return std::string(kindName(object->kind));
}

// Releases what the object holds; its memory stays in quarantine for a while.
void retire(Object* object);

}  // namespace

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::string:
            return "CFString";
        case Kind::array:
            return "CFArray";
        case Kind::number:
            return "CFNumber";
        case Kind::boolean:
            return "CFBoolean";
        case Kind::element:
            return "AXUIElement";
        case Kind::value:
            return "AXValue";
        case Kind::markerRange:
            return "AXTextMarkerRange";
        case Kind::machPort:
            return "CFMachPort";
        case Kind::runLoopSource:
            return "CFRunLoopSource";
        case Kind::runLoop:
            return "CFRunLoop";
        case Kind::event:
            return "CGEvent";
    }
    return "object";
}

void registerObject(Object* object) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.live.insert(object);
}

void fault(const std::string& what) {
    FaultHandler handler;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        handler = r.handler;
    }
    const std::string line = "macos model: " + what + "\n";
    std::fputs(line.c_str(), stderr);
    if (handler) {
        handler(what);
        return;
    }
    std::abort();
}

void unmodelled(const std::string& what) {
    fault("not modelled: " + what);
}

FaultHandler setFaultHandler(FaultHandler handler) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return std::exchange(r.handler, std::move(handler));
}

Object* live(CFTypeRef ref, const char* call) {
    // Passing NULL where an object is expected crashes the real frameworks.
    if (ref == nullptr) {
        fault(std::string(call) + " on NULL");
        return nullptr;
    }
    if (isConstant(ref)) return const_cast<Object*>(asObject(ref));
    std::string problem;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.live.count(asObject(ref)) != 0) return const_cast<Object*>(asObject(ref));
        problem = r.released.count(asObject(ref)) != 0
                      ? " on a released " + describe(asObject(ref)) + " (used after release)"
                      : " on something never handed out";
    }
    fault(call + problem);
    return nullptr;
}

bool isLive(CFTypeRef ref) {
    if (ref == nullptr) return false;
    if (isConstant(ref)) return true;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.live.count(asObject(ref)) != 0;
}

void wrongKind(const Object* object, Kind expected, const char* call) {
    fault(std::string(call) + " given a " + describe(object) + " where a " + kindName(expected) +
          " belongs");
}

std::map<std::string, int64_t> census() {
    std::map<std::string, int64_t> counts;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const Object* object : r.live) ++counts[describe(object)];
    return counts;
}

int64_t liveCount() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return static_cast<int64_t>(r.live.size());
}

namespace {

void retire(Object* object) {
    // What it holds goes now, as the real object's finalizer would release it.
    object->clear();
    Object* evicted = nullptr;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.quarantine.push_back(object);
        r.released.insert(object);
        if (r.quarantine.size() > quarantineSize) {
            evicted = r.quarantine.front();
            r.quarantine.pop_front();
            r.released.erase(evicted);
        }
    }
    delete evicted;
}

}  // namespace

void Array::clear() {
    Object::clear();
    std::vector<CFTypeRef> held;
    {
        std::lock_guard<std::mutex> guard(lock);
        held = std::exchange(items, {});
        make = nullptr;
    }
    if (!retains) return;
    for (CFTypeRef item : held) {
        if (item != nullptr) CFRelease(item);
    }
}

// --- strings --------------------------------------------------------------------------------

CFStringRef makeString(std::string_view utf8) {
    auto string = std::make_unique<String>();
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
    auto left = static_cast<utf8proc_ssize_t>(utf8.size());
    while (left > 0) {
        utf8proc_int32_t codePoint = 0;
        utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &codePoint);
        if (used <= 0) {
            codePoint = 0xFFFD;
            used = 1;
        }
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            string->units.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
            string->units.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
        } else {
            string->units.push_back(static_cast<char16_t>(codePoint));
        }
        bytes += used;
        left -= used;
    }
    return reinterpret_cast<CFStringRef>(adopt(std::move(string)));
}

std::string utf8Of(const String& string) {
    std::string out;
    const std::u16string& units = string.units;
    for (size_t i = 0; i < units.size(); ++i) {
        utf8proc_int32_t codePoint = units[i];
        const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((units[i] - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            codePoint = 0xFFFD;
        }
        utf8proc_uint8_t bytes[4];
        const auto size = utf8proc_encode_char(codePoint, bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    }
    return out;
}

const CFBooleanRef booleanFalse = reinterpret_cast<CFBooleanRef>(&falseObject);

}  // namespace macmodel

using namespace macmodel;

namespace {
const void* arrayRetain(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}
void arrayRelease(CFAllocatorRef, const void* value) {
    CFRelease(value);
}
}  // namespace

// --- the framework's own symbols ---------------------------------------------------------------

extern "C" {

// "A synonym for NULL" (CFAllocator reference): the default allocator.
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(&trueObject);
const CFRunLoopMode kCFRunLoopCommonModes = reinterpret_cast<CFStringRef>(&commonModesObject());

// The callbacks "appropriate for a CFArray containing CFType objects": each item is retained
// when added and released when removed or when the array goes.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, arrayRetain, arrayRelease, nullptr, nullptr};

// "If cf is NULL, this will cause a runtime error and your application will crash."
CFTypeRef CFRetain(CFTypeRef cf) {
    Object* object = live(cf, "CFRetain");
    if (object == nullptr || isConstant(cf)) return cf;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    ++object->refs;
    return cf;
}

// The same for NULL; the object goes when its last reference does. A release of an object
// whose references are all gone is an over-release.
void CFRelease(CFTypeRef cf) {
    if (cf == nullptr) {
        fault("CFRelease on NULL");
        return;
    }
    if (isConstant(cf)) return;
    Object* gone = nullptr;
    std::string problem;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto* object = const_cast<Object*>(asObject(cf));
        if (r.live.count(object) != 0) {
            if (--object->refs == 0) {
                r.live.erase(object);
                gone = object;
            }
        } else {
            problem = r.released.count(object) != 0
                          ? "CFRelease of a released " + describe(object) + " (over-release)"
                          : "CFRelease of something never handed out";
        }
    }
    if (!problem.empty()) fault(problem);
    if (gone != nullptr) retire(gone);
}

// Equal when the same object, or strings with the same characters, or numbers or booleans with
// the same value. Elements are equal only to themselves here: the model never hands out two
// objects for the one element within one request.
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    Object* a = live(cf1, "CFEqual");
    Object* b = live(cf2, "CFEqual");
    if (a == nullptr || b == nullptr) return false;
    if (a == b) return true;
    if (a->kind != b->kind) return false;
    switch (a->kind) {
        case Kind::string:
            return static_cast<String*>(a)->units == static_cast<String*>(b)->units;
        case Kind::number:
            return static_cast<Number*>(a)->value == static_cast<Number*>(b)->value;
        default:
            return false;
    }
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    Object* object = live(cf, "CFGetTypeID");
    return object != nullptr ? static_cast<CFTypeID>(object->kind) : 0;
}

CFTypeID CFStringGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::string);
}
CFTypeID CFArrayGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::array);
}
CFTypeID CFNumberGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::number);
}
CFTypeID CFBooleanGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::boolean);
}
// The model never hands out the null object, so nothing has this type.
CFTypeID CFNullGetTypeID(void) {
    return 0x7fff;
}

// The length in UTF-16 code units.
CFIndex CFStringGetLength(CFStringRef string) {
    auto* s = liveAs<String>(string, Kind::string, "CFStringGetLength");
    return s != nullptr ? static_cast<CFIndex>(s->units.size()) : 0;
}

// A range past the string's end is a programming error the framework does not survive.
void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer) {
    auto* s = liveAs<String>(string, Kind::string, "CFStringGetCharacters");
    if (s == nullptr) return;
    if (range.location < 0 || range.length < 0 ||
        range.location + range.length > static_cast<CFIndex>(s->units.size())) {
        fault("CFStringGetCharacters with a range past the string's end");
        return;
    }
    for (CFIndex i = 0; i < range.length; ++i) {
        buffer[i] = s->units[static_cast<size_t>(range.location + i)];
    }
}

// "Returns NULL if there was a problem creating the object": here, bytes that are not UTF-8.
// Only the UTF-8 encoding is modelled.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
    if (encoding != kCFStringEncodingUTF8 || isExternalRepresentation) {
        unmodelled("CFStringCreateWithBytes other than plain UTF-8");
        return nullptr;
    }
    if (numBytes < 0 || (bytes == nullptr && numBytes > 0)) return nullptr;
    const std::string_view text(reinterpret_cast<const char*>(bytes),
                                static_cast<size_t>(numBytes));
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    for (utf8proc_ssize_t at = 0, left = numBytes; left > 0;) {
        utf8proc_int32_t codePoint = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(data + at, left, &codePoint);
        if (used <= 0) return nullptr;
        at += used;
        left -= used;
    }
    return makeString(text);
}

// With the CFType callbacks each value is retained; with none the array only points at them.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
    if (callBacks != nullptr && callBacks != &kCFTypeArrayCallBacks) {
        unmodelled("CFArrayCreate with callbacks of its own");
        return nullptr;
    }
    auto array = std::make_unique<Array>();
    array->retains = callBacks != nullptr;
    // An item the array would retain must be a live object.
    for (CFIndex i = 0; array->retains && i < numValues; ++i) {
        if (live(values[i], "CFArrayCreate") == nullptr) return nullptr;
    }
    for (CFIndex i = 0; i < numValues; ++i) {
        if (array->retains) CFRetain(values[i]);
        array->items.push_back(values[i]);
    }
    return reinterpret_cast<CFArrayRef>(adopt(std::move(array)));
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
    auto* a = liveAs<Array>(theArray, Kind::array, "CFArrayGetCount");
    if (a == nullptr) return 0;
    std::lock_guard<std::mutex> guard(a->lock);
    return static_cast<CFIndex>(a->items.size());
}

// The get rule: the item is lent, not given. An index outside the array fails CF's assertion.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    auto* a = liveAs<Array>(theArray, Kind::array, "CFArrayGetValueAtIndex");
    if (a == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(a->lock);
    if (idx < 0 || idx >= static_cast<CFIndex>(a->items.size())) {
        fault("CFArrayGetValueAtIndex with an index outside the array");
        return nullptr;
    }
    CFTypeRef& item = a->items[static_cast<size_t>(idx)];
    if (item == nullptr && a->make) item = a->make(static_cast<size_t>(idx));
    return item;
}

// A double read from a double is exact, so it succeeds; other number types are not modelled.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    auto* n = liveAs<Number>(number, Kind::number, "CFNumberGetValue");
    if (n == nullptr) return false;
    if (theType != kCFNumberDoubleType) {
        unmodelled("CFNumberGetValue other than kCFNumberDoubleType");
        return false;
    }
    *static_cast<double*>(valuePtr) = n->value;
    return true;
}

}  // extern "C"
