#!/usr/bin/env bash
# Installs what is missing, builds, and shows both programs at work on the simulated desktop
# and input stream.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh > /dev/null

echo "== scrivel --server on the embedded default desktop"
{
    echo '{"command":"identify","id":1}'
    echo '{"command":"capture","id":2}'
    sleep 2
} | build/scrivel --server
