/*
 * Loads a desktop description from JSON into Desktop, App and Node values, and parses single
 * attribute values for later changes. parseDesktop checks nesting depth on the raw text, parses
 * it, then hands each application to AppParser. AppParser flattens the element tree into the app's
 * node list in pre-order, records each id in the app's index, and resolves "ref" values to node
 * indices only after the whole tree is stored, so references may point forward. Failures are
 * thrown internally as LoadError or JSON exceptions and come back from the public functions as a
 * message string.
 */
#include "platform/sim/desktop_model.h"

#include <stdexcept>

#include "platform/json.h"

namespace platform::sim {

namespace {

using nlohmann::json;

// Limit on arrays and objects nested inside one another in a desktop file, checked on the raw text
// before it is parsed.
constexpr size_t maxFileNesting = 256;

// A separate type, so the public entry points can catch the loader's own failures and turn them
// into a message.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what) {
    throw LoadError(what);
}

// Fails on the first key not in keys, naming where. For example, a stray "colour" in an element
// gives '... element "save": unknown key "colour"'.
void allowOnly(const json& object, std::initializer_list<std::string_view> keys,
               const std::string& where) {
    for (const auto& [key, unused] : object.items()) {
        bool known = false;
        for (auto k : keys) known = known || key == k;
        if (!known) fail(where + ": unknown key \"" + key + "\"");
    }
}

int intOf(const json& j, const std::string& what) {
    if (!j.is_number_integer()) fail(what + " must be an integer");
    return j.get<int>();
}

// Zero is refused, so every error value, writeError and multipleError carries a non-zero code.
int32_t errorCodeOf(const json& j, const std::string& what) {
    int code = intOf(j, what);
    if (code == 0) fail(what + " must be a non-zero result code");
    return code;
}

// Numbers of any kind become doubles. An object is accepted only as one single-key form: {"ref":
// id}, {"range": [location, length]} with non-negative integers, {"rect": [x, y, width, height]},
// or {"error": code}. For example, {"range": [3, 5]} gives a range with box 3 and 5.
Value parseValue(const json& j, const std::string& where) {
    Value v;
    if (j.is_string()) {
        v.type = Value::Type::string;
        v.text = j.get<std::string>();
    } else if (j.is_boolean()) {
        v.type = Value::Type::boolean;
        v.flag = j.get<bool>();
    } else if (j.is_number()) {
        v.type = Value::Type::number;
        v.number = j.get<double>();
    } else if (j.is_null()) {
        v.type = Value::Type::null;
    } else if (j.is_array()) {
        v.type = Value::Type::array;
        for (const auto& item : j) v.items.push_back(parseValue(item, where));
    } else if (j.contains("ref") && j.size() == 1) {
        if (!j["ref"].is_string()) fail(where + ": \"ref\" must be an element id");
        v.type = Value::Type::ref;
        v.text = j["ref"].get<std::string>();
    } else if ((j.contains("range") || j.contains("rect")) && j.size() == 1) {
        const bool range = j.contains("range");
        const json& numbers = range ? j["range"] : j["rect"];
        const size_t size = range ? 2 : 4;
        if (!numbers.is_array() || numbers.size() != size) {
            fail(where + (range ? ": \"range\" must be [location, length]"
                                : ": \"rect\" must be [x, y, width, height]"));
        }
        v.type = range ? Value::Type::range : Value::Type::rect;
        for (size_t i = 0; i < size; ++i) {
            if (range ? !numbers[i].is_number_integer() || numbers[i].get<int64_t>() < 0
                      : !numbers[i].is_number()) {
                fail(where + ": bad number in " + j.dump());
            }
            v.box[i] = numbers[i].get<double>();
        }
    } else if (j.contains("error") && j.size() == 1) {
        v.type = Value::Type::error;
        v.code = errorCodeOf(j["error"], where + ": \"error\"");
    } else {
        fail(where + ": unknown value form " + j.dump());
    }
    return v;
}

// Turns each ref's id into that node's index in app.nodes, inside arrays at any depth too. An id
// absent from the app fails. It is run only once every element is indexed, so refs may point
// forward.
void resolve(Value& v, const App& app, const std::string& where) {
    if (v.type == Value::Type::ref) {
        auto it = app.index.find(v.text);
        if (it == app.index.end()) fail(where + ": no element \"" + v.text + "\"");
        v.node = it->second;
    }
    for (auto& item : v.items) resolve(item, app, where);
}

// Any of these keys marks the object as a wrapper around a value, so such an object is never read
// as a bare value form.
bool isWrapper(const json& j) {
    return j.is_object() && (j.contains("value") || j.contains("delayMs") ||
                             j.contains("appearsAfterEnableMs") || j.contains("before"));
}

// A bare value becomes the attribute's value with default settings. A wrapper must hold "value"
// and may add delays and a "before" value. Without "before", that value is an error with kNoValue.
// Refs stay unresolved here.
Attribute parseAttributeUnresolved(const json& j, const std::string& where) {
    Attribute a;
    if (!isWrapper(j)) {
        a.value = parseValue(j, where);
        return a;
    }
    allowOnly(j, {"value", "delayMs", "appearsAfterEnableMs", "before"}, where);
    if (!j.contains("value")) fail(where + ": a wrapped attribute needs \"value\"");
    a.value = parseValue(j["value"], where);
    if (j.contains("delayMs")) a.delayMs = intOf(j["delayMs"], where + ": delayMs");
    if (j.contains("appearsAfterEnableMs")) {
        a.appearsAfterEnableMs = intOf(j["appearsAfterEnableMs"], where + ": appearsAfterEnableMs");
    }
    if (j.contains("before")) {
        a.before = parseValue(j["before"], where);
    } else {
        a.before.type = Value::Type::error;
        a.before.code = kNoValue;
    }
    return a;
}

// Replaces "{name}" by the number in every string of the template.
void substitute(json& j, const std::string& pattern, const std::string& number) {
    // The search resumes after the inserted number, so the number is never rescanned. For example,
    // "row {i}/{i}" with 12 becomes "row 12/12".
    if (j.is_string()) {
        auto& s = j.get_ref<std::string&>();
        for (size_t at = s.find(pattern); at != std::string::npos;
             at = s.find(pattern, at + number.size())) {
            s.replace(at, pattern.size(), number);
        }
    } else if (j.is_structured()) {
        for (auto& item : j) substitute(item, pattern, number);
    }
}

// Builds one App from its JSON through parseRoot, which parses the whole tree first and then
// resolves refs over every node.
class AppParser {
  public:
    explicit AppParser(App& app) : app_(app) {}

