#!/usr/bin/python3
"""Capture time of scrivel against a walker over gi.repository.Atspi, the way a Linux user
would script it, each pair measured in one go on a headless desktop this script starts (and
ends) itself:

- gtk: a 1000-widget GTK window; the walker makes the same reads as scrivel.
- writer: the word processor on the suite's document (heading, paragraphs, list, table) with
  a paragraph selected;
- page: the browser on the suite's page (links and emphasis inside paragraphs, a list, a table,
  a form with a password, a collapsed section, a background tab) with words selected.
  For these two the walker makes the reads a correct capture needs: the visibility of each
  node, each embedded object's text in its place, and the selection in the focused subtree.
- first: a small GTK window with little text, met by a fresh scrivel each time: the first
  three captures right after it starts, and one more once 2 s have passed since it met the
  window (the baseline: the same capture without what meeting an application costs). Given a
  second build directory, the same for that build's scrivel, the two taking turns in one run.

The first three scenarios also measure their floor: BUILD_DIR/bench/pipelined_floor records,
as a monitor of the accessibility bus, the calls of one scrivel capture, then sends all of them
at once, ROUNDS times, and times the replies. That is how fast the application answers exactly
what a capture asks when no call waits for another.

usage: bench/linux_accessibility_bench.py BUILD_DIR [ROUNDS] [gtk,writer,page,first]
                                          [BEFORE_BUILD_DIR]
BUILD_DIR holds scrivel, built on the AT-SPI2 backend (the default on Linux), and
bench/pipelined_floor (not needed for first alone). Given BEFORE_BUILD_DIR, that build's scrivel
takes turns with the first one in every scenario (each measures ROUNDS captures twice, in
alternating order); the floor is recorded from the first build's capture. Prints one line per
scenario: "BENCH name scrivel_ms walker_ms floor_ms" (and "BENCH_OTHER name build_dir ..." for
the second build), and for first (ROUNDS
fresh starts per build), one line per build: "FIRST build_dir capture1_ms capture2_ms
capture3_ms after_2s_ms".
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "..", "tests", "linux_accessibility", "context_app.py")
FIXTURES = os.path.join(HERE, "..", "tests", "linux_apps")
MAX_NODES, MAX_DEPTH = 500, 30


def start_desktop(root):
    for name in ("xdg", "home"):
        os.makedirs(os.path.join(root, name), mode=0o700)
    os.environ.update(
        XDG_RUNTIME_DIR=os.path.join(root, "xdg"),
        HOME=os.path.join(root, "home"),
        XDG_CACHE_HOME=os.path.join(root, "home", ".cache"),
        GSETTINGS_BACKEND="memory",
    )
    # A session's own accessibility bus must not be the one this desktop uses.
    for name in ("NO_AT_BRIDGE", "AT_SPI_BUS_ADDRESS"):
        os.environ.pop(name, None)
    started = []
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    started.append(xvfb)
    os.environ["DISPLAY"] = ":" + xvfb.stdout.readline().strip()
    address = "unix:path=" + os.path.join(root, "bus")
    bus = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address,
         "--print-address=1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    started.append(bus)
    bus.stdout.readline()
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    started.append(subprocess.Popen(
        ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    for _ in range(300):
        ask = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
            capture_output=True, text=True)
        if "boolean true" in ask.stdout:
            break
        time.sleep(0.1)
    return started


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()


def start_gtk(root):
    app = subprocess.Popen(
        ["/usr/bin/python3", APP, "--app-name", "Big", "--title", "Thousand", "--no-web",
         "--widgets", "1000"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if app.stdout.readline().strip() != "ready":
        raise SystemExit("the test application did not start")
    return app


def start_small_gtk():
    app = subprocess.Popen(
        ["/usr/bin/python3", APP, "--app-name", "Notes", "--title", "Small window", "--no-web"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if app.stdout.readline().strip() != "ready":
        raise SystemExit("the test application did not start")
    return app


def copy_fixture(name, to):
    os.makedirs(os.path.dirname(to), exist_ok=True)
    shutil.copy(os.path.join(FIXTURES, name), to)


def show(argv, env, window_class, title_has):
    """Starts an application, waits for its window and focuses it (there is no window
    manager); the application's process."""
    app = subprocess.Popen(argv, env={**os.environ, **env}, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    restarted = False
    for _ in range(200):
        if app.poll() is not None and not restarted:
            # The word processor ends once after making a fresh profile.
            restarted = True
            app = subprocess.Popen(argv, env={**os.environ, **env}, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class",
                                "^" + window_class + "$"], capture_output=True, text=True)
        for window in found.stdout.split():
            name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True,
                                  text=True).stdout
            if title_has in name:
                subprocess.run(["xdotool", "windowraise", window, "windowfocus", "--sync",
                                window], capture_output=True, timeout=20)
                return app
        time.sleep(0.3)
    app.kill()
    raise SystemExit(f"{argv[0]} did not show its window")


