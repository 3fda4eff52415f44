// The activity flag left off the caret's range.
// expect: no matching function for call to 'IUIAutomationTextPattern2::GetCaretRange
#include "platform/windows/uia_headers.h"

HRESULT caret(IUIAutomationTextPattern2* text, IUIAutomationTextRange** range) {
    return text->GetCaretRange(range);
}
