// Two methods whose documented slots are swapped: the slot check must report both.
// expect: slot_IUIAutomationTextPattern_GetVisibleRanges_5
#include "platform/windows/checkdecls/text_patterns_check.cpp"

SLOT(IUIAutomationTextPattern, GetVisibleRanges, 5)
SLOT(IUIAutomationTextPattern, GetSelection, 6)
