// Starting the process image again in place, for a new accessibility bus.
//
// libatspi can be connected to one bus per process: after atspi_exit() it keeps the
// applications of the old bus under their unique names, which a new bus hands out again. When
// the desktop's bus is replaced (a logout and login, a crashed session), the process executes
// itself again: the same pid, arguments and standard streams, so the host sees nothing but the
// replies. That happens only between requests: none queued or running, and no byte of standard
// input read and not yet handled (the host's next lines stay in the pipe for the new image).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/atspi/atspi_common.h"
#include "platform/posix/input_pause.h"
#include "platform/posix/queues_idle.h"
#include "platform/streams.h"

namespace platform::atspi {

namespace {

std::atomic<bool> asked{false};

// The arguments the process was started with.
std::vector<std::string> ownArguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string::size_type from = 0;
    while (from < all.size()) {
        const auto end = all.find('\0', from);
        arguments.push_back(all.substr(from, end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return arguments;
}

void startAgain() {
    // Replies under way go out first; no new request is read meanwhile.
    while (!queuesIdle()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<std::string> arguments = ownArguments();
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (arguments.empty()) return;
    ::setenv(startedAgainVariable, std::to_string(::getpid()).c_str(), 1);
    // This thread holds asynchronous signals blocked, and the new image would inherit that.
    sigset_t none, held;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, &held);
    ::execv("/proc/self/exe", argv.data());
    // Still here: this image goes on, refusing the new bus as before.
    pthread_sigmask(SIG_SETMASK, &held, nullptr);
    ::unsetenv(startedAgainVariable);
    writeStderr("scrivel: could not start again for the new accessibility bus\n");
}

}  // namespace

void startAgainForNewBus() {
    if (asked.exchange(true)) return;
    runWhenInputDrained(startAgain);
}

}  // namespace platform::atspi
