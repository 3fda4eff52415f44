// The accessibility API: trust, elements, messaging timeouts, attribute reads and writes.
// Objects are reference-counted by the platform; AXRef owns one reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace platform {

// An element, string, number, boolean, array, text-marker range, character range, rectangle or
// placeholder.
struct AXObject;
// 0 is success; every other code is a failure of some kind.
using AXError = int32_t;

// The result codes, numbered as the platform numbers them; 0 is success.
inline constexpr AXError kFailure = -25200;
inline constexpr AXError kIllegalArgument = -25201;
inline constexpr AXError kInvalidElement = -25202;
inline constexpr AXError kCannotComplete = -25204;  // also: not answered within the timeout
inline constexpr AXError kAttributeUnsupported = -25205;
inline constexpr AXError kApiDisabled = -25211;  // the process is not trusted
inline constexpr AXError kNoValue = -25212;
inline constexpr AXError kParameterizedUnsupported = -25213;
// Not one of the platform's codes: writing "AXManualAccessibility" was taken and switched
// nothing on (the application exposes its whole tree without being asked, or had it on
// already), so there is nothing to wait for.
inline constexpr AXError kNothingSwitchedOn = 1;

void axRetain(AXObject* object);
void axRelease(AXObject* object);

// Owns one reference to a platform object, or nothing.
class AXRef {
  public:
    AXRef() noexcept = default;
    // Takes over a reference the caller already owns.
    static AXRef adopt(AXObject* object) noexcept { return AXRef(object); }
    // Takes a new reference to a borrowed object.
    static AXRef retain(AXObject* object) {
        if (object != nullptr) axRetain(object);
        return AXRef(object);
    }
    AXRef(const AXRef& other) : object_(other.object_) {
        if (object_ != nullptr) axRetain(object_);
    }
    AXRef(AXRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    AXRef& operator=(AXRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~AXRef() {
        if (object_ != nullptr) axRelease(object_);
    }
    AXObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

  private:
    explicit AXRef(AXObject* object) noexcept : object_(object) {}
    AXObject* object_ = nullptr;
};

enum class AXKind { element, string, number, boolean, array, textMarkerRange, range, rect, other };

// A stretch of an element's text: where it starts and how long it is, in the platform's text
// units (UTF-16 code units on macOS, characters on AT-SPI2).
struct AXRange {
    int64_t location = 0;
    int64_t length = 0;
};

// Where an element is on screen, in screen coordinates with y growing downward.
struct AXRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The object's type, as the platform's type identifier tells it.
AXKind axKind(AXObject* object);
// The text of a string object, always valid UTF-8; nothing for any other object.
std::optional<std::string> axString(AXObject* object);
// The items of an array object, each with a reference of its own; empty for anything else.
std::vector<AXRef> axArrayItems(AXObject* object);
// The value of a number object; nothing for any other object.
std::optional<double> axNumber(AXObject* object);
// The range of a range object; nothing for any other object.
std::optional<AXRange> axRangeValue(AXObject* object);
// The rectangle of a rect object; nothing for any other object.
std::optional<AXRect> axRectValue(AXObject* object);
// A new range object, as the parameter of a parameterized read.
AXRef axCreateRange(AXRange range);

// The result code that a failed entry of a combined read holds in its placeholder (no value for
// an entry the element had nothing for); nothing for an object that is no placeholder.
std::optional<AXError> axPlaceholderCode(AXObject* object);

// True when this process may use the accessibility API. Asked afresh every time.
bool axIsProcessTrusted();
AXRef axCreateSystemWide();
AXRef axCreateApplication(int32_t pid);
// Requests through the element give up after this long; set on the system-wide element it is
// the default for every element without a timeout of its own.
AXError axSetMessagingTimeout(AXObject* element, float seconds);
AXError axCopyAttributeValue(AXObject* element, std::string_view attribute, AXRef& value);
// One request for several attributes; on success an array with one entry per name, in order,
// a failed entry holding a placeholder.
AXError axCopyMultipleAttributeValues(AXObject* element, const std::vector<std::string>& attributes,
                                      uint32_t options, AXRef& values);
// How many values an array attribute holds, without reading them.
AXError axGetAttributeValueCount(AXObject* element, std::string_view attribute, int64_t& count);
// At most maxValues values of an array attribute, from index on, as an array: a slice of a list
// too long to read whole.
AXError axCopyAttributeValues(AXObject* element, std::string_view attribute, int64_t index,
                              int64_t maxValues, AXRef& values);
AXError axCopyParameterizedAttributeValue(AXObject* element, std::string_view attribute,
                                          AXObject* parameter, AXRef& value);
// The text around the user's place in an element whose platform numbers no characters (UI
// Automation): the element's whole text when it fits `left` characters, else what is on screen
// and around the caret or selection, at most `left` characters in all, as an array of strings
// in reading order. Never a password field's. Backends whose elements tell "AXNumberOfCharacters"
// and answer "AXStringForRange" answer kAttributeUnsupported at once, and the core reads through
// those as ever.
AXError axCopyTextAroundFocus(AXObject* element, int64_t left, AXRef& pieces);
// Writes the boolean true to the attribute. For "AXManualAccessibility" on an application
// element, kNothingSwitchedOn tells that the write changed nothing.
AXError axSetAttributeTrue(AXObject* element, std::string_view attribute);

// The instant (monotonic seconds) past which no request made by the calling thread may wait: a
// request's timeout is cut to the time left, and once it has passed a request gets only
// kRequestGraceSeconds to answer. 0 takes the bound away. Every backend honours it.
inline thread_local double requestDeadline = 0;
inline constexpr double kRequestGraceSeconds = 0.005;
inline void axSetRequestDeadline(double monotonicSeconds) {
    requestDeadline = monotonicSeconds;
}
// A group of one thread's requests that another thread may abandon once their answers are no
// longer wanted. The thread that makes the requests opens it; whoever abandons it decides.
struct AXRequestGroup {
    std::atomic<bool> abandoned{false};
};
using AXRequestGroupRef = std::shared_ptr<AXRequestGroup>;
// A plain pointer: a thread-local of a type with a destructor, defined inline in a header, does
// not link with mingw-w64. The caller of axOpenRequestGroup keeps the group until it closes it.
inline thread_local AXRequestGroup* requestGroup = nullptr;
// The calling thread's requests belong to a new group from now on, until it closes it; keep the
// group returned until then.
inline AXRequestGroupRef axOpenRequestGroup() {
    auto group = std::make_shared<AXRequestGroup>();
    requestGroup = group.get();
    return group;
}
inline void axCloseRequestGroup() {
    requestGroup = nullptr;
}
// True when the calling thread's requests have been abandoned.
inline bool axRequestsAbandoned() {
    return requestGroup && requestGroup->abandoned.load(std::memory_order_acquire);
}
// From any thread: the group's request that is waiting gives up now, failing as on its timeout,
// and every later one gets only kRequestGraceSeconds. A call that the platform itself blocks in
// ends by its own timeout. Each backend wakes its own waits.
void axAbandonRequestGroup(const AXRequestGroupRef& group);

// The timeout a request made now may have: seconds, cut as the calling thread's deadline says,
// and to the grace alone once its group was abandoned.
inline double axBoundedTimeout(double seconds) {
    if (axRequestsAbandoned())
        return seconds < kRequestGraceSeconds ? seconds : kRequestGraceSeconds;
    if (requestDeadline <= 0) return seconds;
    double left = requestDeadline - monotonicNow();
    if (left < kRequestGraceSeconds) left = kRequestGraceSeconds;
    return seconds < left ? seconds : left;
}

}  // namespace platform
