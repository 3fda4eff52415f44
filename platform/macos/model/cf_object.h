// The executable model of the Apple frameworks that the macOS backend's plain C++ files are built
// against on Linux: every object it hands out is reference counted, checked on every use, and
// counted by kind, so that a leak, an over-release or a use after release is seen where it
// happens. Declarations are platform/macos/checkdecls/, the same the syntax check uses.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace macmodel {

// Type identifiers. The real ones are handed out at run time, so nothing may rely on their
// values; these are merely distinct.
enum class Kind : CFTypeID {
    string = 1,
    array,
    number,
    boolean,
    element,
    value,
    markerRange,
    machPort,
    runLoopSource,
    runLoop,
    event,
};

const char* kindName(Kind kind);

struct Object {
    explicit Object(Kind kind) : kind(kind) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Lets go of what the object holds, when its last reference goes (its finalizer).
    virtual void clear() { backing.reset(); }

    const Kind kind;
    int64_t refs = 1;  // guarded by the registry's lock
    // The simulated object this one mirrors, held for as long as this one lives, so that the
    // simulator's own count of live objects also counts what the backend holds here.
    std::shared_ptr<void> backing;
    void* backingHandle = nullptr;
};

// Registers a new object with one reference, owned by the caller (the create rule).
template <typename T>
T* adopt(std::unique_ptr<T> object);
void registerObject(Object* object);

// The live object behind a reference; a fault (with the call's name) when it is null, was
// never handed out or has been released.
Object* live(CFTypeRef ref, const char* call);
void wrongKind(const Object* object, Kind expected, const char* call);
// The same, and a fault unless it is of the kind.
template <typename T>
T* liveAs(CFTypeRef ref, Kind kind, const char* call) {
    Object* object = live(ref, call);
    if (object == nullptr) return nullptr;
    if (object->kind != kind) {
        wrongKind(object, kind, call);
        return nullptr;
    }
    return static_cast<T*>(object);
}
// True when ref is a live object, without a fault.
bool isLive(CFTypeRef ref);

// Reports a misuse of the frameworks: the handler's business, by default the process ends
// (as a real over-release ends it, only later and elsewhere).
void fault(const std::string& what);
// A call outside what the model models: a fault too, so it is never mistaken for an answer.
void unmodelled(const std::string& what);
using FaultHandler = std::function<void(const std::string& what)>;
// Replaces the handler; the previous one is returned.
FaultHandler setFaultHandler(FaultHandler handler);

// Live objects by kind name, constants left out.
std::map<std::string, int64_t> census();
int64_t liveCount();

// Strings.
struct String : Object {
    String() : Object(Kind::string) {}
    void clear() override {
        std::u16string().swap(units);
        Object::clear();
    }
    std::u16string units;
};
// A string object of UTF-8 text, with one reference; malformed sequences become U+FFFD.
CFStringRef makeString(std::string_view utf8);
// The text of a string object as UTF-8, unpaired surrogates as U+FFFD.
std::string utf8Of(const String& string);

// Arrays, holding a reference to each item when made with the type callbacks.
struct Array : Object {
    Array() : Object(Kind::array) {}
    void clear() override;
    std::mutex lock;               // guards items once the array is handed out
    std::vector<CFTypeRef> items;  // null: not made yet
    bool retains = true;
    // Makes an item on its first use, with the reference the array keeps: an array answered by
    // the simulated desktop takes its items from it only when they are asked for, so that
    // what the caller never looks at is never obtained.
    std::function<CFTypeRef(size_t index)> make;
};

struct Number : Object {
    Number() : Object(Kind::number) {}
    double value = 0;
};

struct BooleanObject : Object {
    explicit BooleanObject(bool value) : Object(Kind::boolean), value(value) {}
    const bool value;
};
extern const CFBooleanRef booleanFalse;

template <typename T>
T* adopt(std::unique_ptr<T> object) {
    T* raw = object.release();
    registerObject(raw);
    return raw;
}

}  // namespace macmodel
