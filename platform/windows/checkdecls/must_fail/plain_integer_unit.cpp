// A text unit is its enumeration, not any integer.
// expect: invalid conversion from 'int' to 'TextUnit'
#include "platform/windows/uia_headers.h"

HRESULT lines(IUIAutomationTextRange* range) {
    return range->ExpandToEnclosingUnit(3);
}
