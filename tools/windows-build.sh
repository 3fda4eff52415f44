#!/usr/bin/env bash
# Cross-builds the Windows programs with Debian's mingw-w64 into build-windows/ (kestrune.exe,
# scrivel.exe where its backend is in the tree, and the programs the Wine tests use). Installs
# what is missing first (Debian 12, as root). The dependencies come from Debian alone:
# nlohmann-json's headers as packaged, utf8proc compiled from Debian's source package.
#
# usage: tools/windows-build.sh [CMAKE_ARGUMENTS...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
deps=$out/deps

packages=(cmake ninja-build pkg-config mingw-w64 g++-mingw-w64-x86-64-posix
          gcc-mingw-w64-x86-64-posix nlohmann-json3-dev dpkg-dev libwine-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

# nlohmann-json is header-only: its headers and CMake package, as Debian installs them.
if [ ! -f "$deps/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" ]; then
    mkdir -p "$deps/include" "$deps/share/cmake"
    cp -r /usr/include/nlohmann "$deps/include/"
    cp -r /usr/share/cmake/nlohmann_json "$deps/share/cmake/"
fi

# utf8proc from Debian's source package, which needs the archive's source lines.
if [ ! -f "$deps/lib/libutf8proc.a" ]; then
    src=$out/utf8proc-source
    rm -rf "$src"
    mkdir -p "$src"
    if ! (cd "$src" && apt-get source --download-only utf8proc >/dev/null 2>&1); then
        # The source lines mirror the binary ones of the machine's Debian sources, in either
        # of apt's two formats.
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed -n '/^Types: deb$/,/^$/p' /etc/apt/sources.list.d/debian.sources |
                sed 's/^Types: deb$/Types: deb-src/' \
                    >/etc/apt/sources.list.d/debian-source-packages.sources
        elif [ -f /etc/apt/sources.list ]; then
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list \
                >/etc/apt/sources.list.d/debian-source-packages.list
        fi
        apt-get update
        (cd "$src" && apt-get source --download-only utf8proc)
    fi
    (cd "$src" && dpkg-source --no-check -x ./*.dsc tree >/dev/null)
    mkdir -p "$deps/lib/pkgconfig"
    x86_64-w64-mingw32-gcc-posix -O2 -std=c99 -DUTF8PROC_STATIC -c "$src/tree/utf8proc.c" \
        -o "$src/utf8proc.o"
    x86_64-w64-mingw32-ar rcs "$deps/lib/libutf8proc.a" "$src/utf8proc.o"
    cp "$src/tree/utf8proc.h" "$deps/include/"
    version=$(sed -n 's/^Version: \([^-]*\).*/\1/p' "$src"/*.dsc | head -1)
    cat >"$deps/lib/pkgconfig/libutf8proc.pc" <<PC
prefix=$deps
Name: libutf8proc
Description: UTF-8 processing library (Windows, static)
Version: ${version:-0}
Libs: -L\${prefix}/lib -lutf8proc
Cflags: -I\${prefix}/include -DUTF8PROC_STATIC
PC
fi

# pkg-config finds the Windows builds alone, never the host's libraries.
export PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig PKG_CONFIG_PATH=
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DDEPENDENCY_PREFIX="$deps" -DWARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$out" -j "$(nproc)"
