#include "context/web_area.h"

#include <cstdint>
#include <vector>

#include "context/ax_readers.h"
#include "context/program.h"
#include "context/text_rules.h"
#include "platform/clock.h"

namespace scrivel {

namespace {

// One combined request per node: the three values come back at these positions.
const std::vector<std::string> leafAttributes = {"AXRole", "AXValue", "AXChildren"};

// A node on the walk's stack; the web area itself is borrowed, every child owned.
struct StackEntry {
    platform::AXObject* node;
    platform::AXRef owner;
};

}  // namespace

std::optional<std::string> webAreaLeafText(platform::AXObject* webArea, double deadline) {
    std::vector<StackEntry> stack;
    stack.push_back({webArea, {}});
    std::string leaves;
    bool anyLeaf = false;
    int64_t nodes = 0;
    int64_t characters = 0;
    while (!stack.empty()) {
        StackEntry entry = std::move(stack.back());
        stack.pop_back();
        if (nodes + 1 > webWalkMaxNodes) return std::nullopt;
        if (characters > maxCharacters) return std::nullopt;
        if (platform::monotonicNow() > deadline) return std::nullopt;
        ++nodes;

        platform::AXRef values;
        if (platform::axCopyMultipleAttributeValues(entry.node, leafAttributes, 0, values) != 0 ||
            !values || platform::axKind(values.get()) != platform::AXKind::array) {
            continue;
        }
        auto items = platform::axArrayItems(values.get());
        if (items.size() != leafAttributes.size()) continue;

        const auto role = platform::axString(items[0].get());
        // Neither a secure field, nor a node that may be one, nor anything below it is read.
        if (!textReadable(role)) continue;
        if (*role == "AXStaticText") {
            if (auto value = platform::axString(items[1].get())) {
                const auto [leaf, length] = trimAndCount(*value);
                if (!leaf.empty()) {
                    if (anyLeaf) leaves += '\n';
                    leaves += leaf;
                    anyLeaf = true;
                    characters += length + 1;
                }
            }
        }
        if (platform::axKind(items[2].get()) == platform::AXKind::array) {
            auto children = platform::axArrayItems(items[2].get());
            // Reversed, so the first child is taken next: document order.
            for (auto child = children.rbegin(); child != children.rend(); ++child) {
                if (platform::axKind(child->get()) == platform::AXKind::element) {
                    platform::AXObject* node = child->get();
                    stack.push_back({node, std::move(*child)});
                }
            }
        }
    }
    return leaves;
}

std::optional<std::string> webAreaText(platform::AXObject* webArea) {
    platform::AXRef range;
    if (platform::axCopyParameterizedAttributeValue(webArea, "AXTextMarkerRangeForUIElement",
                                                    webArea, range) != 0 ||
        !range) {
        return std::nullopt;
    }
    platform::AXRef text;
    if (platform::axCopyParameterizedAttributeValue(webArea, "AXStringForTextMarkerRange",
                                                    range.get(), text) != 0 ||
        !text) {
        return std::nullopt;
    }
    return platform::axString(text.get());
}

}  // namespace scrivel
