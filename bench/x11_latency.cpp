// Latency of kestrune on X11: from an XTest key press, sent and flushed, to its "KEY_DOWN" line
// on the listener's standard output. Starts its own Xvfb and listener (build/kestrune).
//
//   x11_latency [COUNT] [BASELINE]
//
// COUNT key presses, 300 by default. With BASELINE, the path of another kestrune executable,
// both listeners run on the same server and hear every press; presses are timed on each in
// turn, so the two medians come from one run under the same load.
//
// Prints one JSON object: median and 99th percentile in microseconds (and the baseline's, and
// the ratio of the medians).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "tests/linux_input/xserver.h"
#include "tests/support/child.h"

using bench::now;
using bench::percentile;

namespace {

// A listener that reports keys: a probe key is pressed until it answers.
std::unique_ptr<support::Child> startListener(xtest::Driver& driver, const std::string& path) {
    auto listener = std::make_unique<support::Child>(path, std::vector<std::string>{});
    bool heard = false;
    for (int i = 0; i < 120 && !heard; ++i) {
        driver.tap(xtest::key::f20);
        heard = listener->readLine(0.5) == "KEY_DOWN";
    }
    if (!heard) return nullptr;
    return listener;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    if (count <= 0 || argc > 3) {
        std::fprintf(stderr, "usage: x11_latency [PRESSES] [BASELINE_KESTRUNE]  (PRESSES > 0)\n");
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
    std::vector<std::unique_ptr<support::Child>> listeners;
    listeners.push_back(startListener(driver, support::executable("kestrune")));
    if (argc > 2) listeners.push_back(startListener(driver, argv[2]));
    for (auto& listener : listeners) {
        if (!listener) {
            std::fprintf(stderr, "a listener never reported a key\n");
            return 1;
        }
    }
    for (auto& listener : listeners) {
        while (listener->readLine(0.5)) {
        }
    }

    std::vector<std::vector<double>> micros(listeners.size());
    for (int i = 0; i < count * static_cast<int>(listeners.size()); ++i) {
        const size_t timed = static_cast<size_t>(i) % listeners.size();
        double start = now();
        driver.key(xtest::key::a, true);  // sent, flushed and synced with the server
        auto line = listeners[timed]->readLine(10);
        double end = now();
        bool all = line == "KEY_DOWN";
        for (size_t other = 0; other < listeners.size(); ++other) {
            if (other != timed) all = all && listeners[other]->readLine(10) == "KEY_DOWN";
        }
        driver.key(xtest::key::a, false);
        if (!all) {
            std::fprintf(stderr, "press %d: no KEY_DOWN\n", i);
            return 1;
        }
        micros[timed].push_back((end - start) * 1e6);
    }
    std::printf(
        "{\"figure\":\"x11 key press to line\",\"count\":%d,\"median_us\":%.0f,"
        "\"p99_us\":%.0f",
        count, percentile(micros[0], 0.5), percentile(micros[0], 0.99));
    if (listeners.size() > 1) {
        std::printf(",\"baseline_median_us\":%.0f,\"baseline_p99_us\":%.0f,\"median_ratio\":%.3f",
                    percentile(micros[1], 0.5), percentile(micros[1], 0.99),
                    percentile(micros[0], 0.5) / percentile(micros[1], 0.5));
    }
    std::printf("}\n");
    return 0;
}
