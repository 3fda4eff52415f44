// The accessibility API, the workspace and the clocks of the simulated desktop. Every call
// the programs make is answered from the loaded desktop and written to the call log.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/accessibility.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/sim/desktop_state.h"
#include "platform/sim/sim_desktop.h"
#include "platform/workspace.h"

namespace platform {

namespace sim {

namespace {

using nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

// The built-in default messaging timeout, in seconds. loadDesktop restores it, and so does a zero
// timeout set on the system-wide element.
constexpr float platformDefaultTimeout = 6.0f;
// Writing true to this attribute on an application's node 0 stamps the application's enabledAt,
// which starts every appearsAfterEnableMs clock in that application.
constexpr std::string_view manualAccessibilityAttribute = "AXManualAccessibility";

// What the control channel moved each clock by, in nanoseconds: integral, so that atomic
// addition is there on every standard library.
std::atomic<int64_t> wallOffsetNs{0};
// Only grows: advanceClock adds to it only when the step is positive, and only resetClock brings
// it back to zero.
std::atomic<int64_t> monotonicOffsetNs{0};

// Returns nullopt only when the file cannot be opened; otherwise returns the whole content, read
// in binary mode so no line endings are rewritten.
std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes straight to descriptor 2 and ends the process with status 70 through std::_Exit, so no
// destructors or atexit handlers run.
[[noreturn]] void refuse(const std::string& why) {
    std::string line = "scrivel sim: " + why + "\n";
    ssize_t n = ::write(2, line.data(), line.size());
    (void)n;
    std::_Exit(70);
}

// Builds the state in a fixed order: desktop, log file, ref logging, op filter, and last the
// control channel thread. Any desktop or log failure ends the process through refuse, so it never
// returns a half-built state.
State* createState() {
    auto* s = new State;  // never destroyed: other threads may call in until the process ends
    std::string text = defaultDesktopJson;
    std::string source = "the default desktop";
    // An empty SCRIVEL_SIM_DESKTOP counts as unset and keeps the default desktop.
    if (const char* path = std::getenv("SCRIVEL_SIM_DESKTOP"); path != nullptr && *path != 0) {
        auto file = readWholeFile(path);
        if (!file) refuse(std::string("cannot read the desktop file ") + path);
        text = std::move(*file);
        source = path;
    }
    // The parse result holds either a Desktop or an error message. The message is prefixed with
    // the source so the refusal names the file or the default desktop.
    auto parsed = parseDesktop(text);
    if (auto* error = std::get_if<std::string>(&parsed)) refuse(source + ": " + *error);
    s->desktop = std::move(std::get<Desktop>(parsed));
    if (const char* path = std::getenv("SCRIVEL_SIM_LOG"); path != nullptr && *path != 0) {
        // O_APPEND puts each write at the current end of the file, so several processes can share
        // one log.
        s->logFd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (s->logFd < 0) refuse(std::string("cannot open the log file ") + path);
    }
    if (const char* refs = std::getenv("SCRIVEL_SIM_LOG_REFS"); refs != nullptr) {
        // Any value other than exactly "0" turns on logging of retain and release on elements.
        s->logRefs = std::string_view(refs) != "0";
    }
    // A comma-separated list of op names, taken without trimming, so "read, write" keeps " write"
    // with its space. Empty pieces are dropped: "read,,write" gives {read, write}.
    if (const char* only = std::getenv("SCRIVEL_SIM_LOG_ONLY"); only != nullptr) {
        std::string_view rest(only);
        while (!rest.empty()) {
            auto comma = rest.find(',');
            auto op = rest.substr(0, comma);
            if (!op.empty()) s->logOnly.emplace(op);
            // With no comma left, rest becomes empty and the loop ends after the last name.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    if (const char* path = std::getenv("SCRIVEL_SIM_CONTROL"); path != nullptr && *path != 0) {
        std::string channel = path;
        // The lambda captures its own copy of the path, because the detached thread can outlive
        // this call.
        detachThread([channel] { serveControlChannel(channel); });
    }
    return s;
}

// Rounds to whole microseconds so float timeouts log cleanly. For example, 0.1f is about
// 0.10000000149; times 1e6 it rounds to 100000, giving 0.1.
double rounded(double seconds) {
    return std::round(seconds * 1e6) / 1e6;
}

// Handles are never reused, so a stale one can only miss.
SimObject* newObject(State& s, AXKind kind) {
    // Each new handle is 16 past the previous one. The handle is only a key into s.live and is
    // never dereferenced in this file.
    s.lastHandle += 16;
    auto* handle = reinterpret_cast<AXObject*>(s.lastHandle);
    SimObject& o = s.live[handle];
    o.handle = handle;
    o.kind = kind;
    // The desktop generation at creation. After loadDesktop increments s.generation, locate
    // answers kInvalidElement for this object even while it stays live.
    o.generation = s.generation;
    // Only elements are counted. Strings, arrays and other values show only in s.live.size().
    if (kind == AXKind::element) ++s.liveElements;
    return &o;
}

// node indexes the application's nodes: 0 is the application element itself, and -1 is used for
// the system-wide element.
SimObject* newElement(State& s, int32_t pid, int32_t node) {
    auto* o = newObject(s, AXKind::element);
    o->pid = pid;
    o->node = node;
    return o;
}

// The live object behind a handle, or nothing.
SimObject* lookup(State& s, AXObject* handle) {
    // Handles that were erased, or that this file never issued, give nullptr.
    auto it = s.live.find(handle);
    return it == s.live.end() ? nullptr : &it->second;
}

// Caller holds s.lock. At zero references the object first releases one reference on each array
// item it owns, skipping items already gone, and then erases itself, so o must not be used after
// the call.
void releaseLocked(State& s, SimObject* o) {
    if (--o->refs > 0) return;
    if (o->kind == AXKind::element) --s.liveElements;
    for (auto* item : o->items) {
        if (auto* x = lookup(s, item)) releaseLocked(s, x);
    }
    s.live.erase(o->handle);
}

bool logging(const State& s) {
    // True when lines go to a log file or to the in-memory log that takeLog drains.
    return s.logFd >= 0 || s.keepLog;
}

bool appeared(const App& app, int appearsAfterEnableMs) {
    // A negative delay means the thing exists from the start. Otherwise it appears only once the
    // application is enabled and the delay has passed. With 200 ms: false before enabling, false
    // 150 ms after it, true at 250 ms.
    if (appearsAfterEnableMs < 0) return true;
    if (!app.enabledAt) return false;
    return SteadyClock::now() - *app.enabledAt >= std::chrono::milliseconds(appearsAfterEnableMs);
}

// The element's pid and id as the log names them.
void describe(State& s, AXObject* handle, ordered_json& record, const char* key = "element") {
    // Only the "element" key also writes "pid", so describing a parameter does not overwrite the
    // pid of the element the call was made on.
    SimObject* o = lookup(s, handle);
    if (o == nullptr) {
        record[key] = nullptr;
        return;
    }
    if (o->systemWide) {
        record[key] = "systemWide";
        return;
    }
    if (o->kind == AXKind::range) {
        // A range logs as location and length, so box {3, 5} becomes "chars:3+5".
        record[key] = "chars:" + std::to_string(static_cast<int64_t>(o->box[0])) + "+" +
                      std::to_string(static_cast<int64_t>(o->box[1]));
        return;
    }
    if (std::string_view(key) == "element") record["pid"] = o->pid;
    // An element from an older generation is treated as belonging to no application on the
    // desktop.
    App* app = o->generation == s.generation ? s.desktop.app(o->pid) : nullptr;
    if (app == nullptr && o->node == 0) {
        // node 0 with no application shows as "app". The system-wide element was already handled
        // above, so node -1 falls through to "?".
        record[key] = "app";  // the application element of a process not on the desktop
    } else if (app == nullptr || o->node < 0 ||
               o->node >= static_cast<int32_t>(app->nodes.size())) {
        record[key] = "?";
    } else {
        std::string id = app->nodes[o->node].id;
        // A text marker range shares the node index of the element it was made for, and is told
        // apart by the "range:" prefix.
        record[key] = o->kind == AXKind::textMarkerRange ? "range:" + id : id;
    }
}

// The outcome of locate. When code is 0 and both pointers are null, the element is the system-wide
// one, which has no node; callers turn that into an unsupported-attribute code.
struct Located {
    App* app = nullptr;
    Node* node = nullptr;
    int32_t code = 0;
    // Only set with kIllegalArgument; finish copies it into the record's "error" field.
    const char* misuse = nullptr;  // a call no program should make
};

// The checks run in order. A dead or non-element handle is a misuse even when the process is not
// trusted. Trust is checked next, then the system-wide case, then the generation, whether the pid
// is still on the desktop, and whether the node has appeared yet.
Located locate(State& s, AXObject* handle) {
    SimObject* e = lookup(s, handle);
    if (e == nullptr) return {nullptr, nullptr, kIllegalArgument, "not a live object"};
    if (e->kind != AXKind::element) return {nullptr, nullptr, kIllegalArgument, "not an element"};
    if (!s.desktop.trusted) return {nullptr, nullptr, kApiDisabled, nullptr};
    if (e->systemWide) return {};
    if (e->generation != s.generation) return {nullptr, nullptr, kInvalidElement, nullptr};
    App* app = s.desktop.app(e->pid);
    if (app == nullptr) return {nullptr, nullptr, kInvalidElement, nullptr};
    Node* node = &app->nodes[e->node];
    if (!appeared(*app, node->appearsAfterEnableMs)) {
        return {nullptr, nullptr, kInvalidElement, nullptr};
    }
    return {app, node, 0, nullptr};
}

// The timeout in force, cut to what the calling thread's request deadline leaves.
float timeoutFor(State& s, AXObject* handle) {
    // Only a positive per-element timeout counts; 0 falls back to the process default.
    SimObject* e = lookup(s, handle);
    const float own = e != nullptr && e->timeout > 0 ? e->timeout : s.defaultTimeout;
    return static_cast<float>(axBoundedTimeout(own));
}

// The most specific non-negative delay wins. Attribute -1, node 50 and app 10 give 50 ms;
// attribute 0 gives an immediate answer even if the node is slow.
int delayFor(const App& app, const Node& node, const Attribute* attribute) {
    if (attribute != nullptr && attribute->delayMs >= 0) return attribute->delayMs;
    if (node.delayMs >= 0) return node.delayMs;
    return app.delayMs;
}

// Wakes the requests whose group is abandoned while they wait for an answer.
std::mutex abandonLock;
// axAbandonRequestGroup sets the abandoned flag while holding abandonLock and then notifies all
// waiters. Waiters test axRequestsAbandoned under the same lock, so a notification cannot slip in
// between their test and their wait.
std::condition_variable abandonWake;

// Waits as the application would; true when it did not answer within the timeout, or its caller
// gave the request up meanwhile.
bool waitForAnswer(int delayMs, float timeout) {
    // A zero or negative delay answers at once, without looking at abandonment.
    if (delayMs <= 0) return false;
    const double timeoutMs = static_cast<double>(timeout) * 1000.0;
    // The application answers if its delay fits in the timeout. With a 6.0 s timeout, a 100 ms
    // delay waits 100 ms and returns false; an 8000 ms delay waits only 6000 ms and returns true.
    const bool answers = delayMs <= timeoutMs;
    const auto wait = std::chrono::duration<double, std::milli>(answers ? delayMs : timeoutMs);
    std::unique_lock<std::mutex> guard(abandonLock);
    // With a predicate, wait_for returns true when the group was abandoned before the wait ran
    // out, and that counts as a failed request.
    if (abandonWake.wait_for(guard, wait, [] { return axRequestsAbandoned(); })) return true;
    return !answers;
}

// The placeholder of a failed entry in an array, carrying its code (no value for a null).
AXObject* newPlaceholder(State& s, int32_t code) {
    SimObject* o = newObject(s, AXKind::other);
    // A zero code becomes kNoValue, so every placeholder has a non-zero code. axPlaceholderCode
    // relies on 0 to mean the object is not a placeholder.
    o->placeholderCode = code != 0 ? code : kNoValue;
    return o->handle;
}

// Makes the platform object for a described value; code 0 with no object for a null.
int32_t materialize(State& s, const App& app, const Value& v, AXObject*& out) {
    // Returns a value's error code with no object, and returns 0 with no object for a null. A ref
    // to a node that has not appeared gives kNoValue. On success, out holds a new object that the
    // caller must adopt or release.
    out = nullptr;
    SimObject* o = nullptr;
    switch (v.type) {
        case Value::Type::error:
            return v.code;
        case Value::Type::null:
            return 0;
        case Value::Type::string:
            o = newObject(s, AXKind::string);
            o->text = v.text;
            break;
        case Value::Type::number:
            o = newObject(s, AXKind::number);
            o->number = v.number;
            break;
        case Value::Type::boolean:
            o = newObject(s, AXKind::boolean);
            o->flag = v.flag;
            break;
        case Value::Type::ref:
            if (!appeared(app, app.nodes[v.node].appearsAfterEnableMs)) return kNoValue;
            o = newElement(s, app.pid, v.node);
            break;
        case Value::Type::range:
        case Value::Type::rect:
            o = newObject(s, v.type == Value::Type::range ? AXKind::range : AXKind::rect);
            // Both kinds copy the whole box: a range uses box[0] and box[1] as location and
            // length, a rect uses all four entries.
            std::copy(std::begin(v.box), std::end(v.box), std::begin(o->box));
            break;
        case Value::Type::array: {
            std::vector<AXObject*> items;
            for (const auto& item : v.items) {
                if (item.type == Value::Type::ref &&
                    !appeared(app, app.nodes[item.node].appearsAfterEnableMs)) {
                    continue;  // not built yet
                }
                AXObject* x = nullptr;
                const int32_t itemCode = materialize(s, app, item, x);
                // A failed or null item keeps its slot as a placeholder, so item indexes still
                // match the described array. Items that have not appeared are left out and shorten
                // the list.
                if (itemCode != 0 || x == nullptr) x = newPlaceholder(s, itemCode);
                items.push_back(x);
            }
            o = newObject(s, AXKind::array);
            o->items = std::move(items);
            break;
        }
    }
    // Reached only for a type the switch does not handle, since every handled case either returns
    // early or sets o.
    if (o == nullptr) return kFailure;
    out = o->handle;
    return 0;
}

// The answer to one attribute of a located element.
int32_t answerAttribute(State& s, const Located& at, std::string_view attribute, AXObject*& out) {
    // An attribute that is not on the node is unsupported. One that is present answers its
    // "before" value until its own appearsAfterEnableMs has passed, and its "value" from then on.
    out = nullptr;
    auto it = at.node->attributes.find(attribute);
    if (it == at.node->attributes.end()) return kAttributeUnsupported;
    const Attribute& a = it->second;
    return materialize(s, *at.app, appeared(*at.app, a.appearsAfterEnableMs) ? a.value : a.before,
                       out);
}

ordered_json callRecord(State& s, const char* op, AXObject* element) {
    ordered_json r;
    r["op"] = op;
    describe(s, element, r);
    return r;
}

// Adds the fields every call shares. ordered_json keeps insertion order, so these fields always
// come after the call's own fields in the log line. delayMs appears only when it is positive.
void finish(ordered_json& r, float timeout, int delayMs, int32_t code, const Located& at) {
    r["timeout"] = rounded(timeout);
    if (delayMs > 0) r["delayMs"] = delayMs;
    r["code"] = code;
    if (at.misuse != nullptr) r["error"] = at.misuse;
}

}  // namespace

State& state() {
    // The function-local static is initialized exactly once, even when several threads make the
    // first call at the same time. That first call runs createState.
    static State* s = createState();
    return *s;
}

// Caller holds s.lock. When a logOnly filter is set, records carrying an "error" always pass it
// and all others pass only if their op is listed. Queue label and live counts are added only to
// records that pass.
void logLocked(State& s, ordered_json record) {
    if (!logging(s)) return;
    if (!s.logOnly.empty() && !record.contains("error") &&
        s.logOnly.count(record.value("op", "")) == 0) {
        return;
    }
    record["queue"] = std::string(currentQueueLabel());
    record["live"] = s.liveElements;
    record["objects"] = static_cast<int64_t>(s.live.size());
    // The record is written as a single line with non-ASCII text left unescaped. Invalid UTF-8 in
    // any string is replaced instead of making the dump throw.
    std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The in-memory copy has no trailing newline; only the file copy gets one.
    if (s.keepLog) s.kept.push_back(line);
    if (s.logFd < 0) return;
    line.push_back('\n');
    // One line, one write: lines from different threads never mix.
    for (size_t done = 0; done < line.size();) {
        ssize_t n = ::write(s.logFd, line.data() + done, line.size() - done);
        // A failed or zero-length write drops the rest of this line and nothing more; the call
        // never reports an error.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::optional<RunningApplication> runningApplicationLocked(State& s, int32_t pid) {
    App* app = s.desktop.app(pid);
    // A pid that is not on the loaded desktop gives nullopt.
    if (app == nullptr) return std::nullopt;
    return RunningApplication{app->pid, app->name};
}

// Runs on the main queue. The observer list is copied while holding the lock and the observers are
// called after it is released. An observer can therefore call back into these functions, which
// take s.lock, and an observer added during the callbacks is first called on the next activation.
void postActivation(std::optional<RunningApplication> application) {
    asyncMain([application] {
        State& s = state();
        std::vector<Observer> observers;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            observers = s.observers;
            ordered_json r;
            r["op"] = "notify";
            // With no application the pid field is a JSON null rather than absent.
            r["pid"] = application ? ordered_json(application->processIdentifier) : ordered_json();
            r["observers"] = observers.size();
            logLocked(s, std::move(r));
        }
        for (auto& observer : observers) observer(ActivationNotification{application});
    });
}

void advanceClock(int64_t nanoseconds, ClockChoice which) {
    // Any choice other than monotonic moves the wall clock, whichever way the step goes.
    if (which != ClockChoice::monotonic) wallOffsetNs.fetch_add(nanoseconds);
    // A monotonic clock never goes back: stepping time back moves the wall clock only.
    if (which != ClockChoice::wall && nanoseconds > 0) monotonicOffsetNs.fetch_add(nanoseconds);
}
void resetClock() {
    wallOffsetNs.store(0);
    monotonicOffsetNs.store(0);
}

// --- in-process control ---------------------------------------------------------------------

std::optional<std::string> loadDesktop(std::string_view json) {
    // The JSON is parsed before taking the lock, so a bad desktop returns its message and leaves
    // the current one in place. On success the generation bump invalidates every element handed
    // out earlier, and the default timeout and both clock offsets are reset. Per-element timeouts
    // remain on the old objects.
    State& s = state();
    auto parsed = parseDesktop(json);
    if (auto* error = std::get_if<std::string>(&parsed)) return *error;
    std::lock_guard<std::mutex> guard(s.lock);
    s.desktop = std::move(std::get<Desktop>(parsed));
    ++s.generation;
    s.defaultTimeout = platformDefaultTimeout;
    resetClock();
    ordered_json r;
    r["op"] = "load";
    logLocked(s, std::move(r));
    return std::nullopt;
}

std::optional<std::string> loadDesktopFile(const std::string& path) {
    auto text = readWholeFile(path);
    // Returns the error message, or nullopt once the desktop has loaded.
    if (!text) return "cannot read " + path;
    return loadDesktop(*text);
}

int64_t liveElements() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.liveElements;
}

int64_t liveObjects() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int64_t>(s.live.size());
}

// Turning the in-memory log off keeps lines already gathered until takeLog.
void recordLog(bool on) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.keepLog = on;
}

