// Global input on X11. XInput2 raw events (which every client may watch, whoever has the focus
// or holds a grab) feed the global monitors and both taps; the keyboard state they carry none
// of is kept here from the presses and releases seen. Swallowing is done by the X server
// through passive grabs on the root window: one per suppressed mouse button, and one per
// modifier variant of a keyed shortcut. docs/linux-input.md lists where this differs from the
// macOS platform.
#include "platform/input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <vector>

#include "platform/common/input_delivery.h"
#include "platform/common/input_records.h"
#include "platform/linux/input_backends.h"
#include "platform/linux/keycodes.h"
#include "platform/streams.h"

namespace platform {

namespace {

// The XF86Fn keysym; its macro does not resolve in every version of the headers.
constexpr KeySym kFnKeysym = 0x100811D0;
// Caps Lock's bit in macOS event flags.
constexpr uint64_t kAlphaShiftFlag = 0x10000;

// What a key does to the modifier flags.
enum class Role : uint8_t { none, shift, control, option, command, capsLock, function };

uint64_t flagOf(Role role) {
    switch (role) {
        case Role::shift:
            return kShiftFlag;
        case Role::control:
            return kControlFlag;
        case Role::option:
            return kOptionFlag;
        case Role::command:
            return kCommandFlag;
        case Role::function:
            return kFunctionFlag;
        case Role::none:
        case Role::capsLock:
            break;
    }
    return 0;
}

Role roleOf(KeySym sym) {
    switch (sym) {
        case XK_Shift_L:
        case XK_Shift_R:
            return Role::shift;
        case XK_Control_L:
        case XK_Control_R:
            return Role::control;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift:
            return Role::option;
        case XK_Super_L:
        case XK_Super_R:
        case XK_Hyper_L:
        case XK_Hyper_R:
            return Role::command;
        case XK_Caps_Lock:
            return Role::capsLock;
        case kFnKeysym:
            return Role::function;
        default:
            return Role::none;
    }
}

// One passive key grab with its modifier variants.
struct KeyGrab {
    int keycode = 0;
    std::vector<unsigned> variants;
    bool operator==(const KeyGrab&) const = default;
};

// Everything that touches the X connection: main thread only.
struct Session {
    bool tried = false;
    Display* display = nullptr;
    // A second connection for core grabs that only test whether another client holds a
    // combination: a core grab held, even for a moment, by the listening connection would
    // keep the raw events of a key pressed meanwhile from it.
    Display* probe = nullptr;
    Window root = 0;
    int xiOpcode = 0;

    std::bitset<256> down;
    bool capsLocked = false;
    std::array<Role, 256> roles{};
    // Modifier masks of the X server's modifier map.
    unsigned altMask = Mod1Mask;
    unsigned superMask = Mod4Mask;
    unsigned numLockMask = Mod2Mask;

    std::vector<MonitorRef> monitors;           // in the order added
    std::vector<RunLoopSourceRef> mainSources;  // the main loop keeps its sources

    // What the core declared it may swallow; grabs are taken from it when the tap that swallows
    // is created or enabled, and never cover more.
    Swallowing declared;
    std::weak_ptr<EventTap> mouseTap;
    std::vector<int> buttonGrabs;  // buttons grabbed for the mouse tap
    std::optional<KeyGrab> keyGrab;

    // The last protocol error, recorded by the error handler.
    unsigned char lastError = Success;
};

Session& session() {
    static Session* s = new Session;  // never destroyed: the process ends by _exit
    return *s;
}

// Xlib's default handler ends the process on any error; a refused grab is an answer here.
int recordError(Display*, XErrorEvent* error) {
    session().lastError = error->error_code;
    return 0;
}

// The display is gone: there is nothing left to listen to.
int connectionLost(Display*) {
    exitNow(0);
}

void drainSoon();

// Sends what is buffered and collects the errors it caused; false when any came back. The
// round trip may leave events in Xlib's queue, out of sight of the loop's poll().
bool syncedWithoutError(Display* display = session().display) {
    auto& s = session();
    XSync(display, False);
    if (display == s.display) drainSoon();
    bool clean = s.lastError == Success;
    s.lastError = Success;
    return clean;
}

// --- the keymap ----------------------------------------------------------------------------

// The X modifier bit whose keys carry one of the keysyms; the fallback when none does.
unsigned modifierMaskOf(const XModifierKeymap* map, std::initializer_list<KeySym> syms,
                        unsigned fallback) {
    auto& s = session();
    for (int mod = 0; mod < 8; ++mod) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
            if (code == 0) continue;
            for (KeySym sym : syms) {
                if (XkbKeycodeToKeysym(s.display, code, 0, 0) == sym) return 1u << mod;
            }
        }
    }
    return fallback;
}

