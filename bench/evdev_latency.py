#!/usr/bin/env python3
"""Boots the test VM (tests/linux_input/vm/vm.py) and runs bench/evdev_latency in it.

usage: bench/evdev_latency.py BUILD_DIR [PRESSES]"""

import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "linux_input", "vm"))
import vm as vmlib  # noqa: E402


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    presses = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    machine = vmlib.Machine(os.path.join(build, "vm-cache"),
                            {"kestrune": os.path.join(build, "kestrune"),
                             "evdev_latency": os.path.join(build, "bench", "evdev_latency")})
    try:
        out, status = machine.sh("/evdev_latency %d /kestrune" % presses, timeout=600)
    finally:
        machine.close()
    lines = [line for line in out if line.startswith("{")]
    if status != 0 or not lines:
        print("\n".join(out), file=sys.stderr)
        return 1
    print(json.dumps(json.loads(lines[-1]), separators=(",", ":")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
