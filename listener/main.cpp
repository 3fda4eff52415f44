#include <algorithm>
#include <string>
#include <vector>

#include "listener/lifecycle.h"
#include "platform/streams.h"

int main(int argc, char** argv) {
    platform::openStandardDescriptors();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Asked before anything is hooked; no mouse button is named so.
    if (std::find(arguments.begin(), arguments.end(), "--version") != arguments.end()) {
        platform::writeStdout("kestrune " SENSORS_VERSION "\n");
        platform::exitNow(0);
    }
    kestrune::startUp(arguments);
}