    void parseRoot(const json& j) {
        const std::string where = "application " + std::to_string(app_.pid);
        allowOnly(
            j,
            {"pid", "name", "delayMs", "writeError", "id", "role", "subrole", "attributes",
             "children", "appearsAfterEnableMs", "multipleError", "markerRange", "markerText"},
            where);
        if (j.contains("delayMs")) app_.delayMs = intOf(j["delayMs"], where + ": delayMs");
        if (j.contains("writeError")) {
            app_.writeError = errorCodeOf(j["writeError"], where + ": writeError");
        }
        // Works on a copy: the application-level keys are removed so that the rest parses as the
        // root element.
        json element = j;
        for (auto key : {"pid", "name", "delayMs", "writeError"}) element.erase(key);
        if (!element.contains("id")) element["id"] = "app";
        if (!element.contains("role")) element["role"] = "AXApplication";
        parseElement(element);
        for (auto& node : app_.nodes) {
            for (auto& [name, attribute] : node.attributes) {
                const std::string at = where + " element \"" + node.id + "\" " + name;
                resolve(attribute.value, app_, at);
                resolve(attribute.before, app_, at);
            }
            if (node.markerRange) resolve(*node.markerRange, app_, where);
            if (node.markerText) resolve(*node.markerText, app_, where);
        }
    }

