// The key listener's handlers against a loop that writes the same lines with the same write and
// flush, both into a pipe that a second thread empties. The rounds never run ahead of that
// reader by more than a few kilobytes: the figure is the cost with a host that reads, as the
// listener queues lines in memory, at no write cost, for a host that does not.
//
// The handlers read their events through the input seam; this program links them with the
// small event source below instead of a backend, so that an event costs a field read and
// nothing else, as on the real system.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_output.h"
#include "listener/modifiers.h"
#include "listener/mouse_tap.h"
#include "listener/state.h"
#include "platform/input.h"
#include "platform/streams.h"

// --- the event source ------------------------------------------------------------------------

namespace platform {

struct InputEvent {
    uint64_t flags = 0;
    uint16_t keyCode = 0;
    int64_t button = 0;
};
struct EventTap {};
struct RunLoop {};
struct RunLoopSource {};

uint64_t eventModifierFlags(InputEvent* event) {
    return event->flags;
}
uint16_t eventKeyCode(InputEvent* event) {
    return event->keyCode;
}
uint64_t eventGetFlags(InputEvent* event) {
    return event->flags;
}
int64_t eventGetIntegerValueField(InputEvent* event, uint32_t field) {
    if (field == kMouseEventButtonNumber) return event->button;
    if (field == kKeyboardEventKeycode) return event->keyCode;
    return 0;
}
// Installing taps is not measured; the mouse tap's installer links against these.
EventTapRef eventTapCreate(TapLocation, TapPlacement, TapOptions, uint64_t, TapCallback, void*) {
    return nullptr;
}
void eventTapEnable(const EventTapRef&, bool) {}
bool eventTapIsEnabled(const EventTapRef&) {
    return true;
}
bool secureEventInputEnabled() {
    return false;
}
void declareSwallowing(const Swallowing&) {}
RunLoopRef runLoopGetMain() {
    return nullptr;
}
RunLoopSourceRef machPortCreateRunLoopSource(const EventTapRef&, int64_t) {
    return nullptr;
}
void runLoopAddSource(const RunLoopRef&, const RunLoopSourceRef&, RunLoopMode) {}

}  // namespace platform

namespace {

using platform::InputEvent;

constexpr uint16_t fnKey = 63;
constexpr uint16_t rightShift = 60;
constexpr uint16_t keyA = 0;

// Fn pressed and released, then the right shift pressed and released: five lines.
void flagsChangedRound() {
    InputEvent fnDown{platform::kFunctionFlag, fnKey, 0};
    InputEvent fnUp{0, fnKey, 0};
    InputEvent shiftDown{platform::kShiftFlag | 0x4, rightShift, 0};
    InputEvent shiftUp{0, rightShift, 0};
    kestrune::flagsChangedHandler(&fnDown);
    kestrune::flagsChangedHandler(&fnUp);
    kestrune::flagsChangedHandler(&shiftDown);
    kestrune::flagsChangedHandler(&shiftUp);
}
const std::vector<std::string> flagsChangedLines = {
    "FN_DOWN\n", "FN_UP\n", "RIGHT_MOD_DOWN:RightShift\n", "RIGHT_MOD_UP:RightShift\n",
    "MODIFIER_UP:shift\n"};

// A key press while nothing is held: one line.
void keyDownRound() {
    InputEvent key{0, keyA, 0};
    kestrune::keyDownHandler(&key);
}
const std::vector<std::string> keyDownLines = {"KEY_DOWN\n"};

// The fourth button pressed and released, through the tap callback: two lines.
void mouseRound() {
    InputEvent button{0, 0, 3};
    kestrune::mouseTapCallback(nullptr, platform::kEventOtherMouseDown, &button, nullptr);
    kestrune::mouseTapCallback(nullptr, platform::kEventOtherMouseUp, &button, nullptr);
}
const std::vector<std::string> mouseLines = {"MOUSE_BUTTON_DOWN:MouseButton4\n",
                                             "MOUSE_BUTTON_UP:MouseButton4\n"};

void writeLines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        platform::writeStdout(line);
        platform::flushStdout();
    }
}

