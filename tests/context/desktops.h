// Simulated desktops and texts built by the tests, in the sim's own JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/child.h"

namespace simtest {

// The text of a file in tests/fixtures.
inline std::string fixture(const std::string& name) {
    return support::readFile(std::string(FIXTURES_DIR) + "/" + name);
}

inline nlohmann::json fixtureJson(const std::string& name) {
    return nlohmann::json::parse(fixture(name));
}

inline std::string repeated(const std::string& unit, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += unit;
    return text;
}

inline nlohmann::json staticText(const std::string& id, const std::string& value) {
    return {{"id", id}, {"role", "AXStaticText"}, {"attributes", {{"AXValue", value}}}};
}

// An application focusing no element, whose focused window "win" holds the given children.
inline nlohmann::json windowApplication(int32_t pid, const std::string& name,
                                        const nlohmann::json& windowAttributes,
                                        const nlohmann::json& children) {
    return {{"pid", pid},
            {"name", name},
            {"attributes", {{"AXFocusedWindow", {{"ref", "win"}}}}},
            {"children",
             {{{"id", "win"},
               {"role", "AXWindow"},
               {"attributes", windowAttributes},
               {"children", children}}}}};
}

// A desktop of that one application, in front.
inline nlohmann::json windowDesktop(int32_t pid, const std::string& name,
                                    const nlohmann::json& windowAttributes,
                                    const nlohmann::json& children) {
    return {{"frontmost", pid},
            {"applications",
             nlohmann::json::array({windowApplication(pid, name, windowAttributes, children)})}};
}

// A window of titled children that answer after a delay each.
inline std::string slowWindow(int children, int delayMs) {
    nlohmann::json kids = nlohmann::json::array();
    for (int i = 1; i <= children; ++i) {
        const std::string number = std::to_string(i);
        kids.push_back({{"id", "c" + number},
                        {"role", "AXButton"},
                        {"delayMs", delayMs},
                        {"attributes", {{"AXTitle", "button " + number}}}});
    }
    return windowDesktop(700, "Slow", {{"AXTitle", "Window"}}, kids).dump();
}

}  // namespace simtest
