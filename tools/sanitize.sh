#!/usr/bin/env bash
# Builds with clang under a sanitizer and runs every test: address (with undefined behaviour)
# or thread.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: tools/sanitize.sh address|thread}
# GLib and D-Bus under the AT-SPI2 backend are not instrumented, and the thread sanitizer cannot
# follow their locks: that backend is left out of the thread build only. The virtual machine
# that tests the evdev backend is left out of both: instrumented, it would take many minutes
# under emulation, and the plain run covers it. So is the Wine suite: the programs it runs are
# the Windows build, which no sanitizer instruments.
case "$kind" in
    address)
        flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
        accessibility=ON ;;
    thread)
        flags="-fsanitize=thread -fno-omit-frame-pointer"
        accessibility=OFF ;;
    *) echo "usage: tools/sanitize.sh address|thread" >&2; exit 2 ;;
esac
dir=build-$kind
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DBUILD_BENCHMARKS=OFF -DSCRIVEL_LINUX_ACCESSIBILITY=$accessibility -DKESTRUNE_VM_TESTS=OFF -DKESTRUNE_WINE_TESTS=OFF > /dev/null
cmake --build "$dir" -j "$(nproc)"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
