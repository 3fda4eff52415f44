// The control channel: JSON lines that change the running desktop, read from a file or FIFO.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/json.h"
#include "platform/sim/desktop_state.h"
#include "platform/sim/sim_desktop.h"

namespace platform::sim {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Thrown by the helpers below and by applyLocked. control() catches it and uses its text both as
// the logged record's "error" and as the returned message.
struct ControlError {
    std::string what;
};

int32_t pidOf(const json& request) {
    if (!request.contains("pid") || !request["pid"].is_number_integer()) {
        throw ControlError{"\"pid\" must be an integer"};
    }
    return request["pid"].get<int32_t>();
}

// Looks the pid up among the desktop's applications. The reference points into that list and is
// used only while the lock is held.
App& appOf(State& s, const json& request) {
    App* app = s.desktop.app(pidOf(request));
    if (app == nullptr) throw ControlError{"no application with that pid"};
    return *app;
}

// Maps the element id through the app's index to a position in its node list.
Node& nodeOf(App& app, const json& request) {
    if (!request.contains("element") || !request["element"].is_string()) {
        throw ControlError{"\"element\" must be an element id"};
    }
    auto it = app.index.find(request["element"].get<std::string>());
    if (it == app.index.end()) throw ControlError{"no such element"};
    return app.nodes[it->second];
}

int msOf(const json& request) {
    if (!request.contains("ms") || !request["ms"].is_number_integer()) {
        throw ControlError{"\"ms\" must be an integer"};
    }
    return request["ms"].get<int>();
}

// Applies the request under the lock; a notification to post afterwards, when it asks for one.
std::optional<std::optional<RunningApplication>> applyLocked(State& s, const json& request) {
    // An empty outer optional means nothing is posted. An engaged one is passed to postActivation,
    // and its inner value may itself be empty.
    if (!request.contains("op") || !request["op"].is_string()) {
        throw ControlError{"\"op\" must be text"};
    }
    const std::string op = request["op"].get<std::string>();
    // Unlike "frontmost", activating also returns the application's description, so control()
    // posts an activation notification.
    if (op == "activate") {
        const int32_t pid = appOf(s, request).pid;
        s.desktop.frontmost = pid;
        return runningApplicationLocked(s, pid);
    }
    if (op == "frontmost") {
        // An explicit null pid clears the frontmost application; a missing pid goes through appOf
        // and fails.
        if (request.contains("pid") && request["pid"].is_null()) {
            s.desktop.frontmost.reset();
        } else {
            s.desktop.frontmost = appOf(s, request).pid;
        }
        return std::nullopt;
    }
    if (op == "notify") {
        // Without a pid, an engaged but empty notification is returned, so a notification naming
        // no application is posted.
        if (!request.contains("pid")) return std::optional<RunningApplication>();
        return runningApplicationLocked(s, appOf(s, request).pid);
    }
    if (op == "trust") {
        if (!request.contains("trusted") || !request["trusted"].is_boolean()) {
            throw ControlError{"\"trusted\" must be true or false"};
        }
        s.desktop.trusted = request["trusted"].get<bool>();
        return std::nullopt;
    }
    if (op == "set") {
        App& app = appOf(s, request);
        Node& node = nodeOf(app, request);
        if (!request.contains("attribute") || !request["attribute"].is_string()) {
            throw ControlError{"\"attribute\" must be text"};
        }
        if (!request.contains("value")) throw ControlError{"\"value\" is missing"};
        // The value is parsed against this app, so any "ref" must name one of its element ids. The
        // whole attribute, wrapper fields included, replaces the old one.
        auto parsed = parseAttribute(request["value"], app);
        if (auto* error = std::get_if<std::string>(&parsed)) throw ControlError{*error};
        node.attributes[request["attribute"].get<std::string>()] =
            std::move(std::get<Attribute>(parsed));
        return std::nullopt;
    }
    if (op == "delay") {
        App& app = appOf(s, request);
        if (request.contains("element")) {
            nodeOf(app, request).delayMs = msOf(request);
        } else {
            app.delayMs = msOf(request);
        }
        return std::nullopt;
    }
    if (op == "frontmostDelay") {
        s.desktop.frontmostDelayMs = msOf(request);
        return std::nullopt;
    }
    if (op == "advanceClock") {
        if (!request.contains("seconds") || !request["seconds"].is_number()) {
            throw ControlError{"\"seconds\" must be a number"};
        }
        // For example, 1.5 seconds gives 1500000000 ns. The negated comparison below also rejects
        // an infinite or NaN product.
        const double nanoseconds = std::round(request["seconds"].get<double>() * 1e9);
        // About 290 years either way: beyond that the offset would not fit.
        if (!(std::fabs(nanoseconds) < 9e18)) throw ControlError{"\"seconds\" is out of range"};
        // Both clocks move unless "clock" names one. A non-string "clock" matches neither text and
        // is refused.
        ClockChoice which = ClockChoice::both;
        if (request.contains("clock")) {
            const auto& clock = request["clock"];
            if (clock == "wall") {
                which = ClockChoice::wall;
            } else if (clock == "monotonic") {
                which = ClockChoice::monotonic;
            } else {
                throw ControlError{"\"clock\" must be \"wall\" or \"monotonic\""};
            }
        }
        advanceClock(static_cast<int64_t>(nanoseconds), which);
        return std::nullopt;
    }
    if (op == "live") return std::nullopt;  // the record itself carries the counts
    throw ControlError{"unknown op"};
}

void handleLine(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    if (auto error = control(line)) {
        (void)error;  // already in the log
    }
}

}  // namespace

