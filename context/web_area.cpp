#include "context/web_area.h"

#include <cstdint>
#include <vector>

#include "context/ax_readers.h"
#include "context/program.h"
#include "context/text_rules.h"
#include "platform/clock.h"

namespace scrivel {

namespace {

// One combined request per node: the values come back at these positions. The value is not
// among them: a password field's value would reach this process before its role and subrole
// said what it is, and engines do not always mask it. It is asked afterwards, and only of a
// node cleared as static text.
const std::vector<std::string> leafAttributes = {"AXRole", "AXSubrole", "AXChildren"};
enum LeafItem : size_t { roleItem, subroleItem, childrenItem };

// The subrole entry of a combined read, judged as a single read of it would be.
bool secureSubroleItem(platform::AXObject* item) {
    if (auto code = platform::axPlaceholderCode(item)) return secureSubrole(*code, nullptr);
    return secureSubrole(0, item);
}

// A node on the walk's stack; the web area itself is borrowed, every child owned.
struct StackEntry {
    platform::AXObject* node;
    platform::AXRef owner;
};

}  // namespace

std::optional<std::string> webAreaLeafText(platform::AXObject* webArea, double deadline,
                                           bool* metSecure) {
    if (metSecure != nullptr) *metSecure = false;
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

        // Neither a secure field, nor a node that may be one (one that could not be judged),
        // nor anything below it is read.
        auto skipUnread = [metSecure] {
            if (metSecure != nullptr) *metSecure = true;
        };
        platform::AXRef values;
        if (platform::axCopyMultipleAttributeValues(entry.node, leafAttributes, 0, values) != 0 ||
            !values || platform::axKind(values.get()) != platform::AXKind::array) {
            skipUnread();
            continue;
        }
        auto items = platform::axArrayItems(values.get());
        if (items.size() != leafAttributes.size()) {
            skipUnread();
            continue;
        }

        const auto role = platform::axString(items[roleItem].get());
        if (!textReadable(role) || secureSubroleItem(items[subroleItem].get())) {
            skipUnread();
            continue;
        }
        if (*role == "AXStaticText") {
            if (auto value = stringAttribute(entry.node, "AXValue")) {
                const auto [leaf, length] = trimAndCount(*value);
                if (!leaf.empty()) {
                    if (anyLeaf) leaves += '\n';
                    leaves += leaf;
                    anyLeaf = true;
                    characters += length + 1;
                }
            }
        }
        if (platform::axKind(items[childrenItem].get()) == platform::AXKind::array) {
            auto children = platform::axArrayItems(items[childrenItem].get());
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
