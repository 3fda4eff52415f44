#!/usr/bin/env bash
# Shows scrivel's "identify" and "capture" replies for a real GTK application. Without a
# desktop session (or with --headless) it starts a headless desktop of its own (Xvfb, a private
# session bus, the accessibility bus, the test application) and ends what it started.
#
# With --run, it runs COMMAND on a headless desktop instead (a host under test) and exits with
# its status.
#
# usage: tests/linux_accessibility/headless_demo.sh [--headless] [BUILD_DIR]
#        tests/linux_accessibility/headless_demo.sh --run COMMAND [ARGUMENTS...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
headless=0
run=()
if [ "${1:-}" = "--run" ]; then
    shift
    headless=1
    run=("$@")
else
    if [ "${1:-}" = "--headless" ]; then
        headless=1
        shift
    fi
    build="${1:-$here/../../build}"
    server="$build/scrivel"
    [ -x "$server" ] || { echo "no $server: build first (tools/setup.sh)" >&2; exit 2; }
fi
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then headless=1; fi

pids=()
root=""
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    [ -n "$root" ] && rm -rf "$root"
}
trap cleanup EXIT

if [ "$headless" = 1 ]; then
    root="$(mktemp -d /tmp/scrivel-demo-XXXXXX)"
    mkdir -m 700 "$root/xdg" "$root/home"
    export XDG_RUNTIME_DIR="$root/xdg" HOME="$root/home" XDG_CACHE_HOME="$root/home/.cache"
    export GSETTINGS_BACKEND=memory WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
    unset NO_AT_BRIDGE AT_SPI_BUS_ADDRESS
    exec 3> >(cat >"$root/display")
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null &
    pids+=($!)
    exec 3>&-
    for _ in $(seq 100); do [ -s "$root/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(cat "$root/display")"
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$root/bus" 2>/dev/null &
    pids+=($!)
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/bus"
    for _ in $(seq 100); do [ -S "$root/bus" ] && break; sleep 0.1; done
    /usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null |
            grep -q "boolean true" && break
        sleep 0.1
    done
    /usr/bin/python3 "$here/context_app.py" >"$root/app.out" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 600); do grep -q ready "$root/app.out" 2>/dev/null && break; sleep 0.1; done
fi

if [ ${#run[@]} -gt 0 ]; then
    status=0
    "${run[@]}" || status=$?
    exit "$status"
fi

{
    sleep 1
    echo '{"command":"identify","id":1}'
    echo '{"command":"capture","id":2}'
    sleep 3
} | "$server" --server
