#!/usr/bin/env bash
# Builds the Debian package of scrivel and kestrune (Release, the real Linux backends) into
# build-package/, and prints its path.
#
# usage: tools/package.sh [--install-test]
#   --install-test: then installs it with apt on a clean Debian 12 root made for the purpose
#   (debootstrap, as root, from Debian's mirror; DEBIAN_MIRROR chooses another) and runs both
#   programs from their installed paths. The root has nothing the package does not declare.
set -euo pipefail
cd "$(dirname "$0")/.."

install_test=false
case "${1:-}" in
    --install-test) install_test=true ;;
    "") ;;
    *) echo "usage: tools/package.sh [--install-test]" >&2; exit 2 ;;
esac

dir=build-package
# No tests or benchmarks: the package's build is the programs alone.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DWARNINGS_AS_ERRORS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$PWD/$dir"/*.deb)
echo "$deb"
$install_test || exit 0

command -v debootstrap >/dev/null || { echo "package: debootstrap is not installed" >&2; exit 1; }
work=$(mktemp -d /tmp/package-test.XXXXXX)
root="$work/root"
cleanup() {
    umount "$root/proc" 2>/dev/null || true
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

echo "package: making a clean Debian 12 root in $root" >&2
debootstrap --variant=minbase bookworm "$root" "${DEBIAN_MIRROR:-http://deb.debian.org/debian}" \
    >"$work/debootstrap.log" 2>&1 || { tail -20 "$work/debootstrap.log" >&2; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }

# Without recommended packages: what the package declares must be enough.
{
    in_root apt-get update -q &&
        in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
            "/tmp/$(basename "$deb")"
} >"$work/apt.log" 2>&1 || { tail -20 "$work/apt.log" >&2; exit 1; }

failed=0
check() {  # what, expected, actual
    if [ "$2" = "$3" ]; then
        echo "ok      $1"
    else
        echo "FAILED  $1: expected '$2', got '$3'"
        failed=1
    fi
}
version=$(sed -n 's/^project(desktop_sensors VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
check "scrivel --version" "scrivel $version" "$(in_root /usr/bin/scrivel --version)"
check "kestrune --version" "kestrune $version" "$(in_root /usr/bin/kestrune --version)"
# No desktop in the root: scrivel still starts and announces itself, and ends with its input.
check "scrivel --server" '{"type":"ready"}' \
      "$(in_root timeout 20 /usr/bin/scrivel --server </dev/null 2>/dev/null | head -n 1)"
for file in /usr/lib/udev/rules.d/70-kestrune-uinput.rules /usr/lib/modules-load.d/kestrune-uinput.conf; do
    check "$file installed" present "$([ -f "$root$file" ] && echo present || echo missing)"
done
exit $failed
