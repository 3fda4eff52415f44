#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds, default 60)
# from the seed corpora in tests/fuzz/corpus; new inputs go to a scratch copy.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON -DFUZZ=ON -DSCRIVEL_LINUX_ACCESSIBILITY=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" > /dev/null
cmake --build build-fuzz -j "$(nproc)" --target request_fuzz command_fuzz text_rules_fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for name in request command text; do
    target=${name}_fuzz
    [ "$name" = text ] && target=text_rules_fuzz
    cp -r "tests/fuzz/corpus/$name" "$scratch/$name"
    echo "== $target for ${seconds}s"
    status=0
    "build-fuzz/tests/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="build-fuzz/artifacts-" "$scratch/$name" > "$scratch/$name.log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|stat::peak_rss)' "$scratch/$name.log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$scratch/$name.log" >&2
        echo "fuzzer $target failed (status $status)" >&2
        exit 1
    fi
done