std::vector<std::string> takeLog() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Returns every kept line and leaves the store empty, so each line is handed out once.
    return std::exchange(s.kept, {});
}

}  // namespace sim

// --- reference counting -------------------------------------------------------------------------

using namespace sim;

// The live object behind a handle; a call on anything else is logged as a misuse.
static SimObject* liveObject(State& s, AXObject* handle, const char* op) {
    // Caller holds s.lock. A dead handle is always logged with an error, and logLocked lets error
    // records through any op filter.
    SimObject* o = lookup(s, handle);
    if (o == nullptr) {
        ordered_json r;
        r["op"] = op;
        r["error"] = "not a live object";
        logLocked(s, std::move(r));
    }
    return o;
}

void axRetain(AXObject* object) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    SimObject* o = liveObject(s, object, "retain");
    if (o == nullptr) return;
    ++o->refs;
    // Retains are logged only for elements, only when ref logging is on, and only when a log is
    // kept. The record shows the count after the increment.
    if (o->kind == AXKind::element && s.logRefs && logging(s)) {
        ordered_json r = callRecord(s, "retain", object);
        r["refs"] = o->refs;
        logLocked(s, std::move(r));
    }
}

void axRelease(AXObject* object) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // A double release, or an object the platform never handed out: recorded, not fatal.
    SimObject* o = liveObject(s, object, "release");
    if (o == nullptr) return;
    // The record is built before the release, because describe needs the object and releaseLocked
    // may erase it. For the same reason the new count is computed before the release.
    const bool logged = o->kind == AXKind::element && s.logRefs && logging(s);
    ordered_json r = logged ? callRecord(s, "release", object) : ordered_json();
    const int refs = o->refs - 1;
    releaseLocked(s, o);
    if (logged) {
        r["refs"] = refs;
        logLocked(s, std::move(r));
    }
}

