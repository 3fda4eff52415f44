#!/usr/bin/env bash
# Checks the text-pattern interfaces that platform/windows/uia_headers.h declares itself (Wine's
# development headers lack them): compiles the Windows accessibility backend with mingw-w64
# under -Werror against them, checks each interface id against the documented one and each
# method's slot in the table of virtual functions against the documented order
# (platform/windows/checkdecls/text_patterns_check.cpp), then makes sure the snippets in
# platform/windows/checkdecls/must_fail/ are each rejected for the reason their "// expect:"
# line names. Installs what is missing first (Debian 12, as root).
set -euo pipefail
# The compiler quotes names in ASCII, as the "expect:" lines do.
export LC_ALL=C
cd "$(dirname "$0")/.."

packages=(g++-mingw-w64-x86-64-posix libwine-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

cxx=x86_64-w64-mingw32-g++-posix
flags=(-std=c++20 -Wall -Wextra -Werror -I . -isystem /usr/include/wine)
decls=platform/windows/checkdecls
failed=0

# Every method's slot, read back from the assembly: each checked function returns a constant.
# Prints the functions whose slot differs from the one their name documents.
wrong_slots() {
    "$cxx" "${flags[@]}" -O2 -S -o - "$1" | awk '
        /^slot_[A-Za-z0-9_]+:$/ {
            name = substr($0, 1, length($0) - 1)
            n = split(name, parts, "_")
            expected = parts[n]
            next
        }
        name != "" && /movl[ \t]+\$[0-9]+, %eax/ {
            value = $2
            gsub(/[$,]/, "", value)
            if (value != expected) print name " is slot " value
            checked++
            name = ""
        }
        END { if (checked == 0) print "no slot functions found" }'
}

for source in platform/windows/*.cpp; do
    if "$cxx" "${flags[@]}" -fsyntax-only "$source"; then
        echo "ok      $source"
    else
        echo "FAILED  $source"
        failed=1
    fi
done

if ! wrong=$(wrong_slots "$decls/text_patterns_check.cpp"); then
    echo "FAILED  $decls/text_patterns_check.cpp did not compile"
    failed=1
elif [ -n "$wrong" ]; then
    echo "FAILED  slots differ from the documented order:"
    echo "$wrong"
    failed=1
else
    echo "ok      interface ids and method slots as documented"
fi

mapfile -t snippets < <(find "$decls/must_fail" -name '*.cpp' | sort)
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
    if output=$("$cxx" "${flags[@]}" -fsyntax-only "$snippet" 2>&1); then
        # It compiles: then it must be a slot the slot check reports.
        output=$(wrong_slots "$snippet")
        if [ -z "$output" ]; then
            echo "FAILED  $snippet passed, but the check must reject it"
            failed=1
            continue
        fi
    fi
    if grep -qF -- "$expected" <<<"$output"; then
        echo "ok      $snippet rejected: $expected"
    else
        echo "FAILED  $snippet rejected for another reason than \"$expected\":"
        echo "$output"
        failed=1
    fi
done

exit "$failed"
