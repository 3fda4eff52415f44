#!/usr/bin/python3
# Prints the screen position "X Y" of the middle of a word shown by the application with the
# given pid, found in the text of its elements on screen; nothing when it is not shown. For a
# double click on a word where no key selects one (a document viewer's page).
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find(accessible, word, budget):
    budget[0] -= 1
    if budget[0] < 0:
        return None
    application = accessible.get_role() == Atspi.Role.APPLICATION
    if not application and not accessible.get_state_set().contains(Atspi.StateType.SHOWING):
        return None
    if "Text" in accessible.get_interfaces():
        count = Atspi.Text.get_character_count(accessible)
        at = Atspi.Text.get_text(accessible, 0, count).find(word)
        if at >= 0:
            box = Atspi.Text.get_range_extents(accessible, at, at + len(word),
                                               Atspi.CoordType.SCREEN)
            if box.width > 0 and box.height > 0:
                return box.x + box.width // 2, box.y + box.height // 2
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            found = find(child, word, budget)
            if found:
                return found
    return None


def main():
    pid, word = int(sys.argv[1]), sys.argv[2]
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            found = find(app, word, [5000])
            if found:
                print(found[0], found[1])
            return


main()
