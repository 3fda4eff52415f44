#!/usr/bin/env bash
# Runs every benchmark and prints one table: figure, value, baseline, ratio. Each figure and its
# baseline are measured in the same run, so the ratios hold on a busy machine; run it twice and
# compare when they look disturbed.
#
#   bench/run.sh [BUILD_DIR]      (default: build; configure it RelWithDebInfo or Release)
#   ROUNDS=10000 EVENTS=100000 bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-10000}
events=${EVENTS:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

scrivel=$build/tests/scrivel-sim
kestrune=$build/tests/kestrune-sim
for program in "$scrivel" "$kestrune" "$build/bench/echo_server" "$build/bench/process_bench" \
    "$build/bench/context_bench" "$build/bench/listener_bench"; do
    [ -x "$program" ] || { echo "missing $program: build $build first" >&2; exit 1; }
done

table="$work/table"
row() { printf '%-34s %14s %14s %8s  %s\n' "$@" >>"$table"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
value() { jq -r "select(.figure == \"$2\") | .value" "$1"; }

# --- micro-benchmarks (ns per operation) ------------------------------------------------------
echo "micro-benchmarks..." >&2
for program in context_bench listener_bench; do
    "$build/bench/$program" --benchmark_repetitions=3 --benchmark_min_time=0.3 \
        --benchmark_report_aggregates_only=true >"$work/$program.txt"
    grep '^RATIO' "$work/$program.txt" | while read -r _ name measured baseline r; do
        row "$name (ns)" "$(printf '%.0f' "$measured")" "$(printf '%.0f' "$baseline")" \
            "$(printf '%.2f' "$r")" "$program"
    done
done

# --- scrivel against the echo server ----------------------------------------------------------
echo "scrivel over pipes ($rounds requests, then 10 s idle)..." >&2
export SCRIVEL_SIM_LOG_REFS=0
unset SCRIVEL_SIM_LOG SCRIVEL_SIM_CONTROL SCRIVEL_SIM_DESKTOP
"$build/bench/process_bench" server "$rounds" "$scrivel" --server >"$work/scrivel.json"
size=$(value "$work/scrivel.json" reply_bytes)
echo "echo server ($size-byte replies)..." >&2
"$build/bench/process_bench" server "$rounds" "$build/bench/echo_server" "${size%.*}" \
    >"$work/echo.json"
for figure in round_trip_median round_trip_p99 startup_to_ready_median; do
    s=$(value "$work/scrivel.json" $figure)
    e=$(value "$work/echo.json" $figure)
    row "identify $figure (us)" "$s" "$e" "$(ratio "$s" "$e")" "echo_server"
done
# The same echo with the thread hand-overs of an "identify" job: what the design costs by itself.
"$build/bench/process_bench" server "$rounds" "$build/bench/echo_server" --hops "${size%.*}" \
    >"$work/hops.json"
for figure in round_trip_median round_trip_p99; do
    s=$(value "$work/scrivel.json" $figure)
    e=$(value "$work/hops.json" $figure)
    row "identify $figure (us)" "$s" "$e" "$(ratio "$s" "$e")" "echo_server --hops"
done
s=$(value "$work/scrivel.json" pipelined_requests_per_second)
e=$(value "$work/echo.json" pipelined_requests_per_second)
row "identify pipelined (1/s)" "$s" "$e" "$(ratio "$e" "$s")" "echo_server (ratio: slowdown)"

# --- kestrune: a long scripted input against a replay of its lines ---------------------------
echo "kestrune over pipes ($events events, then 10 s idle)..." >&2
script="$work/events.jsonl"
expected="$work/lines.txt"
awk -v n="$events" 'BEGIN {
    for (i = 0; i < n; i += 4) {
        print "{\"type\":\"flagsChanged\",\"flags\":\"0x800000\",\"keyCode\":63}"
        print "{\"type\":\"keyDown\",\"keyCode\":0,\"flags\":\"0x800000\"}"
        print "{\"type\":\"flagsChanged\",\"flags\":\"0x0\",\"keyCode\":63}"
        print "{\"type\":\"otherMouseDown\",\"button\":3}"
    }
}' >"$script"
awk -v n="$events" 'BEGIN {
    for (i = 0; i < n; i += 4) print "FN_DOWN\nKEY_DOWN\nFN_INTERRUPTED\nFN_UP\nMOUSE_BUTTON_DOWN:MouseButton4"
}' >"$expected"
lines=$(wc -l <"$expected")
KESTRUNE_SIM_EVENTS="$script" "$build/bench/process_bench" lines "$lines" "$kestrune" \
    >"$work/kestrune.json"
"$build/bench/process_bench" lines "$lines" "$build/bench/echo_server" --replay "$expected" \
    >"$work/replay.json"
k=$(value "$work/kestrune.json" lines_per_second)
e=$(value "$work/replay.json" lines_per_second)
row "kestrune lines (1/s)" "$k" "$e" "$(ratio "$e" "$k")" "echo_server --replay (ratio: slowdown)"

# Idle figures against the idle echo server (the replay holds its whole script in memory).
for p in scrivel kestrune; do
    s=$(value "$work/$p.json" idle_rss)
    e=$(value "$work/echo.json" idle_rss)
    row "$p idle RSS (KiB)" "$s" "$e" "$(ratio "$s" "$e")" "echo_server"
    s=$(value "$work/$p.json" idle_cpu_ticks_10s)
    e=$(value "$work/echo.json" idle_cpu_ticks_10s)
    row "$p idle CPU ticks over 10 s" "$s" "$e" "-" "echo_server"
done

# --- scrivel on the real Linux desktop, when it was built on the AT-SPI2 backend -------------
if [ -x "$build/scrivel" ] && [ -x /usr/libexec/at-spi-bus-launcher ] && [ -x /usr/bin/Xvfb ] &&
    ldd "$build/scrivel" 2>/dev/null | grep -q libatspi; then
    echo "scrivel over AT-SPI2 against a Python walker (GTK window, document, page), then" \
        "the first captures of a small GTK window..." >&2
    /usr/bin/python3 bench/linux_accessibility_bench.py "$build" 15 >"$work/atspi.txt"
    grep '^BENCH' "$work/atspi.txt" | while read -r _ name s w f; do
        row "AT-SPI2 capture, $name (ms)" "$s" "$w" "$(ratio "$w" "$s")" \
            "Python Atspi walker (ratio: speed-up)"
        row "AT-SPI2 capture, $name (ms)" "$s" "$f" "$(ratio "$s" "$f")" \
            "pipelined_floor (ratio: slowdown)"
    done
    grep '^FIRST' "$work/atspi.txt" | while read -r _ _ first _ _ later; do
        row "AT-SPI2 first capture, small (ms)" "$first" "$later" "$(ratio "$first" "$later")" \
            "its capture 2 s after meeting it"
    done
fi

printf '%-34s %14s %14s %8s  %s\n' figure value baseline ratio "baseline program"
cat "$table"
