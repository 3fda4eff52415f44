// kestrune whose hooks are taken out silently MILLISECONDS after start, as the system takes out
// a hook it found too slow: kestrune_unhook MILLISECONDS [kestrune's arguments].
#include <cstdlib>
#include <string>
#include <vector>

#include "listener/lifecycle.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/streams.h"
#include "platform/windows/hooks.h"

int main(int argc, char** argv) {
    platform::openStandardDescriptors();
    if (argc < 2) return 2;
    const double after = std::atof(argv[1]) / 1000;
    platform::detachThread([after] {
        platform::sleepSeconds(after);
        platform::asyncMain(platform::windows::removeHooksSilently);
    });
    kestrune::startUp(std::vector<std::string>(argv + 2, argv + argc));
}
