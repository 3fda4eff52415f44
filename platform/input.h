// Global input: event monitors, event taps with their run-loop sources, event fields, the
// application object with its main event loop, and the listener's command channel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch.h"

namespace platform {

// Modifier flags of keyboard events, in the macOS bit layout. Events may also carry other bits
// (caps lock, numeric pad, device-dependent bits in the low 16 bits).
inline constexpr uint64_t kShiftFlag = 0x20000;
inline constexpr uint64_t kControlFlag = 0x40000;
inline constexpr uint64_t kOptionFlag = 0x80000;
inline constexpr uint64_t kCommandFlag = 0x100000;
inline constexpr uint64_t kFunctionFlag = 0x800000;
// Device-dependent bits of the right-hand modifier keys, which tell a right key from its left
// twin while both are held.
inline constexpr uint64_t kDeviceRightShift = 0x4;
inline constexpr uint64_t kDeviceRightControl = 0x2000;
inline constexpr uint64_t kDeviceRightOption = 0x40;
inline constexpr uint64_t kDeviceRightCommand = 0x10;
// The device-dependent bits of both sides of shift, control, option and command (left control
// 0x1, left shift 0x2, left command 0x8, left option 0x20 and the four above): a flag set that
// holds none of them tells nothing of which side is down.
inline constexpr uint64_t kDeviceModifierBits = 0x207F;

// Event types, as taps and monitors number them.
inline constexpr uint32_t kEventKeyDown = 10;
inline constexpr uint32_t kEventKeyUp = 11;
inline constexpr uint32_t kEventFlagsChanged = 12;
inline constexpr uint32_t kEventOtherMouseDown = 25;
inline constexpr uint32_t kEventOtherMouseUp = 26;
inline constexpr uint32_t kEventOtherMouseDragged = 27;
// Delivered to a tap's callback after the system disabled the tap.
inline constexpr uint32_t kEventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr uint32_t kEventTapDisabledByUserInput = 0xFFFFFFFF;

// Integer fields of tap events.
inline constexpr uint32_t kMouseEventButtonNumber = 3;
inline constexpr uint32_t kKeyboardEventAutorepeat = 8;
inline constexpr uint32_t kKeyboardEventKeycode = 9;

// One input event, borrowed for the length of a monitor handler or tap callback.
struct InputEvent;

// --- global monitors (they observe what reaches other applications; main thread) ----------

struct Monitor;
using MonitorRef = std::shared_ptr<Monitor>;
using MonitorHandler = std::function<void(InputEvent* event)>;

// Calls the handler on the main thread for each event whose type is in the mask (bit n for
// type n) delivered to another application, in event order. Nothing on failure.
MonitorRef addGlobalMonitor(uint64_t mask, MonitorHandler handler);
// The monitor stops calling its handler.
void removeMonitor(const MonitorRef& monitor);

// The modifier flags of a monitor event, device-dependent bits included.
uint64_t eventModifierFlags(InputEvent* event);
// The virtual key code of the key whose change caused the event.
uint16_t eventKeyCode(InputEvent* event);

// --- event taps ------------------------------------------------------------------------

struct EventTap;
using EventTapRef = std::shared_ptr<EventTap>;
struct TapProxy;
// Returns the event to pass it on unchanged, or nothing (nullptr) to delete it.
using TapCallback = InputEvent* (*)(TapProxy* proxy, uint32_t type, InputEvent* event,
                                    void* userInfo);

enum class TapLocation : uint32_t { hid = 0, session = 1, annotatedSession = 2 };
enum class TapPlacement : uint32_t { headInsert = 0, tailAppend = 1 };
enum class TapOptions : uint32_t { defaultTap = 0, listenOnly = 1 };

// An active tap (defaultTap) sits ahead of applications and may delete events. The mask holds
// bit n for event type n. Nothing on failure.
EventTapRef eventTapCreate(TapLocation location, TapPlacement placement, TapOptions options,
                           uint64_t eventsOfInterest, TapCallback callback, void* userInfo);
void eventTapEnable(const EventTapRef& tap, bool enable);
// False once the tap was switched off, by the program or by the system; the system may do so
// without calling the tap back.
bool eventTapIsEnabled(const EventTapRef& tap);

uint64_t eventGetFlags(InputEvent* event);
int64_t eventGetIntegerValueField(InputEvent* event, uint32_t field);

// What the listener's active taps may swallow from now on, so that a backend that can only
// swallow by claiming input in advance claims exactly that. A tap callback still decides each
// event; nothing outside this is ever swallowed.
struct SwallowKey {
    int64_t keyCode = 0;     // the virtual key code, as key events carry it
    uint64_t modifiers = 0;  // exactly these of shift, control, option and command held
    bool operator==(const SwallowKey&) const = default;
};
struct Swallowing {
    std::vector<int64_t> mouseButtons;  // button numbers as mouse events carry them, ascending
    std::optional<SwallowKey> key;      // nothing: no key is swallowed
    bool operator==(const Swallowing&) const = default;
};
// Replaces what was declared before. Main thread only; the core declares before it creates or
// enables the tap concerned.
void declareSwallowing(const Swallowing& swallowing);

// True while some application holds secure event input (a focused password field, a
// terminal's secure keyboard entry): key-down and key-up events then reach no monitor and no
// tap, while modifier changes still do. Asked afresh every time.
bool secureEventInputEnabled();

// --- run loops -----------------------------------------------------------------------------

struct RunLoop;
using RunLoopRef = std::shared_ptr<RunLoop>;
struct RunLoopSource;
using RunLoopSourceRef = std::shared_ptr<RunLoopSource>;

enum class RunLoopMode { common };

RunLoopRef runLoopGetMain();
RunLoopSourceRef machPortCreateRunLoopSource(const EventTapRef& tap, int64_t order);
// A tap calls back only while its source is on a running loop. The loop keeps the source.
void runLoopAddSource(const RunLoopRef& loop, const RunLoopSourceRef& source, RunLoopMode mode);
void runLoopRemoveSource(const RunLoopRef& loop, const RunLoopSourceRef& source, RunLoopMode mode);

// --- the application ---------------------------------------------------------------------

struct Application;
using ApplicationRef = std::shared_ptr<Application>;

enum class ActivationPolicy : int64_t { regular = 0, accessory = 1, prohibited = 2 };

ApplicationRef sharedApplication();
void setActivationPolicy(const ApplicationRef& app, ActivationPolicy policy);
// Runs the main event loop (monitors, taps, the main queue and event sources) for good.
[[noreturn]] void applicationRun(const ApplicationRef& app);

// --- the process and its command channel ---------------------------------------------------

// The current parent process id.
int32_t parentProcessId();

// The next command line from standard input, without its line ending; nothing at end of
// input. Call from one thread only.
std::optional<std::string> readCommandLine();
// Posts a command task, read from standard input, to the main queue: it runs on the main
// thread after every task posted before it.
void postCommand(Task task);

}  // namespace platform
