// Process-level figures over real pipes, each for a program and for the echo baseline in the
// same run: request round trip, pipelined throughput, start-up to the ready line, idle memory
// and idle CPU time.
//
//   process_bench server ROUNDS PROGRAM [ARGS...]   a request/reply server with a ready line
//   process_bench lines COUNT PROGRAM [ARGS...]     a program that writes COUNT lines unasked
//
// The environment passes through. Prints one JSON object per figure.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/stats.h"
#include "tests/support/child.h"

namespace {

using bench::now;
using bench::percentile;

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

// Resident memory and CPU ticks of an idle child, over ten quiet seconds.
void idleFigures(const support::Child& child) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    figure("idle_rss", static_cast<double>(procField(child.pid(), "VmRSS")), "KiB");
    long before = cpuTicks(child.pid());
    std::this_thread::sleep_for(std::chrono::seconds(10));
    figure("idle_cpu_ticks_10s", static_cast<double>(cpuTicks(child.pid()) - before), "ticks");
}

int serverFigures(int rounds, const std::string& program, const std::vector<std::string>& args) {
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
    size_t replyBytes = 0;
    for (int i = 0; i < rounds; ++i) {
        double t0 = now();
        child.write(request);
        auto line = child.readLine(10);
        if (!line) return 1;
        trips.push_back((now() - t0) * 1e6);
        replyBytes = line->size();
    }
    figure("reply_bytes", static_cast<double>(replyBytes), "bytes");
    figure("round_trip_median", percentile(trips, 0.5), "us");
    figure("round_trip_p99", percentile(trips, 0.99), "us");

    // Pipelined: everything written at once while the replies are read.
    std::string batch;
    for (int i = 0; i < rounds; ++i) batch += request;
    double t0 = now();
    std::thread writer([&] { child.write(batch); });
    bool complete = true;
    for (int i = 0; i < rounds && complete; ++i) complete = child.readLine(30).has_value();
    double elapsed = now() - t0;
    // A silent child may still be reading: killing it ends the writer's blocked write.
    if (!complete) child.signal(SIGKILL);
    writer.join();
    if (!complete) return 1;
    figure("pipelined_requests_per_second", rounds / elapsed, "1/s");

    idleFigures(child);
    child.closeStdin();
    child.wait(10);
    return 0;
}

// A program that writes lines on its own (from a scripted input): time from start to the last
// of the expected lines.
int lineFigures(int count, const std::string& program, const std::vector<std::string>& args) {
    double t0 = now();
    support::Child child(program, args);
    for (int i = 0; i < count; ++i) {
        if (!child.readLine(60)) return 1;
    }
    figure("lines_per_second", count / (now() - t0), "1/s");
    idleFigures(child);
    child.closeStdin();
    child.wait(10);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc < 4 || (mode != "server" && mode != "lines")) {
        std::fprintf(stderr,
                     "usage: process_bench server ROUNDS PROGRAM [ARGS...]\n"
                     "       process_bench lines COUNT PROGRAM [ARGS...]\n");
        return 2;
    }
    const int n = std::atoi(argv[2]);
    const std::string program = argv[3];
    const std::vector<std::string> args(argv + 4, argv + argc);
    return mode == "server" ? serverFigures(n, program, args) : lineFigures(n, program, args);
}
