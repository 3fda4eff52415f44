// Compiled by tools/windows-check.sh against the text-pattern declarations in uia_headers.h:
// each interface id is compared with the documented one at compile time, and each method's
// slot in the table of virtual functions is compiled into a function named for the documented
// slot (slot_<interface>_<method>_<documented slot>), whose returned value the script reads
// back from the assembly. IUnknown's three methods come first, so an interface's own start at
// slot 3, and a derived interface's after its base's.
#include <cstring>

#include "platform/windows/uia_headers.h"

namespace {

constexpr int hexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", as the documentation writes an interface id.
constexpr GUID documented(const char (&text)[37]) {
    auto hex = [&text](int from, int digits) {
        unsigned long long value = 0;
        for (int i = 0; i < digits; ++i) value = value * 16 + hexDigit(text[from + i]);
        return value;
    };
    GUID id{};
    id.Data1 = static_cast<unsigned long>(hex(0, 8));
    id.Data2 = static_cast<unsigned short>(hex(9, 4));
    id.Data3 = static_cast<unsigned short>(hex(14, 4));
    for (int i = 0; i < 2; ++i) id.Data4[i] = static_cast<unsigned char>(hex(19 + 2 * i, 2));
    for (int i = 0; i < 6; ++i) id.Data4[2 + i] = static_cast<unsigned char>(hex(24 + 2 * i, 2));
    return id;
}

constexpr bool same(const GUID& a, const GUID& b) {
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) return false;
    }
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
}

// The slot of a virtual method: the Itanium C++ ABI, which mingw-w64's GCC follows, keeps one
// plus the method's byte offset in the table in a pointer to a virtual member function.
template <typename Method>
long slotOf(Method method) {
    struct Representation {
        long long pointer;
        long long adjustment;
    } representation;
    static_assert(sizeof(method) == sizeof(representation));
    std::memcpy(&representation, &method, sizeof(representation));
    return static_cast<long>((representation.pointer - 1) / static_cast<long long>(sizeof(void*)));
}

}  // namespace

static_assert(same(__uuidof(IUIAutomationTextRange),
                   documented("a543cc6a-f4ae-494b-8239-c814481187a8")));
static_assert(same(__uuidof(IUIAutomationTextRangeArray),
                   documented("ce4ae76a-e717-4c98-81ea-47371d028eb6")));
static_assert(same(__uuidof(IUIAutomationTextPattern),
                   documented("32eba289-3583-42c9-9c59-3b6d9a1e9b6a")));
static_assert(same(__uuidof(IUIAutomationTextPattern2),
                   documented("506a921a-fcc9-409f-b23b-37eb74106872")));

#define SLOT(Interface, Method, documentedSlot)                        \
    extern "C" long slot_##Interface##_##Method##_##documentedSlot() { \
        return slotOf(&Interface::Method);                             \
    }

// In the documented order.
SLOT(IUIAutomationTextRange, Clone, 3)
SLOT(IUIAutomationTextRange, Compare, 4)
SLOT(IUIAutomationTextRange, CompareEndpoints, 5)
SLOT(IUIAutomationTextRange, ExpandToEnclosingUnit, 6)
SLOT(IUIAutomationTextRange, FindAttribute, 7)
SLOT(IUIAutomationTextRange, FindText, 8)
SLOT(IUIAutomationTextRange, GetAttributeValue, 9)
SLOT(IUIAutomationTextRange, GetBoundingRectangles, 10)
SLOT(IUIAutomationTextRange, GetEnclosingElement, 11)
SLOT(IUIAutomationTextRange, GetText, 12)
SLOT(IUIAutomationTextRange, Move, 13)
SLOT(IUIAutomationTextRange, MoveEndpointByUnit, 14)
SLOT(IUIAutomationTextRange, MoveEndpointByRange, 15)
SLOT(IUIAutomationTextRange, Select, 16)
SLOT(IUIAutomationTextRange, AddToSelection, 17)
SLOT(IUIAutomationTextRange, RemoveFromSelection, 18)
SLOT(IUIAutomationTextRange, ScrollIntoView, 19)
SLOT(IUIAutomationTextRange, GetChildren, 20)

SLOT(IUIAutomationTextRangeArray, get_Length, 3)
SLOT(IUIAutomationTextRangeArray, GetElement, 4)

SLOT(IUIAutomationTextPattern, RangeFromPoint, 3)
SLOT(IUIAutomationTextPattern, RangeFromChild, 4)
SLOT(IUIAutomationTextPattern, GetSelection, 5)
SLOT(IUIAutomationTextPattern, GetVisibleRanges, 6)
SLOT(IUIAutomationTextPattern, get_DocumentRange, 7)
SLOT(IUIAutomationTextPattern, get_SupportedTextSelection, 8)

SLOT(IUIAutomationTextPattern2, RangeFromAnnotation, 9)
SLOT(IUIAutomationTextPattern2, GetCaretRange, 10)
