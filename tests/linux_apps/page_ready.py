#!/usr/bin/python3
# Waits until the web document of the application with the given pid is the page whose address
# holds the given piece, no longer busy, with at least the given number of children: the page has
# loaded and its tree is built. Prints "ready" then, or nothing after 90 s.
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def document(accessible, depth):
    if accessible is None or depth > 12:
        return None
    if accessible.get_role() == Atspi.Role.DOCUMENT_WEB:
        return accessible
    for i in range(min(accessible.get_child_count(), 64)):
        found = document(accessible.get_child_at_index(i), depth + 1)
        if found is not None:
            return found
    return None


def ready(pid, piece, children):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is None or not window.get_state_set().contains(Atspi.StateType.SHOWING):
                continue
            doc = document(window, 0)
            if doc is None or doc.get_state_set().contains(Atspi.StateType.BUSY):
                continue
            url = Atspi.Document.get_document_attribute_value(doc, "DocURL") or ""
            if piece in url and doc.get_child_count() >= children:
                return True
    return False


def main():
    Atspi.set_timeout(2000, 2000)
    pid, piece, children = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    until = time.monotonic() + 90
    while time.monotonic() < until:
        try:
            if ready(pid, piece, children):
                print("ready")
                return
        except gi.repository.GLib.Error:
            pass
        time.sleep(0.1)


main()