size_t bytesOf(const std::vector<std::string>& lines) {
    size_t bytes = 0;
    for (const auto& line : lines) bytes += line.size();
    return bytes;
}

// Bytes the pipe's reader has taken, and bytes the rounds have written.
std::atomic<size_t> bytesRead{0};
size_t bytesWritten = 0;

// One round per iteration: the handlers on its events, or the baseline writing its lines. Now
// and then, untimed, the rounds wait for the reader to take everything.
template <class Round>
void BM_Round(benchmark::State& state, Round round, const std::vector<std::string>* lines) {
    const size_t bytes = bytesOf(*lines);
    constexpr size_t slack = 16 * 1024;  // well within the pipe's 64 KiB
    for (auto _ : state) {
        round();
        bytesWritten += bytes;
        if (bytesWritten - bytesRead.load(std::memory_order_acquire) > slack) {
            state.PauseTiming();
            while (bytesRead.load(std::memory_order_acquire) < bytesWritten) {
                std::this_thread::yield();
            }
            state.ResumeTiming();
        }
    }
}
BENCHMARK_CAPTURE(BM_Round, flags_changed_handler, flagsChangedRound, &flagsChangedLines)
    ->UseRealTime();
BENCHMARK_CAPTURE(
    BM_Round, flags_changed_baseline, [] { writeLines(flagsChangedLines); }, &flagsChangedLines)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Round, key_down_handler, keyDownRound, &keyDownLines)->UseRealTime();
BENCHMARK_CAPTURE(
    BM_Round, key_down_baseline, [] { writeLines(keyDownLines); }, &keyDownLines)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Round, mouse_tap_callback, mouseRound, &mouseLines)->UseRealTime();
BENCHMARK_CAPTURE(
    BM_Round, mouse_baseline, [] { writeLines(mouseLines); }, &mouseLines)
    ->UseRealTime();

// What the reader has taken while capturing: the first lines written.
std::mutex capturedLock;
std::string captured;
std::atomic<bool> capturing{true};

// Checks that each round writes exactly the lines its baseline writes. Run once standard output
// is the pipe: the listener's output keeps the open file it first wrote to.
bool sameLines() {
    flagsChangedRound();
    keyDownRound();
    mouseRound();
    std::string expected;
    for (const auto* lines : {&flagsChangedLines, &keyDownLines, &mouseLines}) {
        for (const auto& line : *lines) expected += line;
    }
    bytesWritten = expected.size();
    while (bytesRead.load(std::memory_order_acquire) < bytesWritten) std::this_thread::yield();
    capturing = false;
    std::lock_guard<std::mutex> guard(capturedLock);
    return captured == expected;
}

}  // namespace

int main(int argc, char** argv) {
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    // The reader at the other end of the pipe, as the host is.
    std::thread([fd = fds[0]] {
        char buffer[65536];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
            if (capturing) {
                std::lock_guard<std::mutex> guard(capturedLock);
                captured.append(buffer, static_cast<size_t>(got));
            }
            bytesRead.fetch_add(static_cast<size_t>(got), std::memory_order_release);
        }
    }).detach();
    bench::divertStdout(fds[1]);
    if (!sameLines()) {
        std::fprintf(stderr, "the handlers and the baseline write different lines\n");
        return 1;
    }
    return bench::runAndReport(
        argc, argv,
        {{"flags_changed_handler", "BM_Round/flags_changed_handler",
          "BM_Round/flags_changed_baseline"},
         {"key_down_handler", "BM_Round/key_down_handler", "BM_Round/key_down_baseline"},
         {"mouse_tap_callback", "BM_Round/mouse_tap_callback", "BM_Round/mouse_baseline"}});
}