def start_writer(root):
    office = os.path.join(root, "office")
    copy_fixture("office-registrymodifications.xcu",
                 os.path.join(office, "user", "registrymodifications.xcu"))
    copy_fixture("report.fodt", os.path.join(office, "report.fodt"))
    app = show(["/usr/lib/libreoffice/program/soffice.bin", "--writer", "--norestore",
                "--nologo", "-env:UserInstallation=file://" + office,
                os.path.join(office, "report.fodt")], {"SAL_USE_VCLPLUGIN": "gtk3"},
               "libreoffice-writer", "report.fodt")
    time.sleep(2)
    # The second paragraph selected.
    subprocess.run(["xdotool", "key", "--delay", "100", "ctrl+Home", "Down", "shift+End"],
                   timeout=20)
    return app


def start_page(root):
    profile = os.path.join(root, "firefox")
    copy_fixture("firefox-user.js", os.path.join(profile, "user.js"))
    pages = ["file://" + os.path.join(os.path.abspath(FIXTURES), name)
             for name in ("page.html", "background_tab.html")]
    argv = ["/usr/bin/firefox-esr", "--no-remote", "--profile", profile] + pages
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0:
        argv = ["unshare", "-n"] + argv
    return show(argv, {"GNOME_ACCESSIBILITY": "1", "MOZ_CRASHREPORTER_DISABLE": "1"},
                "firefox-esr", "River walk")


def front_window(Atspi):
    desktop = Atspi.get_desktop(0)
    window = None
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        for j in range(app.get_child_count()):
            w = app.get_child_at_index(j)
            if w.get_state_set().contains(Atspi.StateType.ACTIVE):
                window = w
    return window


class Pieces:
    def __init__(self):
        self.pieces, self.seen = [], set()

    def offer(self, value):
        value = (value or "").strip()
        if len(value) >= 2 and value not in self.seen:
            self.seen.add(value)
            self.pieces.append(value)


def walker_capture(Atspi):
    """The reads capture makes, one libatspi call each, as a one-shot script makes them."""
    text_roles = {Atspi.Role.LABEL, Atspi.Role.STATIC, Atspi.Role.TEXT, Atspi.Role.ENTRY}
    window = front_window(Atspi)
    out = Pieces()
    queue, nodes = [(window, 0)], 0
    while queue and nodes < MAX_NODES:
        node, depth = queue.pop(0)
        role = node.get_role()
        nodes += 1
        if role == Atspi.Role.PASSWORD_TEXT:
            continue
        out.offer(node.get_name())
        out.offer(node.get_description())
        if role in text_roles:
            text = node.get_text_iface()
            if text is not None:
                out.offer(Atspi.Text.get_text(text, 0, -1))
        if depth < MAX_DEPTH:
            for k in range(node.get_child_count()):
                queue.append((node.get_child_at_index(k), depth + 1))
    return nodes, "\n".join(out.pieces)