// Reads what each key does and which modifier bits Alt, Super and Num Lock hold. Again after
// every mapping change.
void readKeymap() {
    auto& s = session();
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(s.display, &minCode, &maxCode);
    s.roles.fill(Role::none);
    for (int code = minCode; code <= maxCode && code < 256; ++code) {
        // The first level decides, as the key's label does; Fn may sit on any level.
        Role role = roleOf(XkbKeycodeToKeysym(s.display, static_cast<KeyCode>(code), 0, 0));
        for (int level = 1; role == Role::none && level < 4; ++level) {
            if (XkbKeycodeToKeysym(s.display, static_cast<KeyCode>(code), 0, level) == kFnKeysym) {
                role = Role::function;
            }
        }
        s.roles[static_cast<size_t>(code)] = role;
    }
    if (XModifierKeymap* map = XGetModifierMapping(s.display)) {
        s.altMask = modifierMaskOf(map, {XK_Alt_L, XK_Alt_R, XK_Meta_L}, Mod1Mask);
        s.superMask = modifierMaskOf(map, {XK_Super_L, XK_Super_R, XK_Hyper_L}, Mod4Mask);
        s.numLockMask = modifierMaskOf(map, {XK_Num_Lock}, Mod2Mask);
        XFreeModifiermap(map);
    }
}

// The device-dependent bit of a held key that acts as this modifier: that of the key's own place
// (as its key code names it) when it is one of the eight modifier keys, whatever the layout made
// it; the modifier's left one for another key made a modifier (Caps Lock as Control), so that it
// never reads as a right key held. None for a key that is no such modifier.
uint64_t deviceBitOf(size_t code, Role role) {
    uint64_t left = 0;
    switch (role) {
        case Role::shift:
            left = kDeviceLeftShift;
            break;
        case Role::control:
            left = kDeviceLeftControl;
            break;
        case Role::option:
            left = kDeviceLeftOption;
            break;
        case Role::command:
            left = kDeviceLeftCommand;
            break;
        case Role::none:
        case Role::capsLock:
        case Role::function:
            return 0;
    }
    const uint64_t own = deviceBitOfKey(x11::macKeyCode(static_cast<int>(code)));
    return own != 0 ? own : left;
}

// The flags in effect: those of every key held with their side bits, and Caps Lock's lock.
uint64_t currentFlags() {
    auto& s = session();
    uint64_t flags = s.capsLocked ? kAlphaShiftFlag : 0;
    for (size_t code = 0; code < s.down.size(); ++code) {
        if (s.down[code]) flags |= flagOf(s.roles[code]) | deviceBitOf(code, s.roles[code]);
    }
    return flags;
}

// --- grabs ---------------------------------------------------------------------------------

// The X modifier state that a shortcut's modifiers are, without Lock and Num Lock.
unsigned xModifiersOf(uint64_t flags) {
    auto& s = session();
    unsigned mods = 0;
    if (flags & kShiftFlag) mods |= ShiftMask;
    if (flags & kControlFlag) mods |= ControlMask;
    if (flags & kOptionFlag) mods |= s.altMask;
    if (flags & kCommandFlag) mods |= s.superMask;
    return mods;
}

// The combination matches with Caps Lock and Num Lock on or off.
std::vector<unsigned> lockVariants(unsigned mods) {
    std::vector<unsigned> variants{mods, mods | LockMask};
    const unsigned numLock = session().numLockMask;
    if (numLock != 0 && numLock != LockMask && (mods & numLock) == 0) {
        variants.push_back(mods | numLock);
        variants.push_back(mods | numLock | LockMask);
    }
    return variants;
}

void ungrabKey(const KeyGrab& grab) {
    auto& s = session();
    std::vector<XIGrabModifiers> mods;
    for (unsigned v : grab.variants) mods.push_back({static_cast<int>(v), 0});
    XIUngrabKeycode(s.display, XIAllMasterDevices, grab.keycode, s.root,
                    static_cast<int>(mods.size()), mods.data());
    syncedWithoutError();
}

