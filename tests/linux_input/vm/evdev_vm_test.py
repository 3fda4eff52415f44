#!/usr/bin/env python3
"""kestrune's evdev backend on a real kernel: one machine boot per group of cases.

usage: evdev_vm_test.py GROUP KESTRUNE INPUT_PROBE CACHE_DIR   (GROUP: keys | lifecycle)

A process counts as gone once every thread of it has ended (a zombie whose other threads still
run holds its descriptors). Each step ends with a fence, a tap of Right Command, whose lines and records mark the end of
what the step caused: the cases wait for events, never for time."""

import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vm as vmlib  # noqa: E402

FENCE_LINES = ["RIGHT_MOD_DOWN:RightCommand", "RIGHT_MOD_UP:RightCommand", "MODIFIER_UP:command"]
RIGHT_META = 126

HELPERS = r"""
waitfor() { i=0; while ! tail -n +$2 "$1" 2>/dev/null | grep -qx "$3"; do i=$((i+1)); [ $i -ge ${4:-2400} ] && return 1; sleep 0.05; done; }
lines() { [ -f "$1" ] && wc -l < "$1" || echo 0; }
grabbed() { /input_probe grabs | grep -c "^grabbed $1"; }
waitgrab() { i=0; while [ "$(grabbed "$1")" -lt "$2" ]; do i=$((i+1)); [ $i -ge 2400 ] && return 1; sleep 0.05; done; }
alive() { [ -e /proc/$1 ] && { ! grep -q ') Z' /proc/$1/stat 2>/dev/null || [ "$(ls /proc/$1/task 2>/dev/null | wc -l)" -gt 1 ]; }; }
gone() { i=0; while alive $1; do i=$((i+1)); [ $i -ge 2400 ] && return 1; sleep 0.05; done; }
"""


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, what, got, expected):
        if got != expected:
            self.count += 1
            print("FAIL %s\n  got:      %r\n  expected: %r" % (what, got, expected), flush=True)
        else:
            print("ok   %s" % what, flush=True)


def ok(vm, command, timeout=180):
    out, status = vm.sh(command, timeout)
    if status != 0:
        raise RuntimeError("%r failed (%d): %s" % (command, status, "\n".join(out)))
    return out


def count(vm, path):
    return int(ok(vm, "lines %s" % path)[0])


def tap(vm, qcode):
    vm.key(qcode, True)
    vm.key(qcode, False)


def without_last(items, removed):
    items = list(items)
    for item in removed:
        if item in items:
            del items[len(items) - 1 - items[::-1].index(item)]
    return items


def step(vm, actions, out="/tmp/out", grabbed=True, until=()):
    """Runs the actions, then the fence; the lines kestrune wrote and the key events recorded
    meanwhile, fence left out. Events of another device than the keyboard may be read after the
    fence's: until names (file, line) pairs to wait for as well."""
    out0, rec0 = count(vm, out), count(vm, "/tmp/rec")
    for action in actions:
        action()
    tap(vm, "meta_r")
    where = "virtual" if grabbed else "device"
    waits = [(out, "MODIFIER_UP:command"), ("/tmp/rec", "%s %d 0" % (where, RIGHT_META))]
    waits += list(until)
    ok(vm, " && ".join("waitfor %s %d '%s'" % (path, (out0 if path == out else rec0) + 1, line)
                       for path, line in waits))
    lines = ok(vm, "tail -n +%d %s" % (out0 + 1, out))
    records = ok(vm, "tail -n +%d /tmp/rec" % (rec0 + 1))
    fence = ["%s %d 1" % (where, RIGHT_META), "%s %d 0" % (where, RIGHT_META)]
    return without_last(lines, FENCE_LINES), without_last(records, fence)


def press(vm, *qcodes):
    """Presses the keys in order and lets them go in reverse."""
    def run():
        for q in qcodes:
            vm.key(q, True)
        for q in reversed(qcodes):
            vm.key(q, False)
    return run