def correct_walker_capture(Atspi):
    """What a correct capture has to read: each node's states (a node that is not SHOWING and
    VISIBLE is skipped with its subtree), role, name and description; the text of text nodes
    with each embedded object's text in its place (through the Hypertext interface), those
    objects not read again; and the selection of the text nodes in the focused subtree."""
    S = Atspi.StateType
    plain = {Atspi.Role.LABEL, Atspi.Role.STATIC, Atspi.Role.TEXT, Atspi.Role.ENTRY,
             Atspi.Role.PARAGRAPH, Atspi.Role.HEADING, Atspi.Role.LIST_ITEM,
             Atspi.Role.TABLE_CELL, Atspi.Role.COLUMN_HEADER, Atspi.Role.ROW_HEADER,
             Atspi.Role.LINK, Atspi.Role.CAPTION, Atspi.Role.DOCUMENT_TEXT}

    def expanded(node):
        text = node.get_text_iface()
        if text is None:
            return ""
        value = Atspi.Text.get_text(text, 0, -1)
        if "\ufffc" not in value:
            return value
        hypertext = node.get_hypertext_iface()
        if hypertext is None:
            return value.replace("\ufffc", "")
        inserts = {}
        for i in range(Atspi.Hypertext.get_n_links(hypertext)):
            link = Atspi.Hypertext.get_link(hypertext, i)
            child = Atspi.Hyperlink.get_object(link, 0)
            inserts[Atspi.Hyperlink.get_start_index(link)] = child
            expanded_objects[hash(child)] = child  # kept alive: hashes stay unique
        return "".join(expanded(inserts[i]) if c == "\ufffc" and i in inserts else c
                       for i, c in enumerate(value) if c != "\ufffc" or i in inserts)

    window = front_window(Atspi)
    out, selections, expanded_objects = Pieces(), [], {}
    queue, nodes = [(window, 0, False)], 0
    while queue and nodes < MAX_NODES:
        node, depth, in_focus = queue.pop(0)
        if hash(node) in expanded_objects:
            continue
        states = node.get_state_set()
        if not (states.contains(S.SHOWING) and states.contains(S.VISIBLE)):
            continue
        role = node.get_role()
        nodes += 1
        if role == Atspi.Role.PASSWORD_TEXT:
            continue
        in_focus = in_focus or states.contains(S.FOCUSED)
        out.offer(node.get_name())
        out.offer(node.get_description())
        if role in plain:
            out.offer(expanded(node))
            text = node.get_text_iface()
            if in_focus and text is not None and Atspi.Text.get_n_selections(text) > 0:
                r = Atspi.Text.get_selection(text, 0)
                selections.append(Atspi.Text.get_text(text, r.start_offset, r.end_offset))
        if depth < MAX_DEPTH:
            for k in range(node.get_child_count()):
                queue.append((node.get_child_at_index(k), depth + 1, in_focus))
    return nodes, "\n".join(selections + out.pieces)


# Each scenario: its title, how it starts, its walker, and a line its capture holds once the
# application shows all of it (a browser builds its page's tree a while after showing it).
SCENARIOS = {
    "gtk": ("1000-widget GTK window", start_gtk, walker_capture, "Row 10"),
    "writer": ("word processor document", start_writer, correct_walker_capture,
               "Harbour survey"),
    "page": ("browser page", start_page, correct_walker_capture, "A walk along the river"),
}


