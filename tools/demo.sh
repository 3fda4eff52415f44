#!/usr/bin/env bash
# Installs what is missing, builds, and shows both programs at work: scrivel on a real
# (headless) desktop and on the simulated one, kestrune on a simulated input stream.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh > /dev/null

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
echo "== kestrune MouseButton5 on a scripted input stream (tools/demo/input.jsonl),"
echo "   with the shortcut command+shift+space set on its standard input"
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
