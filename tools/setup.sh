#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), then configures and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-dev jq
          nlohmann-json3-dev libutf8proc-dev libgtest-dev libgmock-dev libbenchmark-dev
          xvfb xauth dbus at-spi2-core libatspi2.0-dev python3-gi gir1.2-gtk-3.0
          gir1.2-atspi-2.0 gir1.2-webkit2-4.1
          firefox-esr chromium mousepad gnome-text-editor featherpad libreoffice-writer
          libreoffice-gtk3 kate evince xdotool x11-utils
          libx11-dev libxi-dev libxtst-dev nodejs
          qemu-system-x86 busybox-static python3)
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
