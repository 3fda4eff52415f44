// Quartz event taps, Core Foundation mach ports and the main run loop as the backend uses them,
// over the simulated input stream. Sources: the CGEventTapCreate, CGEventTapEnable,
// CGEventTapIsEnabled, CGEventGetFlags and CGEventGetIntegerValueField references (Quartz Event
// Services), the CFMachPort and CFRunLoop references, and Apple's open-source CF (CFMachPort.c,
// CFRunLoop.c). Built with sim_input_names.h forced in, so that the stream's seam is reached here
// as sim*.
#include <ApplicationServices/ApplicationServices.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <utility>
#include <vector>

#include "platform/input.h"
#include "platform/macos/model/appkit_bridge.h"
#include "platform/macos/model/cf_object.h"

namespace macmodel {

namespace {

// One event as a tap callback or a monitor sees it. The system owns it: it lives for the
// callback, and a callback that passes it on returns it.
struct Event : Object {
    Event() : Object(Kind::event) {}
    uint32_t type = 0;
    uint64_t flags = 0;
    int64_t keyCode = 0;
    int64_t autorepeat = 0;
    int64_t button = 0;
};

struct Source;

struct MachPort : Object {
    MachPort() : Object(Kind::machPort) {}
    void clear() override {
        tap.reset();
        Object::clear();
    }
    CGEventTapCallBack callback = nullptr;
    void* userInfo = nullptr;
    platform::EventTapRef tap;  // the stream's tap; gone once the port is invalid
    bool valid = true;
    std::vector<Source*> sources;  // made from this port and alive (main thread)
};

// A port's run-loop source; it keeps its port ("the run loop source retains the port").
struct Source : Object {
    Source() : Object(Kind::runLoopSource) {}
    void clear() override {
        sim.reset();
        if (port != nullptr) {
            std::erase(port->sources, this);
            CFRelease(std::exchange(port, nullptr));
        }
        Object::clear();
    }
    platform::RunLoopSourceRef sim;
    MachPort* port = nullptr;
    bool onLoop = false;  // the main loop holds a reference while it has the source
};

struct RunLoop : Object {
    RunLoop() : Object(Kind::runLoop) {}
};

// The main run loop, made once and kept by the model: CFRunLoopGetMain follows the get rule, so
// a release of it by the caller is an over-release.
RunLoop* mainLoop() {
    static RunLoop* loop = adopt(std::make_unique<RunLoop>());
    return loop;
}

Event* makeEvent(uint32_t type, platform::SimInputEvent* from) {
    auto event = std::make_unique<Event>();
    event->type = type;
    event->flags = platform::simEventGetFlags(from);
    event->keyCode = platform::simEventGetIntegerValueField(from, platform::kKeyboardEventKeycode);
    event->autorepeat =
        platform::simEventGetIntegerValueField(from, platform::kKeyboardEventAutorepeat);
    event->button = platform::simEventGetIntegerValueField(from, platform::kMouseEventButtonNumber);
    return adopt(std::move(event));
}

// The stream's call into a tap: the port's callback gets a Quartz event, and "to pass the event
// unchanged, return the event"; NULL deletes it.
platform::SimInputEvent* onTapEvent(platform::SimTapProxy* proxy, uint32_t type,
                                    platform::SimInputEvent* from, void* info) {
    auto* port = static_cast<MachPort*>(info);
    if (!isLive(port)) {
        fault("an event reached a released CFMachPort");
        return from;
    }
    if (!port->valid) return from;
    Event* event = makeEvent(type, from);
    CGEventRef kept =
        port->callback(reinterpret_cast<CGEventTapProxy>(proxy), static_cast<CGEventType>(type),
                       reinterpret_cast<CGEventRef>(event), port->userInfo);
    platform::SimInputEvent* result = from;
    if (kept == nullptr) {
        result = nullptr;
    } else if (kept != reinterpret_cast<CGEventRef>(event)) {
        unmodelled("a tap callback that returns another event than its own");
    }
    CFRelease(event);
    return result;
}

void removeFromLoop(Source* source) {
    if (!source->onLoop) return;
    source->onLoop = false;
    platform::simRunLoopRemoveSource(platform::simRunLoopGetMain(), source->sim,
                                     platform::RunLoopMode::common);
    CFRelease(source);
}

bool isCommonModes(CFRunLoopMode mode) {
    if (mode == kCFRunLoopCommonModes) return true;
    unmodelled("a run-loop mode other than kCFRunLoopCommonModes");
    return false;
}

}  // namespace

// --- what stands in for AppKit reaches the stream here ------------------------------------

std::shared_ptr<void> addMonitor(uint64_t mask, std::function<void(const MonitorEvent&)> handler) {
    // A monitor's event does not say its type through the seam; a monitor of one type knows it.
    const uint32_t type =
        std::has_single_bit(mask) ? static_cast<uint32_t>(std::countr_zero(mask)) : 0;
    auto monitor = platform::simAddGlobalMonitor(
        mask, [handler = std::move(handler), type](platform::SimInputEvent* from) {
            Event* event = makeEvent(type, from);
            MonitorEvent seen;
            seen.cgEvent = reinterpret_cast<CGEventRef>(event);
            seen.modifierFlags = event->flags;
            seen.keyCode = static_cast<uint16_t>(event->keyCode);
            handler(seen);
            CFRelease(event);
        });
    return monitor;
}

void dropMonitor(const std::shared_ptr<void>& monitor) {
    platform::simRemoveMonitor(std::static_pointer_cast<platform::SimMonitor>(monitor));
}

namespace {
platform::ApplicationRef application() {
    static platform::ApplicationRef app = platform::simSharedApplication();
    return app;
}
}  // namespace

bool secureInput() {
    return platform::simSecureEventInputEnabled();
}

void makeApplication() {
    application();
}

void setPolicy(int64_t policy) {
    platform::simSetActivationPolicy(application(),
                                     static_cast<platform::ActivationPolicy>(policy));
}

void runApplication() {
    platform::simApplicationRun(application());
}

int32_t parentPid() {
    return platform::simParentProcessId();
}

std::optional<std::string> nextCommandLine() {
    return platform::simReadCommandLine();
}

void queueCommand(platform::Task task) {
    platform::simPostCommand(std::move(task));
}

}  // namespace macmodel

