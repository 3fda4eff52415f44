#include "context/capture.h"

#include <cmath>
#include <deque>
#include <limits>
#include <utility>
#include <variant>

#include "context/ax_readers.h"
#include "context/front_target.h"
#include "context/program.h"
#include "context/protocol.h"
#include "context/text_rules.h"
#include "context/visible_text.h"
#include "context/web_area.h"
#include "platform/clock.h"

namespace scrivel {

namespace {

// Pause before walking again an application that was asked for its tree a moment ago.
constexpr double secondWalkPauseSeconds = 0.15;
// A first walk that added less than this to the count found "almost nothing".
constexpr int64_t secondWalkThreshold = 200;

// Everything one capture shares between its steps and both of its walks.
struct CaptureRun {
    int64_t id;
    double start;  // monotonic seconds
    std::vector<std::string> to;
    std::unordered_set<std::string> seen;
    int64_t count = 0;
    // A password field has the focus: no web area's text is taken through a text-marker range,
    // which would cover it.
    bool focusedSecure = false;

    void offer(const std::optional<std::string>& value) { appendUnique(value, to, seen, count); }
    int64_t left() const { return maxCharacters - count; }
};

// True when a value of this length cannot fit any capture: it is then read around the user's
// place rather than from its start. A value that fits the budget is read whole, as ever.
bool tooLarge(const std::optional<int64_t>& length) {
    return length && *length > maxCharacters;
}

// On a platform that numbers no characters, the text around the user's place as the platform
// reads it: whole when it fits. False where characters are numbered, and nothing was read.
bool offerAroundFocus(CaptureRun& run, platform::AXObject* element) {
    platform::AXRef pieces;
    if (platform::axCopyTextAroundFocus(element, run.left(), pieces) != 0 || !pieces) return false;
    for (auto& piece : platform::axArrayItems(pieces.get())) {
        run.offer(platform::axString(piece.get()));
    }
    return true;
}

// A text element's value: whole when it fits (or its length is not told), else what is on
// screen and around the caret, read in pieces: a value of megabytes is never asked for whole.
void offerValue(CaptureRun& run, platform::AXObject* element) {
    const auto total = characterCount(element);
    if (!total && offerAroundFocus(run, element)) return;
    if (!tooLarge(total)) {
        run.offer(stringAttribute(element, "AXValue"));
        return;
    }
    for (auto& piece : valueAroundFocus(element, *total, run.left())) run.offer(piece);
}

struct RoleAndLength {
    std::optional<std::string> role;
    std::optional<int64_t> length;
};

RoleAndLength roleAndLength(platform::AXObject* element) {
    static const std::vector<std::string> names = {"AXRole", "AXNumberOfCharacters"};
    platform::AXRef values;
    if (platform::axCopyMultipleAttributeValues(element, names, 0, values) != 0 || !values) {
        return {};
    }
    auto items = platform::axArrayItems(values.get());
    if (items.size() != names.size()) return {};
    RoleAndLength out{platform::axString(items[0].get()), std::nullopt};
    const auto number = platform::axNumber(items[1].get());
    if (number && *number >= 0 && *number < 9e15) out.length = static_cast<int64_t>(*number);
    return out;
}

// A web area's text in one piece. A web area that the leaf walk may take is walked first, as
// ever; one with more children than that is searched first for the part on screen, and walked
// only when no frame shows it, so a crowded page that fits the budget still comes back whole.
// The text-marker range comes last, and only after a leaf walk that cleared every node it met:
// the range covers a password field anywhere on the page.
std::optional<std::string> webAreaPiece(CaptureRun& run, platform::AXObject* element) {
    const double captureDeadline = run.start + captureDeadlineSeconds;
    auto leafWalkDeadline = [captureDeadline] {
        const double budgetDeadline = platform::monotonicNow() + webWalkBudgetSeconds;
        return budgetDeadline < captureDeadline ? budgetDeadline : captureDeadline;
    };
    int64_t kids = 0;
    const bool crowded = platform::axGetAttributeValueCount(element, "AXChildren", kids) == 0 &&
                         kids > crowdedDocument;
    std::optional<std::string> text;
    if (crowded) text = webAreaVisibleText(element, captureDeadline, run.left());
    if (text) return text;
    bool metSecure = false;
    text = webAreaLeafText(element, leafWalkDeadline(), &metSecure);
    if (!text && !crowded) text = webAreaVisibleText(element, captureDeadline, run.left());
    // The text-marker range would cover a password field met on the way, or the focused one.
    if (!text && !metSecure && !run.focusedSecure) text = webAreaText(element);
    return text;
}

// Breadth first from root. False only when the capture was found cancelled.
bool walk(CaptureRun& run, platform::AXObject* root) {
    struct Entry {
        platform::AXObject* element;
        Element owner;  // empty for the root, which the target owns
        int64_t depth;
    };
    std::deque<Entry> queue;
    queue.push_back({root, {}, 0});
    int64_t nodes = 0;
    while (!queue.empty()) {
        if (nodes >= maxNodes) return true;
        if (run.count >= maxCharacters) return true;
        if (cancelMark.isCancelled(run.id)) return false;
        if (platform::monotonicNow() - run.start > captureDeadlineSeconds) return true;

        Entry entry = std::move(queue.front());
        queue.pop_front();
        platform::AXObject* element = entry.element;
        const auto role = stringAttribute(element, "AXRole");

        bool ordinary = true;
        // The subrole is asked only of a node whose role cleared it.
        if (!textReadable(role) || secureSubroleOf(element)) {
            // Never read: neither its values nor anything below it.
            ordinary = false;
        } else if (*role == "AXWebArea") {
            if (auto text = webAreaPiece(run, element)) {
                run.offer(text);
                ordinary = false;
            }
        }
        if (ordinary) {
            run.offer(stringAttribute(element, "AXTitle"));
            run.offer(stringAttribute(element, "AXDescription"));
            if (*role == "AXTextArea" || *role == "AXTextField") {
                offerValue(run, element);
            } else if (*role == "AXStaticText") {
                run.offer(stringAttribute(element, "AXValue"));
            }
            if (entry.depth < maxDepth) {
                for (auto& child : children(element)) {
                    platform::AXObject* raw = child.get();
                    queue.push_back({raw, std::move(child), entry.depth + 1});
                }
            }
        }
        ++nodes;
    }
    return true;
}

// Writes the capture's one reply, unless a cancel has answered it already.
void answer(const ReplyFields& fields) {
    if (runningCapture.claimReply()) reply(fields);
}

void replyCancelled(int64_t id) {
    answer({{"id", id}, {"ok", false}, {"error", std::string("cancelled")}});
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text += '\n';
        text += pieces[i];
    }
    return text;
}

}  // namespace