AXKind axKind(AXObject* object) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    SimObject* o = liveObject(s, object, "kind");
    // A dead handle reads as AXKind::other, the same kind a placeholder has.
    if (o == nullptr) return AXKind::other;
    return o->kind;
}

std::optional<std::string> axString(AXObject* object) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    SimObject* o = liveObject(s, object, "string");
    if (o == nullptr) return std::nullopt;
    // Only string objects have text; any other live kind gives nullopt without a log entry.
    if (o->kind != AXKind::string) return std::nullopt;
    return o->text;
}

std::optional<AXError> axPlaceholderCode(AXObject* object) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    SimObject* o = liveObject(s, object, "placeholderCode");
    // Only placeholders carry a non-zero code, so any other object gives nullopt.
    if (o == nullptr || o->placeholderCode == 0) return std::nullopt;
    return o->placeholderCode;
}

std::vector<AXRef> axArrayItems(AXObject* object) {
    std::vector<AXObject*> items;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        SimObject* o = liveObject(s, object, "arrayItems");
        if (o == nullptr) return {};
        // The handles are copied under the lock. Each one is retained only after the guard is
        // gone: s.lock is a std::mutex, and axRetain locks it again.
        items = o->items;
    }
    std::vector<AXRef> refs;
    refs.reserve(items.size());
    for (auto* item : items) refs.push_back(AXRef::retain(item));
    return refs;
}

