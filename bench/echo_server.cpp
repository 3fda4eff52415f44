// The floor for the process benchmarks.
//
//   echo_server [SIZE]       a ready line, then per request line one reply line of SIZE bytes,
//                            written with two writes as the context helper writes its lines
//   echo_server --replay FILE   every line of FILE written with one write and a flush, as the
//                            key listener writes its event lines; then waits for end of input
//   echo_server --hops [SIZE]   as echo_server SIZE, each reply passed between threads as an
//                            "identify" job is: read on a reader thread, run on a worker queue
//                            that asks the main thread for nothing and writes through an output
//                            queue; ends at end of input, after the queued replies
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/streams.h"

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--replay") {
        std::vector<std::string> lines;
        std::ifstream in(argv[2]);
        for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
        for (const auto& line : lines) {
            platform::writeStdout(line);
            platform::flushStdout();
        }
        while (platform::readStdinLine()) {
        }
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--hops") {
        static const std::string reply(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 90, 'x');
        static const auto worker =
            platform::makeSerialQueue("worker", platform::QualityOfService::userInitiated);
        static const auto output =
            platform::makeSerialQueue("output", platform::QualityOfService::userInitiated);
        platform::writeStdout("{\"type\":\"ready\"}");
        platform::writeStdout("\n");
        platform::detachThread([] {
            while (platform::readStdinLine()) {
                platform::async(worker, [] {
                    platform::syncMain([] {});
                    platform::sync(output, [] {
                        platform::writeStdout(reply);
                        platform::writeStdout("\n");
                    });
                });
            }
            // After the replies still queued.
            platform::async(worker, [] { platform::exitNow(0); });
        });
        platform::runMainLoop();
    }
    const size_t size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 90;
    platform::writeStdout("{\"type\":\"ready\"}");
    platform::writeStdout("\n");
    const std::string reply(size, 'x');
    while (platform::readStdinLine()) {
        platform::writeStdout(reply);
        platform::writeStdout("\n");
    }
    return 0;
}
