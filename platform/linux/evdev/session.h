// The evdev backend's state, shared by the device set (input.cpp) and what a device's events
// become (events.cpp). Main thread only.
#pragma once

#include <linux/input.h>

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/input.h"

namespace platform::evdev {

struct Device {
    uint64_t id = 0;
    std::string path;
    int fd = -1;
    int virtualFd = -1;  // -1: nothing can be sent on, so the device is never grabbed
    bool grabbed = false;
    bool dropping = false;  // the kernel dropped events; skip to the next report and re-read
    std::bitset<KEY_CNT> down;
    std::vector<input_event> frame;  // what goes on at the next report
};

struct Session {
    bool tried = false;
    bool started = false;
    bool canSendOn = false;
    int epollFd = -1;
    int inotifyFd = -1;
    uint64_t nextId = 1;  // 0 is the directory watch
    std::map<uint64_t, std::unique_ptr<Device>> devices;
    bool capsLocked = false;

    std::vector<MonitorRef> monitors;           // in the order added
    std::vector<RunLoopSourceRef> mainSources;  // the main loop keeps its sources
    Swallowing declared;
};

// The backend's state: main thread only.
Session& session();

// Handles one event of the device: heard by the taps and monitors, and for a grabbed device
// sent on at the end of its report unless swallowed.
void handle(Device& device, const input_event& event);

// Reports a key or button change (value 0 up, 1 down, 2 repeat); false when it is swallowed.
bool keyChanged(Device& device, int code, int value);

}  // namespace platform::evdev