// Core grabs and XInput2 grabs do not see each other, and the newest silently wins; so a core
// grab is tried first, only to learn whether another client holds the combination.
bool heldByCoreGrab(const KeyGrab& grab) {
    auto& s = session();
    for (unsigned v : grab.variants) {
        XGrabKey(s.probe, grab.keycode, v, s.root, False, GrabModeAsync, GrabModeAsync);
    }
    bool taken = !syncedWithoutError(s.probe);
    for (unsigned v : grab.variants) XUngrabKey(s.probe, grab.keycode, v, s.root);
    syncedWithoutError(s.probe);
    return taken;
}

// The raw events go in every grab's mask: while a grab of ours is active the server sends them
// through it, not through the root window's selection.
void setMaskBits(std::array<unsigned char, XIMaskLen(XI_LASTEVENT)>& bits,
                 std::initializer_list<int> events) {
    bits.fill(0);
    for (int event : events) XISetMask(bits.data(), event);
}

bool grabKey(const KeyGrab& grab) {
    auto& s = session();
    if (heldByCoreGrab(grab)) return false;
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits;
    setMaskBits(bits, {XI_KeyPress, XI_KeyRelease, XI_RawKeyPress, XI_RawKeyRelease});
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    std::vector<XIGrabModifiers> mods;
    for (unsigned v : grab.variants) mods.push_back({static_cast<int>(v), 0});
    int failed =
        XIGrabKeycode(s.display, XIAllMasterDevices, grab.keycode, s.root, XIGrabModeAsync,
                      XIGrabModeAsync, False, &mask, static_cast<int>(mods.size()), mods.data());
    if (!syncedWithoutError() || failed != 0) {
        ungrabKey(grab);
        return false;
    }
    return true;
}

// The grab a declared key needs: none for no key, or for a key that no X keycode has or that is
// a modifier (a modifier key gives no key-down, so it is never swallowed).
std::optional<KeyGrab> keyGrabFor(const std::optional<SwallowKey>& key) {
    if (!key) return std::nullopt;
    int keycode = x11::xKeycodeFor(key->keyCode);
    if (keycode == 0 || session().roles[static_cast<size_t>(keycode)] != Role::none) {
        return std::nullopt;
    }
    return KeyGrab{keycode, lockVariants(xModifiersOf(key->modifiers))};
}

// Puts the declared key's grab in place of the present one; false when another client holds
// the combination (then none is held).
bool applyShortcutGrab() {
    auto& s = session();
    auto wanted = keyGrabFor(s.declared.key);
    if (wanted == s.keyGrab) return true;
    if (s.keyGrab) ungrabKey(*s.keyGrab);
    s.keyGrab.reset();
    if (wanted && !grabKey(*wanted)) return false;
    s.keyGrab = wanted;
    return true;
}

void releaseShortcutGrab() {
    auto& s = session();
    if (s.keyGrab) ungrabKey(*s.keyGrab);
    s.keyGrab.reset();
}

void ungrabButtons() {
    auto& s = session();
    XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
    for (int button : s.buttonGrabs) {
        XIUngrabButton(s.display, XIAllMasterDevices, button, s.root, 1, &any);
    }
    s.buttonGrabs.clear();
    syncedWithoutError();
}

// Grabs every suppressed button with any modifiers; false when another client holds one.
bool grabButtons(const std::vector<int>& buttons) {
    auto& s = session();
    for (int button : buttons) {
        XGrabButton(s.probe, static_cast<unsigned>(button), AnyModifier, s.root, False,
                    ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync, None, None);
    }
    bool taken = !syncedWithoutError(s.probe);
    for (int button : buttons) {
        XUngrabButton(s.probe, static_cast<unsigned>(button), AnyModifier, s.root);
    }
    syncedWithoutError(s.probe);
    if (taken) return false;

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits;
    setMaskBits(bits, {XI_ButtonPress, XI_ButtonRelease, XI_RawButtonPress, XI_RawButtonRelease});
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    for (int button : buttons) {
        XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
        int failed = XIGrabButton(s.display, XIAllMasterDevices, button, s.root, None,
                                  XIGrabModeAsync, XIGrabModeAsync, False, &mask, 1, &any);
        s.buttonGrabs.push_back(button);
        if (!syncedWithoutError() || failed != 0) {
            ungrabButtons();
            return false;
        }
    }
    return true;
}

