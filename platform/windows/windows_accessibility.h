// What the Windows accessibility backend's files share: the platform object, the COM threads
// and the readers of the two accessibility APIs. UI Automation is the reader where its client
// can be created; MSAA (IAccessible) where it cannot, as under Wine.
#pragma once

#include "platform/windows/uia_headers.h"
// After the headers above, which bring windows.h.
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

namespace windows {

enum class Source {
    none,        // a value
    systemWide,  // the system-wide element
    application,
    window,  // a top-level window, read through its handle; its tree through its client object
    focus,   // the focused element of an application, found at its first read
    msaa,    // an IAccessible and a child id
    uia,     // an IUIAutomationElement
};

}  // namespace windows

struct AXObject {
    std::atomic<int> refs{1};
    AXKind kind = AXKind::other;
    // Elements.
    windows::Source source = windows::Source::none;
    int32_t pid = 0;
    HWND window = nullptr;  // the top-level window, or the window the object stands for
    // Seconds; 0 is the process default.
    std::atomic<float> timeout{0};
    // Guards the COM references below, which a focus element fills at its first read.
    std::mutex lock;
    bool resolved = false;
    IAccessible* accessible = nullptr;
    LONG childId = CHILDID_SELF;
    IUIAutomationElement* element = nullptr;
    // The element came with its values cached by its parent's request: its first read uses them.
    bool fresh = false;
    // Values.
    std::string text;
    double number = 0;
    AXRange range;
    AXRect rect;
    std::vector<AXObject*> items;
    AXError placeholderCode = 0;
};

namespace windows {

// --- objects (ax_objects.cpp) ---
AXObject* newObject(AXKind kind);
AXObject* newString(std::string text);
AXObject* newElement(Source source, int32_t pid, HWND window);
std::string utf8(const wchar_t* text, size_t length);
std::string utf8(BSTR text);  // frees nothing
// The messaging timeout of the element, or the process default, cut to the request deadline.
double boundedSeconds(float seconds);
extern std::atomic<float> defaultTimeout;

// --- the COM threads (com_threads.cpp) ---

// Runs the work on a COM thread (multithreaded apartment) and waits for it no longer than the
// calling thread's request deadline, or `waitSeconds` without one: false when it gave up, and
// then the work may still run, later, or never. Work for an application that holds a thread
// already, past its time, is not begun: false at once. pid 0 belongs to no application.
bool runOnComThread(int32_t pid, double waitSeconds, std::function<void()> work);
// Releases the references on a COM thread, without waiting: a release can call into the
// application, which may not answer.
void releaseOnComThread(int32_t pid, IUnknown* first, IUnknown* second);
// The UI Automation client, created once on a COM thread; null where it cannot be (Wine).
IUIAutomation* automation();
// Serves every later request with this client instead: for tests on element trees of their own,
// where the system's client cannot be created.
void useAutomationClient(IUIAutomation* client);

// Runs the body on a COM thread and gives its result, or nothing when it was not run in time.
template <typename Body>
auto onComThread(int32_t pid, double waitSeconds, Body body) -> std::optional<decltype(body())> {
    using Result = decltype(body());
    auto result = std::make_shared<std::optional<Result>>();
    const bool ran = runOnComThread(
        pid, waitSeconds, [result, body = std::move(body)]() mutable { result->emplace(body()); });
    if (!ran) return std::nullopt;
    return std::move(*result);
}

// --- the workspace (workspace.cpp) ---

// The process that owns the window; for a Store application's frame, the hosted window's.
int32_t windowProcess(HWND window);
// The top-level window of the process in front of the others: the foreground window when it is
// the process's, else its first visible top-level window. Null when it has none.
HWND frontWindowOf(int32_t pid);
// The application's name: its executable's file description, else its file name.
std::optional<std::string> applicationName(int32_t pid);
// The window's title, read without a message to its process.
std::string windowTitle(HWND window);

// --- readers: each runs on a COM thread and hands out an object only with code 0 ---

// The focused element of a focus object's application, and a window's own element, found in
// place: through UI Automation where it can, else MSAA. False when there is none.
bool resolveFocus(AXObject* e);
bool resolveWindow(AXObject* e);
bool msaaResolveFocus(AXObject* e);
bool msaaResolveWindow(AXObject* e);

// MSAA (msaa_reads.cpp).
AXError msaaRead(AXObject* e, std::string_view attribute, AXObject*& out);
// UI Automation (uia_reads.cpp). The values of several attributes in one cache request.
AXError uiaRead(AXObject* e, std::string_view attribute, AXObject*& out);
AXError uiaReadMany(AXObject* e, const std::vector<std::string>& attributes, AXObject*& out);
AXError uiaTextAroundFocus(AXObject* e, int64_t left, AXObject*& out);

// Switches on the accessibility tree of a browser or Electron window of the application, where it
// is built only for a client that asks (switch_on.cpp).
AXError switchOn(int32_t pid, double seconds);

}  // namespace windows
}  // namespace platform
