/*
 * Finds the Wine launcher, maps Unix paths onto Wine's Z: drive, and runs Windows programs on one
 * Xvfb display and one prefix. start must come first: it brings up the X server and fills the
 * environment that run hands to every child, and the destructor reuses that environment to end the
 * prefix.
 */
#include "tests/windows/wine_session.h"

#include <sys/stat.h>
#include <unistd.h>

namespace wine {

std::string wineBinary() {
    for (const char* dir : {"/usr/bin", "/usr/lib/wine"}) {
        const std::string path = std::string(dir) + "/wine";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

std::string windowsPath(const std::string& path) {
    // The path is prefixed, then its slashes are turned: "/tmp/s" becomes "Z:\tmp\s".
    std::string out = "Z:" + path;
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

std::optional<std::string> Session::start(const std::string& prefix) {
    if (wineBinary().empty()) return "Wine is not installed";
    if (!xtest::Server::start(server_)) return "Xvfb did not start";
    env_ = {{"DISPLAY", server_.display()},
            {"WINEPREFIX", prefix},
            {"WINEARCH", "win64"},
            {"WINEDEBUG", "-all"},
            // No offer to install Mono or Gecko, which would wait for a click.
            {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    struct stat st;
    // A prefix that already has system.reg is taken as made, so only the first start pays for
    // wineboot.
    if (::stat((prefix + "/system.reg").c_str(), &st) != 0) {
        auto boot = run({"wineboot", "--init"});
        if (!boot->wait(240)) return "wineboot did not finish";
    }
    return std::nullopt;
}

std::unique_ptr<support::Child> Session::run(const std::vector<std::string>& args) const {
    return std::make_unique<support::Child>(wineBinary(), args, env_);
}

Session::~Session() {
    // The environment is only filled once the display is up, so an empty one means there is no
    // wineserver to end.
    if (env_.empty()) return;
    support::Child kill(wineBinary() + "server", {"-k"}, env_);
    kill.wait(30);
}

}  // namespace wine
