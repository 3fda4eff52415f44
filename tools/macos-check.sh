#!/usr/bin/env bash
# Compiles every source of the macOS backend with clang in syntax-only mode (.mm as Objective-C++,
# .cpp as plain C++, so that no Objective-C creeps into them),
# against the declarations in platform/macos/checkdecls/ (never used to build an executable),
# then makes sure the snippets in platform/macos/checkdecls/must_fail/ are each rejected for the
# reason their "// expect:" line names. With file arguments, checks only those sources.
# With MACOS_SDK=DIR, compiles and links against that real SDK instead (tools/macos-sdk-build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${MACOS_SDK:-}" ]; then
    exec tools/macos-sdk-build.sh
fi

clang="${CLANG:-}"
if [ -z "$clang" ]; then
    for candidate in clang++-14 clang++; do
        if command -v "$candidate" >/dev/null; then
            clang="$candidate"
            break
        fi
    done
fi
if [ -z "$clang" ]; then
    echo "macos-check: no clang++ found" >&2
    exit 1
fi

decls=platform/macos/checkdecls
# -fobjc-arc as in the real build; the runtime flag only tells clang which Objective-C runtime to
# assume, since on Linux it defaults to none that knows ARC.
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Werror -I "$decls" -I .)
objc_flags=(-x objective-c++ -fblocks -fobjc-arc -fobjc-runtime=macosx-11.0)
if utf8proc=$(pkg-config --cflags libutf8proc 2>/dev/null); then
    # shellcheck disable=SC2206
    flags+=($utf8proc)
fi

failed=0

if [ $# -gt 0 ]; then
    sources=("$@")
else
    mapfile -t sources < <(find platform/macos -maxdepth 1 \( -name '*.mm' -o -name '*.cpp' \) |
        sort)
fi
if [ ${#sources[@]} -eq 0 ]; then
    echo "macos-check: no sources in platform/macos" >&2
    exit 1
fi
language_flags() {
    case "$1" in
        *.mm) echo "${objc_flags[@]}" ;;
        *) echo -x c++ ;;
    esac
}
for source in "${sources[@]}"; do
    # shellcheck disable=SC2046
    if "$clang" "${flags[@]}" $(language_flags "$source") "$source"; then
        echo "ok      $source"
    else
        echo "FAILED  $source"
        failed=1
    fi
done

# Only for the full run: the check must itself be able to fail.
if [ $# -eq 0 ]; then
    mapfile -t snippets < <(find "$decls/must_fail" -name '*.mm' | sort)
    if [ ${#snippets[@]} -eq 0 ]; then
        echo "FAILED  no snippets in $decls/must_fail"
        failed=1
    fi
    for snippet in "${snippets[@]}"; do
        expected=$(sed -n 's|^// expect: ||p' "$snippet" | head -n 1)
        if [ -z "$expected" ]; then
            echo "FAILED  $snippet has no \"// expect:\" line"
            failed=1
            continue
        fi
        if output=$("$clang" "${flags[@]}" "${objc_flags[@]}" "$snippet" 2>&1); then
            echo "FAILED  $snippet compiled, but the check must reject it"
            failed=1
        elif grep -qF -- "$expected" <<<"$output"; then
            echo "ok      $snippet rejected: $expected"
        else
            echo "FAILED  $snippet rejected for another reason than \"$expected\":"
            echo "$output"
            failed=1
        fi
    done
fi

exit "$failed"
