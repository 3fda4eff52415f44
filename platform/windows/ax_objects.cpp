// The accessibility seam on Windows: objects, their reference counts, and every request through
// an element. What a window's handle tells (its title, its process) is read on the calling
// thread, since the system answers it without asking the application; everything else runs on
// a COM thread (com_threads.cpp), through UI Automation where its client exists and MSAA where
// it does not.
#include "platform/clock.h"
#include "platform/windows/windows_accessibility.h"

namespace platform {

namespace windows {

std::atomic<float> defaultTimeout{0.2f};

AXObject* newObject(AXKind kind) {
    auto* o = new AXObject;
    o->kind = kind;
    return o;
}

AXObject* newString(std::string text) {
    AXObject* o = newObject(AXKind::string);
    o->text = std::move(text);
    return o;
}

AXObject* newElement(Source source, int32_t pid, HWND window) {
    AXObject* o = newObject(AXKind::element);
    o->source = source;
    o->pid = pid;
    o->window = window;
    return o;
}

std::string utf8(const wchar_t* text, size_t length) {
    if (text == nullptr || length == 0) return {};
    const int wide = static_cast<int>(std::min<size_t>(length, 0x7fffffff));
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    // Unpaired surrogates become U+FFFD: the text handed on is always valid UTF-8.
    WideCharToMultiByte(CP_UTF8, 0, text, wide, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::string utf8(BSTR text) {
    return text == nullptr ? std::string() : utf8(text, SysStringLen(text));
}

double boundedSeconds(float seconds) {
    return axBoundedTimeout(seconds > 0 ? seconds : defaultTimeout.load());
}

}  // namespace windows

namespace {

using namespace windows;

// How long a caller without a request deadline waits beyond the element's messaging timeout.
constexpr double waitSlackSeconds = 0.05;

AXError checkElement(AXObject* element) {
    if (element == nullptr || element->kind != AXKind::element) return kIllegalArgument;
    return 0;
}

double waitFor(AXObject* e) {
    return boundedSeconds(e->timeout) + waitSlackSeconds;
}

// The element's COM object, found at its first read for the focus and a window. On a COM thread.
bool resolve(AXObject* e) {
    std::lock_guard<std::mutex> guard(e->lock);
    if (e->resolved) return e->accessible != nullptr || e->element != nullptr;
    e->resolved = true;
    if (e->source == Source::focus) return resolveFocus(e);
    if (e->source == Source::window) return resolveWindow(e);
    return e->accessible != nullptr || e->element != nullptr;
}

// One attribute of a tree element. On a COM thread.
AXError readTreeAttribute(AXObject* e, std::string_view attribute, AXObject*& out) {
    if (!resolve(e)) return kInvalidElement;
    if (e->element != nullptr) return uiaRead(e, attribute, out);
    return msaaRead(e, attribute, out);
}

// What a window's handle answers on the calling thread; nothing for the rest.
std::optional<AXError> readWindowAttribute(AXObject* e, std::string_view attribute,
                                           AXObject*& out) {
    if (attribute == "AXTitle") {
        out = newString(windowTitle(e->window));
        return 0;
    }
    if (attribute == "AXRole") {
        out = newString("AXWindow");
        return 0;
    }
    // The walk's first node: its title is the window's, and a description of the frame says
    // nothing the title does not.
    if (attribute == "AXDescription" || attribute == "AXValue" || attribute == "AXSubrole") {
        return kNoValue;
    }
    return std::nullopt;
}

AXError readApplicationAttribute(AXObject* e, std::string_view attribute, AXObject*& out) {
    if (attribute == "AXFocusedUIElement" || attribute == "AXFocusedWindow") {
        HWND window = frontWindowOf(e->pid);
        if (window == nullptr) return kNoValue;
        const Source source = attribute == "AXFocusedWindow" ? Source::window : Source::focus;
        out = newElement(source, e->pid, window);
        out->timeout = e->timeout.load();
        return 0;
    }
    if (attribute == "AXRole") {
        out = newString("AXApplication");
        return 0;
    }
    if (attribute == "AXTitle") {
        auto name = applicationName(e->pid);
        if (!name) return kNoValue;
        out = newString(std::move(*name));
        return 0;
    }
    return kAttributeUnsupported;
}

struct Read {
    AXError code = kCannotComplete;
    AXRef value;
};

// One attribute, read where it is answered: on the calling thread or a COM thread.
AXError readAttribute(AXObject* e, std::string_view attribute, AXObject*& out) {
    if (e->source == Source::systemWide) return kAttributeUnsupported;
    if (e->source == Source::application) return readApplicationAttribute(e, attribute, out);
    if (e->source == Source::window) {
        if (auto code = readWindowAttribute(e, attribute, out)) return *code;
    }
    Read read =
        onComThread(e->pid, waitFor(e), [held = AXRef::retain(e), name = std::string(attribute)] {
            AXObject* value = nullptr;
            const AXError code = readTreeAttribute(held.get(), name, value);
            return Read{code, AXRef::adopt(value)};
        }).value_or(Read{});
    out = read.value.get();
    if (out != nullptr) axRetain(out);
    return read.code;
}

}  // namespace

void axRetain(AXObject* object) {
    if (object != nullptr) object->refs.fetch_add(1);
}

void axRelease(AXObject* object) {
    if (object == nullptr || object->refs.fetch_sub(1) != 1) return;
    for (AXObject* item : object->items) axRelease(item);
    // Not here: the application may not answer, and this caller must not wait for it.
    releaseOnComThread(object->pid, object->accessible, object->element);
    delete object;
}

AXKind axKind(AXObject* object) {
    return object != nullptr ? object->kind : AXKind::other;
}

std::optional<std::string> axString(AXObject* object) {
    if (object == nullptr || object->kind != AXKind::string) return std::nullopt;
    return object->text;
}

std::vector<AXRef> axArrayItems(AXObject* object) {
    std::vector<AXRef> refs;
    if (object == nullptr || object->kind != AXKind::array) return refs;
    refs.reserve(object->items.size());
    for (AXObject* item : object->items) refs.push_back(AXRef::retain(item));
    return refs;
}

std::optional<double> axNumber(AXObject* object) {
    if (object == nullptr || object->kind != AXKind::number) return std::nullopt;
    return object->number;
}

std::optional<AXRange> axRangeValue(AXObject* object) {
    if (object == nullptr || object->kind != AXKind::range) return std::nullopt;
    return object->range;
}

std::optional<AXRect> axRectValue(AXObject* object) {
    if (object == nullptr || object->kind != AXKind::rect) return std::nullopt;
    return object->rect;
}

AXRef axCreateRange(AXRange range) {
    AXObject* o = newObject(AXKind::range);
    o->range = range;
    return AXRef::adopt(o);
}

std::optional<AXError> axPlaceholderCode(AXObject* object) {
    if (object == nullptr || object->placeholderCode == 0) return std::nullopt;
    return object->placeholderCode;
}

// Windows asks no permission of an accessibility client.
bool axIsProcessTrusted() {
    return true;
}

AXRef axCreateSystemWide() {
    return AXRef::adopt(newElement(Source::systemWide, 0, nullptr));
}

AXRef axCreateApplication(int32_t pid) {
    return AXRef::adopt(newElement(Source::application, pid, nullptr));
}

AXError axSetMessagingTimeout(AXObject* element, float seconds) {
    if (checkElement(element) != 0 || !(seconds >= 0)) return kIllegalArgument;
    if (element->source == Source::systemWide) {
        defaultTimeout = seconds > 0 ? seconds : 0.2f;
    } else {
        element->timeout = seconds;
    }
    return 0;
}

AXError axCopyAttributeValue(AXObject* element, std::string_view attribute, AXRef& value) {
    value = AXRef();
    if (AXError code = checkElement(element); code != 0) return code;
    AXObject* out = nullptr;
    const AXError code = readAttribute(element, attribute, out);
    value = AXRef::adopt(out);
    return code;
}

AXError axCopyMultipleAttributeValues(AXObject* element, const std::vector<std::string>& attributes,
                                      uint32_t options, AXRef& values) {
    values = AXRef();
    if (AXError code = checkElement(element); code != 0) return code;
    auto readAll = [attributes, options](AXObject* e) -> Read {
        AXObject* list = nullptr;
        // UI Automation fetches them together, in one round trip.
        if (e->source != Source::application && e->source != Source::systemWide && resolve(e) &&
            e->element != nullptr && uiaReadMany(e, attributes, list) == 0) {
            return Read{0, AXRef::adopt(list)};
        }
        AXRef array = AXRef::adopt(newObject(AXKind::array));
        for (const auto& name : attributes) {
            AXObject* item = nullptr;
            const AXError itemCode = readAttribute(e, name, item);
            if (itemCode != 0 || item == nullptr) {
                if (item != nullptr) axRelease(item);
                const AXError failed = itemCode != 0 ? itemCode : kNoValue;
                if ((options & 1u) != 0) return Read{failed, {}};
                item = newObject(AXKind::other);
                item->placeholderCode = failed;
            }
            array.get()->items.push_back(item);
        }
        return Read{0, std::move(array)};
    };
    // An application's values are answered here; a tree element's on a COM thread, all at once.
    Read read;
    if (element->source == Source::application || element->source == Source::systemWide) {
        read = readAll(element);
    } else {
        read =
            onComThread(element->pid, waitFor(element), [held = AXRef::retain(element), readAll] {
                return readAll(held.get());
            }).value_or(Read{});
    }
    values = std::move(read.value);
    return read.code;
}

AXError axGetAttributeValueCount(AXObject* element, std::string_view attribute, int64_t& count) {
    count = 0;
    AXRef children;
    if (AXError code = axCopyAttributeValue(element, attribute, children); code != 0) return code;
    if (axKind(children.get()) != AXKind::array) return kIllegalArgument;
    count = static_cast<int64_t>(children.get()->items.size());
    return 0;
}

AXError axCopyAttributeValues(AXObject* element, std::string_view attribute, int64_t index,
                              int64_t maxValues, AXRef& values) {
    values = AXRef();
    if (index < 0 || maxValues < 1) return kIllegalArgument;
    AXRef all;
    if (AXError code = axCopyAttributeValue(element, attribute, all); code != 0) return code;
    if (axKind(all.get()) != AXKind::array) return kIllegalArgument;
    AXRef slice = AXRef::adopt(newObject(AXKind::array));
    const auto& items = all.get()->items;
    for (int64_t i = index; i < static_cast<int64_t>(items.size()) && i < index + maxValues; ++i) {
        axRetain(items[static_cast<size_t>(i)]);
        slice.get()->items.push_back(items[static_cast<size_t>(i)]);
    }
    values = std::move(slice);
    return 0;
}

// Neither API numbers characters across a document: the leaf walk and the text around the
// focus serve instead.
AXError axCopyParameterizedAttributeValue(AXObject* element, std::string_view, AXObject*,
                                          AXRef& value) {
    value = AXRef();
    if (AXError code = checkElement(element); code != 0) return code;
    return kParameterizedUnsupported;
}

AXError axCopyTextAroundFocus(AXObject* element, int64_t left, AXRef& pieces) {
    pieces = AXRef();
    if (AXError code = checkElement(element); code != 0) return code;
    if (element->source == Source::application || element->source == Source::systemWide) {
        return kAttributeUnsupported;
    }
    {
        // An MSAA element has no text pattern: no need to go to a COM thread to learn it.
        std::lock_guard<std::mutex> guard(element->lock);
        if (element->resolved && element->element == nullptr) return kAttributeUnsupported;
    }
    Read read = onComThread(element->pid, waitFor(element), [held = AXRef::retain(element), left] {
                    AXObject* e = held.get();
                    if (!resolve(e) || e->element == nullptr) {
                        return Read{kAttributeUnsupported, {}};
                    }
                    AXObject* out = nullptr;
                    const AXError code = uiaTextAroundFocus(e, left, out);
                    return Read{code, AXRef::adopt(out)};
                }).value_or(Read{});
    pieces = std::move(read.value);
    return read.code;
}

AXError axSetAttributeTrue(AXObject* element, std::string_view attribute) {
    if (AXError code = checkElement(element); code != 0) return code;
    if (attribute != "AXManualAccessibility" || element->source != Source::application) {
        return kAttributeUnsupported;
    }
    return switchOn(element->pid, boundedSeconds(element->timeout));
}

}  // namespace platform