// The X button of a mouse event's button number: the middle button is 2 in both; the extra
// buttons start at 8 in X, 3 in events (rawButton maps the other way). 0 for none.
int xButtonFor(int64_t number) {
    if (number == 2) return 2;
    if (number >= 3 && number <= 255 - 5) return static_cast<int>(number + 5);
    return 0;
}

std::vector<int> declaredButtons() {
    std::vector<int> buttons;
    for (int64_t number : session().declared.mouseButtons) {
        if (int button = xButtonFor(number); button != 0) buttons.push_back(button);
    }
    return buttons;
}

// --- delivery ------------------------------------------------------------------------------

void deliver(InputEvent& event) {
    deliverToTapsAndMonitors(event, session().mainSources, session().monitors);
}

void rawKey(int keycode, bool press) {
    auto& s = session();
    if (keycode < 0 || keycode > 255) return;
    const size_t code = static_cast<size_t>(keycode);
    const bool wasDown = s.down[code];
    // XTest and grabs can send releases of keys that are not down.
    if (!press && !wasDown) return;
    s.down[code] = press;

    InputEvent event;
    const Role role = s.roles[code];
    if (role != Role::none) {
        if (press == wasDown) return;  // no change of flags
        if (role == Role::capsLock) {
            // The lock changes at the press; the release changes nothing.
            if (!press) return;
            s.capsLocked = !s.capsLocked;
        }
        event.type = kEventFlagsChanged;
        event.keyCode = role == Role::function ? x11::kMacFunctionKey : x11::macKeyCode(keycode);
    } else {
        // Raw events carry no repeats: a press of a key held means its release was lost, and
        // counts as a first press.
        event.type = press ? kEventKeyDown : kEventKeyUp;
        event.keyCode = x11::macKeyCode(keycode);
    }
    event.flags = currentFlags();
    deliver(event);
}

void rawButton(int button, bool press) {
    // Left and right are not "other" buttons; 4 to 7 are the scroll wheels.
    int64_t number;
    if (button == 2) {
        number = 2;
    } else if (button >= 8) {
        number = button - 5;
    } else {
        return;
    }
    InputEvent event;
    event.type = press ? kEventOtherMouseDown : kEventOtherMouseUp;
    event.button = number;
    event.flags = currentFlags();
    deliver(event);
}

// Handles everything the connection has brought, including what Xlib read into its queue
// while waiting for a reply.
void drain() {
    auto& s = session();
    while (XPending(s.display) > 0) {
        XEvent event;
        XNextEvent(s.display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            readKeymap();
            continue;
        }
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != s.xiOpcode) continue;
        if (!XGetEventData(s.display, cookie)) continue;
        // The grabs' own key and button events duplicate raw ones and are not used.
        auto* raw = static_cast<XIRawEvent*>(cookie->data);
        switch (cookie->evtype) {
            case XI_RawKeyPress:
                rawKey(raw->detail, true);
                break;
            case XI_RawKeyRelease:
                rawKey(raw->detail, false);
                break;
            case XI_RawButtonPress:
                rawButton(raw->detail, true);
                break;
            case XI_RawButtonRelease:
                rawButton(raw->detail, false);
                break;
            default:
                break;
        }
        XFreeEventData(s.display, cookie);
    }
}

// A connection to the display with XInput2 2.2 raw events selected on the root window; false
// when there is none. Tried once.
bool connected() {
    auto& s = session();
    if (s.tried) return s.display != nullptr;
    s.tried = true;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    int event = 0, error = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &s.xiOpcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 2)) {
        XCloseDisplay(display);
        return false;
    }
    s.probe = XOpenDisplay(DisplayString(display));
    if (s.probe == nullptr) {
        XCloseDisplay(display);
        return false;
    }
    s.display = display;
    s.root = DefaultRootWindow(display);
    XSetErrorHandler(recordError);
    XSetIOErrorHandler(connectionLost);
    readKeymap();

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits;
    setMaskBits(bits, {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease});
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    XISelectEvents(display, s.root, &mask, 1);

    // Keys held when the listener starts count as held; their releases are real ones.
    char keys[32];
    XQueryKeymap(display, keys);
    for (size_t code = 0; code < 256; ++code) {
        s.down[code] = (keys[code / 8] >> (code % 8)) & 1;
    }
    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
        s.capsLocked = (state.locked_mods & LockMask) != 0;
    }
    if (!syncedWithoutError()) {
        XCloseDisplay(display);
        XCloseDisplay(s.probe);
        s.display = nullptr;
        s.probe = nullptr;
        return false;
    }
    watchReadable(ConnectionNumber(display), drain);
    return true;
}

