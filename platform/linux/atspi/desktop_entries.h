// Desktop entries: the files that tell a desktop an application's name and how to start it.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace platform::atspi {

struct DesktopEntry {
    std::string id;  // file name without ".desktop"
    std::string name;
    std::string program;  // the executable's file name, from Exec, lowered
    std::string wmClass;  // StartupWMClass, lowered
    // Exec gives the program no arguments but file or URL field codes: it starts the
    // application itself, not one of its tools or settings.
    bool launchesItself = false;
    bool hidden = false;  // NoDisplay or Hidden: not offered to the user
    // Where its directory stands among the data directories, the user's first.
    size_t precedence = 0;
};

// ASCII letters lowered: class names, ids and program names compare without case.
std::string lower(std::string text);
// What follows the last slash of a path, or the whole of it.
std::string fileName(const std::string& path);

// The entry an application's file gives, or nothing when it is not an application's or has no
// name.
std::optional<DesktopEntry> parseDesktopEntry(std::string id, std::istream& text,
                                              size_t precedence);

// The entry to name an application by among several that match it, whatever order they were
// found in: one that starts the application itself over one with options, one offered to the
// user over a hidden one, then the directory that takes precedence and the id. Null for none.
const DesktopEntry* preferredEntry(const std::vector<const DesktopEntry*>& matches);

}  // namespace platform::atspi
