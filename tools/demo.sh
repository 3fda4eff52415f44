#!/usr/bin/env bash
# Installs what the demonstration needs, builds, and shows both programs at work: scrivel on a
# real (headless) desktop and on the simulated one, kestrune on a real (headless) X display and
# on a simulated input stream.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh demo > /dev/null

echo "== scrivel --server on a headless desktop of its own (Xvfb, a session bus, the"
echo "   accessibility bus and a small GTK application), or on this machine's desktop session"
tests/linux_accessibility/headless_demo.sh build

echo
echo "== the same requests on the simulated default desktop (build/tests/scrivel-sim)"
{
    echo '{"command":"identify","id":1}'
    echo '{"command":"capture","id":2}'
    sleep 1.5
} | build/tests/scrivel-sim --server
echo
echo "== kestrune MouseButton5 (build/kestrune) on an X display of its own (Xvfb): xdotool"
echo "   presses keys and mouse buttons through XTest, as a keyboard and a mouse do, and a"
echo "   window that has the focus (build/tests/x11_recorder) shows what applications receive"
tools/demo/kestrune-x11.sh build

echo
echo "== the same program on the simulated input stream (build/tests/kestrune-sim) playing"
echo "   tools/demo/input.jsonl, which has Fn too, with the same shortcut"
delivered=$(mktemp)
trap 'rm -f "$delivered"' EXIT
{
    echo '{"custom":{"modifiers":["command","shift"],"keyCode":49}}'
    sleep 1
} | KESTRUNE_SIM_EVENTS=tools/demo/input.jsonl KESTRUNE_SIM_DELIVERED="$delivered" \
    build/tests/kestrune-sim MouseButton5
echo
echo "== what reached other applications (input line, event, outcome)"
cat "$delivered"
