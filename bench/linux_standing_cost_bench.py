#!/usr/bin/python3
"""What a running scrivel costs while nobody asks it anything: its wakeups and processor time
while the desktop is idle, and while a person types into a real editor (Mousepad) in front,
on a headless desktop this script starts (and ends) itself.

For each build, in turns (each round starts every build afresh, one at a time, so that no
build's listeners change what the editor announces to another): scrivel --server is started,
captures the editor once, then
- idle: nothing happens for IDLE seconds;
- typing: KEYS characters are typed into the editor (xdotool, 40 ms apart);
then one more capture must hold what was typed. A wakeup is a voluntary context switch of any
of scrivel's threads (/proc/PID/task/*/status): a count, so it does not depend on how busy
the machine is. Processor time is utime + stime of the process, in clock ticks.

Then what one capture costs scrivel itself, on the 1000-widget GTK window of
linux_accessibility_bench.py: its wakeups and processor ticks per capture (counts again), each
build taking turns, 10 captures twice round. Times on a shared machine move; these do not.

usage: bench/linux_standing_cost_bench.py BUILD_DIR [BEFORE_BUILD_DIR|-] [ROUNDS] [KEYS] [IDLE]
Prints, per build, the medians over ROUNDS (3 by default) and one line
"STANDING build idle_wakeups_per_s wakeups_per_key cpu_ticks_typing typed_found/rounds", then
"CAPTURE build wakeups_per_capture ticks_per_capture capture_ms".
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from linux_accessibility_bench import Scrivel, show, start_desktop, start_gtk, stop  # noqa: E402


def wakeups(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class Server:
    def __init__(self, build):
        self.process = subprocess.Popen([os.path.join(build, "scrivel"), "--server"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.next_id = 0
        self.process.stdout.readline()

    def capture(self):
        self.next_id += 1
        self.process.stdin.write(json.dumps({"command": "capture", "id": self.next_id}) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())


def one_round(build, keys, idle, word):
    server = Server(build)
    pid = server.process.pid
    try:
        for _ in range(50):
            if "notes" in server.capture().get("windowKey", ""):
                break
            time.sleep(0.2)
        # What the capture set going (requests given up, a cache filled) settles first.
        time.sleep(1)
        before = wakeups(pid)
        time.sleep(idle)
        idle_rate = (wakeups(pid) - before) / idle
        text = (word + " ") * (keys // (len(word) + 1) + 1)
        text = text[:keys]
        before, ticks = wakeups(pid), cpu_ticks(pid)
        subprocess.run(["xdotool", "type", "--delay", "40", text], check=True)
        # Events still on their way are part of the typing's cost.
        time.sleep(1)
        per_key = (wakeups(pid) - before) / keys
        ticks = cpu_ticks(pid) - ticks
        found = word in server.capture().get("text", "")
        return idle_rate, per_key, ticks, found
    finally:
        stop(server.process)


def capture_cost(builds):
    app = start_gtk(None)
    try:
        runs = {build: [] for build in builds}
        for turn in range(2):
            for build in builds if turn == 0 else builds[::-1]:
                server = Scrivel(build, None)
                try:
                    time.sleep(2)
                    pid = server.process.pid
                    for _ in range(10):
                        before, ticks = wakeups(pid), cpu_ticks(pid)
                        reply = server.capture()
                        runs[build].append((wakeups(pid) - before, cpu_ticks(pid) - ticks,
                                            reply.get("durationMs", 0)))
                finally:
                    stop(server.process)
    finally:
        stop(app)
    print("1000-widget GTK window, 20 captures per build")
    for build in builds:
        got = runs[build]
        per = statistics.median(g[0] for g in got)
        ticks = statistics.mean(g[1] for g in got)
        ms = statistics.median(g[2] for g in got)
        print(f"{build}: {per:.0f} wakeups and {ticks:.1f} ticks a capture (median {ms} ms)")
        print(f"CAPTURE {build} {per:.0f} {ticks:.1f} {ms}")


def main():
    builds = [sys.argv[1] if len(sys.argv) > 1 else "build"]
    if len(sys.argv) > 2 and sys.argv[2] != "-":
        builds.append(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    keys = int(sys.argv[4]) if len(sys.argv) > 4 else 150
    idle = float(sys.argv[5]) if len(sys.argv) > 5 else 10
    for build in builds:
        if not os.access(os.path.join(build, "scrivel"), os.X_OK):
            raise SystemExit(f"missing {build}/scrivel: build it first")
    root = tempfile.mkdtemp(prefix="scrivel-standing-")
    started, editor = [], None
    try:
        started = start_desktop(root)
        notes = os.path.join(root, "notes.txt")
        with open(notes, "w") as out:
            out.write("Packing for the weekend trip.\n")
        editor = show(["/usr/bin/mousepad", notes], {}, "Mousepad", "notes.txt")
        time.sleep(2)
        results = {build: [] for build in builds}
        for r in range(rounds):
            for build in builds[r % 2:] + builds[:r % 2]:
                results[build].append(one_round(build, keys, idle, f"lantern{r}{len(results[build])}"))
        print(f"Mousepad in front, {keys} characters typed, {idle:.0f} s idle; medians of {rounds}")
        for build in builds:
            got = results[build]
            idle_rate = statistics.median(g[0] for g in got)
            per_key = statistics.median(g[1] for g in got)
            ticks = statistics.median(g[2] for g in got)
            found = sum(1 for g in got if g[3])
            print(f"{build}: idle {idle_rate:.2f} wakeups/s; typing {per_key:.2f} wakeups/key, "
                  f"{ticks:.0f} ticks; typed text captured {found}/{len(got)}")
            print(f"STANDING {build} {idle_rate:.2f} {per_key:.2f} {ticks:.0f} {found}/{len(got)}")
        stop(editor)
        editor = None
        capture_cost(builds)
    finally:
        for process in [editor, *started]:
            if process:
                stop(process)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
