#include "context/cancel_mark.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace scrivel {
namespace {

struct Case {
    const char* name;
    std::vector<int64_t> cancels;
    std::vector<std::pair<int64_t, bool>> expected;  // id, isCancelled
};

TEST(CancelMark, WatermarkRisesOnlyAndCoversEverythingAtOrBelow) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    const std::vector<Case> cases = {
        {"new mark", {}, {{1, false}, {0, true}, {-5, true}, {min, true}}},
        {"never lowered", {5, 3}, {{5, true}, {6, false}, {3, true}}},
        {"zero and negative change nothing", {-1, 0}, {{1, false}, {0, true}}},
        {"later capture at or below the mark", {9}, {{7, true}, {9, true}, {10, false}}},
        {"largest value cancels everything", {max}, {{max, true}, {1, true}}},
        {"smallest value changes nothing", {min}, {{1, false}}},
    };
    for (const auto& c : cases) {
        CancelMark mark;
        for (int64_t n : c.cancels) mark.cancel(n);
        for (auto [id, cancelled] : c.expected) {
            EXPECT_EQ(mark.isCancelled(id), cancelled) << c.name << ", id " << id;
        }
    }
}

}  // namespace
}  // namespace scrivel