// Events Xlib has queued while a call waited for its reply are handled once the current task
// is done, since the descriptor will not wake the loop for them.
void drainSoon() {
    asyncMain([] {
        if (session().display != nullptr) drain();
    });
}

}  // namespace

namespace x11 {

// --- monitors ------------------------------------------------------------------------------

MonitorRef addGlobalMonitor(uint64_t mask, MonitorHandler handler) {
    if (!connected()) return nullptr;
    auto monitor = std::make_shared<Monitor>();
    monitor->mask = mask;
    monitor->handler = std::move(handler);
    session().monitors.push_back(monitor);
    return monitor;
}

void removeMonitor(const MonitorRef& monitor) {
    if (!monitor) return;
    monitor->active = false;
    std::erase(session().monitors, monitor);
}

// --- taps ----------------------------------------------------------------------------------

EventTapRef eventTapCreate(TapLocation, TapPlacement, TapOptions options, uint64_t eventsOfInterest,
                           TapCallback callback, void* userInfo) {
    if (callback == nullptr || !connected()) return nullptr;
    auto tap = std::make_shared<EventTap>();
    tap->mask = eventsOfInterest;
    tap->callback = callback;
    tap->userInfo = userInfo;
    const uint64_t mouseTypes = typeBit(kEventOtherMouseDown) | typeBit(kEventOtherMouseUp);
    const bool swallows = options == TapOptions::defaultTap;
    if ((eventsOfInterest & mouseTypes) != 0) {
        tap->kind = TapKind::mouse;
        if (swallows) {
            if (!grabButtons(declaredButtons())) return nullptr;
            session().mouseTap = tap;
        }
    } else {
        tap->kind = TapKind::keyboard;
        if (swallows && !applyShortcutGrab()) return nullptr;
    }
    return tap;
}

void declareSwallowing(const Swallowing& swallowing) {
    auto& s = session();
    s.declared = swallowing;
    if (s.display == nullptr) return;
    // A grab that is no longer declared goes at once; the declared one is taken when the
    // keyboard tap is created or enabled, which the core does next.
    if (s.keyGrab && keyGrabFor(s.declared.key) != s.keyGrab) releaseShortcutGrab();
    auto mouseTap = s.mouseTap.lock();
    if (mouseTap && mouseTap->enabled && declaredButtons() != s.buttonGrabs) {
        ungrabButtons();
        grabButtons(declaredButtons());
    }
}

void eventTapEnable(const EventTapRef& tap, bool enable) {
    if (!tap) return;
    if (tap->kind == TapKind::keyboard) {
        if (!enable) {
            releaseShortcutGrab();
        } else if (!applyShortcutGrab()) {
            // The tap exists, so the core cannot hear of this: the shortcut is dropped here,
            // with the message a failed creation gives, until the next command.
            tap->enabled = false;
            writeStderr("Failed to create keyboard event tap\n");
            return;
        }
    } else if (!enable) {
        // Only on the way out: the server never disables a tap, so the core never enables the
        // mouse tap again, and its buttons are not grabbed again.
        ungrabButtons();
    }
    tap->enabled = enable;
}

// --- run loops -----------------------------------------------------------------------------

void runLoopAddSource(const RunLoopRef&, const RunLoopSourceRef& source, RunLoopMode) {
    if (source) session().mainSources.push_back(source);
}

void runLoopRemoveSource(const RunLoopRef&, const RunLoopSourceRef& source, RunLoopMode) {
    if (source) std::erase(session().mainSources, source);
}

// --- the application ---------------------------------------------------------------------

void applicationRun(const ApplicationRef&) {
    drainSoon();
    runMainLoop();
}

}  // namespace x11

}  // namespace platform
