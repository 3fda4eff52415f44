#include "context/server.h"

#include "context/capture.h"
#include "context/front_target.h"
#include "context/program.h"
#include "context/protocol.h"
#include "platform/accessibility.h"
#include "platform/clock.h"
#include "platform/streams.h"
#include "platform/workspace.h"

namespace scrivel {

namespace {

constexpr double endOfInputGraceSeconds = 2.0;

[[noreturn]] void commandLoop() {
    for (;;) {
        auto line = platform::readStdinLine();
        if (!line) {
            // Queued and running jobs are abandoned: the host is gone. Replies already queued
            // go out first, but a host that does not read them holds the exit up only briefly.
            platform::async(outputQueue, [] { platform::exitNow(0); });
            platform::sleepSeconds(endOfInputGraceSeconds);
            platform::exitNow(0);
        }
        handleRequestLine(*line);
    }
}

}  // namespace

void handleRequestLine(std::string_view line) {
    auto request = parseRequest(line);
    if (!request) return;
    const int64_t id = request->id;
    if (request->command == "identify") {
        platform::async(identifyQueue, [id] { identify(id); });
    } else if (request->command == "capture") {
        platform::async(captureQueue, [id] { capture(id); });
    } else if (request->command == "cancel") {
        cancelMark.cancel(request->through);
        // The capture running now is answered at once rather than at its next step.
        runningCapture.cancel(request->through);
    } else {
        replyLater({{"id", id}, {"ok", false}, {"error", std::string("unknown command")}});
    }
}

int runServer(int argc, const char* const* argv) {
    createProgramValues();

    bool server = false;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::string_view(argv[i]) == "--version") {
            platform::writeStdout("scrivel " SENSORS_VERSION "\n");
            return 0;
        }
        if (std::string_view(argv[i]) == "--server") server = true;
    }
    if (!server) {
        platform::writeStderr("usage: scrivel --server\n");
        return 2;
    }

    {
        platform::AXRef systemWide = platform::axCreateSystemWide();
        platform::axSetMessagingTimeout(systemWide.get(), captureMessageTimeout);
    }

    platform::addActivationObserver(activationObserver);

    if (platform::axIsProcessTrusted()) {
        if (auto front = platform::frontmostApplication()) {
            const int32_t pid = front->processIdentifier;
            platform::async(identifyQueue, [pid] { enabledApps.enable(pid); });
        }
    }

    // A process started again in place goes on with the host that already saw it ready.
    if (!platform::continuesEarlierImage()) reply({{"type", std::string("ready")}});

    platform::detachThread(commandLoop);
    platform::runMainLoop();
}

}  // namespace scrivel
