#!/usr/bin/python3
"""Capture time and scrivel's peak memory against the size of the document, in one run, on a
headless desktop this script starts (and ends) itself:

- text: Mousepad (a GTK 3 text view) on a log of 1, 10, 100 and 1000 times the character budget
  (24,000 characters), the caret on its middle line;
- page: Firefox on a page of paragraphs of 1, 10 and 100 times the budget, opened at its middle
  paragraph (a page of 1000 budgets, 700,000 paragraphs, takes the browser minutes to lay out);
- chromium: Chromium (with the switch that exposes its page) on the same pages;
- report: LibreOffice Writer on a document of paragraphs of 1, 10 and 100 times the budget, the
  cursor at its end (a document of 1000 budgets takes the word processor minutes to load).

Each document is measured once its application is idle: a large one is laid out in the
background for a while after it shows, and answers slowly meanwhile. Beside each, the floor of bench/linux_accessibility_bench.py: the same application's answer
time for exactly the calls one capture makes, sent all at once.

usage: bench/large_documents_bench.py BUILD_DIR [ROUNDS] [text,page,chromium,report] [FACTORS]
Prints one line per document: "BENCH name factor capture_ms floor_ms peak_kb characters".
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import linux_accessibility_bench as base  # noqa: E402

BUDGET = 24000


def log_line(n):
    return f"Line {n:07d} of the log: the kettle boiled and the train left."


def page_paragraph(n):
    return f"Paragraph {n} of the long page, written to fill it."


def start_text(root, factor):
    lines = max(1, factor * BUDGET // (len(log_line(1)) + 1))
    middle = (lines + 1) // 2
    path = os.path.join(root, f"log-{factor}.txt")
    with open(path, "w") as out:
        for n in range(1, lines + 1):
            out.write(log_line(n) + "\n")
    app = base.show(["/usr/bin/mousepad", "--disable-server", f"--line={middle}", path], {},
                    "Mousepad", os.path.basename(path))
    return app, log_line(middle)


def write_page(root, factor):
    """The page of paragraphs, written once per size; its path and middle paragraph."""
    count = max(1, factor * BUDGET // (len(page_paragraph(1)) + 1))
    middle = (count + 1) // 2
    path = os.path.join(root, f"page-{factor}.html")
    if os.path.exists(path):
        return path, middle
    with open(path, "w") as out:
        out.write('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Long page</title>'
                  "</head><body>\n")
        for n in range(1, count + 1):
            out.write(f'<p id="p{n}">{page_paragraph(n)}</p>\n')
        out.write("</body></html>\n")
    return path, middle


def start_page(root, factor):
    path, middle = write_page(root, factor)
    profile = os.path.join(root, f"firefox-{factor}")
    base.copy_fixture("firefox-user.js", os.path.join(profile, "user.js"))
    argv = ["/usr/bin/firefox-esr", "--no-remote", "--profile", profile,
            f"file://{path}#p{middle}"]
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0:
        argv = ["unshare", "-n"] + argv
    app = base.show(argv, {"GNOME_ACCESSIBILITY": "1", "MOZ_CRASHREPORTER_DISABLE": "1"},
                    "firefox-esr", "Long page")
    return app, page_paragraph(middle)


def start_chromium(root, factor):
    path, middle = write_page(root, factor)
    # With the switch that builds the page's tree from the start, as assistive technology asks.
    argv = ["/usr/bin/chromium", "--no-sandbox", f"--user-data-dir={root}/chromium-{factor}",
            "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
            "--disable-component-update", "--password-store=basic",
            "--force-renderer-accessibility", f"file://{path}#p{middle}"]
    app = base.show(argv, {}, "Chromium", "Long page")
    return app, page_paragraph(middle)


def report_paragraph(n):
    return f"Report paragraph {n}: the harbour master counted the boats at dawn and at dusk."


def start_report(root, factor):
    count = max(1, factor * BUDGET // (len(report_paragraph(1)) + 1))
    office = os.path.join(root, f"office-{factor}")
    base.copy_fixture("office-registrymodifications.xcu",
                      os.path.join(office, "user", "registrymodifications.xcu"))
    path = os.path.join(office, f"report-{factor}.fodt")
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                  '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                  'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3" '
                  'office:mimetype="application/vnd.oasis.opendocument.text">\n'
                  "<office:body><office:text>\n")
        for n in range(1, count + 1):
            out.write(f"<text:p>{report_paragraph(n)}</text:p>\n")
        out.write("</office:text></office:body></office:document>\n")
    app = base.show(["/usr/lib/libreoffice/program/soffice.bin", "--writer", "--norestore",
                     "--nologo", "-env:UserInstallation=file://" + office, path],
                    {"SAL_USE_VCLPLUGIN": "gtk3"}, "libreoffice-writer", os.path.basename(path))
    time.sleep(2)
    # The cursor to the document's end, as deep as it goes.
    subprocess.run(["xdotool", "key", "ctrl+End"], timeout=20)
    return app, report_paragraph(count)


SCENARIOS = {"text": (start_text, (1, 10, 100, 1000)), "page": (start_page, (1, 10, 100)),
             "chromium": (start_chromium, (1, 10, 100)),
             "report": (start_report, (1, 10, 100))}


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def settle(app, limit=120):
    """Waits until the application is idle (under a tenth of a processor over a second), at
    most limit seconds: a text view of 24 MB lays out its lines in the background for some 15 s
    after showing them, and answers slowly meanwhile. Returns the seconds waited."""
    started = time.monotonic()
    while time.monotonic() - started < limit and app.poll() is None:
        before = cpu_seconds(app.pid)
        time.sleep(1)
        if cpu_seconds(app.pid) - before < 0.1:
            break
    return time.monotonic() - started


def holds(reply, line):
    return any(line in piece for piece in reply.get("text", "").split("\n"))


def measure(build, rounds, name, factor, root):
    start, _ = SCENARIOS[name]
    app, line = start(root, factor)
    server = None
    try:
        server = base.Scrivel(build, None)
        # The document laid out and the caret's line on screen before anything is timed.
        for _ in range(150):
            if holds(server.capture(), line):
                break
            time.sleep(0.2)
        else:
            raise SystemExit(f"{name} x{factor}: the capture never held {line!r}")
        settled = settle(app)
        time.sleep(2)
        durations, characters, missed = [], 0, 0
        for _ in range(rounds):
            reply = server.capture()
            durations.append(reply.get("durationMs", 0))
            characters = reply.get("characters", 0)
            missed += 0 if holds(reply, line) else 1
        peak = peak_kb(server.process.pid)
        base.stop(server.process)
        server = None
        try:
            floor, requests, _ = base.measure_floor(build, rounds, None)
        except SystemExit as failed:
            # The capture is measured; only the floor's figure is missing.
            print(f"{name} x{factor}: no floor: {failed}")
            floor, requests = float("nan"), 0
    finally:
        for process in (server.process if server else None, app):
            if process:
                base.stop(process)
    capture = statistics.median(durations)
    print(f"{name} x{factor}: capture {capture:.1f} ms (max {max(durations)}), floor "
          f"{floor:.1f} ms ({requests} requests), scrivel peak {peak} kB, {characters} "
          f"characters, {missed} of {rounds} without the caret's line; measured once the "
          f"application was idle, after {settled:.0f} s")
    print(f"BENCH {name} {factor} {capture:.1f} {floor:.1f} {peak} {characters}")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    for program in ("scrivel", os.path.join("bench", "pipelined_floor")):
        if not os.access(os.path.join(build, program), os.X_OK):
            raise SystemExit(f"missing {os.path.join(build, program)}: build {build} first")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    names = sys.argv[3].split(",") if len(sys.argv) > 3 else list(SCENARIOS)
    chosen = [int(f) for f in sys.argv[4].split(",")] if len(sys.argv) > 4 else None
    root = tempfile.mkdtemp(prefix="scrivel-large-")
    started = []
    try:
        started = base.start_desktop(root)
        for name in names:
            for factor in SCENARIOS[name][1]:
                if chosen is None or factor in chosen:
                    measure(build, rounds, name, factor, root)
    finally:
        for process in started:
            base.stop(process)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
