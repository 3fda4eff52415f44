// The context helper's own costs against the platform work it cannot avoid, on the simulated
// desktop with no answer delays and no log:
//   - a capture of a maximal window against a walk making the same reads in the same order;
//   - the web-area leaf walk over 6000 nodes against the same kind of walk;
//   - the text rules on 24000 characters of mixed scripts against decoding the code points.
// Before timing, each pair's reads are compared in the sim's log; a difference ends the program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_output.h"
#include "context/ax_readers.h"
#include "context/capture.h"
#include "context/front_target.h"
#include "context/program.h"
#include "context/text_rules.h"
#include "context/web_area.h"
#include "platform/accessibility.h"
#include "platform/dispatch.h"
#include "platform/sim/sim_desktop.h"
#include "platform/streams.h"
#include "platform/workspace.h"

namespace {

std::string numbered(const std::string& prefix, int64_t number) {
    return prefix + std::to_string(number);
}

using nlohmann::json;
using platform::AXObject;
using platform::AXRef;

constexpr int32_t pid = 812;

// Words of several scripts, with clusters of several code points: a decomposed accent, a
// family joined by zero-width joiners, a flag, Hangul in conjoining jamo, Devanagari with
// virama, a skin-tone modifier.
const std::vector<std::string> words = {
    "caf\u00E9",
    "cafe\u0301",
    "\U0001F468\u200D\U0001F469\u200D\U0001F467",
    "\U0001F1EB\U0001F1F7",
    "\u1112\u1161\u11AB\u1100\u1173\u11AF",
    "\u0928\u092E\u0938\u094D\u0924\u0947",
    "\u65E5\u672C\u8A9E",
    "\u041F\u0440\u0438\u0432\u0435\u0442",
    "\u0645\u0631\u062D\u0628\u0627",
    "\U0001F44D\U0001F3FD",
    "Stra\u00DFe",
    "notes",
    "quarterly",
    "\u03A9mega",
};

// A sentence of about `clusters` characters, the same for the same seed.
std::string sentence(uint32_t seed, int clusters) {
    std::string text;
    int64_t length = 0;
    while (length < clusters) {
        seed = seed * 1103515245u + 12345u;
        if (!text.empty()) text += ' ';
        text += words[(seed >> 16) % words.size()];
        length = scrivel::characterLength(text);
    }
    return text;
}

// --- capture ---------------------------------------------------------------------------------

// A window of 1 + 24 groups + 480 controls (the walk stops at 500 nodes), whose texts add up to
// well over the 24000-character budget: static texts, text areas, buttons, text fields, with
// white space to trim and every fifth value a repeat of an earlier one in the other
// normalisation form.
std::string captureDesktop() {
    json groups = json::array();
    std::vector<std::string> values;
    int n = 0;
    for (int g = 0; g < 24; ++g) {
        json controls = json::array();
        for (int c = 0; c < 20; ++c, ++n) {
            std::string value;
            if (n % 5 == 4 && n >= 10) {
                value = values[static_cast<size_t>(n - 7)];
                auto at = value.find("caf\u00E9");
                if (at != std::string::npos) value.replace(at, 5, "cafe\u0301");
            } else {
                value = sentence(static_cast<uint32_t>(n), 55);
            }
            values.push_back(value);
            static const char* roles[] = {"AXStaticText", "AXTextArea", "AXButton", "AXTextField"};
            const std::string role = roles[c % 4];
            json attributes;
            if (role == "AXButton") {
                attributes["AXTitle"] = sentence(static_cast<uint32_t>(n) + 7000u, 3);
                attributes["AXDescription"] = "  " + value + "\n";
            } else {
                attributes["AXValue"] = "\t" + value + " ";
                if (c % 8 == 1) attributes["AXTitle"] = numbered("Field ", c);
            }
            controls.push_back(
                {{"id", numbered("n", n)}, {"role", role}, {"attributes", attributes}});
        }
        groups.push_back({{"id", numbered("g", g)},
                          {"role", "AXGroup"},
                          {"attributes", {{"AXTitle", numbered("Section ", g % 6)}}},
                          {"children", controls}});
    }
    json focusedAttributes = {{"AXValue", sentence(1, 80)}, {"AXSelectedText", sentence(2, 12)}};
    groups.push_back({{"id", "focus"}, {"role", "AXTextArea"}, {"attributes", focusedAttributes}});
    json desktop = {
        {"trusted", true},
        {"frontmost", pid},
        {"applications",
         {{{"pid", pid},
           {"name", "Editor"},
           {"attributes",
            {{"AXFocusedUIElement", {{"ref", "focus"}}}, {"AXFocusedWindow", {{"ref", "win"}}}}},
           {"children",
            {{{"id", "win"},
              {"role", "AXWindow"},
              {"attributes", {{"AXTitle", "Quarterly report"}}},
              {"children", groups}}}}}}}};
    return desktop.dump();
}

// The capture's own readers: what they cost is platform work, not text rules.
using scrivel::stringAttribute;

AXRef readElement(AXObject* element, std::string_view attribute) {
    return scrivel::elementAttribute(element, attribute).value_or(AXRef());
}

// The reads a capture makes, in its order, with the text rules left out: what is read is only
// measured; the reply line is written as it is, with the same two writes. With `counting`, every
// text read is also measured in characters, the one text rule no capture can leave out: the
// budget is in characters.
void baselineCapture(int64_t nodeLimit, const std::string& replyLine, bool counting = false) {
    auto measure = [counting](const std::optional<std::string>& text) -> size_t {
        if (!text) return 0;
        return counting ? static_cast<size_t>(scrivel::characterLength(*text)) : text->size();
    };
    if (!platform::axIsProcessTrusted()) return;
    std::optional<platform::RunningApplication> front;
    platform::syncMain([&front] { front = platform::frontmostApplication(); });
    if (!front) return;
    AXRef app = platform::axCreateApplication(front->processIdentifier);
    platform::axSetMessagingTimeout(app.get(), scrivel::captureMessageTimeout);
    AXRef focused = readElement(app.get(), "AXFocusedUIElement");
    AXRef window = readElement(app.get(), "AXFocusedWindow");
    size_t bytes = measure(stringAttribute(window.get(), "AXTitle"));
    app = AXRef();
    if (stringAttribute(focused.get(), "AXRole") != "AXSecureTextField") {
        bytes += measure(stringAttribute(focused.get(), "AXSelectedText"));
        bytes += measure(stringAttribute(focused.get(), "AXValue"));
    }

    struct Entry {
        AXObject* element;
        AXRef owner;
        int64_t depth;
    };
    std::deque<Entry> queue;
    queue.push_back({window.get(), {}, 0});
    int64_t nodes = 0;
    while (!queue.empty() && nodes < nodeLimit) {
        Entry entry = std::move(queue.front());
        queue.pop_front();
        const std::string role = stringAttribute(entry.element, "AXRole").value_or("");
        bytes += measure(stringAttribute(entry.element, "AXTitle"));
        bytes += measure(stringAttribute(entry.element, "AXDescription"));
        if (role == "AXStaticText" || role == "AXTextArea" || role == "AXTextField") {
            bytes += measure(stringAttribute(entry.element, "AXValue"));
        }
        if (entry.depth < scrivel::maxDepth) {
            for (auto& child : scrivel::children(entry.element)) {
                AXObject* raw = child.get();
                queue.push_back({raw, std::move(child), entry.depth + 1});
            }
        }
        ++nodes;
    }
    benchmark::DoNotOptimize(bytes);
    platform::writeStdout(replyLine);
    platform::writeStdout("\n");
}

// The calls of a run as the log shows them, without the parts that name the run.
std::vector<std::string> readsOf(const std::vector<std::string>& log) {
    std::vector<std::string> reads;
    for (const auto& line : log) {
        auto r = json::parse(line);
        const std::string op = r.value("op", "");
        if (op == "write") continue;  // the one switch-on of the first capture
        r.erase("live");
        r.erase("objects");
        r.erase("queue");
        reads.push_back(r.dump());
    }
    return reads;
}

std::string webDesktop();

// Which of the two desktops is loaded: each benchmark loads its own before timing.
void useDesktop(bool web) {
    static int loaded = 0;  // 1: the window, 2: the web area
    const int wanted = web ? 2 : 1;
    if (loaded == wanted) return;
    static const std::string window = captureDesktop();
    static const std::string page = webDesktop();
    if (auto error = platform::sim::loadDesktop(web ? page : window)) {
        std::fprintf(stderr, "desktop refused: %s\n", error->c_str());
        std::exit(1);
    }
    loaded = wanted;
    // As the server sets it at start-up.
    platform::axSetMessagingTimeout(platform::axCreateSystemWide().get(),
                                    scrivel::captureMessageTimeout);
}

struct CaptureSetup {
    int64_t nodeLimit = 0;
    std::string replyLine;
};

// Loads the window, runs one capture and one baseline with the log kept, and checks that both
// made the same calls in the same order. Ends the program when they did not.
const CaptureSetup& captureSetup() {
    static CaptureSetup setup = [] {
        CaptureSetup s;
        useDesktop(false);
        // The first capture switches the application on; the later ones do not.
        scrivel::capture(1);

        // The reply line, from a capture written to a file.
        char path[] = "/tmp/capture_reply_XXXXXX";
        const int fd = ::mkstemp(path);
        const int out = ::dup(STDOUT_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        platform::sim::recordLog(true);
        platform::sim::takeLog();
        scrivel::capture(2);
        auto captureReads = readsOf(platform::sim::takeLog());
        ::dup2(out, STDOUT_FILENO);
        ::close(out);
        std::string line;
        char buffer[65536];
        ::lseek(fd, 0, SEEK_SET);
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) line.append(buffer, got);
        ::close(fd);
        ::unlink(path);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        s.replyLine = line;
        const auto reply = json::parse(line);
        for (const auto& r : captureReads) {
            if (r.find("\"AXRole\"") != std::string::npos) ++s.nodeLimit;
        }
        --s.nodeLimit;  // the focused element's role

        baselineCapture(s.nodeLimit, s.replyLine);
        auto baselineReads = readsOf(platform::sim::takeLog());
        platform::sim::recordLog(false);
        if (captureReads != baselineReads) {
            std::fprintf(stderr, "capture and baseline differ in their calls (%zu and %zu)\n",
                         captureReads.size(), baselineReads.size());
            for (size_t i = 0; i < captureReads.size() && i < baselineReads.size(); ++i) {
                if (captureReads[i] == baselineReads[i]) continue;
                std::fprintf(stderr, "first at %zu:\n  %s\n  %s\n", i, captureReads[i].c_str(),
                             baselineReads[i].c_str());
                break;
            }
            std::exit(1);
        }
        std::fprintf(stderr,
                     "capture: %lld nodes, %lld characters, %zu logged calls, same in the "
                     "baseline\n",
                     static_cast<long long>(s.nodeLimit),
                     static_cast<long long>(reply.value("characters", 0)), captureReads.size());
        return s;
    }();
    return setup;
}

void BM_Capture(benchmark::State& state) {
    captureSetup();
    useDesktop(false);
    int64_t id = 100;
    for (auto _ : state) scrivel::capture(++id);
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CaptureBaseline(benchmark::State& state) {
    const auto& setup = captureSetup();
    useDesktop(false);
    for (auto _ : state) baselineCapture(setup.nodeLimit, setup.replyLine);
}
BENCHMARK(BM_CaptureBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CaptureCountingFloor(benchmark::State& state) {
    const auto& setup = captureSetup();
    useDesktop(false);
    for (auto _ : state) baselineCapture(setup.nodeLimit, setup.replyLine, true);
}
BENCHMARK(BM_CaptureCountingFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

// --- web-area leaf walk ----------------------------------------------------------------------

const std::vector<std::string> leafTexts = {
    "ab",
    "\u03A9x",
    "e\u0301t",
    "\U0001F468\u200D\U0001F469\u200D\U0001F467!",
    "\U0001F1EB\U0001F1F7",
    "\u65E5\u672C\u8A9E",
    " hi ",
    "\u1112\u1161\u11AB",
    "\u0928\u092E",
    "ok\n",
};

// A web area of exactly 6000 nodes: itself, 7 groups and 856 static texts in each, whose
// leaves stay just inside the character budget.
std::string webDesktop() {
    json groups = json::array();
    int n = 0;
    for (int g = 0; g < 7; ++g) {
        json leaves = json::array();
        for (int i = 0; i < 856; ++i, ++n) {
            leaves.push_back({{"id", numbered("t", n)},
                              {"role", "AXStaticText"},
                              {"attributes", {{"AXValue", leafTexts[n % leafTexts.size()]}}}});
        }
        groups.push_back({{"id", numbered("g", g)}, {"role", "AXGroup"}, {"children", leaves}});
    }
    json desktop = {
        {"trusted", true},
        {"frontmost", pid},
        {"applications",
         {{{"pid", pid},
           {"attributes", {{"AXFocusedUIElement", {{"ref", "web"}}}}},
           {"children", {{{"id", "web"}, {"role", "AXWebArea"}, {"children", groups}}}}}}}};
    return desktop.dump();
}

constexpr double farDeadline = 1e18;

const std::vector<std::string> leafAttributes = {"AXRole", "AXSubrole", "AXChildren"};

// Pushes a combined read's children entry onto a walk's stack, first child on top.
template <typename Entry>
void pushChildren(std::vector<Entry>& stack, AXObject* children) {
    if (platform::axKind(children) != platform::AXKind::array) return;
    auto items = platform::axArrayItems(children);
    for (auto child = items.rbegin(); child != items.rend(); ++child) {
        if (platform::axKind(child->get()) == platform::AXKind::element) {
            AXObject* node = child->get();
            stack.push_back({node, std::move(*child)});
        }
    }
}

struct StackEntry {
    AXObject* node;
    AXRef owner;
};

// The leaf walk's requests and object reads in its order (one combined read of role, subrole
// and children per node, then the value of each static text on its own), without trimming,
// counting or joining.
size_t baselineLeafWalk(AXObject* webArea) {
    std::vector<StackEntry> stack;
    stack.push_back({webArea, {}});
    size_t bytes = 0;
    int64_t nodes = 0;
    while (!stack.empty() && nodes < scrivel::webWalkMaxNodes) {
        StackEntry entry = std::move(stack.back());
        stack.pop_back();
        ++nodes;
        AXRef values;
        if (platform::axCopyMultipleAttributeValues(entry.node, leafAttributes, 0, values) != 0 ||
            !values || platform::axKind(values.get()) != platform::AXKind::array) {
            continue;
        }
        auto items = platform::axArrayItems(values.get());
        if (items.size() != 3) continue;
        const std::string role = platform::axString(items[0].get()).value_or("");
        if (role == "AXSecureTextField") continue;
        if (role == "AXStaticText") {
            AXRef value;
            if (platform::axCopyAttributeValue(entry.node, "AXValue", value) == 0 && value) {
                bytes += platform::axString(value.get()).value_or("").size();
            }
        }
        pushChildren(stack, items[2].get());
    }
    return bytes;
}

// The leaf walk as it was before the value left the combined read: role, subrole, value and
// children in one request per node, the same checks, trimming and counting. What the extra
// request of each static text costs is the new walk against this one.
std::optional<std::string> previousLeafWalk(AXObject* webArea) {
    static const std::vector<std::string> names = {"AXRole", "AXSubrole", "AXValue", "AXChildren"};
    std::vector<StackEntry> stack;
    stack.push_back({webArea, {}});
    std::string leaves;
    bool anyLeaf = false;
    int64_t nodes = 0;
    int64_t characters = 0;
    while (!stack.empty()) {
        StackEntry entry = std::move(stack.back());
        stack.pop_back();
        if (nodes + 1 > scrivel::webWalkMaxNodes) return std::nullopt;
        if (characters > scrivel::maxCharacters) return std::nullopt;
        if (platform::monotonicNow() > farDeadline) return std::nullopt;
        ++nodes;
        AXRef values;
        if (platform::axCopyMultipleAttributeValues(entry.node, names, 0, values) != 0 || !values ||
            platform::axKind(values.get()) != platform::AXKind::array) {
            continue;
        }
        auto items = platform::axArrayItems(values.get());
        if (items.size() != names.size()) continue;
        const auto role = platform::axString(items[0].get());
        if (!scrivel::textReadable(role)) continue;
        const bool secure =
            platform::axPlaceholderCode(items[1].get())
                ? scrivel::secureSubrole(*platform::axPlaceholderCode(items[1].get()), nullptr)
                : scrivel::secureSubrole(0, items[1].get());
        if (secure) continue;
        if (*role == "AXStaticText") {
            if (auto value = platform::axString(items[2].get())) {
                const auto [leaf, length] = scrivel::trimAndCount(*value);
                if (!leaf.empty()) {
                    if (anyLeaf) leaves += '\n';
                    leaves += leaf;
                    anyLeaf = true;
                    characters += length + 1;
                }
            }
        }
        pushChildren(stack, items[3].get());
    }
    return leaves;
}

AXRef webArea() {
    useDesktop(true);
    AXRef app = platform::axCreateApplication(pid);
    return readElement(app.get(), "AXFocusedUIElement");
}

void checkLeafWalk() {
    static bool checked = [] {
        AXRef web = webArea();
        platform::sim::recordLog(true);
        platform::sim::takeLog();
        auto text = scrivel::webAreaLeafText(web.get(), farDeadline);
        auto walkReads = readsOf(platform::sim::takeLog());
        baselineLeafWalk(web.get());
        auto baselineReads = readsOf(platform::sim::takeLog());
        auto previous = previousLeafWalk(web.get());
        auto previousReads = readsOf(platform::sim::takeLog());
        platform::sim::recordLog(false);
        if (!text || walkReads != baselineReads || previous != text) {
            std::fprintf(stderr, "leaf walk %s; calls %zu and %zu\n", text ? "finished" : "gave up",
                         walkReads.size(), baselineReads.size());
            std::exit(1);
        }
        // Requests to the application, not the retains and releases around them.
        auto requests = [](const std::vector<std::string>& reads) {
            return std::count_if(reads.begin(), reads.end(), [](const std::string& r) {
                return r.find("\"op\":\"read") != std::string::npos;
            });
        };
        std::fprintf(stderr,
                     "leaf walk: %zu requests, %lld characters, same in the baseline; the "
                     "previous walk: %zu requests, the same text\n",
                     static_cast<size_t>(requests(walkReads)),
                     static_cast<long long>(scrivel::characterLength(*text)),
                     static_cast<size_t>(requests(previousReads)));
        return true;
    }();
    (void)checked;
}

void BM_LeafWalk(benchmark::State& state) {
    checkLeafWalk();
    AXRef web = webArea();
    for (auto _ : state) {
        auto text = scrivel::webAreaLeafText(web.get(), farDeadline);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_LeafWalk)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LeafWalkBaseline(benchmark::State& state) {
    checkLeafWalk();
    AXRef web = webArea();
    for (auto _ : state) benchmark::DoNotOptimize(baselineLeafWalk(web.get()));
}
BENCHMARK(BM_LeafWalkBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PreviousLeafWalk(benchmark::State& state) {
    checkLeafWalk();
    AXRef web = webArea();
    for (auto _ : state) {
        auto text = previousLeafWalk(web.get());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_PreviousLeafWalk)->Unit(benchmark::kMicrosecond)->UseRealTime();

// --- text rules ------------------------------------------------------------------------------

// 24000 characters of mixed scripts between white space at both ends.
const std::string& mixedText() {
    static const std::string text = [] {
        std::string t = " \u3000\n";
        std::string body;
        uint32_t seed = 99;
        while (scrivel::characterLength(body) < 23990) {
            body += sentence(seed++, 40);
            body += "\n";
        }
        t += std::string(scrivel::firstCharacters(body, 23994));
        t += "\t \u2029";
        return t;
    }();
    return text;
}

void BM_DecodeOnly(benchmark::State& state) {
    const std::string& text = mixedText();
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    for (auto _ : state) {
        int64_t sum = 0;
        for (utf8proc_ssize_t pos = 0; pos < size;) {
            utf8proc_int32_t codePoint = 0;
            auto length = utf8proc_iterate(data + pos, size - pos, &codePoint);
            if (length <= 0) {
                codePoint = 0xFFFD;
                length = 1;
            }
            sum += codePoint;
            pos += length;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CharacterLength(benchmark::State& state) {
    const std::string& text = mixedText();
    for (auto _ : state) benchmark::DoNotOptimize(scrivel::characterLength(text));
}
BENCHMARK(BM_CharacterLength)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Trim(benchmark::State& state) {
    const std::string& text = mixedText();
    for (auto _ : state) benchmark::DoNotOptimize(scrivel::trimWhiteSpace(text));
}
BENCHMARK(BM_Trim)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Cut(benchmark::State& state) {
    const std::string& text = mixedText();
    for (auto _ : state) benchmark::DoNotOptimize(scrivel::firstCharacters(text, 23990));
}
BENCHMARK(BM_Cut)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CanonicalKey(benchmark::State& state) {
    const std::string& text = mixedText();
    for (auto _ : state) benchmark::DoNotOptimize(scrivel::canonicalKey(text));
}
BENCHMARK(BM_CanonicalKey)->Unit(benchmark::kMicrosecond)->UseRealTime();

// --- identify, and the thread hand-overs it is made of ----------------------------------------
// An identify job crosses the same threads as in the server: onto the identify queue, a
// synchronous hop to the main thread for the frontmost application, and its reply on the output
// queue. The baseline makes the same hand-overs with nothing in them.

void onIdentifyQueue(const platform::Task& job) {
    std::promise<void> done;
    auto finished = done.get_future();
    platform::async(scrivel::identifyQueue, [&] {
        job();
        done.set_value();
    });
    finished.wait();
}

void BM_IdentifyJob(benchmark::State& state) {
    useDesktop(false);
    onIdentifyQueue([] { scrivel::identify(1); });  // the one-time enabling stays out
    for (auto _ : state) onIdentifyQueue([] { scrivel::identify(1); });
}
BENCHMARK(BM_IdentifyJob)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HandOffs(benchmark::State& state) {
    const std::string line(87, 'x');  // an identify reply's size on this desktop
    for (auto _ : state) {
        onIdentifyQueue([&] {
            platform::syncMain([] {});
            platform::sync(scrivel::outputQueue, [&] {
                platform::writeStdout(line);
                platform::writeStdout("\n");
            });
        });
    }
}
BENCHMARK(BM_HandOffs)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The capture's replies are written to standard output, like the program's.
    const int sink = ::open("/dev/null", O_WRONLY);
    bench::divertStdout(sink);
    scrivel::createProgramValues();
    std::thread([] { platform::runMainLoop(); }).detach();
    return bench::runAndReport(
        argc, argv,
        {{"capture", "BM_Capture", "BM_CaptureBaseline"},
         {"capture_counting_floor", "BM_CaptureCountingFloor", "BM_CaptureBaseline"},
         {"leaf_walk", "BM_LeafWalk", "BM_LeafWalkBaseline"},
         {"leaf_walk_value_asked_apart", "BM_LeafWalk", "BM_PreviousLeafWalk"},
         {"character_length", "BM_CharacterLength", "BM_DecodeOnly"},
         {"trim", "BM_Trim", "BM_DecodeOnly"},
         {"cut", "BM_Cut", "BM_DecodeOnly"},
         {"canonical_key", "BM_CanonicalKey", "BM_DecodeOnly"},
         {"identify_job", "BM_IdentifyJob", "BM_HandOffs"}});
}
