// Windows programs under Wine on a private headless X display, for the tests of the Windows
// builds: one Xvfb, one Wine prefix of the caller's, and Wine's server for that prefix ended
// with the session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/linux_input/xserver.h"
#include "tests/support/child.h"

namespace wine {

// The wine launcher; empty when Wine is not installed.
std::string wineBinary();

// A Unix path as Windows programs under Wine name it (drive Z: is the root).
std::string windowsPath(const std::string& path);

class Session {
  public:
    Session() = default;
    // Ends every process of the prefix with its server (the prefix is the session's alone).
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the display and, the first time, makes the prefix (about half a minute). Nothing
    // on success; what failed otherwise.
    std::optional<std::string> start(const std::string& prefix);

    // Runs `wine ARGS...` on the session's display and prefix.
    std::unique_ptr<support::Child> run(const std::vector<std::string>& args) const;

    const std::string& display() const { return server_.display(); }

  private:
    xtest::Server server_;
    std::vector<std::pair<std::string, std::string>> env_;
};

}  // namespace wine
