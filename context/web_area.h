// The text of an embedded web area, read in one piece instead of node by node.
#pragma once

#include <optional>
#include <string>

#include "platform/accessibility.h"

namespace scrivel {

// The static text of the web area's subtree in document order, leaves joined by line feeds
// (possibly the empty text). Nothing when the node cap, the character budget or the deadline
// (monotonic seconds) cut the walk short. metSecure, when given, is set when the walk met a
// password field or a node that may be one (its role or subrole unreadable, or its read failed),
// which the text-marker range would cover too.
std::optional<std::string> webAreaLeafText(platform::AXObject* webArea, double deadline,
                                           bool* metSecure = nullptr);

// The whole text of the web area through a text-marker range, or nothing.
std::optional<std::string> webAreaText(platform::AXObject* webArea);

}  // namespace scrivel
