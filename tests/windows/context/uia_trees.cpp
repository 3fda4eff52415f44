// The UI Automation reader on element trees of the test's own, under Wine, whose UI Automation
// client cannot be created: fake client objects (the client, a cache request, elements, a text
// pattern and its ranges) stand in for the system's, and the backend is asked through the seam
// as the core asks it. Each fake fills only the slots the reader calls; every other slot answers
// E_NOTIMPL (a COM method's arguments are the caller's to clean up, so one stub serves all).
// Writes one line per failed check and exits with status 1 when any failed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/windows/windows_accessibility.h"

namespace {

using platform::AXError;
using platform::AXObject;
using platform::AXRef;

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED  %s\n", what);
        ++failures;
    }
}

// --- fake objects ----------------------------------------------------------------------------

template <typename Method>
size_t slotOf(Method method) {
    struct {
        long long pointer;
        long long adjustment;
    } representation;
    std::memcpy(&representation, &method, sizeof(representation));
    return static_cast<size_t>((representation.pointer - 1) / 8);
}

HRESULT STDMETHODCALLTYPE notImplemented() {
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE queryInterface(void* self, REFIID, void** out) {
    *out = self;
    return S_OK;
}
// The fakes live as long as the program: counting references would only hide what a test shows.
ULONG STDMETHODCALLTYPE keep(void*) {
    return 1;
}

struct Table {
    void* slots[96];
    Table() {
        for (auto& slot : slots) slot = reinterpret_cast<void*>(&notImplemented);
        slots[0] = reinterpret_cast<void*>(&queryInterface);
        slots[1] = reinterpret_cast<void*>(&keep);
        slots[2] = reinterpret_cast<void*>(&keep);
    }
    template <typename Method, typename Function>
    Table& set(Method method, Function function) {
        slots[slotOf(method)] = reinterpret_cast<void*>(function);
        return *this;
    }
};

struct Range;
struct RangeArray {
    void* const* table;
    std::vector<Range*> ranges;
};

struct Range {
    void* const* table;
    const std::wstring* text;
    int start;
    int end;
};

// The most characters any GetText was asked for: a large document is never read whole.
int longestRead = 0;

Range* newRange(const std::wstring* text, int start, int end);

HRESULT STDMETHODCALLTYPE rangeClone(Range* self, Range** out) {
    *out = newRange(self->text, self->start, self->end);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE rangeCompareEndpoints(Range* self, TextPatternRangeEndpoint mine,
                                                Range* other, TextPatternRangeEndpoint theirs,
                                                int* out) {
    const int a = mine == TextPatternRangeEndpoint_Start ? self->start : self->end;
    const int b = theirs == TextPatternRangeEndpoint_Start ? other->start : other->end;
    *out = a - b;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE rangeMoveEndpoint(Range* self, TextPatternRangeEndpoint endpoint,
                                            TextUnit, int count, int* moved) {
    const int length = static_cast<int>(self->text->size());
    int& at = endpoint == TextPatternRangeEndpoint_Start ? self->start : self->end;
    const int before = at;
    at = std::clamp(at + count, 0, length);
    if (self->start > self->end) self->start = self->end;
    *moved = at - before;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE rangeGetText(Range* self, int most, BSTR* out) {
    longestRead = std::max(longestRead, most);
    int end = self->end;
    if (most >= 0) end = std::min(end, self->start + most);
    *out =
        SysAllocStringLen(self->text->data() + self->start, static_cast<UINT>(end - self->start));
    return S_OK;
}

const Table rangeTable = Table()
                             .set(&IUIAutomationTextRange::Clone, rangeClone)
                             .set(&IUIAutomationTextRange::CompareEndpoints, rangeCompareEndpoints)
                             .set(&IUIAutomationTextRange::MoveEndpointByUnit, rangeMoveEndpoint)
                             .set(&IUIAutomationTextRange::GetText, rangeGetText);

Range* newRange(const std::wstring* text, int start, int end) {
    return new Range{rangeTable.slots, text, start, end};
}

HRESULT STDMETHODCALLTYPE arrayLength(RangeArray* self, int* out) {
    *out = static_cast<int>(self->ranges.size());
    return S_OK;
}
HRESULT STDMETHODCALLTYPE arrayElement(RangeArray* self, int index, Range** out) {
    if (index < 0 || index >= static_cast<int>(self->ranges.size())) return E_INVALIDARG;
    *out = self->ranges[static_cast<size_t>(index)];
    return S_OK;
}
const Table arrayTable = Table()
                             .set(&IUIAutomationTextRangeArray::get_Length, arrayLength)
                             .set(&IUIAutomationTextRangeArray::GetElement, arrayElement);

// A text pattern (and its second version) over a text, with the caret, the selection and what is
// on screen as character offsets.
struct TextPattern {
    void* const* table;
    std::wstring text;
    int caret;
    int visibleStart;
    int visibleEnd;
};

HRESULT STDMETHODCALLTYPE patternSelection(TextPattern* self, RangeArray** out) {
    *out = new RangeArray{arrayTable.slots, {newRange(&self->text, self->caret, self->caret)}};
    return S_OK;
}
HRESULT STDMETHODCALLTYPE patternVisible(TextPattern* self, RangeArray** out) {
    *out = new RangeArray{arrayTable.slots,
                          {newRange(&self->text, self->visibleStart, self->visibleEnd)}};
    return S_OK;
}
HRESULT STDMETHODCALLTYPE patternDocument(TextPattern* self, Range** out) {
    *out = newRange(&self->text, 0, static_cast<int>(self->text.size()));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE patternCaret(TextPattern* self, BOOL* active, Range** out) {
    *active = TRUE;
    *out = newRange(&self->text, self->caret, self->caret);
    return S_OK;
}
const Table patternTable = Table()
                               .set(&IUIAutomationTextPattern::GetSelection, patternSelection)
                               .set(&IUIAutomationTextPattern::GetVisibleRanges, patternVisible)
                               .set(&IUIAutomationTextPattern::get_DocumentRange, patternDocument)
                               .set(&IUIAutomationTextPattern2::GetCaretRange, patternCaret);

enum class Password { no, yes, unreadable };

struct Element {
    void* const* table;
    long controlType;
    Password password;
    std::wstring name;
    std::wstring value;
    TextPattern* text;
    double delaySeconds;  // how long each round trip takes: a hung application's
};

HRESULT STDMETHODCALLTYPE elementBuildCache(Element* self, void*, Element** out) {
    if (self->delaySeconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(self->delaySeconds));
    }
    *out = self;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE elementCachedProperty(Element* self, PROPERTYID id, VARIANT* out) {
    VariantInit(out);
    switch (id) {
        case UIA_ControlTypePropertyId:
            out->vt = VT_I4;
            out->lVal = self->controlType;
            return S_OK;
        case UIA_IsPasswordPropertyId:
            if (self->password == Password::unreadable) return E_FAIL;
            out->vt = VT_BOOL;
            out->boolVal = self->password == Password::yes ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        case UIA_NamePropertyId:
        case UIA_ValueValuePropertyId:
            out->vt = VT_BSTR;
            out->bstrVal =
                SysAllocString((id == UIA_NamePropertyId ? self->name : self->value).c_str());
            return S_OK;
        default:
            return S_OK;  // VT_EMPTY: not supported
    }
}
HRESULT STDMETHODCALLTYPE elementPattern(Element* self, PATTERNID id, REFIID, void** out) {
    *out = nullptr;
    if ((id != UIA_TextPatternId && id != UIA_TextPattern2Id) || self->text == nullptr) {
        return E_NOINTERFACE;
    }
    *out = self->text;
    return S_OK;
}
const Table elementTable =
    Table()
        .set(&IUIAutomationElement::BuildUpdatedCache, elementBuildCache)
        .set(&IUIAutomationElement::GetCachedPropertyValue, elementCachedProperty)
        .set(&IUIAutomationElement::GetCurrentPatternAs, elementPattern);

struct Client {
    void* const* table;
};
struct CacheRequest {
    void* const* table;
};
CacheRequest cacheRequest{Table().slots};  // every setting taken, none needed

HRESULT STDMETHODCALLTYPE okay() {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE clientCacheRequest(Client*, CacheRequest** out) {
    *out = &cacheRequest;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE clientRawView(Client*, void** out) {
    *out = nullptr;
    return E_NOTIMPL;
}

// --- the backend, asked as the core asks it --------------------------------------------------

AXRef elementFor(Element* fake, int32_t pid) {
    AXObject* e = platform::windows::newElement(platform::windows::Source::uia, pid, nullptr);
    e->resolved = true;
    e->element = reinterpret_cast<IUIAutomationElement*>(fake);
    return AXRef::adopt(e);
}

std::optional<std::string> read(AXObject* e, const char* attribute, AXError* code = nullptr) {
    AXRef value;
    const AXError result = platform::axCopyAttributeValue(e, attribute, value);
    if (code != nullptr) *code = result;
    if (result != 0) return std::nullopt;
    return platform::axString(value.get());
}

std::vector<std::string> around(AXObject* e, int64_t left) {
    AXRef pieces;
    std::vector<std::string> out;
    if (platform::axCopyTextAroundFocus(e, left, pieces) != 0) return out;
    for (auto& piece : platform::axArrayItems(pieces.get())) {
        out.push_back(platform::axString(piece.get()).value_or(""));
    }
    return out;
}

}  // namespace

int main() {
    static Table clientTable;
    clientTable.set(&IUIAutomation::CreateCacheRequest, clientCacheRequest)
        .set(&IUIAutomation::get_RawViewCondition, clientRawView);
    static Table requestTable;
    requestTable.set(&IUIAutomationCacheRequest::AddProperty, okay)
        .set(&IUIAutomationCacheRequest::put_TreeScope, okay)
        .set(&IUIAutomationCacheRequest::put_TreeFilter, okay);
    cacheRequest.table = requestTable.slots;
    static Client client{clientTable.slots};
    platform::windows::useAutomationClient(reinterpret_cast<IUIAutomation*>(&client));

    // A plain edit: its value is read.
    Element edit{
        elementTable.slots, UIA_EditControlTypeId, Password::no, L"Subject", L"Lunch", nullptr, 0};
    AXRef plain = elementFor(&edit, 100);
    check(read(plain.get(), "AXRole") == "AXTextField", "an edit is a text field");
    check(read(plain.get(), "AXValue") == "Lunch", "an edit's value is read");

    // Password fields, by the flag and by a flag that cannot be read: never read.
    for (Password password : {Password::yes, Password::unreadable}) {
        // Released on a COM thread later: the fakes outlive the loop.
        auto* secretText = new TextPattern{patternTable.slots, L"hunter2", 3, 0, 7};
        auto* secret = new Element{elementTable.slots,
                                   UIA_EditControlTypeId,
                                   password,
                                   L"Password",
                                   L"hunter2",
                                   secretText,
                                   0};
        AXRef field = elementFor(secret, 101);
        check(read(field.get(), "AXRole") == "AXSecureTextField", "a password field is secure");
        check(!read(field.get(), "AXValue"), "a password field's value is never read");
        check(!read(field.get(), "AXSelectedText"), "a password field's selection is never read");
        check(around(field.get(), 24000).empty(), "a password field's text is never read");
    }

    // A document larger than the budget: read around the caret, never whole.
    std::wstring large;
    for (int i = 0; large.size() < 100000; ++i)
        large += L"Line " + std::to_wstring(i) + L" of the log.\n";
    const size_t mark = large.find(L"Line 4000 ");
    TextPattern document{patternTable.slots, large, static_cast<int>(mark), 0, 200};
    Element log{
        elementTable.slots, UIA_DocumentControlTypeId, Password::no, L"log.txt", L"", &document, 0};
    AXRef logElement = elementFor(&log, 102);
    check(read(logElement.get(), "AXRole") == "AXTextArea", "a document outside a browser is text");
    longestRead = 0;
    const auto pieces = around(logElement.get(), 24000);
    std::string joined;
    for (const auto& piece : pieces) joined += piece;
    check(joined.find("Line 4000 of the log.") != std::string::npos, "the caret's line is read");
    check(joined.find("Line 0 of the log.") != std::string::npos, "what is on screen is read");
    check(joined.size() <= 24000 + pieces.size(), "no more than the budget is read");
    check(longestRead <= 24001, "the document is never asked for whole");

    // A small document is read whole, in one piece.
    TextPattern note{patternTable.slots, L"Milk and eggs", 4, 0, 13};
    Element small{elementTable.slots, UIA_DocumentControlTypeId, Password::no, L"", L"", &note, 0};
    AXRef smallElement = elementFor(&small, 103);
    check(around(smallElement.get(), 24000) == std::vector<std::string>{"Milk and eggs"},
          "a text that fits is read whole");

    // A hung element: the read is given up at the request's deadline, and the next request for
    // the same application is given up at once, while another application is still served.
    Element hung{
        elementTable.slots, UIA_EditControlTypeId, Password::no, L"Stuck", L"", nullptr, 30};
    AXRef stuck = elementFor(&hung, 104);
    double start = platform::monotonicNow();
    platform::axSetRequestDeadline(start + 0.3);
    AXError code = 0;
    check(!read(stuck.get(), "AXRole", &code), "a hung element gives nothing");
    check(code == platform::kCannotComplete, "a hung element's read cannot complete");
    check(platform::monotonicNow() - start < 0.5, "a hung element is given up at the deadline");
    platform::axSetRequestDeadline(0);
    platform::sleepSeconds(0.4);
    start = platform::monotonicNow();
    check(!read(stuck.get(), "AXTitle"), "a hung application is not asked again");
    check(platform::monotonicNow() - start < 0.1, "a hung application is given up at once");
    check(read(plain.get(), "AXTitle") == "Subject", "another application is still served");

    std::printf(failures == 0 ? "ok\n" : "%d checks failed\n", failures);
    std::fflush(stdout);
    // The hung read still holds a thread: end at once, as scrivel does.
    ExitProcess(failures == 0 ? 0 : 1);
}
