// An interface nobody declared (the third text range, which the backend does not use).
// expect: 'IUIAutomationTextRange3' was not declared in this scope
#include "platform/windows/uia_headers.h"

bool third(IUnknown* object) {
    void* out = nullptr;
    return SUCCEEDED(object->QueryInterface(__uuidof(IUIAutomationTextRange3), &out));
}