using namespace macmodel;

extern "C" {

// The stream has no permission switches: its creation failures (KESTRUNE_SIM_FAIL) stand in for
// a refused tap or monitor.
Boolean AXIsProcessTrusted(void) {
    return true;
}
bool CGPreflightListenEventAccess(void) {
    return true;
}

// "Returns a new event tap, or NULL if the tap could not be created"; the caller owns the port.
CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask eventsOfInterest,
                               CGEventTapCallBack callback, void* userInfo) {
    if (callback == nullptr) return nullptr;
    auto* port = adopt(std::make_unique<MachPort>());
    port->callback = callback;
    port->userInfo = userInfo;
    port->tap = platform::simEventTapCreate(
        static_cast<platform::TapLocation>(tap), static_cast<platform::TapPlacement>(place),
        static_cast<platform::TapOptions>(options), eventsOfInterest, onTapEvent, port);
    if (!port->tap) {
        CFRelease(port);
        return nullptr;
    }
    return reinterpret_cast<CFMachPortRef>(port);
}

void CGEventTapEnable(CFMachPortRef tap, bool enable) {
    auto* port = liveAs<MachPort>(tap, Kind::machPort, "CGEventTapEnable");
    if (port == nullptr || !port->valid) return;
    platform::simEventTapEnable(port->tap, enable);
}

// "Returns true if the event tap is currently enabled": false once the program or the system
// switched it off, and for a port that is no longer valid.
bool CGEventTapIsEnabled(CFMachPortRef tap) {
    auto* port = liveAs<MachPort>(tap, Kind::machPort, "CGEventTapIsEnabled");
    if (port == nullptr || !port->valid) return false;
    return platform::simEventTapIsEnabled(port->tap);
}

CGEventFlags CGEventGetFlags(CGEventRef event) {
    auto* e = liveAs<Event>(event, Kind::event, "CGEventGetFlags");
    return e != nullptr ? e->flags : 0;
}

// Only the fields the backend reads are modelled.
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
    auto* e = liveAs<Event>(event, Kind::event, "CGEventGetIntegerValueField");
    if (e == nullptr) return 0;
    switch (field) {
        case kCGMouseEventButtonNumber:
            return e->button;
        case kCGKeyboardEventAutorepeat:
            return e->autorepeat;
        case kCGKeyboardEventKeycode:
            return e->keyCode;
    }
    unmodelled("CGEventGetIntegerValueField of another field");
    return 0;
}

// "Invalidating a CFMachPort object ... also invalidates its run loop source": the sources are
// taken off the loop, and the tap sees no more events. The port itself stays the caller's.
void CFMachPortInvalidate(CFMachPortRef port) {
    auto* p = liveAs<MachPort>(port, Kind::machPort, "CFMachPortInvalidate");
    if (p == nullptr || !p->valid) return;
    p->valid = false;
    for (Source* source : std::vector<Source*>(p->sources)) removeFromLoop(source);
    p->tap.reset();
}

// A new source for the port, owned by the caller; NULL for an invalid port. (CF caches one
// source per port and hands it out again; the backend asks once per port, so each call here
// makes its own.)
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port,
                                                 CFIndex order) {
    auto* p = liveAs<MachPort>(port, Kind::machPort, "CFMachPortCreateRunLoopSource");
    if (p == nullptr || !p->valid) return nullptr;
    auto sim = platform::simMachPortCreateRunLoopSource(p->tap, order);
    if (!sim) return nullptr;
    auto* source = adopt(std::make_unique<Source>());
    source->sim = std::move(sim);
    source->port = static_cast<MachPort*>(const_cast<void*>(CFRetain(p)));
    p->sources.push_back(source);
    return reinterpret_cast<CFRunLoopSourceRef>(source);
}

CFRunLoopRef CFRunLoopGetMain(void) {
    return reinterpret_cast<CFRunLoopRef>(mainLoop());
}

// The loop retains the source; adding a source it has already does nothing.
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    auto* loop = liveAs<RunLoop>(rl, Kind::runLoop, "CFRunLoopAddSource");
    auto* s = liveAs<Source>(source, Kind::runLoopSource, "CFRunLoopAddSource");
    if (loop == nullptr || s == nullptr || !isCommonModes(mode)) return;
    if (s->onLoop || s->port == nullptr || !s->port->valid) return;
    CFRetain(s);
    s->onLoop = true;
    platform::simRunLoopAddSource(platform::simRunLoopGetMain(), s->sim,
                                  platform::RunLoopMode::common);
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    auto* loop = liveAs<RunLoop>(rl, Kind::runLoop, "CFRunLoopRemoveSource");
    auto* s = liveAs<Source>(source, Kind::runLoopSource, "CFRunLoopRemoveSource");
    if (loop == nullptr || s == nullptr || !isCommonModes(mode)) return;
    removeFromLoop(s);
}

}  // extern "C"
