// The kernel's input devices as the evdev backend sees them: what a device can send, whether
// it is a keyboard or a mouse worth listening to, and the virtual device (uinput) that sends
// on, in its place, what was not swallowed.
#pragma once

#include <linux/input.h>

#include <bitset>
#include <optional>
#include <string>

namespace platform::evdev {

// What a device can send, as its EVIOCGBIT answers give it.
struct Capabilities {
    std::bitset<EV_CNT> types;
    std::bitset<KEY_CNT> keys;
    std::bitset<REL_CNT> relative;
    std::bitset<ABS_CNT> absolute;
    std::bitset<MSC_CNT> misc;
    std::bitset<LED_CNT> leds;
    std::bitset<SW_CNT> switches;
    std::bitset<INPUT_PROP_CNT> properties;
};

enum class DeviceClass { other, keyboard, mouse };

// A keyboard has letter or modifier keys (or Fn); a mouse moves relatively and has buttons.
// Power buttons, lid switches, touchpads and tablets are neither: they are left alone.
DeviceClass classify(const Capabilities& caps);

// Reads the capabilities of an open event device; nothing when it is not one.
std::optional<Capabilities> readCapabilities(int fd);

// The physical path this process gives its own virtual devices: unique to the process (its id
// and a random token), so that they are told apart exactly from every other device, other
// programs' virtual devices and an earlier run's included.
const std::string& ownPhysicalPath();

// The physical path a device reports; empty when it has none.
std::string physicalPath(int fd);

// A virtual device that can send everything the source can, under the source's name and
// identity and our physical path; its descriptor (non-blocking, close-on-exec), or -1 when
// uinput is not there or refuses. It repeats nothing itself: the source's repeats are sent on.
int createVirtualDevice(int sourceFd, const Capabilities& caps);

// Whether any key or button of the device is down; true when that cannot be read.
bool anyKeyDown(int fd);
// The keys and buttons of the device that are down; none when that cannot be read.
std::bitset<KEY_CNT> keysDown(int fd);

// Whether this process may create virtual devices at all.
bool uinputAvailable();

}  // namespace platform::evdev
