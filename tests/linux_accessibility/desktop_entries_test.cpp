// Which desktop entry names an application when several match it: the same whatever order the
// files are found in.
#include "platform/linux/atspi/desktop_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::atspi::DesktopEntry;

struct File {
    std::string id;
    std::string text;
    size_t precedence = 1;
};

DesktopEntry parsed(const File& file) {
    std::istringstream in(file.text);
    auto entry = platform::atspi::parseDesktopEntry(file.id, in, file.precedence);
    EXPECT_TRUE(entry) << file.id;
    return entry.value_or(DesktopEntry{});
}

std::string app(const std::string& name, const std::string& exec, const std::string& more = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + more;
}

TEST(DesktopEntries, TheChoiceDoesNotDependOnTheOrderFound) {
    struct Case {
        const char* label;
        std::vector<File> files;
        std::string chosen;
    };
    const Case cases[] = {
        {"an entry with options",
         {{"org.xfce.mousepad", app("Mousepad", "mousepad %U")},
          {"org.xfce.mousepad-settings", app("Text Editor Settings", "mousepad --preferences")}},
         "Mousepad"},
        {"a hidden entry",
         {{"viewer", app("Viewer", "viewer %f")},
          {"viewer-open", app("Open With Viewer", "viewer %F", "NoDisplay=true\n")}},
         "Viewer"},
        // Starting the application itself weighs more than being offered to the user.
        {"a hidden entry against one with options",
         {{"chat", app("Chat", "env GDK_BACKEND=x11 chat %U", "NoDisplay=true\n")},
          {"chat-tray", app("Chat Tray", "chat --tray")}},
         "Chat"},
        {"alike but for their directory",
         {{"notes", app("Notes (system)", "notes"), 2}, {"notes", app("Notes", "notes"), 0}},
         "Notes"},
        {"alike but for their id",
         {{"b.editor", app("Editor B", "editor %F")}, {"a.editor", app("Editor A", "editor %F")}},
         "Editor A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<DesktopEntry> entries;
        for (const auto& file : c.files) entries.push_back(parsed(file));
        std::vector<const DesktopEntry*> matches;
        for (const auto& entry : entries) matches.push_back(&entry);
        for (int order = 0; order < 2; ++order) {
            const DesktopEntry* chosen = platform::atspi::preferredEntry(matches);
            ASSERT_NE(chosen, nullptr);
            EXPECT_EQ(chosen->name, c.chosen) << (order == 0 ? "as listed" : "reversed");
            std::reverse(matches.begin(), matches.end());
        }
    }
    EXPECT_EQ(platform::atspi::preferredEntry({}), nullptr);
}

TEST(DesktopEntries, WhatAnEntryTells) {
    struct Case {
        std::string text;
        std::string program;
        bool launchesItself, hidden;
    };
    const Case cases[] = {
        {app("A", "/usr/bin/Mousepad %U"), "mousepad", true, false},
        {app("A", "env A=1 B=2 tool"), "tool", true, false},
        {app("A", "tool --new-window %u"), "tool", false, false},
        {app("A", "tool %U", "Hidden=true\n"), "tool", true, true},
        {app("A", "tool %U", "NoDisplay=false\n[Desktop Action New]\nNoDisplay=true\n"), "tool",
         true, false},
    };
    for (const auto& c : cases) {
        const DesktopEntry entry = parsed({"id", c.text});
        EXPECT_EQ(entry.program, c.program) << c.text;
        EXPECT_EQ(entry.launchesItself, c.launchesItself) << c.text;
        EXPECT_EQ(entry.hidden, c.hidden) << c.text;
    }
    // Not an application's, or nameless: no entry.
    for (const std::string text : {"[Desktop Entry]\nType=Link\nName=Site\nURL=x\n",
                                   "[Desktop Entry]\nType=Application\nExec=tool\n"}) {
        std::istringstream in(text);
        EXPECT_FALSE(platform::atspi::parseDesktopEntry("id", in, 0)) << text;
    }
}

}  // namespace
