#!/usr/bin/env bash
# Builds everything (programs, tests, benchmarks) in each given build type with warnings as
# errors, and runs nothing: the optimiser's warnings differ between types. Default: Release.
# The compiler is CMake's choice, or CC and CXX (CC=clang CXX=clang++ tools/build-types.sh Debug).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- Release
compiler=$(basename "${CXX:-default}")
for type in "$@"; do
    dir=build-${type,,}-$compiler
    echo "== $type (${CXX:-default compiler}) in $dir"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DWARNINGS_AS_ERRORS=ON > /dev/null
    cmake --build "$dir" -j "$(nproc)"
done
