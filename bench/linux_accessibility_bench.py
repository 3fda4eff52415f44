#!/usr/bin/python3
"""Capture of a 1000-widget GTK window: scrivel against a walker over gi.repository.Atspi
that makes the same reads, the way a Linux user would script it. Both run in one go, on a
headless desktop this script starts (and ends) itself.

usage: bench/linux_accessibility_bench.py BUILD_DIR [ROUNDS]
BUILD_DIR holds scrivel, built on the AT-SPI2 backend (the default on Linux).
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

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "..", "tests", "linux_accessibility", "context_app.py")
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
    app = subprocess.Popen(
        ["/usr/bin/python3", APP, "--app-name", "Big", "--title", "Thousand", "--no-web",
         "--widgets", "1000"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    started.append(app)
    if app.stdout.readline().strip() != "ready":
        raise SystemExit("the test application did not start")
    return started


def walker_capture(Atspi):
    """The reads capture makes, one libatspi call each, as a one-shot script makes them."""
    text_roles = {Atspi.Role.LABEL, Atspi.Role.STATIC, Atspi.Role.TEXT, Atspi.Role.ENTRY}
    desktop = Atspi.get_desktop(0)
    window = None
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        for j in range(app.get_child_count()):
            w = app.get_child_at_index(j)
            if w.get_state_set().contains(Atspi.StateType.ACTIVE):
                window = w
    pieces, seen = [], set()

    def offer(value):
        value = (value or "").strip()
        if len(value) >= 2 and value not in seen:
            seen.add(value)
            pieces.append(value)

    queue, nodes = [(window, 0)], 0
    while queue and nodes < MAX_NODES:
        node, depth = queue.pop(0)
        role = node.get_role()
        nodes += 1
        if role == Atspi.Role.PASSWORD_TEXT:
            continue
        offer(node.get_name())
        offer(node.get_description())
        if role in text_roles:
            text = node.get_text_iface()
            if text is not None:
                offer(Atspi.Text.get_text(text, 0, -1))
        if depth < MAX_DEPTH:
            for k in range(node.get_child_count()):
                queue.append((node.get_child_at_index(k), depth + 1))
    return nodes, "\n".join(pieces)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    root = tempfile.mkdtemp(prefix="scrivel-bench-")
    started = []
    try:
        started = start_desktop(root)
        server = subprocess.Popen([os.path.join(build, "scrivel"), "--server"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        started.insert(0, server)
        server.stdout.readline()

        def capture(request_id):
            server.stdin.write(json.dumps({"command": "capture", "id": request_id}) + "\n")
            server.stdin.flush()
            return json.loads(server.stdout.readline())

        # Until the window is known and libatspi has what the application announced.
        next_id = 1
        for _ in range(100):
            next_id += 1
            if capture(next_id).get("ok"):
                break
            time.sleep(0.2)
        scrivel, characters, failed = [], 0, 0
        for _ in range(rounds):
            next_id += 1
            reply = capture(next_id)
            if not reply.get("ok"):
                failed += 1
                print("failed:", reply.get("error"), file=sys.stderr)
                continue
            scrivel.append(reply["durationMs"])
            characters = reply["characters"]

        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        walker = []
        for i in range(rounds + 1):
            start = time.perf_counter()
            nodes, text = walker_capture(Atspi)
            if i > 0:
                walker.append((time.perf_counter() - start) * 1000)

        s, w = statistics.median(scrivel), statistics.median(walker)
        print(f"1000-widget GTK window, {rounds} captures each, medians")
        print(f"scrivel capture   {s:8.1f} ms  ({characters} characters, {failed} failed)")
        print(f"Python Atspi walker     {w:8.1f} ms  ({nodes} nodes, {len(text)} bytes)")
        print(f"speed-up                {w / s:8.1f}x")
    finally:
        for process in started:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