std::optional<double> axNumber(AXObject* object) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    SimObject* o = liveObject(s, object, "number");
    if (o == nullptr || o->kind != AXKind::number) return std::nullopt;
    return o->number;
}

std::optional<AXRange> axRangeValue(AXObject* object) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    SimObject* o = liveObject(s, object, "range");
    if (o == nullptr || o->kind != AXKind::range) return std::nullopt;
    // The stored doubles are cast back to integers, reversing what axCreateRange stored.
    return AXRange{static_cast<int64_t>(o->box[0]), static_cast<int64_t>(o->box[1])};
}

std::optional<AXRect> axRectValue(AXObject* object) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    SimObject* o = liveObject(s, object, "rect");
    if (o == nullptr || o->kind != AXKind::rect) return std::nullopt;
    return AXRect{o->box[0], o->box[1], o->box[2], o->box[3]};
}

AXRef axCreateRange(AXRange range) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The range is stamped with the current generation and its creation is never logged.
    SimObject* o = newObject(s, AXKind::range);
    o->box[0] = static_cast<double>(range.location);
    o->box[1] = static_cast<double>(range.length);
    return AXRef::adopt(o->handle);
}

// --- accessibility calls --------------------------------------------------------------------

bool axIsProcessTrusted() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The record is only built when some log is kept.
    if (logging(s)) {
        ordered_json r;
        r["op"] = "trusted";
        r["result"] = s.desktop.trusted;
        logLocked(s, std::move(r));
    }
    return s.desktop.trusted;
}