// Parses with exceptions off, so malformed text becomes a discarded value instead of a throw. Each
// call logs one "control" record holding the request, or the raw line when it is not an object,
// plus any error. Any notification is posted after the lock is released. Returns the error text,
// or nothing on success.
std::optional<std::string> control(std::string_view line) {
    State& s = state();
    json request = json::parse(validUtf8(line), nullptr, false);
    std::optional<std::optional<RunningApplication>> notification;
    std::optional<std::string> error;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        ordered_json r;
        r["op"] = "control";
        if (request.is_discarded() || !request.is_object()) {
            error = "a control request must be a JSON object";
            r["line"] = validUtf8(line);
        } else {
            r["request"] = request;
            try {
                notification = applyLocked(s, request);
            } catch (const ControlError& e) {
                error = e.what;
            } catch (const json::exception& e) {
                // Errors raised by the JSON library while the request is applied are reported the
                // same way.
                error = e.what();
            }
        }
        if (error) r["error"] = *error;
        logLocked(s, std::move(r));
    }
    if (notification) postActivation(*notification);
    return error;
}

// Runs forever, reading newline-terminated requests. A missing path is retried every 20 ms, and a
// regular file is polled at its end, so lines appended later are handled. A FIFO is closed when
// its writer leaves and then reopened. After a failed read, the file is closed and reopened after
// a pause.
void serveControlChannel(std::string path) {
    std::string pending;
    // -1 means no file is open. Each open checks again whether the path is a FIFO.
    int fd = -1;
    bool fifo = false;
    char buffer[4096];
    for (;;) {
        if (fd < 0) {
            // A FIFO blocks here until a writer opens it; a missing file is waited for.
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            struct stat st {};
            fifo = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            pending.append(buffer, static_cast<size_t>(n));
            // Each complete line is handled and then removed. For example, pending "a\nb" handles
            // "a" and keeps "b" for the next read.
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                handleLine(std::string_view(pending).substr(0, end));
                pending.erase(0, end + 1);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 && !fifo) {
            // A regular file is followed as it grows.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The FIFO's writer closed it (or reading failed): what is left is a last line.
        if (!pending.empty()) handleLine(pending);
        pending.clear();
        ::close(fd);
        fd = -1;
        if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace platform::sim
