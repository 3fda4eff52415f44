// JSON reading and compact writing, as both programs rely on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

struct JsonNode;

// A read-only view of one value inside a parsed line. Cheap to copy; keeps the line's document
// alive.
class JsonValue {
  public:
    bool isNull() const;
    bool isBool() const;
    bool isNumber() const;  // booleans are not numbers here; see truncatedInteger()
    bool isString() const;
    bool isArray() const;
    bool isObject() const;

    // Object member, or nothing when this is not an object or has no such key.
    std::optional<JsonValue> member(std::string_view key) const;
    // Array items in order; empty for anything that is not an array.
    std::vector<JsonValue> items() const;
    // The text of a string value.
    std::optional<std::string> string() const;
    // A number whose value is integral and fits a signed 64-bit integer (7, -4, 7.0, 1e2);
    // nothing for fractions, out-of-range numbers and every other type.
    std::optional<int64_t> exactInteger() const;
    // A number read the way the host platform's JSON reader hands it over: fractions
    // truncated toward zero, true and false as 1 and 0; nothing for other types and for
    // numbers outside the signed 64-bit range.
    std::optional<int64_t> truncatedInteger() const;

    JsonValue(std::shared_ptr<const JsonNode> doc, const void* node)
        : doc_(std::move(doc)), node_(node) {}

  private:
    std::shared_ptr<const JsonNode> doc_;
    const void* node_;
};

// Parses one line. Only a top-level object or array counts; an empty line, a bare scalar or
// malformed text gives nothing; so does a line with a NUL byte anywhere. Bytes that are not
// valid UTF-8 are replaced by U+FFFD first.
std::optional<JsonValue> parseJsonLine(std::string_view line);

// True when arrays and objects in the text nest more than limit deep. Building and destroying
// such a value, or walking it, recurses: a hostile text is refused before it is parsed.
bool nestedDeeperThan(std::string_view text, size_t limit);

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD.
std::string validUtf8(std::string_view bytes);

using JsonField = std::variant<int64_t, bool, std::string>;
using JsonFields = std::vector<std::pair<std::string, JsonField>>;

// Compact JSON object text for the fields (no spaces, control characters escaped, no line
// feed), or nothing when it cannot be serialised.
std::optional<std::string> serializeCompact(const JsonFields& fields);

}  // namespace platform