AXRef axCreateSystemWide() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // pid 0 and node -1: locate returns an empty Located for it, so attribute reads on it report
    // unsupported.
    SimObject* o = newElement(s, 0, -1);
    o->systemWide = true;
    // logLocked checks itself whether a log is kept, so this record costs nothing more than its
    // building when logging is off.
    logLocked(s, callRecord(s, "createSystemWide", o->handle));
    return AXRef::adopt(o->handle);
}

AXRef axCreateApplication(int32_t pid) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The pid is not checked here. An element for a pid not on the desktop is still issued, and
    // then locates as kInvalidElement.
    SimObject* o = newElement(s, pid, 0);
    if (logging(s)) logLocked(s, callRecord(s, "createApplication", o->handle));
    return AXRef::adopt(o->handle);
}

AXError axSetMessagingTimeout(AXObject* element, float seconds) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    int32_t code = 0;
    const char* misuse = nullptr;
    SimObject* e = lookup(s, element);
    if (e == nullptr || e->kind != AXKind::element) {
        code = kIllegalArgument;
        misuse = "not a live element";
    } else if (!(seconds >= 0)) {
        code = kIllegalArgument;
    } else if (e->systemWide) {
        // On the system-wide element the timeout becomes the process default, and 0 restores the
        // built-in 6 s.
        s.defaultTimeout = seconds == 0 ? platformDefaultTimeout : seconds;
    } else {
        e->timeout = seconds;  // 0 goes back to the process default
    }
    if (logging(s)) {
        ordered_json r = callRecord(s, "setTimeout", element);
        r["seconds"] = rounded(seconds);
        if (misuse != nullptr) r["error"] = misuse;
        r["code"] = code;
        logLocked(s, std::move(r));
    }
    return code;
}

