// The records behind platform/input.h's handles, shared by the Linux input backends (so that
// each handle has one definition in the program) and the Windows one. Plain values only: no
// system header, so that the Windows event translation is tested on any machine.
#pragma once

#include <cstdint>

#include "platform/input.h"

namespace platform {

struct InputEvent {
    uint32_t type = 0;
    uint64_t flags = 0;
    int64_t keyCode = 0;
    int64_t autorepeat = 0;
    int64_t button = 0;
};

struct Monitor {
    uint64_t mask = 0;
    MonitorHandler handler;
    bool active = true;
};

enum class TapKind { mouse, keyboard };

struct EventTap {
    TapKind kind = TapKind::mouse;
    uint64_t mask = 0;
    TapCallback callback = nullptr;
    void* userInfo = nullptr;
    bool enabled = false;
};

struct RunLoopSource {
    EventTapRef tap;
};

struct RunLoop {};
struct Application {};
struct TapProxy {};

inline uint64_t typeBit(uint32_t type) {
    return type < 64 ? uint64_t{1} << type : 0;
}

}  // namespace platform