def start(vm, arguments="", out="/tmp/out", stdin="/tmp/in"):
    """Starts kestrune with its standard input on a FIFO held open; its process id."""
    ok(vm, "mkfifo %s; sleep 100000 > %s & echo $! > %s.holder" % (stdin, stdin, stdin))
    pid = ok(vm, "/kestrune %s < %s > %s 2> %s.err & echo $!" % (arguments, stdin, out, out))[0]
    ok(vm, "waitgrab 'QEMU Virtio Keyboard' 1 && waitgrab 'QEMU Virtio Mouse' 1")
    return pid


def keys_group(vm, f):
    ok(vm, "/input_probe record /tmp/rec & sleep 0.5")
    start(vm, "MouseButton5")

    lines, records = step(vm, [press(vm, "a")])
    f.check("a plain key is reported and sent on", (lines, records),
            (["KEY_DOWN"], ["virtual 30 1", "virtual 30 0"]))

    for qcode, code, left, left_code, name, flag in [
            ("shift_r", 54, "shift", 42, "RightShift", "shift"),
            ("ctrl_r", 97, "ctrl", 29, "RightControl", "control"),
            ("alt_r", 100, "alt", 56, "RightOption", "option"),
            ("meta_r", 126, "meta_l", 125, "RightCommand", "command")]:
        lines, records = step(vm, [press(vm, qcode)])
        f.check("right-hand modifier %s" % name, (lines, records),
                (["RIGHT_MOD_DOWN:" + name, "RIGHT_MOD_UP:" + name, "MODIFIER_UP:" + flag],
                 ["virtual %d 1" % code, "virtual %d 0" % code]))
        # Released while its left twin is held, the right key is up, though the modifier is not.
        lines, records = step(vm, [press(vm, left, qcode)])
        f.check("%s with its left twin held" % name, (lines, records),
                (["RIGHT_MOD_DOWN:" + name, "RIGHT_MOD_UP:" + name, "MODIFIER_UP:" + flag],
                 ["virtual %d 1" % left_code, "virtual %d 1" % code, "virtual %d 0" % code,
                  "virtual %d 0" % left_code]))

    lines, records = step(vm, [lambda: vm.button("side", True), lambda: vm.button("side", False)],
                          until=[("/tmp/out", "MOUSE_BUTTON_UP:MouseButton4"),
                                 ("/tmp/rec", "virtual 275 0")])
    f.check("MouseButton4 is reported and sent on", (lines, records),
            (["MOUSE_BUTTON_DOWN:MouseButton4", "MOUSE_BUTTON_UP:MouseButton4"],
             ["virtual 275 1", "virtual 275 0"]))
    lines, records = step(vm, [lambda: vm.button("extra", True), lambda: vm.button("extra", False)],
                          until=[("/tmp/out", "MOUSE_BUTTON_UP:MouseButton5")])
    f.check("a named MouseButton5 is reported and swallowed", (lines, records),
            (["MOUSE_BUTTON_DOWN:MouseButton5", "MOUSE_BUTTON_UP:MouseButton5"], []))

    # Held long enough for the kernel to repeat it: the repeats are reported and sent on.
    lines, records = step(vm, [lambda: vm.key("f", True), lambda: ok(vm, "sleep 1"),
                               lambda: vm.key("f", False)])
    repeats = [r for r in records if r == "virtual 33 2"]
    f.check("a held key repeats", (len(repeats) > 0, records[-1], set(lines)),
            (True, "virtual 33 0", {"KEY_DOWN"}))

    ok(vm, """echo '{"custom":{"modifiers":["control","shift"],"keyCode":11}}' > /tmp/in""")
    step(vm, [])
    lines, records = step(vm, [press(vm, "ctrl", "shift", "b")])
    f.check("a keyed shortcut is reported and swallowed", (lines, records),
            (["CUSTOM_DOWN", "CUSTOM_UP", "MODIFIER_UP:shift", "MODIFIER_UP:control"],
             ["virtual 29 1", "virtual 42 1", "virtual 42 0", "virtual 29 0"]))
    lines, records = step(vm, [press(vm, "b")])
    f.check("its key without the modifiers passes", (lines, records),
            (["KEY_DOWN"], ["virtual 48 1", "virtual 48 0"]))
    lines, records = step(vm, [press(vm, "ctrl", "b")])
    f.check("its key with fewer modifiers passes", (lines, records),
            (["KEY_DOWN", "MODIFIER_UP:control"],
             ["virtual 29 1", "virtual 48 1", "virtual 48 0", "virtual 29 0"]))

    lines, records = step(vm, [lambda: ok(vm, "/input_probe fn")])
    f.check("Fn through KEY_FN, on another program's virtual keyboard", lines,
            ["FN_DOWN", "FN_UP", "FN_DOWN", "KEY_DOWN", "FN_INTERRUPTED", "FN_UP"])
    f.check("Fn is sent on", [r for r in records if r.startswith("virtual 464")],
            ["virtual 464 1", "virtual 464 0", "virtual 464 1", "virtual 464 0"])

    twins = ok(vm, "grep -c 'kestrune/' /proc/bus/input/devices")
    vm.command("device_add", driver="virtio-keyboard-pci", id="kbd1")
    ok(vm, "waitgrab 'QEMU Virtio Keyboard' 2", timeout=180)
    lines, records = step(vm, [press(vm, "c")])
    f.check("a keyboard added after start is heard", (lines, records),
            (["KEY_DOWN"], ["virtual 46 1", "virtual 46 0"]))

    vm.command("device_del", id="kbd1")
    ok(vm, "waitgrab 'QEMU Virtio Keyboard' 1; i=0; while [ $(grabbed 'QEMU Virtio Keyboard') -gt 1 ]; "
           "do i=$((i+1)); [ $i -ge 2400 ] && exit 1; sleep 0.05; done", timeout=180)
    lines, records = step(vm, [press(vm, "a")])
    f.check("a keyboard removed is let go, and the others still heard",
            (lines, records, ok(vm, "grep -c 'kestrune/' /proc/bus/input/devices")),
            (["KEY_DOWN"], ["virtual 30 1", "virtual 30 0"], twins))

    f.check("an LED lit on the twin lights the keyboard",
            ok(vm, "/input_probe led 'QEMU Virtio Keyboard'"), ["lit"])

    err = ok(vm, "cat /tmp/out.err")
    f.check("a working session writes nothing on standard error", err, [])


