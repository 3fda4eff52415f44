// Process-level figures over real pipes, each for a program and for the echo baseline in the
// same run: request round trip, pipelined throughput, start-up to the ready line, idle memory
// and idle CPU time.
//
//   process_bench ROUNDS PROGRAM [ARGS...]   (environment passes through)
//
// Prints one JSON object per figure.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"

namespace {

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

long procField(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::atol(f.c_str());
        if (i == 15) {
            stime = std::atol(f.c_str());
            break;
        }
    }
    return utime + stime;
}

void figure(const char* name, double value, const char* unit) {
    std::printf("{\"figure\":\"%s\",\"value\":%.3f,\"unit\":\"%s\"}\n", name, value, unit);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: process_bench ROUNDS PROGRAM [ARGS...]\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const std::string program = argv[2];
    const std::vector<std::string> args(argv + 3, argv + argc);
    const std::string request = "{\"command\":\"identify\",\"id\":1}\n";

    {
        std::vector<double> startup;
        for (int i = 0; i < 30; ++i) {
            double t0 = now();
            support::Child child(program, args);
            if (!child.readLine(10)) return 1;
            startup.push_back((now() - t0) * 1e6);
            child.closeStdin();
            child.wait(10);
        }
        figure("startup_to_ready_median", percentile(startup, 0.5), "us");
    }

    support::Child child(program, args);
    if (!child.readLine(10)) return 1;

    // Sequential round trips: one request in flight.
    std::vector<double> trips;
    trips.reserve(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        double t0 = now();
        child.write(request);
        if (!child.readLine(10)) return 1;
        trips.push_back((now() - t0) * 1e6);
    }
    figure("round_trip_median", percentile(trips, 0.5), "us");
    figure("round_trip_p99", percentile(trips, 0.99), "us");

    // Pipelined: everything written at once while the replies are read.
    std::string batch;
    for (int i = 0; i < rounds; ++i) batch += request;
    double t0 = now();
    std::thread writer([&] { child.write(batch); });
    for (int i = 0; i < rounds; ++i) {
        if (!child.readLine(30)) return 1;
    }
    double elapsed = now() - t0;
    writer.join();
    figure("pipelined_requests_per_second", rounds / elapsed, "1/s");

    // Idle: memory, and CPU time over ten quiet seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    figure("idle_rss", static_cast<double>(procField(child.pid(), "VmRSS")), "KiB");
    long before = cpuTicks(child.pid());
    std::this_thread::sleep_for(std::chrono::seconds(10));
    figure("idle_cpu_ticks_10s", static_cast<double>(cpuTicks(child.pid()) - before), "ticks");

    child.closeStdin();
    child.wait(10);
    return 0;
}