class Scrivel:
    """scrivel --server, ready once its capture of the front window holds the line the
    application shows: the window is known, libatspi has what the application announced, and
    the application has built its whole tree."""

    def __init__(self, build, shows, wrap=(), wait=True):
        self.process = subprocess.Popen([*wrap, os.path.join(build, "scrivel"), "--server"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.next_id = 1
        self.process.stdout.readline()
        if not wait:
            return
        for _ in range(150):
            reply = self.capture()
            if reply.get("ok") and (not shows or shows in reply["text"].split("\n")):
                return
            time.sleep(0.2)
        raise SystemExit(f"the capture never showed {shows!r}")

    def capture(self):
        self.next_id += 1
        self.process.stdin.write(json.dumps({"command": "capture", "id": self.next_id}) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())


def scrivel_captures(build, rounds, shows):
    """rounds captures of a settled application by a scrivel of the build: their durationMs,
    the host's round trips, the characters of the last and how many failed."""
    server = Scrivel(build, shows)
    try:
        # Measured on a settled application: a browser answers slowly for a few seconds after
        # it showed its page, while it builds the page's tree.
        time.sleep(3)
        durations, trips, characters, failed = [], [], 0, 0
        for _ in range(rounds):
            begin = time.perf_counter()
            reply = server.capture()
            trips.append((time.perf_counter() - begin) * 1000)
            if not reply.get("ok"):
                failed += 1
                print("failed:", reply.get("error"), file=sys.stderr)
                continue
            durations.append(reply["durationMs"])
            characters = reply["characters"]
        return durations, trips, characters, failed
    finally:
        stop(server.process)


def measure(builds, rounds, name, root, Atspi):
    """The scenario's captures by each build's scrivel (taking turns, twice round, so that each
    sees the same machine), the floor and the walker, in one run."""
    title, start, walker_capture_of, shows = SCENARIOS[name]
    app = start(root)
    try:
        runs = {build: ([], [], 0, 0) for build in builds}
        floor = None
        for turn in range(2 if len(builds) > 1 else 1):
            for build in builds if turn == 0 else builds[::-1]:
                d, t, c, f = scrivel_captures(build, rounds, shows)
                got = runs[build]
                runs[build] = (got[0] + d, got[1] + t, c, got[3] + f)
            if floor is None:
                floor = measure_floor(builds[0], rounds, shows)

        walker = []
        for i in range(rounds + 1):
            begin = time.perf_counter()
            nodes, text = walker_capture_of(Atspi)
            if i > 0:
                walker.append((time.perf_counter() - begin) * 1000)
    finally:
        stop(app)
    w = statistics.median(walker)
    f, requests, errors = floor
    print(f"{title}, {rounds} captures each, medians")
    print(f"Python Atspi walker     {w:8.1f} ms  ({nodes} nodes, {len(text)} bytes)")
    print(f"floor (pipelined)       {f:8.1f} ms  ({requests} requests, {errors} errors)")
    for build in builds:
        durations, trips, characters, failed = runs[build]
        s = statistics.median(durations)
        # durationMs is whole milliseconds, cut down; the host's round trip (request written to
        # reply read) bounds the capture from above.
        t = statistics.median(trips)
        print(f"{build}: scrivel capture {s:8.1f} ms  ({characters} characters, {failed} failed)")
        print(f"  round trip        {t:8.1f} ms  (against the floor {t / f:.2f}x)")
        print(f"  against the floor       {s / f:8.2f}x")
        print(f"  speed-up over walker    {w / s:8.1f}x")
        if build == builds[0]:
            print(f"BENCH {name} {s:.1f} {w:.1f} {f:.1f}")
        else:
            print(f"BENCH_OTHER {name} {build} {s:.1f} {w:.1f} {f:.1f}")


SMALL_SHOWS = "Label text about apples"


def first_captures(build):
    """A fresh scrivel's first three captures of the small window, as soon as it is ready, and
    one more once 2 s have passed since it met the window: the durationMs of each, and the
    host's round trip of the first."""
    server = Scrivel(build, SMALL_SHOWS, wait=False)
    try:
        met = time.monotonic()
        durations, trip = [], None
        for i in range(4):
            if i == 3:
                time.sleep(max(0.0, met + 2.3 - time.monotonic()))
            begin = time.perf_counter()
            reply = server.capture()
            if trip is None:
                trip = (time.perf_counter() - begin) * 1000
            if not reply.get("ok") or SMALL_SHOWS not in reply["text"].split("\n"):
                # A capture of something else is no figure for this window.
                print(f"{build}: capture {i + 1} was not of the window:", reply, file=sys.stderr)
                return None
            durations.append(reply["durationMs"])
        return durations, trip
    finally:
        stop(server.process)


def measure_first(builds, rounds):
    app = start_small_gtk()
    try:
        # The window is on top and its tree built before any measured scrivel meets it.
        stop(Scrivel(builds[0], SMALL_SHOWS).process)
        runs = {build: [] for build in builds}
        for r in range(rounds):
            # Taking turns, each going first in every other round: both see the same machine.
            for build in builds[r % 2:] + builds[:r % 2]:
                result = first_captures(build)
                if result:
                    runs[build].append(result)
    finally:
        stop(app)
    print(f"small GTK window, first captures of a fresh scrivel, medians of {rounds} starts")
    for build in builds:
        got = runs[build]
        if not got:
            print(f"FIRST {build} - - - -")
            continue
        m = [statistics.median(d[i] for d, _ in got) for i in range(4)]
        t = statistics.median(trip for _, trip in got)
        print(f"{build}: captures 1, 2, 3: {m[0]:.0f}, {m[1]:.0f}, {m[2]:.0f} ms; "
              f"after 2 s: {m[3]:.0f} ms; first round trip {t:.1f} ms "
              f"({len(got)} of {rounds} starts)")
        print(f"FIRST {build} {m[0]:.0f} {m[1]:.0f} {m[2]:.0f} {m[3]:.0f}")


# Where the applications' own AT-SPI2 sockets are (under the runtime directory; as root, or not).
PEER_SOCKETS = '"$1"/at-spi2-socket-* "$1"/at-spi2-*/socket'


def measure_floor(build, rounds, shows):
    """The floor's median, request count and errors. scrivel talks to each application on the
    application's own socket, which a bus monitor cannot see: the capture the floor records comes
    from a second scrivel, in a mount namespace where those sockets are /dev/null, so that its
    calls (the same calls) go over the bus. The floor replays them on the applications' own
    sockets, as scrivel would send them."""
    hide = ["unshare", "-m", "sh", "-c",
            f'for s in {PEER_SOCKETS}; do [ -S "$s" ] && mount --bind /dev/null "$s"; done; '
            'shift; exec "$@"', "sh", os.environ["XDG_RUNTIME_DIR"]]
    recorder = Scrivel(build, shows, hide)
    # Two more captures before recording, so that the recorded one is like the measured ones.
    for _ in range(2):
        recorder.capture()
    floor = subprocess.Popen([os.path.join(build, "bench", "pipelined_floor"), str(rounds)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if floor.stdout.readline().strip() != "ready":
            raise SystemExit("the floor program did not start monitoring")
        reply = recorder.capture()
        floor.stdin.write("stop\n")
        floor.stdin.flush()
        if not reply.get("ok"):
            raise SystemExit(f"the capture the floor recorded failed: {reply.get('error')}")
        words = floor.stdout.readline().split()
        if len(words) != 4 or words[0] != "FLOOR":
            raise SystemExit("the floor program gave no figure")
        return float(words[1]), int(words[2]), int(words[3])
    finally:
        stop(floor)
        stop(recorder.process)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    names = sys.argv[3].split(",") if len(sys.argv) > 3 else [*SCENARIOS, "first"]
    builds = [build, *sys.argv[4:5]]
    needed = [os.path.join(b, "scrivel") for b in builds]
    if any(name in SCENARIOS for name in names):
        needed.append(os.path.join(build, "bench", "pipelined_floor"))
    for program in needed:
        if not os.access(program, os.X_OK):
            raise SystemExit(f"missing {program}: build it first")
    root = tempfile.mkdtemp(prefix="scrivel-bench-")
    started = []
    try:
        started = start_desktop(root)
        import gi
        # The walker uses the interface getters of libatspi 2.46, which PyGObject calls old.
        warnings.filterwarnings("ignore", category=DeprecationWarning)
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        for name in names:
            if name == "first":
                measure_first(builds, rounds)
            else:
                measure(builds, rounds, name, root, Atspi)
    finally:
        for process in started:
            stop(process)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