void axAbandonRequestGroup(const AXRequestGroupRef& group) {
    // An empty group reference does nothing.
    if (!group) return;
    {
        std::lock_guard<std::mutex> guard(sim::abandonLock);
        group->abandoned.store(true, std::memory_order_release);
    }
    // All waiters share one condition variable, so all are woken. Each rechecks its own group
    // through axRequestsAbandoned.
    sim::abandonWake.notify_all();
}

namespace {

// One read through an element, waited for as the application would answer it: answer runs under
// the lock on the located element and returns the code; record adds the call's own fields.
template <typename Answer, typename Record>
AXError answeredCall(AXObject* element, std::string_view attribute, const char* op, Answer&& answer,
                     Record&& record) {
    // Works in two phases. Under the lock it takes the timeout and the delay; it waits with the
    // lock released; then it locates the element again, because the desktop may have been reloaded
    // or its trust changed meanwhile. A timeout outranks any code from that second locate.
    State& s = state();
    int delayMs = 0;
    float timeout = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        timeout = timeoutFor(s, element);
        Located at = locate(s, element);
        if (at.node != nullptr) {
            auto it = at.node->attributes.find(attribute);
            delayMs = delayFor(*at.app, *at.node,
                               it == at.node->attributes.end() ? nullptr : &it->second);
        }
    }
    const bool timedOut = waitForAnswer(delayMs, timeout);
    std::lock_guard<std::mutex> guard(s.lock);
    Located at = locate(s, element);
    int32_t code = 0;
    if (timedOut) {
        code = kCannotComplete;
    } else if (at.code != 0) {
        code = at.code;
    } else if (at.node == nullptr) {
        code = kAttributeUnsupported;
    } else {
        code = answer(s, at);
    }
    if (logging(s)) {
        ordered_json r = callRecord(s, op, element);
        r["attribute"] = attribute;
        record(r);
        finish(r, timeout, delayMs, code, at);
        logLocked(s, std::move(r));
    }
    return code;
}

}  // namespace

AXError axCopyAttributeValue(AXObject* element, std::string_view attribute, AXRef& value) {
    AXObject* out = nullptr;
    const AXError code = answeredCall(
        element, attribute, "read",
        [&](State& s, const Located& at) { return answerAttribute(s, at, attribute, out); },
        [](ordered_json&) {});
    // out stays null on any failure, so value is left empty whenever the code is non-zero.
    value = AXRef::adopt(out);
    return code;
}

