// The floor for the process benchmarks: a server that does nothing but read a request line and
// write a reply line of a given size, with the same two writes per line.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/streams.h"

int main(int argc, char** argv) {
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