  private:
    // Appends the element and its subtree; returns its index.
    int32_t parseElement(const json& j) {
        // The index is reserved before the children are parsed, so a parent's index is below its
        // descendants'. The node is built in a local and moved in at the end, because children
        // appended to app_.nodes may reallocate it.
        if (!j.is_object()) fail("an element must be an object: " + j.dump());
        const auto index = static_cast<int32_t>(app_.nodes.size());
        app_.nodes.emplace_back();
        // Appended, not concatenated: GCC 12 at -O3 warns falsely about "#" + std::string.
        std::string id = "#";
        id += std::to_string(index);
        if (j.contains("id")) {
            if (!j["id"].is_string()) fail("an element id must be text");
            id = j["id"].get<std::string>();
        }
        const std::string where =
            "application " + std::to_string(app_.pid) + " element \"" + id + "\"";
        allowOnly(j,
                  {"id", "role", "subrole", "attributes", "children", "delayMs",
                   "appearsAfterEnableMs", "multipleError", "markerRange", "markerText"},
                  where);
        if (!app_.index.emplace(id, index).second) fail(where + ": duplicate element id");

        Node node;
        node.id = id;
        // Role and subrole are stored as AXRole and AXSubrole. A same-named entry under
        // "attributes", parsed next, replaces them.
        if (j.contains("role")) node.attributes["AXRole"].value = parseValue(j["role"], where);
        if (j.contains("subrole")) {
            node.attributes["AXSubrole"].value = parseValue(j["subrole"], where);
        }
        if (j.contains("attributes")) {
            if (!j["attributes"].is_object()) fail(where + ": \"attributes\" must be an object");
            for (const auto& [name, value] : j["attributes"].items()) {
                node.attributes[name] = parseAttributeUnresolved(value, where + " " + name);
            }
        }
        if (j.contains("delayMs")) node.delayMs = intOf(j["delayMs"], where + ": delayMs");
        if (j.contains("appearsAfterEnableMs")) {
            node.appearsAfterEnableMs =
                intOf(j["appearsAfterEnableMs"], where + ": appearsAfterEnableMs");
        }
        if (j.contains("multipleError")) {
            node.multipleError = errorCodeOf(j["multipleError"], where + ": multipleError");
        }
        if (j.contains("markerRange")) node.markerRange = parseValue(j["markerRange"], where);
        if (j.contains("markerText")) node.markerText = parseValue(j["markerText"], where);

        std::vector<int32_t> kids;
        // Grown on every call, so the flag can be read later by index, as expand does for earlier
        // copies.
        explicitChildren_.resize(app_.nodes.size());
        explicitChildren_[index] = node.attributes.count("AXChildren") != 0;
        if (j.contains("children")) {
            if (!j["children"].is_array()) fail(where + ": \"children\" must be an array");
            for (const auto& child : j["children"]) {
                if (child.is_object() && child.contains("repeat")) {
                    expand(child, kids);
                } else {
                    kids.push_back(parseElement(child));
                }
            }
            // Explicit "AXChildren" among the attributes wins over the nested children.
            if (!explicitChildren_[index]) {
                node.attributes["AXChildren"].value.type = Value::Type::array;  // even if empty
                for (auto k : kids) appendChild(node, k);
            }
        }
        app_.nodes[index] = std::move(node);
        return index;
    }

    // Stores the child by id; parseRoot resolves it to an index once the tree is complete.
    void appendChild(Node& parent, int32_t child) {
        Value ref;
        ref.type = Value::Type::ref;
        ref.text = app_.nodes[child].id;
        Value& list = parent.attributes["AXChildren"].value;
        list.type = Value::Type::array;
        list.items.push_back(std::move(ref));
    }

