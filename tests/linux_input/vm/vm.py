"""A throw-away Linux machine for kestrune's evdev backend: Debian's own kernel under
qemu-system-x86_64 -accel tcg, a busybox initramfs holding the programs under test and the
libraries they load, virtio keyboard and mouse driven from the host through QMP, and a shell on
the serial console."""

import fcntl
import json
import os
import queue
import shutil
import socket
import subprocess
import tempfile
import threading
import time

MODULES = ["virtio_ring", "virtio", "virtio_pci_modern_dev", "virtio_pci_legacy_dev",
           "virtio_pci", "virtio_input", "evdev", "uinput"]

INIT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin PS1= PS2=
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp
for m in %s; do insmod /modules/$m.ko; done
stty -echo -onlcr
echo @@READY
# Not the first process: orphans go to this script, and the shell sees only its own children.
sh
echo @@SHELL-ENDED
poweroff -f
""" % " ".join(MODULES)


class Unavailable(Exception):
    """What the machine needs is not on this host."""


def kernel(cache):
    """The kernel image and module directory of Debian's current amd64 kernel, downloaded and
    unpacked into cache once."""
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        root = os.path.join(cache, "root")
        if not os.path.isdir(os.path.join(root, "boot")):
            debs = [f for f in os.listdir(cache) if f.startswith("linux-image-") and f.endswith(".deb")]
            if not debs:
                depends = subprocess.run(["apt-cache", "depends", "linux-image-amd64"],
                                         capture_output=True, text=True).stdout
                names = [l.split(":", 1)[1].strip() for l in depends.splitlines()
                         if l.strip().startswith("Depends:")]
                if not names:
                    raise Unavailable("no linux-image-amd64 in the package lists")
                got = subprocess.run(["apt-get", "download", names[0]], cwd=cache,
                                     capture_output=True, text=True)
                debs = [f for f in os.listdir(cache) if f.startswith("linux-image-") and f.endswith(".deb")]
                if got.returncode != 0 or not debs:
                    raise Unavailable("cannot download %s: %s" % (names[0], got.stderr.strip()))
            unpacking = root + ".part"
            shutil.rmtree(unpacking, ignore_errors=True)
            subprocess.run(["dpkg", "-x", os.path.join(cache, debs[0]), unpacking], check=True)
            os.rename(unpacking, root)
    boot = os.path.join(root, "boot")
    image = [f for f in os.listdir(boot) if f.startswith("vmlinuz-")][0]
    version = image[len("vmlinuz-"):]
    return os.path.join(boot, image), os.path.join(root, "lib", "modules", version)


def _libraries(program):
    # A static program has none (ldd says so and fails).
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        parts = line.split()
        for p in parts:
            if p.startswith("/"):
                found.append(p)
                break
    return found


def _cpio(files, path):
    """Writes an uncompressed newc archive of files: {archive path: (mode, bytes or link)}."""
    with open(path, "wb") as out:
        def entry(name, mode, data):
            name_bytes = name.encode() + b"\0"
            header = "070701%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x" % (
                entry.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0)
            entry.ino += 1
            out.write(header.encode() + name_bytes)
            out.write(b"\0" * ((4 - (110 + len(name_bytes)) % 4) % 4))
            out.write(data)
            out.write(b"\0" * ((4 - len(data) % 4) % 4))
        entry.ino = 1
        dirs = set()
        for name in sorted(files):
            parts = name.split("/")[:-1]
            for i in range(1, len(parts) + 1):
                d = "/".join(parts[:i])
                if d and d not in dirs:
                    dirs.add(d)
                    entry(d, 0o40755, b"")
            mode, data = files[name]
            entry(name, mode, data)
        for d in ["proc", "sys", "dev", "tmp"]:
            if d not in dirs:
                entry(d, 0o40755, b"")
        entry("TRAILER!!!", 0, b"")


def initramfs(path, modules, programs):
    busybox = shutil.which("busybox") or "/bin/busybox"
    files = {"init": (0o100755, INIT.encode()),
             "bin/busybox": (0o100755, open(busybox, "rb").read()),
             "etc/passwd": (0o100644, b"root:x:0:0::/:/bin/sh\n")}
    for m in MODULES:
        hits = [os.path.join(d, f) for d, _, fs in os.walk(modules) for f in fs if f == m + ".ko"]
        if not hits:
            raise Unavailable("module %s is not in %s" % (m, modules))
        files["modules/%s.ko" % m] = (0o100644, open(hits[0], "rb").read())
    for lib in _libraries(busybox):
        files[lib.lstrip("/")] = (0o100755, open(os.path.realpath(lib), "rb").read())
    for name, program in programs.items():
        files[name] = (0o100755, open(program, "rb").read())
        for lib in _libraries(program):
            files[lib.lstrip("/")] = (0o100755, open(os.path.realpath(lib), "rb").read())
    _cpio(files, path)


class Machine:
    def __init__(self, cache, programs):
        if shutil.which("qemu-system-x86_64") is None or not os.path.exists("/bin/busybox"):
            raise Unavailable("qemu-system-x86 and busybox-static are not installed")
        image, modules = kernel(cache)
        self.dir = tempfile.mkdtemp(prefix="kestrune-vm-")
        initrd = os.path.join(self.dir, "initrd")
        initramfs(initrd, modules, programs)
        self.qmp_path = os.path.join(self.dir, "qmp")
        self.process = subprocess.Popen(
            ["qemu-system-x86_64", "-accel", "tcg", "-m", "512", "-smp", "1", "-nodefaults",
             "-display", "none", "-no-reboot", "-serial", "stdio",
             "-kernel", image, "-initrd", initrd,
             "-append", "console=ttyS0 quiet loglevel=0 panic=-1 rdinit=/init",
             "-device", "virtio-keyboard-pci,id=kbd0", "-device", "virtio-mouse-pci,id=mouse0",
             "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.counter = 0
        self.transcript = []
        try:
            self._expect("@@READY", 300)
            self.qmp = socket.socket(socket.AF_UNIX)
            self.qmp.connect(self.qmp_path)
            self.qmp_file = self.qmp.makefile("rw")
            self.qmp_file.readline()
            self.command("qmp_capabilities")
        except BaseException:
            self._kill()
            raise

    def _read(self):
        for raw in self.process.stdout:
            self.lines.put(raw.decode(errors="replace").rstrip("\r\n"))
        self.lines.put(None)

    def _expect(self, marker, timeout):
        deadline = time.monotonic() + timeout
        got = []
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None or time.monotonic() > deadline:
                raise RuntimeError("no %r from the machine; it wrote:\n%s" %
                                   (marker, "\n".join(self.transcript[-40:] + got)))
            if line.startswith(marker):
                self.transcript += got
                return got, line
            got.append(line)

    def define(self, functions):
        """Defines shell functions for the commands that follow."""
        self.process.stdin.write((functions + "\n").encode())
        self.process.stdin.flush()

    def sh(self, command, timeout=180):
        """Runs a shell command in the machine; its output lines and exit status."""
        self.counter += 1
        marker = "@@DONE%d" % self.counter
        # In a subshell: the interactive shell ends itself when one of its own background
        # jobs is killed, so the processes started here are the subshell's.
        self.process.stdin.write(("(%s\n)\necho %s $?\n" % (command, marker)).encode())
        self.process.stdin.flush()
        got, line = self._expect(marker + " ", timeout)
        return got, int(line.split()[1])

    def command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.qmp_file.write(json.dumps(message) + "\n")
        self.qmp_file.flush()
        while True:
            reply = json.loads(self.qmp_file.readline())
            if "error" in reply:
                raise RuntimeError("%s: %s" % (name, reply["error"]))
            if "return" in reply:
                return reply["return"]

    def key(self, qcode, down):
        self.command("input-send-event", events=[
            {"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": qcode}}}])

    def button(self, name, down):
        self.command("input-send-event", events=[
            {"type": "btn", "data": {"down": down, "button": name}}])

    def close(self):
        try:
            self.command("quit")
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        self._kill()

    def _kill(self):
        # The emulator and only it: it leads the process group it was started in.
        if self.process.poll() is None:
            os.killpg(self.process.pid, 9)
            self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
