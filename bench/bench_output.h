// Shared by the micro-benchmark programs: where the programs' own output goes while they run,
// and the ratio lines printed once every benchmark has run.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The code under test writes to standard output; the benchmark's own report must not mix with
// it. Moves the report (std::cout) to a copy of the original descriptor and points descriptor 1
// at sinkFd.
inline void divertStdout(int sinkFd) {
    const int saved = ::dup(STDOUT_FILENO);
    // Kept until the process ends: std::cout is flushed after every static object is gone.
    auto* report = new std::ofstream("/dev/fd/" + std::to_string(saved), std::ios::app);
    std::cout.rdbuf(report->rdbuf());
    ::dup2(sinkFd, STDOUT_FILENO);
}

// A figure measured against its baseline in the same run: both benchmark names.
struct Pair {
    std::string figure;
    std::string measured;
    std::string baseline;
};

// Runs the benchmarks selected on the command line, then prints one line per pair:
//   RATIO figure measured_ns baseline_ns ratio
// from the real time per iteration (the median when repetitions are asked for).
inline int runAndReport(int argc, char** argv, const std::vector<Pair>& pairs) {
    const std::string results = "/tmp/bench_results_" + std::to_string(::getpid()) + ".json";
    std::vector<std::string> storage(argv, argv + argc);
    storage.push_back("--benchmark_out=" + results);
    storage.push_back("--benchmark_out_format=json");
    std::vector<char*> args;
    for (auto& s : storage) args.push_back(s.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::ifstream in(results);
    const auto json = nlohmann::json::parse(in, nullptr, false);
    std::remove(results.c_str());
    if (json.is_discarded()) return 1;
    // Per run name: the plain run, or the median aggregate when there are repetitions.
    std::map<std::string, double> time;
    for (const auto& b : json["benchmarks"]) {
        std::string name = b.value("run_name", b.value("name", ""));
        const std::string suffix = "/real_time";
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            name.resize(name.size() - suffix.size());
        }
        const std::string kind = b.value("run_type", "iteration");
        const std::string aggregate = b.value("aggregate_name", "");
        if (kind == "aggregate" && aggregate != "median") continue;
        if (kind == "iteration" && time.count(name) != 0) continue;
        double t = b.value("real_time", 0.0);
        const std::string unit = b.value("time_unit", "ns");
        if (unit == "us") t *= 1e3;
        if (unit == "ms") t *= 1e6;
        if (unit == "s") t *= 1e9;
        time[name] = t;
    }
    for (const auto& p : pairs) {
        if (time.count(p.measured) == 0 || time.count(p.baseline) == 0) continue;
        std::cout << "RATIO " << p.figure << ' ' << time[p.measured] << ' ' << time[p.baseline]
                  << ' ' << time[p.measured] / time[p.baseline] << std::endl;
    }
    return 0;
}

}  // namespace bench