namespace {

// The code points [from, from + length) of a UTF-8 text, cut at its end.
std::string codePoints(const std::string& text, int64_t from, int64_t length) {
    // Counts code points by lead bytes and skips continuation bytes. A start or length of zero or
    // below moves nothing. "héllo" from 1 for 2 gives "él", and a start past the end gives an
    // empty string.
    size_t at = 0;
    auto skip = [&](int64_t count) {
        for (; count > 0 && at < text.size(); --count) {
            ++at;
            while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        }
    };
    skip(from);
    const size_t begin = at;
    skip(length);
    return text.substr(begin, at - begin);
}

// Counts the bytes that are not continuation bytes, so "héllo" counts 5.
int64_t codePointCount(const std::string& text) {
    int64_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

}  // namespace

// count is written only when the call succeeds.
AXError axGetAttributeValueCount(AXObject* element, std::string_view attribute, int64_t& count) {
    count = 0;
    int64_t found = 0;
    const AXError code = answeredCall(
        element, attribute, "readCount",
        [&](State& s, const Located& at) {
            AXObject* value = nullptr;
            int32_t c = answerAttribute(s, at, attribute, value);
            if (c != 0) return c;
            SimObject* o = lookup(s, value);
            // A value that is not an array is an illegal argument. Its object is still released,
            // and found stays 0 because a non-array has no items.
            if (o == nullptr || o->kind != AXKind::array) c = kIllegalArgument;
            if (o != nullptr) {
                found = static_cast<int64_t>(o->items.size());
                releaseLocked(s, o);
            }
            return c;
        },
        [&](ordered_json& r) { r["count"] = found; });
    if (code == 0) count = found;
    return code;
}

AXError axCopyAttributeValues(AXObject* element, std::string_view attribute, int64_t index,
                              int64_t maxValues, AXRef& values) {
    values = AXRef();
    AXObject* out = nullptr;
    const AXError code = answeredCall(
        element, attribute, "readValues",
        [&](State& s, const Located& at) {
            // Checked only after the element located and answered, so a timeout or a locate error
            // outranks a bad index.
            if (index < 0 || maxValues < 1) return kIllegalArgument;
            AXObject* value = nullptr;
            int32_t c = answerAttribute(s, at, attribute, value);
            if (c != 0) return c;
            SimObject* whole = lookup(s, value);
            if (whole == nullptr || whole->kind != AXKind::array) {
                if (whole != nullptr) releaseLocked(s, whole);
                return kIllegalArgument;
            }
            // The slice keeps its items' references; the rest go with the whole list.
            SimObject* slice = newObject(s, AXKind::array);
            auto& items = whole->items;
            const auto size = static_cast<int64_t>(items.size());
            // With 5 items, index 3 and maxValues 10, end is 3 + 5 = 8 and the loop stops at size,
            // taking items 3 and 4. An index at or past the size gives an empty slice with code 0.
            const int64_t end = index + std::min(maxValues, size);
            for (int64_t i = index; i < end && i < size; ++i) {
                slice->items.push_back(std::exchange(items[static_cast<size_t>(i)], nullptr));
            }
            // The moved slots are nulled and then erased, so releasing the whole list does not
            // release the items the slice took over.
            std::erase(items, nullptr);
            releaseLocked(s, lookup(s, value));
            out = slice->handle;
            return 0;
        },
        [&](ordered_json& r) {
            r["index"] = index;
            r["maxValues"] = maxValues;
        });
    values = AXRef::adopt(out);
    return code;
}

// Unlike answeredCall, this call waits for the slowest of the requested attributes. A node's
// multipleError fails the whole call before any attribute is read.
AXError axCopyMultipleAttributeValues(AXObject* element, const std::vector<std::string>& attributes,
                                      uint32_t options, AXRef& values) {
    State& s = state();
    int delayMs = 0;
    float timeout = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        timeout = timeoutFor(s, element);
        Located at = locate(s, element);
        if (at.node != nullptr) {
            // One request: it is answered when the slowest attribute is.
            delayMs = delayFor(*at.app, *at.node, nullptr);
            for (const auto& name : attributes) {
                auto it = at.node->attributes.find(name);
                if (it != at.node->attributes.end()) {
                    delayMs = std::max(delayMs, delayFor(*at.app, *at.node, &it->second));
                }
            }
        }
    }
    const bool timedOut = waitForAnswer(delayMs, timeout);
    AXObject* out = nullptr;
    int32_t code = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        Located at = locate(s, element);
        if (timedOut) {
            code = kCannotComplete;
        } else if (at.code != 0) {
            code = at.code;
        } else if (at.node == nullptr) {
            code = kAttributeUnsupported;
        } else if (at.node->multipleError != 0) {
            code = at.node->multipleError;
        } else {
            SimObject* list = newObject(s, AXKind::array);
            for (const auto& name : attributes) {
                AXObject* item = nullptr;
                const int32_t itemCode = answerAttribute(s, at, name, item);
                if (itemCode != 0 || item == nullptr) {
                    // With option bit 1 the first failing attribute ends the call with its code
                    // and no list, and the partial list is released. Without it, each failing
                    // attribute becomes a placeholder in its slot.
                    if ((options & 1u) != 0) {  // stop at the first failure
                        code = itemCode != 0 ? itemCode : kNoValue;
                        break;
                    }
                    item = newPlaceholder(s, itemCode);
                }
                list->items.push_back(item);
            }
            if (code != 0) {
                releaseLocked(s, list);
            } else {
                out = list->handle;
            }
        }
        if (logging(s)) {
            ordered_json r = callRecord(s, "readMultiple", element);
            r["attributes"] = attributes;
            r["options"] = options;
            finish(r, timeout, delayMs, code, at);
            logLocked(s, std::move(r));
        }
    }
    values = AXRef::adopt(out);
    return code;
}

// Every element here numbers its characters: the core reads through "AXNumberOfCharacters" and
// "AXStringForRange".
AXError axCopyTextAroundFocus(AXObject*, int64_t, AXRef& pieces) {
    // Always empty and unsupported, whatever element is passed.
    pieces = AXRef();
    return kAttributeUnsupported;
}

AXError axCopyParameterizedAttributeValue(AXObject* element, std::string_view attribute,
                                          AXObject* parameter, AXRef& value) {
    State& s = state();
    int delayMs = 0;
    float timeout = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        timeout = timeoutFor(s, element);
        Located at = locate(s, element);
        // Only the node's or application's delay counts here, not any attribute's.
        if (at.node != nullptr) delayMs = delayFor(*at.app, *at.node, nullptr);
    }
    const bool timedOut = waitForAnswer(delayMs, timeout);
    AXObject* out = nullptr;
    int32_t code = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        Located at = locate(s, element);
        SimObject* e = lookup(s, element);
        SimObject* p = lookup(s, parameter);
        // A parameter from an earlier desktop counts as no parameter, and so gives
        // kIllegalArgument.
        if (p != nullptr && p->generation != s.generation) p = nullptr;
        if (timedOut) {
            code = kCannotComplete;
        } else if (at.code != 0) {
            code = at.code;
        } else if (at.node == nullptr) {
            code = kParameterizedUnsupported;
        } else if (attribute == "AXTextMarkerRangeForUIElement") {
            // e is non-null here, since locate found a node for it. The parameter must be the very
            // same node of the same process.
            if (p == nullptr || p->kind != AXKind::element || p->pid != e->pid ||
                p->node != e->node) {
                code = kIllegalArgument;
            } else if (at.node->markerRange) {
                code = materialize(s, *at.app, *at.node->markerRange, out);
            } else if (at.node->markerText) {
                // A node with marker text but no configured range gets a fresh textMarkerRange
                // naming itself. AXStringForTextMarkerRange later reads the text back from that
                // node.
                SimObject* range = newObject(s, AXKind::textMarkerRange);
                range->pid = e->pid;
                range->node = e->node;
                out = range->handle;
            } else {
                code = kParameterizedUnsupported;
            }
        } else if (attribute == "AXStringForTextMarkerRange") {
            // The parameter must be a text marker range from the same process. It may name any
            // node of that process, not only this one.
            if (p == nullptr || p->kind != AXKind::textMarkerRange || p->pid != e->pid) {
                code = kIllegalArgument;
            } else if (const Node& source = at.app->nodes[p->node]; source.markerText) {
                code = materialize(s, *at.app, *source.markerText, out);
            } else {
                code = kNoValue;
            }
        } else if (attribute == "AXStringForRange") {
            auto it = at.node->attributes.find("AXValue");
            if (it == at.node->attributes.end() || it->second.value.type != Value::Type::string) {
                code = kParameterizedUnsupported;
            } else if (p == nullptr || p->kind != AXKind::range) {
                code = kIllegalArgument;
            } else {
                const std::string& text = it->second.value.text;
                const auto from = static_cast<int64_t>(p->box[0]);
                // Only the start is checked against the text. A start equal to the count gives an
                // empty string, and a length that runs past the end is cut at the end.
                if (from > codePointCount(text)) {
                    code = kIllegalArgument;
                } else {
                    SimObject* piece = newObject(s, AXKind::string);
                    piece->text = codePoints(text, from, static_cast<int64_t>(p->box[1]));
                    out = piece->handle;
                }
            }
        } else {
            code = kParameterizedUnsupported;
        }
        if (logging(s)) {
            ordered_json r = callRecord(s, "readParameterized", element);
            r["attribute"] = attribute;
            describe(s, parameter, r, "parameter");
            finish(r, timeout, delayMs, code, at);
            logLocked(s, std::move(r));
        }
    }
    value = AXRef::adopt(out);
    return code;
}

