#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh test -DWARNINGS_AS_ERRORS=ON
# The Windows programs, which the Wine tests run.
tools/windows-build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
