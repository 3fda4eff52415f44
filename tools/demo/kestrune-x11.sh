#!/usr/bin/env bash
# Shows build/kestrune on an X display of its own: Xvfb, a window that has the focus and tells
# what it receives (as any application would), and keys and mouse buttons pressed with xdotool
# through XTest, as a keyboard and a mouse press them. Ends what it started.
#
# usage: tools/demo/kestrune-x11.sh [BUILD_DIR]
set -euo pipefail
build="${1:-build}"
for program in "$build/kestrune" "$build/tests/x11_recorder"; do
    [ -x "$program" ] || { echo "no $program: build first (tools/setup.sh demo)" >&2; exit 2; }
done

root="$(mktemp -d /tmp/kestrune-demo-XXXXXX)"
pids=()
cleanup() {
    exec 4>&- 6>&- 2>/dev/null || true
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$root"
}
trap cleanup EXIT

exec 3> >(cat >"$root/display")
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$root/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$root/display")"

# Both talk over pipes: kestrune's lines on fd 5 (its standard input on fd 4), the window's
# records on fd 7.
mkfifo "$root/kestrune.in" "$root/kestrune.out" "$root/window.in" "$root/window.out"
"$build/tests/x11_recorder" focus <"$root/window.in" >"$root/window.out" &
pids+=($!)
exec 6>"$root/window.in" 7<"$root/window.out"
read -r -t 30 -u 7 ready && [ "$ready" = ready ] || { echo "the window did not open" >&2; exit 1; }
# Chosen by name: from a Wayland session the environment alone would pick the kernel's devices.
KESTRUNE_INPUT=x11 "$build/kestrune" MouseButton5 <"$root/kestrune.in" >"$root/kestrune.out" &
kestrune=$!
pids+=($kestrune)
exec 4>"$root/kestrune.in" 5<"$root/kestrune.out"

shortcut='{"custom":{"modifiers":["command","shift"],"keyCode":49}}'
echo "$shortcut" >&4

# Keys go by X keycode (38 is A, 65 Space, 50 and 62 the Shift keys, 133 and 134 the Super
# keys, 108 Right Alt, 96 F12): xdotool then presses what it is told and nothing else.
# kestrune writes no start-up line: F12 is pressed until it answers.
heard=0
for _ in $(seq 60); do
    xdotool key 96
    if read -r -t 0.5 -u 5 line && [ "$line" = KEY_DOWN ]; then heard=1; break; fi
done
[ "$heard" = 1 ] || { echo "kestrune did not answer" >&2; exit 1; }

# Every step ends with a fence that no step presses (Right Super held around a tap of Right
# Alt): the lines and records before the fence's are the step's.
kestrune_fence=(RIGHT_MOD_DOWN:RightCommand RIGHT_MOD_DOWN:RightOption RIGHT_MOD_UP:RightOption
                MODIFIER_UP:option RIGHT_MOD_UP:RightCommand MODIFIER_UP:command)
window_fence=("press 134" "press 108" "release 108" "release 134")
# Reads fd $1 until its last lines are the rest of the arguments; the lines before, in "got".
until_fence() {
    local fd=$1 line
    shift
    local fence=("$@") lines=()
    while read -r -t 30 -u "$fd" line; do
        lines+=("$line")
        local n=${#lines[@]} f=${#fence[@]}
        if ((n >= f)) && [ "${lines[*]:n-f}" = "${fence[*]}" ]; then
            got=("${lines[@]:0:n-f}")
            return 0
        fi
    done
    echo "the fence did not come back" >&2
    exit 1
}
fence() {
    xdotool keydown 134 key 108 keyup 134
    until_fence 5 "${kestrune_fence[@]}"
    lines=("${got[@]}")
    until_fence 7 "${window_fence[@]}"
    records=("${got[@]}")
}
fence

declare -A key_names=([38]=A [65]=Space [50]=Shift [62]=RightShift [133]=Super)
# Presses what xdotool is given, then shows kestrune's lines and what the window received.
step() {
    local what=$1
    shift
    xdotool "$@"
    fence
    local received=() record name
    for record in "${records[@]}"; do
        name=${record##* }
        case "$record" in
            press\ *) received+=("${key_names[$name]:-$name}-down") ;;
            release\ *) received+=("${key_names[$name]:-$name}-up") ;;
            button-press\ *) received+=("button$name-down") ;;
            button-release\ *) received+=("button$name-up") ;;
        esac
    done
    echo "$what"
    echo "    kestrune writes:  ${lines[*]:-(nothing)}"
    echo "    the window gets:  ${received[*]:-(nothing)}"
}

echo "$shortcut  (written to kestrune's standard input)"
step "A" key 38
step "Right Shift" key 62
# A command takes effect on kestrune's own loop: until then the keys pass as plain keys.
for _ in $(seq 20); do
    xdotool keydown 133 keydown 50 key 65 keyup 50 keyup 133
    fence
    [[ " ${lines[*]} " == *" CUSTOM_DOWN "* ]] && break
done
step "Super+Shift+Space, the shortcut (Super is command): Space is swallowed" \
    keydown 133 keydown 50 key 65 keyup 50 keyup 133
step "Space alone" key 65
step "mouse button 8 (MouseButton4)" click 8
step "mouse button 9 (MouseButton5, named on kestrune's command line: swallowed)" click 9

exec 4>&-
status=0
wait "$kestrune" || status=$?
echo "standard input closed: kestrune ended with status $status"