// Enabling happens in the first phase, before the wait. A write that then times out has still
// enabled the application, and only the first such write sets enabledAt.
AXError axSetAttributeTrue(AXObject* element, std::string_view attribute) {
    State& s = state();
    int delayMs = 0;
    float timeout = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        timeout = timeoutFor(s, element);
        Located at = locate(s, element);
        if (at.node != nullptr) {
            auto it = at.node->attributes.find(attribute);
            delayMs = delayFor(*at.app, *at.node,
                               it == at.node->attributes.end() ? nullptr : &it->second);
            // The application takes the request when it arrives, however late it answers.
            if (attribute == manualAccessibilityAttribute && at.node == &at.app->nodes[0] &&
                at.app->writeError == 0 && !at.app->enabledAt) {
                at.app->enabledAt = SteadyClock::now();
            }
        }
    }
    const bool timedOut = waitForAnswer(delayMs, timeout);
    int32_t code = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        Located at = locate(s, element);
        if (timedOut) {
            code = kCannotComplete;
        } else if (at.code != 0) {
            code = at.code;
        } else if (at.node == nullptr) {
            code = kAttributeUnsupported;
        } else if (attribute == manualAccessibilityAttribute && at.node == &at.app->nodes[0]) {
            // On an application element this attribute answers the application's writeError and
            // stores no value.
            code = at.app->writeError;
        } else if (auto it = at.node->attributes.find(attribute); it != at.node->attributes.end()) {
            // Replaces the whole current value with boolean true and leaves the attribute's
            // "before" value alone.
            it->second.value = Value{};
            it->second.value.type = Value::Type::boolean;
            it->second.value.flag = true;
        } else {
            code = kAttributeUnsupported;
        }
        // Built without checking whether a log is kept, so writes pay the record cost every time.
        ordered_json r = callRecord(s, "write", element);
        r["attribute"] = attribute;
        finish(r, timeout, delayMs, code, at);
        logLocked(s, std::move(r));
    }
    return code;
}

// --- workspace ------------------------------------------------------------------------------

std::optional<RunningApplication> frontmostApplication() {
    State& s = state();
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        delayMs = s.desktop.frontmostDelayMs;
    }
    // Sleeps with the lock released, and ignores timeouts and abandoned request groups.
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::lock_guard<std::mutex> guard(s.lock);
    std::optional<RunningApplication> front;
    // A frontmost pid that is not on the desktop gives no application.
    if (s.desktop.frontmost) front = runningApplicationLocked(s, *s.desktop.frontmost);
    ordered_json r;
    r["op"] = "frontmost";
    r["pid"] = front ? ordered_json(front->processIdentifier) : ordered_json();
    if (delayMs > 0) r["delayMs"] = delayMs;
    logLocked(s, std::move(r));
    return front;
}

void addActivationObserver(std::function<void(const ActivationNotification&)> observer) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // postActivation copies this list, so an observer added now is called from the next activation
    // on.
    s.observers.push_back(std::move(observer));
    ordered_json r;
    r["op"] = "addObserver";
    logLocked(s, std::move(r));
}

// --- clock ----------------------------------------------------------------------------------

double wallClockNow() {
    using namespace std::chrono;
    // Real system time plus the controlled offset, in seconds since the epoch.
    return duration<double>(system_clock::now().time_since_epoch() +
                            nanoseconds(sim::wallOffsetNs.load()))
        .count();
}

double monotonicNow() {
    using namespace std::chrono;
    // The offset here is never negative, so readings never go back because of the control channel.
    return duration<double>(steady_clock::now().time_since_epoch() +
                            nanoseconds(sim::monotonicOffsetNs.load()))
        .count();
}

void sleepSeconds(double seconds) {
    // A real sleep that ignores both clock offsets. Zero, negative and NaN durations return at
    // once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace platform
