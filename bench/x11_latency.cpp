// Latency of kestrune on X11: from an XTest key press, sent and flushed, to its "KEY_DOWN" line
// on the listener's standard output. Starts its own Xvfb and listener (build/kestrune).
//
//   x11_latency [COUNT]      COUNT key presses, 300 by default
//
// Prints one JSON object: median and 99th percentile in microseconds.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/stats.h"
#include "tests/linux_input/xserver.h"
#include "tests/support/child.h"

using bench::now;
using bench::percentile;

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    if (count <= 0) {
        std::fprintf(stderr, "usage: x11_latency [PRESSES]  (PRESSES > 0)\n");
        return 2;
    }
    xtest::Server server;
    auto display = xtest::Server::start(server);
    if (!display) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display->c_str(), 1);
    xtest::Driver driver(*display);
    support::Child listener(support::executable("kestrune"), {});
    // Until the listener reports keys.
    bool heard = false;
    for (int i = 0; i < 120 && !heard; ++i) {
        driver.tap(xtest::key::f20);
        heard = listener.readLine(0.5) == "KEY_DOWN";
    }
    if (!heard) return 1;
    while (listener.readLine(0.5)) {
    }

    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        double start = now();
        driver.key(xtest::key::a, true);  // sent, flushed and synced with the server
        auto line = listener.readLine(10);
        double end = now();
        driver.key(xtest::key::a, false);
        if (line != "KEY_DOWN") {
            std::fprintf(stderr, "press %d: no KEY_DOWN\n", i);
            return 1;
        }
        micros.push_back((end - start) * 1e6);
    }
    std::printf(
        "{\"figure\":\"x11 key press to line\",\"count\":%d,\"median_us\":%.0f,\"p99_us\":%.0f}\n",
        count, percentile(micros, 0.5), percentile(micros, 0.99));
    return 0;
}
