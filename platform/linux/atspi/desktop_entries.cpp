/*
 * Turns desktop entry files into DesktopEntry records and picks one among several that match an
 * application. parseDesktopEntry reads only the keys of the "[Desktop Entry]" group and keeps the
 * entry only for an application with a name; preferredEntry compares the matches by rank, so the
 * order they arrive in does not matter.
 */
#include "platform/linux/atspi/desktop_entries.h"

#include <glib.h>

#include <algorithm>
#include <tuple>

namespace platform::atspi {

namespace {

// Splits on single spaces and skips empty runs: "a  b" gives "a" and "b". When no space is left,
// find gives npos, so end becomes the text's size and the loop ends.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        const auto end = std::min(text.find(' ', at), text.size());
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool fileOrUrlCode(const std::string& word) {
    return word == "%f" || word == "%F" || word == "%u" || word == "%U";
}

// Lower is preferred; the id comes last, so the order of files on disk never decides.
auto rank(const DesktopEntry& e) {
    // In the tuple, false sorts before true, so an entry that launches itself and is not hidden
    // wins first.
    return std::make_tuple(!e.launchesItself, e.hidden, e.precedence, e.id);
}

}  // namespace

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

std::string fileName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<DesktopEntry> parseDesktopEntry(std::string id, std::istream& text,
                                              size_t precedence) {
    DesktopEntry entry;
    entry.id = std::move(id);
    entry.precedence = precedence;
    // Each group header sets this again, so keys in later groups, such as action groups, are
    // ignored.
    bool inMain = false;
    bool application = false;
    for (std::string line; std::getline(text, line);) {
        if (line.starts_with('[')) {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        // The value starts after the first '=' only, so "Exec=env A=b prog" keeps "env A=b prog"
        // whole.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "Name") entry.name = value;
        if (key == "StartupWMClass") entry.wmClass = lower(value);
        if (key == "Type") application = value == "Application";
        if ((key == "NoDisplay" || key == "Hidden") && value == "true") entry.hidden = true;
        if (key == "Exec") {
            // The program: the first word, skipping an "env VAR=value" prefix.
            const auto all = words(value);
            // For "env LANG=C /usr/bin/Foo %U" this skips two words, giving program "foo" and
            // launchesItself true. If every word is skipped, the program is empty and
            // launchesItself is false.
            size_t at = 0;
            while (at < all.size() &&
                   (all[at] == "env" || all[at].find('=') != std::string::npos)) {
                ++at;
            }
            entry.program = at < all.size() ? lower(fileName(all[at])) : std::string();
            entry.launchesItself =
                at < all.size() && std::all_of(all.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                               all.end(), fileOrUrlCode);
        }
    }
    if (!application || entry.name.empty()) return std::nullopt;
    if (!g_utf8_validate(entry.name.data(), static_cast<gssize>(entry.name.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(entry.name.data(), static_cast<gssize>(entry.name.size()));
        entry.name = valid;
        g_free(valid);
    }
    return entry;
}

const DesktopEntry* preferredEntry(const std::vector<const DesktopEntry*>& matches) {
    const DesktopEntry* best = nullptr;
    // Null entries are skipped. Because the comparison is a strict <, the first of two equal ranks
    // is kept.
    for (const DesktopEntry* entry : matches) {
        if (entry != nullptr && (best == nullptr || rank(*entry) < rank(*best))) best = entry;
    }
    return best;
}

}  // namespace platform::atspi
