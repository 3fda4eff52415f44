/*
 * Parses one line of text into a JSON document and reads typed values from it, and writes ordered
 * fields back out as compact text. Before the parser sees a line, it refuses any NUL byte,
 * replaces broken UTF-8 and refuses nesting deeper than 512. It also accepts only an object or
 * array at the top. Each JsonValue carries the document's shared owner with a pointer to its own
 * node, so values taken from members or items stay valid as long as any of them lives. Each
 * accessor returns nullopt or an empty result for a node of the wrong type.
 */
#include "platform/json.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace platform {

// The root lives on the heap behind a shared owner, so node pointers into it stay fixed when the
// owner is moved or copied.
struct JsonNode {
    nlohmann::json root;
};

namespace {

// node_ always points at an nlohmann::json inside the document that doc_ keeps alive.
const nlohmann::json& node(const void* p) {
    return *static_cast<const nlohmann::json*>(p);
}

// Doubles in [-2^63, 2^63) convert to int64 without overflow.
bool fitsInt64(double d) {
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

}  // namespace

bool JsonValue::isNull() const {
    return node(node_).is_null();
}
bool JsonValue::isBool() const {
    return node(node_).is_boolean();
}
bool JsonValue::isNumber() const {
    return node(node_).is_number();
}
bool JsonValue::isString() const {
    return node(node_).is_string();
}
bool JsonValue::isArray() const {
    return node(node_).is_array();
}
bool JsonValue::isObject() const {
    return node(node_).is_object();
}

// Returns nullopt for a non-object or a missing key; the result shares this value's document.
std::optional<JsonValue> JsonValue::member(std::string_view key) const {
    const auto& j = node(node_);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    return JsonValue(doc_, &*it);
}

// A non-array gives an empty vector, the same as an empty array.
std::vector<JsonValue> JsonValue::items() const {
    std::vector<JsonValue> out;
    const auto& j = node(node_);
    if (!j.is_array()) return out;
    out.reserve(j.size());
    for (const auto& item : j) out.emplace_back(doc_, &item);
    return out;
}

std::optional<std::string> JsonValue::string() const {
    const auto& j = node(node_);
    if (!j.is_string()) return std::nullopt;
    return j.get_ref<const std::string&>();
}

// Booleans give nullopt; 3.0 gives 3, 3.5 and NaN give nullopt, and an unsigned 2^63 gives
// nullopt.
std::optional<int64_t> JsonValue::exactInteger() const {
    const auto& j = node(node_);
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<int64_t>();
    if (j.is_number_unsigned()) {
        auto u = j.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (j.is_number_float()) {
        double d = j.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || !fitsInt64(d)) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

// Booleans count as 1 or 0, and floats are cut toward zero first: -2.7 gives -2, while 1e300 gives
// nullopt.
std::optional<int64_t> JsonValue::truncatedInteger() const {
    const auto& j = node(node_);
    if (j.is_boolean()) return j.get<bool>() ? 1 : 0;
    if (j.is_number_float()) {
        double d = std::trunc(j.get<double>());
        if (!std::isfinite(d) || !fitsInt64(d)) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    return exactInteger();
}

// Each byte that starts no valid sequence becomes U+FFFD and decoding resumes at the next byte:
// 0xC3 followed by 'a' gives U+FFFD then 'a'.
std::string validUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        // ASCII needs no decoding; this keeps long plain lines cheap.
        if (p[i] < 0x80) {
            size_t j = i;
            while (j < n && p[j] < 0x80) ++j;
            out.append(bytes.data() + i, j - i);
            i = j;
            continue;
        }
        utf8proc_int32_t cp;
        auto len = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(n - i), &cp);
        if (len < 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.data() + i, static_cast<size_t>(len));
            i += static_cast<size_t>(len);
        }
    }
    return out;
}

// Brackets inside strings and escaped characters are skipped; an unmatched closer at depth zero is
// ignored, so it cannot hide later nesting.
bool nestedDeeperThan(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::optional<JsonValue> parseJsonLine(std::string_view line) {
    // Deeper nesting is refused before parsing: building and destroying such a value
    // recurses, and a hostile line could exhaust the stack.
    constexpr size_t maxDepth = 512;
    // The parser would take a NUL byte for the end of the text and judge only what precedes
    // it. A NUL is never valid JSON, outside a string or raw inside one: the line is refused
    // whole.
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    std::string text = validUtf8(line);
    if (nestedDeeperThan(text, maxDepth)) return std::nullopt;
    auto doc = std::make_shared<JsonNode>();
    // With exceptions off, a parse error yields a discarded value instead of throwing.
    doc->root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc->root.is_discarded()) return std::nullopt;
    if (!doc->root.is_object() && !doc->root.is_array()) return std::nullopt;
    // Taken before the move, since doc is empty afterwards.
    const void* root = &doc->root;
    return JsonValue(std::move(doc), root);
}

// Keys keep the order given; a repeated key overwrites the earlier value in its first position. A
// failure in dump, such as a string that is not valid UTF-8, gives nullopt.
std::optional<std::string> serializeCompact(const JsonFields& fields) {
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    for (const auto& [key, value] : fields) {
        std::visit([&, &k = key](const auto& v) { obj[k] = v; }, value);
    }
    try {
        return obj.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace platform