    // Makes count copies of "element", with "{i}" (or "{name}" when "as" gives name) replaced in
    // every string by 1 up to count. For example, repeat 3 with id "row{i}" gives row1, row2,
    // row3. A count of 0 adds nothing.
    void expand(const json& j, std::vector<int32_t>& kids) {
        allowOnly(j, {"repeat", "as", "nested", "element"}, "repeat");
        const int count = intOf(j["repeat"], "repeat");
        if (count < 0) fail("repeat must not be negative");
        if (!j.contains("element")) fail("repeat needs \"element\"");
        std::string var = "i";
        if (j.contains("as")) {
            if (!j["as"].is_string()) fail("repeat \"as\" must be text");
            var = j["as"].get<std::string>();
        }
        const std::string pattern = "{" + var + "}";
        auto copy = [&](int k) {
            json e = j["element"];
            substitute(e, pattern, std::to_string(k));
            return e;
        };
        if (j.value("nested", false)) {
            // Each copy holds the next as its last child: a chain count deep, built one copy
            // after the other (never by recursion, however deep), numbered in document order.
            int32_t outer = -1;
            for (int k = 1; k <= count; ++k) {
                const int32_t inner = parseElement(copy(k));
                if (outer < 0) {
                    kids.push_back(inner);
                } else if (!explicitChildren_[outer]) {
                    appendChild(app_.nodes[outer], inner);
                }
                outer = inner;
            }
        } else {
            for (int k = 1; k <= count; ++k) kids.push_back(parseElement(copy(k)));
        }
    }

    App& app_;
    // By node index: "AXChildren" was given among the attributes.
    std::vector<bool> explicitChildren_;
};

}  // namespace

// Linear scan. The pointer points into apps and is invalidated when apps grows.
App* Desktop::app(int32_t pid) {
    for (auto& a : apps) {
        if (a.pid == pid) return &a;
    }
    return nullptr;
}

// Returns the desktop or an error message and never throws. Applications are parsed in order, and
// a duplicate pid is refused. "frontmost" is checked only after all of them are loaded, and may be
// absent or null to leave it unset.
std::variant<Desktop, std::string> parseDesktop(std::string_view text) {
    const std::string valid = validUtf8(text);
    // Loading walks the elements by recursion: a deeper file is refused rather than allowed to
    // exhaust the stack. Chains of any depth come from "nested" repeats, which loop.
    if (nestedDeeperThan(valid, maxFileNesting)) {
        return "the desktop nests deeper than " + std::to_string(maxFileNesting) +
               " arrays and objects";
    }
    auto j = json::parse(valid, nullptr, false);
    if (j.is_discarded()) return std::string("the desktop is not JSON");
    if (!j.is_object()) return std::string("the desktop must be a JSON object");
    try {
        allowOnly(j, {"trusted", "frontmost", "frontmostDelayMs", "applications"}, "desktop");
        Desktop d;
        if (j.contains("trusted")) {
            if (!j["trusted"].is_boolean()) fail("\"trusted\" must be true or false");
            d.trusted = j["trusted"].get<bool>();
        }
        if (j.contains("frontmostDelayMs"))
            d.frontmostDelayMs = intOf(j["frontmostDelayMs"], "frontmostDelayMs");
        if (j.contains("applications")) {
            if (!j["applications"].is_array()) fail("\"applications\" must be an array");
            for (const auto& a : j["applications"]) {
                if (!a.is_object() || !a.contains("pid")) fail("an application needs a \"pid\"");
                App app;
                app.pid = intOf(a["pid"], "pid");
                if (d.app(app.pid)) fail("two applications with pid " + std::to_string(app.pid));
                if (a.contains("name") && !a["name"].is_null()) {
                    if (!a["name"].is_string()) fail("an application name must be text or null");
                    app.name = a["name"].get<std::string>();
                }
                // parseRoot receives the whole application object and drops pid, name, delayMs and
                // writeError itself.
                AppParser(app).parseRoot(a);
                d.apps.push_back(std::move(app));
            }
        }
        if (j.contains("frontmost") && !j["frontmost"].is_null()) {
            d.frontmost = intOf(j["frontmost"], "frontmost");
            if (!d.app(*d.frontmost)) fail("frontmost names no application");
        }
        return d;
    } catch (const LoadError& e) {
        return std::string(e.what());
    } catch (const json::exception& e) {
        return std::string(e.what());
    }
}

// Parses one value as a desktop file's attribute would be parsed, then resolves refs against the
// given app's existing elements. The control channel's "set" uses it.
std::variant<Attribute, std::string> parseAttribute(const json& j, const App& app) {
    try {
        Attribute a = parseAttributeUnresolved(j, "value");
        resolve(a.value, app, "value");
        resolve(a.before, app, "value");
        return a;
    } catch (const LoadError& e) {
        return std::string(e.what());
    } catch (const json::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace platform::sim
