#!/usr/bin/python3
# A small GTK3 application for the accessibility tests: a closed menu, a collapsed bar, a label,
# a named and described entry, a password entry, a text view with a selection, a button and a
# web view with a paragraph holding a link and a password input. SIGUSR1 brings its window to the front with the text view (and its selection)
# focused; SIGUSR2 moves the focus to a text input inside the web page. It prints "ready" once its window is shown and its page is loaded. The name option
# is not "--name": GTK takes that one for itself.
import argparse
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--app-name", default="Groceries")
parser.add_argument("--title", default="Shopping list")
parser.add_argument("--tag", default="", help="added to every text, to tell two instances apart")
parser.add_argument("--no-web", action="store_true")
parser.add_argument("--widgets", type=int, default=0, help="extra labelled rows, for benchmarks")
args = parser.parse_args()
tag = args.tag

GLib.set_prgname(args.app_name)
GLib.set_application_name(args.app_name)

window = Gtk.Window(title=args.title)
window.set_default_size(640, 600)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
window.add(box)

# A menu bar whose menu is closed, and a collapsed bar: nothing of either is on screen.
menubar = Gtk.MenuBar()
menu_item = Gtk.MenuItem(label="Pantry menu")
submenu = Gtk.Menu()
submenu.append(Gtk.MenuItem(label="Closed menu entry " + tag))
menu_item.set_submenu(submenu)
menubar.append(menu_item)
box.add(menubar)
revealer = Gtk.Revealer()
revealer.add(Gtk.Label(label="Collapsed bar text " + tag))
revealer.set_reveal_child(False)
box.add(revealer)

box.add(Gtk.Label(label="Label text " + tag + "about apples"))

entry = Gtk.Entry()
entry.set_text("Entry value " + tag + "oranges")
entry.get_accessible().set_name("Fruit entry " + tag)
entry.get_accessible().set_description("Describes the fruit " + tag)
box.add(entry)

password = Gtk.Entry()
password.set_visibility(False)
password.set_text("hunter2secret")
box.add(password)

view = Gtk.TextView()
buffer = view.get_buffer()
buffer.set_text("Text view first line " + tag + "bananas\nsecond line with kiwis")
start = buffer.get_iter_at_offset(0)
end = buffer.get_iter_at_offset(len("Text view first line"))
buffer.select_range(start, end)
box.add(view)

box.add(Gtk.Button(label="Press me " + tag))

for i in range(args.widgets):
    box.add(Gtk.Label(label="Row %d %s" % (i, tag)))

loaded = args.no_web
shown = False


def announce():
    if loaded and shown:
        print("ready", flush=True)


if not args.no_web:
    web = WebKit2.WebView()
    web.set_size_request(600, 300)
    box.pack_start(web, True, True, 0)

    def on_load(_view, event):
        global loaded
        if event == WebKit2.LoadEvent.FINISHED:
            loaded = True
            announce()

    web.connect("load-changed", on_load)
    web.load_html(
        "<html><body><h1>Web heading " + tag + "</h1>"
        "<p>First web paragraph " + tag + "about pears.</p>"
        "<p>Second web paragraph " + tag + "about plums.</p>"
        "<p>Walk past <a href='#mill'>the old mill</a> to the river.</p>"
        "<form><input id=query type=text value='Web entry value about figs'>"
        "<input type=password value=webpassword99></form>"
        "</body></html>",
        "about:blank",
    )


def present():
    window.present()
    view.grab_focus()
    print("presented", flush=True)
    return GLib.SOURCE_CONTINUE


def focus_web():
    # Focus inside the web process: only a focus event tells where it went.
    if not args.no_web:
        window.present()
        web.grab_focus()
        web.evaluate_javascript("document.getElementById('query').focus()", -1, None, None,
                                None, lambda *_: print("web focused", flush=True))
    return GLib.SOURCE_CONTINUE


def on_map(*_):
    global shown
    shown = True
    view.grab_focus()
    announce()


window.connect("map-event", on_map)
window.connect("destroy", Gtk.main_quit)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, present)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, focus_web)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: (Gtk.main_quit(), False)[1])
window.show_all()
window.present()
Gtk.main()
sys.exit(0)
