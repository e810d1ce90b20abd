#!/usr/bin/env bash
# Installs the Debian package into a freshly bootstrapped, minimal Debian 12 and runs both
# installed programs there: the package's dependencies must resolve from the archive alone.
# Usage: clean_install_test.sh BUILD_DIR. Exit 77 (skipped) when not root, without
# debootstrap or cpack's DEB tools, or when the Debian archive cannot be reached.
set -euo pipefail
build="$1"
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
[[ $(id -u) -eq 0 ]] || skip "needs root for debootstrap and chroot"
for tool in debootstrap dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
mirror="${QB_DEBIAN_MIRROR:-http://deb.debian.org/debian}"

work="$(mktemp -d /var/tmp/qb-clean-install.XXXXXX)"
root="$work/root"
cleanup() {
  for m in proc dev; do umount -l "$root/$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/pkg/*.deb)"

if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
  tail -5 "$work/debootstrap.log"
  skip "debootstrap could not build a Debian 12 root from $mirror"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc" || skip "cannot mount /proc in the new root"
mount --bind /dev "$root/dev" || skip "cannot bind /dev into the new root"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

in_root apt-get update >"$work/apt.log" 2>&1 || { tail -5 "$work/apt.log"; skip "archive unreachable"; }
in_root apt-get install -y --no-install-recommends "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 ||
  { tail -20 "$work/apt.log"; fail "apt-get install of the package"; }

version="$(in_root quiverbook-cli --version)" || fail "installed quiverbook-cli --version"
echo "$version"
# A tiny image written and read back by the installed CLI proves the codec libraries load.
printf 'P6\n2 1\n255\n\377\0\0\0\377\0' >"$root/tmp/in.ppm"
in_root quiverbook-cli convert /tmp/in.ppm /tmp/out.png || fail "installed convert"
in_root quiverbook-cli info /tmp/out.png | grep -q '^Format=PNG' || fail "installed info"
# The window's binary must find every shared library it links (Qt and X11 included).
if [[ -x "$root/usr/bin/quiverbook" ]]; then
  missing="$(in_root ldd /usr/bin/quiverbook | grep 'not found' || true)"
  [[ -z "$missing" ]] || fail "quiverbook lacks: $missing"
fi
in_root dpkg -s quiverbook | grep -q '^Status: install ok installed' || fail "dpkg status"
echo "package $(basename "$deb") installs and runs on a clean Debian 12"
