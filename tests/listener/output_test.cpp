// Event lines never wait on the host: a host that stops reading holds up neither event handling
// nor swallowing, gets every line in order once it reads, and is given up past a bound.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "listener/emit.h"
#include "tests/listener/script.h"
#include "tests/support/child.h"

namespace listener_test {
namespace {

using kestrune::LineWriter;

// An output that takes nothing until opened, then everything; what it took, in order.
struct GatedOutput {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::string taken;

    LineWriter::Output output() {
        return {[this](std::string_view bytes) -> size_t {
                    std::lock_guard<std::mutex> guard(lock);
                    if (!open) return 0;
                    taken.append(bytes);
                    return bytes.size();
                },
                [this](std::string_view bytes) {
                    std::unique_lock<std::mutex> guard(lock);
                    opened.wait(guard, [this] { return open; });
                    taken.append(bytes);
                }};
    }
    void openUp() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        opened.notify_all();
    }
    std::string seen() {
        std::lock_guard<std::mutex> guard(lock);
        return taken;
    }
};

TEST(LineWriter, QueuesWhileTheOutputWaitsAndKeepsTheOrder) {
    // Both outlive the writer's thread, which is never joined.
    static auto* gate = new GatedOutput;
    static auto* writer = new LineWriter(gate->output(), 1 << 20);
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        std::string line = "LINE:" + std::to_string(i) + "\n";
        writer->put(line);  // would hang here if it waited on the output
        expected += line;
    }
    EXPECT_EQ(gate->seen(), "");
    gate->openUp();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gate->seen().size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(gate->seen(), expected);
    // Once the queue is empty, lines flow again.
    writer->put("NOW\n");
    while (gate->seen().size() < expected.size() + 4 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(gate->seen(), expected + "NOW\n");
}

TEST(LineWriterDeathTest, PastItsBoundEndsTheProcessWithZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto* gate = new GatedOutput;
            auto* writer = new LineWriter(gate->output(), 1000);
            for (int i = 0; i < 200; ++i) writer->put("MOUSE_BUTTON_DOWN:MouseButton4\n");
            std::abort();  // not reached
        },
        testing::ExitedWithCode(0), "");
}

// 200 000 events while the host reads nothing: each is delivered, and swallowed or passed, as
// it comes; then the host ends the input and reads every line, in order.
TEST(NonReadingHost, EventsAreHandledAtOnceAndEveryLineArrivesLater) {
    constexpr int rounds = 40000;  // 5 events a round
    std::string events = awaitLines(1) + "\n";
    std::vector<std::string> outcomes{"done"};
    std::vector<std::string> lines;
    for (int r = 0; r < rounds; ++r) {
        for (const Step& step : {mouseDown(4).swallowed(), mouseUp(4).swallowed(),
                                 keyDown(space, commandFlag).swallowed(),
                                 keyUp(space, commandFlag).swallowed(), keyDown(keyA)}) {
            events += step.text + "\n";
            outcomes.push_back(step.outcome);
        }
        lines.insert(lines.end(), {"MOUSE_BUTTON_DOWN:MouseButton5", "MOUSE_BUTTON_UP:MouseButton5",
                                   "CUSTOM_DOWN", "CUSTOM_UP", "KEY_DOWN"});
    }
    support::TempDir dir;
    const std::string delivered = dir.path("delivered");
    support::Child child(support::executable("tests/kestrune-sim"), {"MouseButton5"},
                         {{"KESTRUNE_SIM_EVENTS", dir.write("events", events)},
                          {"KESTRUNE_SIM_DELIVERED", delivered}});
    child.write(R"({"custom":{"modifiers":["command"],"keyCode":49}})"
                "\n");
    // Not a line is read until every event has its record; the host even closes standard
    // input first, and still gets every line.
    expectOutcomes(delivered, outcomes, 100);
    child.closeStdin();
    expectLines(child, lines);
    EXPECT_EQ(child.wait(10), support::exitedWith(0));
    EXPECT_EQ(child.readStdoutToEnd(), "");
}

// A host that ends the input and never reads: the listener waits a moment for it, then ends.
TEST(NonReadingHost, EndOfInputEndsItThoughNothingIsRead) {
    std::string events;
    std::vector<std::string> outcomes;
    for (int i = 0; i < 20000; ++i) {  // about three pipes full of lines
        events += keyDown(keyA).text + "\n";
        outcomes.emplace_back("passed");
    }
    support::TempDir dir;
    const std::string delivered = dir.path("delivered");
    support::Child child(support::executable("tests/kestrune-sim"), {},
                         {{"KESTRUNE_SIM_EVENTS", dir.write("events", events)},
                          {"KESTRUNE_SIM_DELIVERED", delivered}});
    expectOutcomes(delivered, outcomes, 60);
    child.closeStdin();
    EXPECT_EQ(child.wait(10), support::exitedWith(0));
}

}  // namespace
}  // namespace listener_test