void appendUnique(const std::optional<std::string>& value, std::vector<std::string>& to,
                  std::unordered_set<std::string>& seen, int64_t& count) {
    if (count >= maxCharacters || !value) return;
    const auto [trimmed, length] = trimAndCount(*value);
    if (length < 2) return;
    if (!seen.insert(canonicalKey(trimmed)).second) return;
    // Only a piece longer than what is left is cut, to exactly what is left.
    const int64_t left = maxCharacters - count;
    to.emplace_back(length <= left ? trimmed : firstCharacters(trimmed, left));
    count += (length <= left ? length : left) + 1;
}

int64_t durationMs(double elapsedSeconds) {
    const double ms = std::trunc(elapsedSeconds * 1000);
    // Never negative; and a clock gone wild must not make the conversion undefined.
    constexpr auto highest = std::numeric_limits<int64_t>::max();
    if (std::isnan(ms) || ms <= 0) return 0;
    if (ms >= static_cast<double>(highest)) return highest;
    return static_cast<int64_t>(ms);
}

void capture(int64_t id) {
    const double start = platform::monotonicNow();
    // No request waits past the capture's deadline: the reply goes out with what was read. A
    // cancel that answers the capture while it runs gives its requests up.
    struct Requests {
        explicit Requests(double at) : group(platform::axOpenRequestGroup()) {
            platform::axSetRequestDeadline(at);
        }
        ~Requests() {
            platform::axSetRequestDeadline(0);
            platform::axCloseRequestGroup();
        }
        platform::AXRequestGroupRef group;
    } requests(start + captureDeadlineSeconds);
    runningCapture.begin(id, requests.group);
    // The host no longer wants this one: answer before asking a possibly slow application
    // anything whose answer would be thrown away.
    if (cancelMark.isCancelled(id)) {
        replyCancelled(id);
        return;
    }
    auto result = frontTarget(captureMessageTimeout);
    if (auto* unavailable = std::get_if<Unavailable>(&result)) {
        answer({{"id", id}, {"ok", false}, {"error", unavailable->reason}});
        return;
    }
    const Target& target = std::get<Target>(result);
    // Answered by a cancel while the application was asked: nothing more is asked of it.
    if (cancelMark.isCancelled(id)) {
        replyCancelled(id);
        return;
    }

    CaptureRun run{id, start, {}, {}, 0, false};
    if (target.focused) {
        // A password field's selection and value are never offered, nor those of a field
        // that may be one.
        platform::AXObject* focused = target.focused.get();
        // The role and the length come in one request: a small value costs no extra round trip.
        const auto [role, total] = roleAndLength(focused);
        run.focusedSecure = !textReadable(role) || secureSubroleOf(focused);
        if (!run.focusedSecure) {
            // A web area's text is its elements': the walk reads it by what is on screen.
            if (tooLarge(total) && *role != "AXWebArea") {
                // A selection in a value too large to read whole is read through its range.
                auto selection = selectionAroundFocus(focused, run.left());
                run.offer(selection ? selection : stringAttribute(focused, "AXSelectedText"));
                for (auto& piece : valueAroundFocus(focused, *total, run.left())) run.offer(piece);
            } else {
                run.offer(stringAttribute(focused, "AXSelectedText"));
                if (total || *role == "AXWebArea" || !offerAroundFocus(run, focused)) {
                    run.offer(stringAttribute(focused, "AXValue"));
                }
            }
        }
    }
    if (target.window) {
        const int64_t before = run.count;
        if (!walk(run, target.window.get())) {
            replyCancelled(id);
            return;
        }
        if (run.count - before < secondWalkThreshold && enabledApps.recentlyEnabled(target.pid)) {
            platform::sleepSeconds(secondWalkPauseSeconds);
            if (!walk(run, target.window.get())) {
                replyCancelled(id);
                return;
            }
        }
    }

    std::string text = joined(run.to);
    const int64_t elapsed = durationMs(platform::monotonicNow() - start);
    answer({{"id", id},
            {"ok", true},
            {"text", std::move(text)},
            {"window", target.label},
            {"windowKey", target.key},
            {"pid", static_cast<int64_t>(target.pid)},
            {"durationMs", elapsed},
            {"characters", run.count}});
}

}  // namespace scrivel
