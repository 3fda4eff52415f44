#include "context/visible_text.h"

#include <algorithm>

#include "context/ax_readers.h"
#include "context/program.h"
#include "context/text_rules.h"
#include "context/web_area.h"
#include "platform/clock.h"

namespace scrivel {

namespace {

using platform::AXObject;
using platform::AXRange;

std::optional<AXRange> rangeAttribute(AXObject* element, std::string_view attribute) {
    auto value = copyAttribute(element, attribute);
    if (!value) return std::nullopt;
    return platform::axRangeValue(value->get());
}

std::optional<std::string> stringForRange(AXObject* element, int64_t from, int64_t length) {
    platform::AXRef range = platform::axCreateRange({from, length});
    if (!range) return std::nullopt;
    platform::AXRef text;
    if (platform::axCopyParameterizedAttributeValue(element, "AXStringForRange", range.get(),
                                                    text) != 0 ||
        !text) {
        return std::nullopt;
    }
    return platform::axString(text.get());
}

// The byte where the text's unit-th code point starts (its end when it is shorter). Units are
// taken as code points: on a platform that counts UTF-16 units this only shifts the sentence
// search a little.
size_t byteAt(std::string_view text, int64_t units) {
    size_t at = 0;
    for (; units > 0 && at < text.size(); --units) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// True when a sentence ends with the byte at i: a line break, or a full stop, question or
// exclamation mark followed by white space.
bool endsSentence(std::string_view text, size_t i) {
    if (text[i] == '\n') return true;
    if (text[i] != '.' && text[i] != '!' && text[i] != '?') return false;
    return i + 1 < text.size() && isSpace(text[i + 1]);
}

// A window cut out of a longer value begins and ends inside sentences: the broken ones are
// dropped, as long as what the anchor covers ([keepFrom, keepTo) in bytes) stays.
std::string wholeSentences(std::string text, size_t keepFrom, size_t keepTo, bool cutStart,
                           bool cutEnd) {
    if (cutEnd) {
        for (size_t i = text.size(); i > keepTo && i > 0; --i) {
            if (endsSentence(text, i - 1)) {
                text.resize(i);
                break;
            }
        }
    }
    if (cutStart) {
        for (size_t i = 0; i < keepFrom && i < text.size(); ++i) {
            if (endsSentence(text, i)) {
                text.erase(0, i + 1);
                break;
            }
        }
    }
    return text;
}

// A value is read around the user's place only into a window at least this long.
constexpr int64_t minimumWindow = 256;

struct Span {
    int64_t from = 0;
    int64_t to = 0;
};

// --- documents ---

// Children with more than this many of their own are searched rather than walked.
constexpr int64_t crowdedChildren = 64;
// How deep the search goes into containers of containers.
constexpr int maxNesting = 6;
// Children read per request once the first one on screen is found.
constexpr int64_t sliceLength = 16;
// Children probed past one that tells no frame.
constexpr int64_t probeReach = 4;

std::optional<int64_t> childCount(AXObject* element) {
    int64_t count = 0;
    if (platform::axGetAttributeValueCount(element, "AXChildren", count) != 0) return std::nullopt;
    return count;
}

Element childAt(AXObject* container, int64_t index) {
    platform::AXRef values;
    if (platform::axCopyAttributeValues(container, "AXChildren", index, 1, values) != 0 ||
        !values) {
        return {};
    }
    auto items = platform::axArrayItems(values.get());
    if (items.size() != 1 || platform::axKind(items[0].get()) != platform::AXKind::element) {
        return {};
    }
    return std::move(items[0]);
}

std::optional<platform::AXRect> frameOf(AXObject* element) {
    auto value = copyAttribute(element, "AXFrame");
    if (!value) return std::nullopt;
    auto frame = platform::axRectValue(value->get());
    // An element without an area (hidden, or not laid out) tells nothing of where it is.
    if (frame && frame->width <= 0 && frame->height <= 0) return std::nullopt;
    return frame;
}

struct Collector {
    double deadline;
    int64_t left;
    std::string text;
    int64_t characters = 0;
    bool any = false;

    bool full() const { return characters >= left || platform::monotonicNow() > deadline; }
    void add(const std::string& leaves) {
        if (leaves.empty()) return;
        if (any) text += '\n';
        text += leaves;
        characters += characterLength(leaves) + 1;
        any = true;
    }
};

// The first child that reaches below the top of the view, by a binary search on the children's
// frames (documents lay their children out top to bottom). Children that tell no frame are
// passed over for the next ones within reach.
int64_t firstShown(const Collector& c, AXObject* container, int64_t count, double top) {
    int64_t low = 0;
    int64_t high = count;
    while (low < high && platform::monotonicNow() <= c.deadline) {
        const int64_t middle = low + (high - low) / 2;
        std::optional<double> bottom;
        int64_t probe = middle;
        for (; probe < high && probe < middle + probeReach && !bottom; ++probe) {
            Element child = childAt(container, probe);
            if (!child) continue;
            if (auto frame = frameOf(child.get())) bottom = frame->y + frame->height;
        }
        if (!bottom) {
            // Nothing within reach is laid out: look before it.
            high = middle;
        } else if (*bottom <= top) {
            low = probe;  // the probe that answered ends above the view, and so does all before
        } else {
            high = middle;
        }
    }
    return low;
}

void collect(Collector& c, AXObject* container, double top, int depth) {
    const auto count = childCount(container);
    if (!count || *count <= 0) return;
    for (int64_t index = firstShown(c, container, *count, top); index < *count && !c.full();
         index += sliceLength) {
        platform::AXRef values;
        if (platform::axCopyAttributeValues(container, "AXChildren", index, sliceLength, values) !=
                0 ||
            !values) {
            return;
        }
        for (auto& child : platform::axArrayItems(values.get())) {
            if (c.full()) return;
            if (platform::axKind(child.get()) != platform::AXKind::element) continue;
            const bool crowded = childCount(child.get()).value_or(0) > crowdedChildren;
            std::optional<std::string> leaves;
            if (!crowded) leaves = webAreaLeafText(child.get(), c.deadline);
            if (leaves) {
                c.add(*leaves);
            } else if (depth < maxNesting && textReadable(stringAttribute(child.get(), "AXRole")) &&
                       !secureSubroleOf(child.get())) {
                // Too large to walk whole: searched in turn, and never a password field.
                collect(c, child.get(), top, depth + 1);
            }
        }
    }
}

}  // namespace

std::optional<int64_t> characterCount(AXObject* element) {
    auto value = copyAttribute(element, "AXNumberOfCharacters");
    if (!value) return std::nullopt;
    const auto number = platform::axNumber(value->get());
    if (!number || !(*number >= 0) || *number > 9e15) return std::nullopt;
    return static_cast<int64_t>(*number);
}

std::optional<std::string> selectionAroundFocus(AXObject* element, int64_t left) {
    const auto selection = rangeAttribute(element, "AXSelectedTextRange");
    if (!selection || selection->length <= 0 || selection->location < 0 || left <= 0) {
        return std::nullopt;
    }
    return stringForRange(element, selection->location, std::min(selection->length, left));
}

std::vector<std::string> valueAroundFocus(AXObject* element, int64_t total, int64_t left) {
    // What is left after the focused element's own pieces is too little to hold a sentence.
    if (left < minimumWindow || total <= 0) return {};
    auto span = [total](const AXRange& r) {
        const int64_t from = std::clamp<int64_t>(r.location, 0, total);
        const int64_t length = std::max<int64_t>(r.length, 0);
        return Span{from, std::min(total, from + std::min(length, total))};
    };
    std::vector<Span> anchors;
    if (auto visible = rangeAttribute(element, "AXVisibleCharacterRange")) {
        anchors.push_back(span(*visible));
    }
    if (auto selection = rangeAttribute(element, "AXSelectedTextRange")) {
        anchors.push_back(span(*selection));
    }
    if (anchors.empty()) anchors.push_back({0, 0});
    if (anchors.size() == 2) {
        const Span both{std::min(anchors[0].from, anchors[1].from),
                        std::max(anchors[0].to, anchors[1].to)};
        if (both.to - both.from <= left) anchors = {both};
    }
    // Two places far apart share the budget; one has it all.
    const int64_t width = anchors.size() == 1 ? left : left / 2;
    struct Window {
        Span anchor;
        int64_t from;
        int64_t to;
    };
    std::vector<Window> windows;
    for (Span anchor : anchors) {
        anchor.to = std::min(anchor.to, anchor.from + width);
        const int64_t extra = width - (anchor.to - anchor.from);
        const int64_t from =
            std::clamp<int64_t>(anchor.from - extra / 2, 0, std::max<int64_t>(total - width, 0));
        windows.push_back({anchor, from, std::min(total, from + width)});
    }
    std::sort(windows.begin(), windows.end(),
              [](const Window& a, const Window& b) { return a.from < b.from; });
    if (windows.size() == 2 && windows[1].from <= windows[0].to) {
        windows = {{{windows[0].anchor.from, std::max(windows[0].anchor.to, windows[1].anchor.to)},
                    windows[0].from,
                    std::min(windows[1].to, windows[0].from + left)}};
    }
    std::vector<std::string> pieces;
    for (const Window& w : windows) {
        auto text = stringForRange(element, w.from, w.to - w.from);
        if (!text) continue;
        const size_t keepFrom = byteAt(*text, w.anchor.from - w.from);
        const size_t keepTo = byteAt(*text, w.anchor.to - w.from);
        pieces.push_back(
            wholeSentences(std::move(*text), keepFrom, keepTo, w.from > 0, w.to < total));
    }
    return pieces;
}

std::optional<std::string> webAreaVisibleText(AXObject* webArea, double deadline, int64_t left) {
    const auto view = frameOf(webArea);
    if (!view || left <= 0) return std::nullopt;
    Collector c{deadline, left, {}};
    collect(c, webArea, view->y, 0);
    if (!c.any) return std::nullopt;
    return std::move(c.text);
}

}  // namespace scrivel
