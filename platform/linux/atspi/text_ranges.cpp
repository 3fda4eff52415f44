// Where the user is in a text or a document without reading all of it: a text's length, caret,
// selection and the characters on screen (the offsets at the corners of its extents), any range
// of its characters, an object's frame, and the children of a document a slice at a time.
#include "platform/linux/atspi/atspi_common.h"
#include "platform/linux/atspi/pipelined_requests.h"

namespace platform {

namespace atspi {

namespace {

constexpr const char* textInterface = "org.a11y.atspi.Text";
constexpr const char* componentInterface = "org.a11y.atspi.Component";
// Children asked for in one slice, at most: each is one request, all sent at once.
constexpr int64_t maxSlice = 256;

std::optional<gint32> intProperty(const NodeRef& node, const char* interface, const char* name) {
    GVariant* value = propertyValue(await(getProperty(*node, interface, name)));
    if (value == nullptr) return std::nullopt;
    std::optional<gint32> number;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) number = g_variant_get_int32(value);
    g_variant_unref(value);
    return number;
}

std::optional<AXRect> extentsOf(const NodeRef& node) {
    // The slot owns the body: kept while the body is read.
    const ReplyRef reply =
        send(*node, componentInterface, "GetExtents",
             g_variant_new("(u)", static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)));
    GVariant* body = await(reply);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("((iiii))"))) {
        return std::nullopt;
    }
    gint32 x = 0, y = 0, width = 0, height = 0;
    g_variant_get(body, "((iiii))", &x, &y, &width, &height);
    return AXRect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                  static_cast<double>(height)};
}

ReplyRef askOffsetAt(const NodeRef& node, double x, double y) {
    return send(*node, textInterface, "GetOffsetAtPoint",
                g_variant_new("(iiu)", static_cast<gint32>(x), static_cast<gint32>(y),
                              static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)));
}

AXObject* newRange(int64_t location, int64_t length) {
    AXObject* o = newAXObject(AXKind::range);
    o->range = {location, length};
    return o;
}

// The selection, else the caret as an empty range.
AXError selectedRange(const NodeRef& node, AXObject*& out) {
    const ReplyRef counted = send(*node, textInterface, "GetNSelections", nullptr);
    const ReplyRef first = send(*node, textInterface, "GetSelection", g_variant_new("(i)", 0));
    if (intReply(counted).value_or(0) > 0) {
        GVariant* body = await(first);
        if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(ii)"))) {
            gint32 start = 0, end = 0;
            g_variant_get(body, "(ii)", &start, &end);
            if (start >= 0 && end >= start) {
                out = newRange(start, end - start);
                return 0;
            }
        }
    }
    const auto caret = intProperty(node, textInterface, "CaretOffset");
    if (!caret) return kCannotComplete;
    if (*caret < 0) return kNoValue;
    out = newRange(*caret, 0);
    return 0;
}

// The characters between the offsets at the top-left and bottom-right corners of the text's
// extents: a text view in a scrolled pane is as large as the pane.
AXError visibleRange(const NodeRef& node, AXObject*& out) {
    if (!hasInterface(node, componentInterface)) return kAttributeUnsupported;
    const auto frame = extentsOf(node);
    if (!frame) return kCannotComplete;
    if (frame->width <= 2 || frame->height <= 2) return kNoValue;
    const ReplyRef top = askOffsetAt(node, frame->x + 1, frame->y + 1);
    const ReplyRef bottom =
        askOffsetAt(node, frame->x + frame->width - 2, frame->y + frame->height - 2);
    const auto from = intReply(top);
    const auto to = intReply(bottom);
    if (!from || !to || *from < 0 || *to < *from) return kNoValue;
    out = newRange(*from, *to - *from + 1);
    return 0;
}

void setTimeoutOf(AXObject* e) {
    e->node->timeoutMs = timeoutMs(e->timeout);
}

}  // namespace

AXObject* newAXObject(AXKind kind) {
    auto* o = new AXObject;
    o->kind = kind;
    return o;
}

