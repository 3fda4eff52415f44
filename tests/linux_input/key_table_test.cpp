// The key-code table that host developers read in docs/listener.md is the one the listener
// uses: every row, and no key missing from it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/keycodes.h"

namespace {

using platform::x11::macKeyCode;
using platform::x11::xKeycodeFor;

constexpr int kEvdevOffset = 8;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// KEY_* names to their input codes, from the kernel's own header.
std::map<std::string, int> inputKeyCodes() {
    std::map<std::string, int> codes;
    const std::string header = readText(INPUT_EVENT_CODES_H);
    const std::regex define(R"(#define\s+(KEY_\w+)\s+(0x[0-9a-fA-F]+|\d+)\b)");
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
        codes.emplace((*it)[1], std::stoi((*it)[2], nullptr, 0));
    }
    return codes;
}

struct Row {
    int code;
    std::vector<std::string> linuxKeys;  // in the document's order
};

// The rows of the table under "## Key codes".
std::vector<Row> documentedRows() {
    std::istringstream doc(readText(std::string(SOURCE_DIR) + "/docs/listener.md"));
    std::vector<Row> rows;
    bool inSection = false;
    const std::regex row(R"(^\|\s*(\d+)\s*\|\s*0x([0-9A-F]+)\s*\|[^|]+\|([^|]+)\|\s*$)");
    const std::regex key(R"(`(KEY_\w+)`)");
    for (std::string line; std::getline(doc, line);) {
        if (line.starts_with("## ")) inSection = line == "## Key codes";
        std::smatch m;
        if (!inSection || !std::regex_match(line, m, row)) continue;
        Row r{std::stoi(m[1]), {}};
        EXPECT_EQ(std::stoi(m[2], nullptr, 16), r.code) << line;
        const std::string keys = m[3];
        for (std::sregex_iterator it(keys.begin(), keys.end(), key), end; it != end; ++it) {
            r.linuxKeys.push_back((*it)[1]);
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

TEST(KeyCodeTable, TheDocumentedTableIsTheListenersTable) {
    const auto inputCodes = inputKeyCodes();
    const auto rows = documentedRows();
    ASSERT_GT(rows.size(), 100u);

    std::set<std::pair<int, int>> documented;  // (input code, Mac code)
    std::set<int> codes;
    for (const auto& row : rows) {
        EXPECT_TRUE(codes.insert(row.code).second) << "Mac code listed twice: " << row.code;
        if (row.linuxKeys.empty()) {
            // Only Fn has no Linux key of its own.
            EXPECT_EQ(row.code, platform::x11::kMacFunctionKey);
            continue;
        }
        for (size_t i = 0; i < row.linuxKeys.size(); ++i) {
            const auto found = inputCodes.find(row.linuxKeys[i]);
            ASSERT_NE(found, inputCodes.end()) << "no such Linux key: " << row.linuxKeys[i];
            const int x = found->second + kEvdevOffset;
            EXPECT_EQ(macKeyCode(x), row.code) << row.linuxKeys[i];
            // A shortcut on a shared code is claimed on the key listed first.
            if (i == 0) {
                EXPECT_EQ(xKeycodeFor(row.code), x) << row.linuxKeys[i];
            }
            documented.emplace(found->second, row.code);
        }
    }
    EXPECT_TRUE(codes.contains(platform::x11::kMacFunctionKey)) << "the Fn row is missing";

    std::set<std::pair<int, int>> used;
    for (int x = kEvdevOffset; x < 256; ++x) {
        const int mac = macKeyCode(x);
        if (mac < platform::x11::kUnmappedKeyBase) used.emplace(x - kEvdevOffset, mac);
    }
    EXPECT_EQ(documented, used);
}

}  // namespace
