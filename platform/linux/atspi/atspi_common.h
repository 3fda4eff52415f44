// What the AT-SPI2 backend's files share: the platform object, the AT-SPI lock and the small
// libatspi helpers. Every function here that touches libatspi runs under the AT-SPI lock, and,
// for a request, on the AT-SPI thread.
#pragma once

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"

namespace platform {

namespace atspi {
struct Node;
}

struct AXObject {
    std::atomic<int> refs{1};
    AXKind kind = AXKind::other;
    // Elements: the object of an application (null for the system-wide and application
    // elements).
    std::shared_ptr<atspi::Node> node;
    int32_t pid = 0;
    bool systemWide = false;
    bool application = false;
    // Seconds; 0 is the process default. Set by the caller, read on the AT-SPI thread.
    std::atomic<float> timeout{0};
    // Values.
    std::string text;
    double number = 0;
    AXRange range;
    AXRect rect;
    std::vector<AXObject*> items;
    AXError placeholderCode = 0;  // a failed entry of a combined read: its result code
    // Elements: the text read for the role, kept for the value of the same request.
    std::optional<std::string> readText;
};

namespace atspi {

inline constexpr std::string_view objectReplacement = "\xEF\xBF\xBC";  // U+FFFC

// --- bus and trust (atspi_bus.cpp) ---

// Held by whoever talks to libatspi (see atspi_bus.cpp).
extern std::timed_mutex atspiLock;
// Callers that want the lock or hold it: the event thread stays out of poll() meanwhile.
extern std::atomic<int> callers;
// Starts the event thread once; false while libatspi has no accessibility bus.
bool ensureConnected();
// The messaging timeout in milliseconds for an element's timeout in seconds (0: the default).
int timeoutMs(float seconds);

// --- the AT-SPI thread (atspi_thread.cpp) ---

// Runs the work on the AT-SPI thread, under the AT-SPI lock, keeping to the calling thread's
// request deadline, and waits for it until that deadline (about a second without one): false
// when it gave up, and then the work may still run, later, or never.
bool runOnAtspiThread(std::function<void()> work);
// Runs the work on the calling thread under the AT-SPI lock, taken by the calling thread's
// request deadline (about a second without one): false when the lock did not come in time. Only
// for work that makes no call libatspi could hold (no connecting, no request of libatspi's own
// to an application or the registry).
bool runInPlace(const std::function<void()>& work);
// Lets go of a node on the AT-SPI thread, without waiting.
void dropOnAtspiThread(std::shared_ptr<Node> node);

// Runs the body on the AT-SPI thread under the AT-SPI lock and gives its result; nothing when
// the body was not run in time, or not at all while libatspi has no accessibility bus (a call
// would end the process). The body may outlive the call: it owns what it captures.
template <typename Body>
auto onAtspi(Body body) -> std::optional<decltype(body())> {
    using Result = decltype(body());
    auto result = std::make_shared<std::optional<Result>>();
    const bool ran = runOnAtspiThread([result, body = std::move(body)]() mutable {
        if (ensureConnected()) result->emplace(body());
    });
    if (!ran) return std::nullopt;
    return std::move(*result);
}
// Waits, for at most half the time the calling thread's request has left (0.3 s at most), until
// the events that came before are handled: what a request reads from libatspi's cache is then
// what the applications announced before it (a page that loaded replaces its document). Called
// at the start of a request, by a thread that does not hold the AT-SPI lock.
void awaitEvents();
// True when libatspi is connected, to the bus that the latest trust check found.
bool connectedToLiveBus();
// The same as onAtspi, on the calling thread (runInPlace): nothing when the lock did not come
// in time or libatspi is not connected to the bus that is up (it is not connected here).
template <typename Body>
auto onAtspiHere(Body body) -> std::optional<decltype(body())> {
    std::optional<decltype(body())> result;
    runInPlace([&result, &body] {
        if (connectedToLiveBus()) result.emplace(body());
    });
    return result;
}
// Asks the session bus afresh whether the accessibility bus is up and switched on; until the
// next check, libatspi is used only when it was.
bool checkTrust();
// Once the requests under way are answered, and before more input is read, executes the
// process again in place, so that a new image connects to the new bus (start_again.cpp).
void startAgainForNewBus();
// The process default for elements without a messaging timeout of their own; 0 resets it.
void setDefaultTimeout(float seconds);
// A timeout in milliseconds cut to what the calling thread's request deadline leaves.
int boundedMs(int ms);
// Applies the element's messaging timeout (0: the process default) to libatspi.
void applyTimeout(float seconds);
// Called by the event thread once libatspi runs: registers the listeners.
void registerListeners();

// --- front application and focus (front_tracking.cpp) ---

// The application's active window or focused element, with a reference, or null.
AtspiAccessible* focusedWindow(int32_t pid);
AtspiAccessible* focusedElement(int32_t pid);
// The running application with this pid on the desktop, with a reference, or null.
AtspiAccessible* applicationFor(int32_t pid);

// --- the focus below a window (focus_search.cpp) ---

// How surely a FOCUSED element is the one that takes the keys: 3 EDITABLE, 2 with a Text
// interface, 1 FOCUSABLE, else 0. Toolkits mark stand-ins FOCUSED too (containers, Qt's
// focus proxies and current cells), and those hold no text.
int focusRank(AtspiAccessible* a);
inline constexpr int textFocusRank = 2;
// The best ranked element with the focus below the window, with a reference, or null.
AtspiAccessible* searchFocused(AtspiAccessible* window);

// --- the name a user knows (application_name.cpp) ---
std::string displayName(AtspiAccessible* app, int32_t pid);
// The name last found for the process, else one found without asking the application.
std::string knownName(int32_t pid);
// The process of the X window with the input focus (its _NET_WM_PID, or its top-level
// window's), or 0.
int32_t inputFocusProcess();

// --- switching a tree on (switch_on.cpp) ---

// Asks the application to build its accessibility tree where it builds it only on demand: 0
// when that switched it on, kNothingSwitchedOn when there was nothing to switch on (or it
// could not be, said once on standard error), another failure when it did not answer.
AXError switchOn(int32_t pid, int timeoutMs);

// --- text expansion (text_expansion.cpp) ---

// The element's text with each embedded object's text in its place, or nothing without a
// Text interface. Password text gives nothing; a text that is only embedded objects and white
// space (a document, a list, a form: a frame for elements of their own) is empty.
std::optional<std::string> expandedText(const std::shared_ptr<Node>& node);
// How many embedded objects the text holds (U+FFFC).
size_t placeholders(std::string_view text);
// True when the text holds something besides placeholders and white space.
bool hasOwnText(std::string_view text);
// The selected text in the element or, when its own selection is only embedded objects or
// absent, in the elements below it; nothing when no selection is found.
std::string selectedText(const std::shared_ptr<Node>& node);

// --- lengths, ranges, frames and slices of children (text_ranges.cpp) ---

// "AXNumberOfCharacters", "AXSelectedTextRange", "AXVisibleCharacterRange" and "AXFrame" of an
// element that is not password text; kAttributeUnsupported for any other attribute.
AXError readRangeAttribute(AXObject* e, AtspiRole role, std::string_view attribute, AXObject*& out);
// "AXStringForRange": the characters of the range, embedded objects left out.
AXError readStringForRange(AXObject* e, AtspiRole role, AXObject* range, AXObject*& out);
AXError readChildCount(AXObject* e, int64_t& count);
// The children [index, index + maxValues), all asked for at once, with their values.
AXError readChildSlice(AXObject* e, int64_t index, int64_t maxValues, AXObject*& out);
AXObject* newAXObject(AXKind kind);
AXObject* newAXElement(std::shared_ptr<Node> node, int32_t pid);

// --- helpers (element_reads.cpp) ---
std::string takeText(gchar* text);
// The child count and, after it, the children always asked of the application: for an
// application's few windows, where a browser replaces its first window by another.
gint liveChildCount(AtspiAccessible* a);
bool hasState(AtspiAccessible* a, AtspiStateType state);
// The state asked of the application: libatspi's cache does not follow `window:` events.
bool hasLiveState(AtspiAccessible* a, AtspiStateType state);
// On screen: SHOWING and VISIBLE, or, for a toolkit that never sets SHOWING, VISIBLE with an
// area. An object that carries no state at all counts as on screen.
bool onScreen(AtspiAccessible* a);
bool onScreen(const std::shared_ptr<Node>& node);

}  // namespace atspi
}  // namespace platform