AXObject* newAXElement(NodeRef node, int32_t pid) {
    AXObject* o = newAXObject(AXKind::element);
    o->node = std::move(node);
    o->pid = pid;
    return o;
}

AXError readRangeAttribute(AXObject* e, AtspiRole role, std::string_view attribute,
                           AXObject*& out) {
    const NodeRef& node = e->node;
    if (attribute == "AXFrame") {
        if (!hasInterface(node, componentInterface)) return kAttributeUnsupported;
        const auto frame = extentsOf(node);
        if (!frame) return kCannotComplete;
        out = newAXObject(AXKind::rect);
        out->rect = *frame;
        return 0;
    }
    if (attribute != "AXNumberOfCharacters" && attribute != "AXSelectedTextRange" &&
        attribute != "AXVisibleCharacterRange") {
        return kAttributeUnsupported;
    }
    // Nothing of password text is told, not even where in it the caret is.
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return kNoValue;
    if (!hasInterface(node, textInterface)) return kAttributeUnsupported;
    if (attribute == "AXNumberOfCharacters") {
        const auto count = intProperty(node, textInterface, "CharacterCount");
        if (!count) return kCannotComplete;
        out = newAXObject(AXKind::number);
        out->number = *count;
        return 0;
    }
    if (attribute == "AXSelectedTextRange") return selectedRange(node, out);
    return visibleRange(node, out);
}

AXError readStringForRange(AXObject* e, AtspiRole role, AXObject* range, AXObject*& out) {
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return kNoValue;
    if (!hasInterface(e->node, textInterface)) return kParameterizedUnsupported;
    const int64_t start = range->range.location;
    const int64_t length = std::min<int64_t>(range->range.length, textReadLimit);
    if (start < 0 || length < 0 || start > G_MAXINT32 - length) return kIllegalArgument;
    const auto text = stringReply(send(
        *e->node, textInterface, "GetText",
        g_variant_new("(ii)", static_cast<gint32>(start), static_cast<gint32>(start + length))));
    if (!text) return kCannotComplete;
    // Embedded objects are elements of their own; their marks are no text.
    std::string plain;
    plain.reserve(text->size());
    size_t from = 0;
    for (size_t at = text->find(objectReplacement); at != std::string::npos;
         at = text->find(objectReplacement, from)) {
        plain.append(*text, from, at - from);
        from = at + objectReplacement.size();
    }
    plain.append(*text, from, std::string::npos);
    out = newAXObject(AXKind::string);
    out->text = std::move(plain);
    return 0;
}

AXError readChildCount(AXObject* e, int64_t& count) {
    setTimeoutOf(e);
    const auto children = intProperty(e->node, "org.a11y.atspi.Accessible", "ChildCount");
    if (!children) return kCannotComplete;
    count = *children < 0 ? 0 : *children;
    return 0;
}

AXError readChildSlice(AXObject* e, int64_t index, int64_t maxValues, AXObject*& out) {
    setTimeoutOf(e);
    const NodeRef& node = e->node;
    const int64_t end = index + std::min(maxValues, maxSlice);
    if (end > G_MAXINT32) return kIllegalArgument;
    std::vector<ReplyRef> asked;
    for (int64_t i = index; i < end; ++i) {
        asked.push_back(send(*node, "org.a11y.atspi.Accessible", "GetChildAtIndex",
                             g_variant_new("(i)", static_cast<gint32>(i))));
    }
    AXObject* list = newAXObject(AXKind::array);
    std::vector<NodeRef> kids;
    for (const ReplyRef& reply : asked) {
        if (NodeRef kid = objectReply(reply, *node)) kids.push_back(std::move(kid));
    }
    // Their values are asked for together, before any of them is read.
    for (const NodeRef& kid : kids) prefetch(kid);
    for (NodeRef& kid : kids) list->items.push_back(newAXElement(std::move(kid), e->pid));
    out = list;
    return 0;
}

}  // namespace atspi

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
    AXObject* o = atspi::newAXObject(AXKind::range);
    o->range = range;
    return AXRef::adopt(o);
}

}  // namespace platform
