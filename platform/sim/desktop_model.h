// The simulated desktop as loaded from its JSON description: applications, their element trees
// and how each element answers. Internal to the sim backend.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/accessibility.h"

namespace platform::sim {

// An attribute value as the desktop describes it.
struct Value {
    enum class Type { string, number, boolean, null, ref, array, error, range, rect };
    Type type = Type::null;
    std::string text;              // string; ref: the element id until resolved
    double number = 0;             // number
    bool flag = false;             // boolean
    int32_t code = 0;              // error
    int32_t node = -1;             // ref: index into the application's nodes once resolved
    std::vector<Value> items;      // array
    double box[4] = {0, 0, 0, 0};  // range: location, length; rect: x, y, width, height
};

struct Attribute {
    Value value;
    int delayMs = -1;               // -1: the element's or the application's delay
    int appearsAfterEnableMs = -1;  // -1: always there
    Value before;                   // the answer until it appears
};

struct Node {
    std::string id;
    std::map<std::string, Attribute, std::less<>> attributes;
    int delayMs = -1;               // -1: the application's delay
    int appearsAfterEnableMs = -1;  // -1: always there
    int32_t multipleError = 0;      // non-zero: the combined read fails with it
    // The text-marker reads: the range request answers markerRange when given (an error or
    // null), else a range when markerText is given, else "unsupported"; the string request for
    // that range answers markerText.
    std::optional<Value> markerRange;
    std::optional<Value> markerText;
};

struct App {
    int32_t pid = 0;
    std::optional<std::string> name;
    int delayMs = 0;
    int32_t writeError = 0;
    std::vector<Node> nodes;  // nodes[0] is the application element
    std::unordered_map<std::string, int32_t> index;
    // When the application was asked to switch its tree on (steady clock), at run time.
    std::optional<std::chrono::steady_clock::time_point> enabledAt;
};

struct Desktop {
    bool trusted = true;
    std::optional<int32_t> frontmost;
    int frontmostDelayMs = 0;
    std::vector<App> apps;

    App* app(int32_t pid);
};

// Parses a desktop description; an error text when it is not one.
std::variant<Desktop, std::string> parseDesktop(std::string_view json);
// An attribute value (a plain value form, or the wrapper with delay and appearance) for an
// element of app; references are resolved against it. An error text when it is not one.
std::variant<Attribute, std::string> parseAttribute(const nlohmann::json& json, const App& app);

// The desktop compiled in, used when no file is named.
extern const char* const defaultDesktopJson;

}  // namespace platform::sim
