#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), then configures and builds into build/.
#
# usage: tools/setup.sh [demo|test] [CMAKE_ARGUMENTS...]
#   demo: what the build and tools/demo.sh need
#   test: that and what the tests need besides (the default)
set -euo pipefail
cd "$(dirname "$0")/.."

kind=test
case "${1:-}" in
    demo | test) kind=$1; shift ;;
esac

# The build, and the demo: a headless X display with its accessibility bus, a small GTK
# application, and XTest input.
demo_packages=(build-essential cmake ninja-build pkg-config
               nlohmann-json3-dev libutf8proc-dev libgtest-dev libgmock-dev
               libx11-dev libxi-dev libxtst-dev
               xvfb xauth xdotool dbus at-spi2-core libatspi2.0-dev
               python3-gi gir1.2-gtk-3.0 gir1.2-webkit2-4.1)

# The tests besides: formatting, sanitizers, fuzzers and benchmarks, the real applications and
# their window manager, the Wayland compositor, the sample host, the virtual machine of the
# input tests, the clean root the package is installed on, the Windows cross build and Wine that
# runs it.
test_packages=(clang clang-format libclang-rt-dev libbenchmark-dev jq gir1.2-atspi-2.0
               firefox-esr chromium mousepad gnome-text-editor featherpad libreoffice-writer
               libreoffice-gtk3 kate evince x11-utils openbox
               sway wtype
               nodejs
               qemu-system-x86 busybox-static python3
               debootstrap
               mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev
               wine wine64)

packages=("${demo_packages[@]}")
if [ "$kind" = test ]; then packages+=("${test_packages[@]}"); fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

cmake -S . -B build -G Ninja "$@"
cmake --build build -j "$(nproc)"
