// What the user sees of a text or a document too large for the character budget: the part on
// screen and around the caret or selection, read in pieces rather than whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace scrivel {

// The element's length in the platform's text units, when it tells it.
std::optional<int64_t> characterCount(platform::AXObject* element);

// The selected text of an element of `total` units, read through its range and cut to `left`
// units: nothing when it tells no selection range (or an empty one).
std::optional<std::string> selectionAroundFocus(platform::AXObject* element, int64_t left);

// The pieces of an element's value of `total` units that fit `left` characters, in reading
// order: what is on screen and around the caret or selection, widened to `left` units and
// trimmed to whole sentences where the value goes on. Without either range, the value's start.
// Nothing when too little is left to hold a few sentences.
std::vector<std::string> valueAroundFocus(platform::AXObject* element, int64_t total, int64_t left);

// A document with more children than this is searched for the part on screen rather than
// walked whole: a walk would read every child's values before finding that they do not fit.
inline constexpr int64_t crowdedDocument = 256;

// The text of a document too large for one walk: its children are searched by their frames for
// the first one on screen, and the leaf texts are read from there on until `left` characters,
// the deadline (monotonic seconds) or the document's end. Nothing when the document or its
// children tell no frame, or nothing was read.
std::optional<std::string> webAreaVisibleText(platform::AXObject* webArea, double deadline,
                                              int64_t left);

}  // namespace scrivel
