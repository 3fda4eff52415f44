// A private headless X server (Xvfb) and an XTest driver for the X11 listener's tests and
// latency figure.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tests/support/child.h"

struct _XDisplay;

namespace xtest {

// Xvfb on a display number of its own choosing, ended with the object.
class Server {
  public:
    // Nothing when Xvfb is not installed or does not come up.
    static std::optional<std::string> start(Server& server);
    Server() = default;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    const std::string& display() const { return display_; }

  private:
    std::unique_ptr<support::Child> xvfb_;
    std::string display_;
};

// True when an Xvfb binary is on the PATH.
bool xvfbInstalled();

// A client connection that drives input with XTest.
class Driver {
  public:
    explicit Driver(const std::string& display);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    bool ok() const { return display_ != nullptr; }

    void key(int keycode, bool press);
    void tap(int keycode);
    void button(int button, bool press);
    void click(int button);
    // Binds the keysym to the keycode on every level, as xmodmap does.
    void bind(int keycode, unsigned long keysym);

  private:
    _XDisplay* display_ = nullptr;
};

// X keycodes of the default map (evdev code + 8).
namespace key {
inline constexpr int a = 38, b = 56, c = 54, space = 65, f20 = 198;
inline constexpr int shiftL = 50, shiftR = 62, controlL = 37, controlR = 105;
inline constexpr int altL = 64, altR = 108, superL = 133, superR = 134, capsLock = 66;
// A spare keycode the tests bind to XF86Fn.
inline constexpr int fn = 248;
}  // namespace key

inline constexpr unsigned long kFnKeysym = 0x100811D0;

}  // namespace xtest