def ungrabbed(vm):
    return (ok(vm, "/input_probe grabs | grep -v '^checked'; "
                   "grep -c 'kestrune/' /proc/bus/input/devices; true"))


def lifecycle_group(vm, f):
    out, status = vm.sh("/input_probe as 65534 /kestrune < /dev/null 2> /tmp/user.err")
    f.check("without access: the start-up failure", (status, ok(vm, "cat /tmp/user.err")[-1:]),
            (1, ["Failed to create event monitor"]))

    out, status = vm.sh("KESTRUNE_INPUT=x11 /kestrune < /dev/null 2> /tmp/x11.err")
    f.check("an explicit choice that cannot start fails, with no fall-back",
            (status, ok(vm, "cat /tmp/x11.err")[-1:], ungrabbed(vm)),
            (1, ["Failed to create event monitor"], ["0"]))

    ok(vm, "/input_probe record /tmp/rec & sleep 0.5")
    vm.key("b", True)
    ok(vm, "waitfor /tmp/rec 1 'device 48 1'")
    ok(vm, "mkfifo /tmp/in; sleep 100000 > /tmp/in & echo $! > /tmp/in.holder")
    ok(vm, "(/kestrune < /tmp/in > /tmp/out 2> /tmp/out.err; echo status $? > /tmp/status) & "
           "sleep 0.2; pidof kestrune > /tmp/pid")
    ok(vm, "waitgrab 'QEMU Virtio Mouse' 1")
    f.check("a device with a key held is not grabbed", ok(vm, "grabbed 'QEMU Virtio Keyboard'; true"),
            ["0"])
    vm.key("b", False)
    ok(vm, "waitfor /tmp/rec 1 'device 48 0'")
    ok(vm, "waitgrab 'QEMU Virtio Keyboard' 1")
    lines, records = step(vm, [press(vm, "c")])
    f.check("a key held while kestrune starts is released for all; then grabbed",
            (lines, records), (["KEY_DOWN"], ["virtual 46 1", "virtual 46 0"]))

    # End of input.
    ok(vm, "kill $(cat /tmp/in.holder); gone $(cat /tmp/pid); waitfor /tmp/status 1 'status.*'")
    f.check("end of input: status 0", ok(vm, "cat /tmp/status"), ["status 0"])
    f.check("end of input leaves every device ungrabbed", ungrabbed(vm), ["0"])

    for name, ending in [("SIGTERM", "kill -TERM"), ("SIGKILL", "kill -KILL")]:
        ok(vm, "rm -f /tmp/in")
        pid = start(vm)
        ok(vm, "%s %s; gone %s" % (ending, pid, pid))
        f.check("%s leaves every device ungrabbed" % name, ungrabbed(vm), ["0"])
        ok(vm, "kill $(cat /tmp/in.holder); true")

    ok(vm, "rm -f /tmp/in; mkfifo /tmp/in /tmp/go; sleep 100000 > /tmp/in & echo $! > /tmp/in.holder")
    ok(vm, "sh -c '/kestrune < /tmp/in > /tmp/out 2>&1 & echo $! > /tmp/pid; read x < /tmp/go' &")
    ok(vm, "waitgrab 'QEMU Virtio Keyboard' 1")
    ok(vm, "echo > /tmp/go; gone $(cat /tmp/pid)")
    f.check("the parent's exit leaves every device ungrabbed", ungrabbed(vm), ["0"])

    # Devices readable, /dev/uinput not: it listens, grabs nothing, and says what it cannot do.
    ok(vm, "chmod a+rw /dev/input/event*; rm -f /tmp/in; mkfifo /tmp/in; chmod a+r /tmp/in; "
           "sleep 100000 > /tmp/in & echo $! > /tmp/in.holder")
    ok(vm, "/input_probe as 65534 /kestrune MouseButton5 < /tmp/in > /tmp/out 2> /tmp/out.err &")
    ok(vm, "waitfor /tmp/out.err 1 'Failed to create mouse event tap'")
    lines, records = step(vm, [press(vm, "a")], grabbed=False)
    f.check("without uinput: keys heard, nothing grabbed", (lines, records, ungrabbed(vm)),
            (["KEY_DOWN"], ["device 30 1", "device 30 0"], ["0"]))
    lines, records = step(vm, [lambda: vm.button("extra", True), lambda: vm.button("extra", False)],
                          grabbed=False, until=[("/tmp/rec", "device 276 0")])
    f.check("without uinput: a suppressed button is not swallowed", (lines, records),
            ([], ["device 276 1", "device 276 0"]))


def main():
    group, kestrune, probe, cache = sys.argv[1:5]
    try:
        vm = vmlib.Machine(cache, {"kestrune": kestrune, "input_probe": probe})
    except vmlib.Unavailable as missing:
        if os.environ.get("CI"):
            print("FAIL: %s" % missing)
            return 1
        print("SKIP: %s" % missing)
        return 77
    f = Failures()
    try:
        vm.define(HELPERS.strip())
        {"keys": keys_group, "lifecycle": lifecycle_group}[group](vm, f)
    except Exception:
        traceback.print_exc()
        f.count += 1
    finally:
        vm.close()
    print("%d failed" % f.count)
    return 1 if f.count else 0


if __name__ == "__main__":
    sys.exit(main())
