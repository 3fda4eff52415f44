// A scrivel process on a simulated desktop, over real pipes, with its call log and control
// channel at hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child.h"

namespace simtest {

using Record = nlohmann::json;
using RecordTest = std::function<bool(const Record&)>;

inline bool isOp(const Record& r, std::string_view op) {
    return r.value("op", "") == op;
}

class SimScrivel {
  public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // extra: more environment, such as {"SCRIVEL_SIM_LOG_REFS", "0"}.
    explicit SimScrivel(const std::string& desktopJson, const Environment& extra = {})
        : desktop_(dir_.write("desktop.json", desktopJson)),
          log_(dir_.path("calls.jsonl")),
          control_(dir_.write("control.jsonl", "")),
          child_(support::executable("tests/scrivel-sim"), {"--server"}, environment(extra)) {
        ready_ = child_.readLine(10);
        // The simulator refuses a desktop it cannot load with the reason on standard error and
        // ends: said here, rather than as a request that is never answered later.
        if (!ready_) {
            const auto ended = child_.wait(0);
            ADD_FAILURE() << "scrivel-sim gave no ready line ("
                          << (!ended          ? std::string("still running after 10 s")
                              : ended->exited ? "exit status " + std::to_string(ended->code)
                                              : "signal " + std::to_string(ended->code))
                          << "): " << child_.readStderrToEnd(1);
        }
    }

    ~SimScrivel() {
        child_.closeStdin();
        child_.wait(10);
    }

    const std::optional<std::string>& readyLine() const { return ready_; }

    void send(const Record& request) { child_.write(request.dump() + "\n"); }
    std::optional<Record> reply(double timeout = 10) {
        auto line = child_.readLine(timeout);
        if (!line) return std::nullopt;
        return Record::parse(*line);
    }
    std::optional<Record> request(const Record& request) {
        send(request);
        return reply();
    }

    // Every whole record logged so far.
    std::vector<Record> log() const {
        std::vector<Record> records;
        std::istringstream in(support::readFile(log_));
        for (std::string line; std::getline(in, line);) {
            if (in.eof()) break;  // a line still being written
            records.push_back(Record::parse(line));
        }
        return records;
    }

    std::vector<Record> logWhere(const RecordTest& test) const {
        std::vector<Record> out;
        for (auto& r : log()) {
            if (test(r)) out.push_back(r);
        }
        return out;
    }

    // Waits until at least count records pass the test; the records, or fewer on timeout.
    std::vector<Record> waitForRecords(const RecordTest& test, size_t count = 1,
                                       double timeout = 10) const {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        for (;;) {
            auto found = logWhere(test);
            if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Applies a control request and waits until the sim has taken it.
    void control(const Record& request) {
        auto isControl = [](const Record& r) { return isOp(r, "control"); };
        const size_t before = logWhere(isControl).size();
        std::ofstream(control_, std::ios::app) << request.dump() << "\n";
        auto taken = waitForRecords(isControl, before + 1);
        ASSERT_GT(taken.size(), before) << "control request not taken: " << request;
        EXPECT_FALSE(taken[before].contains("error")) << taken[before];
    }

    // True once every element and object the program received has been released, and no call
    // was made on an object that was not live.
    ::testing::AssertionResult balanced(double timeout = 10) const {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        for (;;) {
            auto records = log();
            for (const auto& r : records) {
                if (r.contains("error") && !isOp(r, "control")) {
                    return ::testing::AssertionFailure() << "misuse: " << r;
                }
            }
            if (!records.empty() && records.back()["live"] == 0 && records.back()["objects"] == 0) {
                return ::testing::AssertionSuccess();
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return ::testing::AssertionFailure()
                       << "references still held: "
                       << (records.empty() ? Record() : records.back());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    support::Child& child() { return child_; }

  private:
    Environment environment(const Environment& extra) const {
        Environment env = {{"SCRIVEL_SIM_DESKTOP", desktop_},
                           {"SCRIVEL_SIM_LOG", log_},
                           {"SCRIVEL_SIM_CONTROL", control_}};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    support::TempDir dir_;
    std::string desktop_, log_, control_;
    support::Child child_;
    std::optional<std::string> ready_;
};

}  // namespace simtest
