// The two Linux input backends behind platform/input.h: X11 (XInput2 and passive grabs) and
// evdev (the kernel's input devices, grabbed and sent on through uinput). One is chosen per
// process from the environment; platform/linux/input.cpp forwards to it.
#pragma once

#include <cstdint>

#include "platform/input.h"

namespace platform {

enum class InputBackend { x11, evdev, none };

// The backend for these variables (each null when unset): KESTRUNE_INPUT names one ("x11" or
// "evdev"; any other non-empty value names none, so start-up fails); otherwise evdev under
// Wayland (Xwayland sets DISPLAY too) or without a display, X11 otherwise.
InputBackend chooseInputBackend(const char* forced, const char* waylandDisplay,
                                const char* display);

}  // namespace platform

// Each backend's share of platform/input.h, as declared there; the rest is common to both.
namespace platform::x11 {
MonitorRef addGlobalMonitor(uint64_t mask, MonitorHandler handler);
void removeMonitor(const MonitorRef& monitor);
EventTapRef eventTapCreate(TapLocation location, TapPlacement placement, TapOptions options,
                           uint64_t eventsOfInterest, TapCallback callback, void* userInfo);
void eventTapEnable(const EventTapRef& tap, bool enable);
void declareSwallowing(const Swallowing& swallowing);
void runLoopAddSource(const RunLoopRef& loop, const RunLoopSourceRef& source, RunLoopMode mode);
void runLoopRemoveSource(const RunLoopRef& loop, const RunLoopSourceRef& source, RunLoopMode mode);
[[noreturn]] void applicationRun(const ApplicationRef& app);
}  // namespace platform::x11

namespace platform::evdev {
MonitorRef addGlobalMonitor(uint64_t mask, MonitorHandler handler);
void removeMonitor(const MonitorRef& monitor);
EventTapRef eventTapCreate(TapLocation location, TapPlacement placement, TapOptions options,
                           uint64_t eventsOfInterest, TapCallback callback, void* userInfo);
void eventTapEnable(const EventTapRef& tap, bool enable);
void declareSwallowing(const Swallowing& swallowing);
void runLoopAddSource(const RunLoopRef& loop, const RunLoopSourceRef& source, RunLoopMode mode);
void runLoopRemoveSource(const RunLoopRef& loop, const RunLoopSourceRef& source, RunLoopMode mode);
[[noreturn]] void applicationRun(const ApplicationRef& app);
}  // namespace platform::evdev
