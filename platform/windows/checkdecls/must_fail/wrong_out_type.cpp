// The selection is an array of ranges, not one range.
// expect: cannot convert 'IUIAutomationTextRange**' to 'IUIAutomationTextRangeArray**'
#include "platform/windows/uia_headers.h"

HRESULT selection(IUIAutomationTextPattern* text, IUIAutomationTextRange** range) {
    return text->GetSelection(range);
}
