// Shared by the in-process tests that run against the simulated desktop.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dispatch.h"
#include "platform/sim/sim_desktop.h"
#include "tests/context/desktops.h"

namespace simtest {

// The main queue served on a thread of its own for the rest of the test program, so that code
// hopping to the main thread can run from the test's thread.
inline void serveMainQueue() {
    static std::once_flag once;
    std::call_once(once, [] { std::thread([] { platform::runMainLoop(); }).detach(); });
}

// Loads a desktop, fails the test when it is refused, and starts a fresh in-memory log.
inline void load(std::string_view json) {
    platform::sim::recordLog(true);
    auto error = platform::sim::loadDesktop(json);
    ASSERT_FALSE(error) << *error;
    platform::sim::takeLog();
}

inline std::vector<nlohmann::json> takeLog() {
    std::vector<nlohmann::json> records;
    for (const auto& line : platform::sim::takeLog())
        records.push_back(nlohmann::json::parse(line));
    return records;
}

// The records of one operation.
inline std::vector<nlohmann::json> recordsOf(const std::vector<nlohmann::json>& log,
                                             std::string_view op) {
    std::vector<nlohmann::json> out;
    for (const auto& r : log) {
        if (r.value("op", "") == op) out.push_back(r);
    }
    return out;
}

}  // namespace simtest
