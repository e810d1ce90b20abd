#!/usr/bin/env bash
# Builds the Debian package from the build folder into a scratch folder and checks it: the
# programs and desktop files are in it, its dependencies were found, and lintian reports no
# error. Usage: package_test.sh BUILD_DIR. Exit 77 (skipped) without cpack's DEB tools.
set -euo pipefail
build="$1"
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack"; }
deb="$(ls "$out"/*.deb)"
contents="$(dpkg-deb -c "$deb")"
for f in usr/bin/quiverbook-cli usr/share/applications/quiverbook.desktop \
  usr/share/metainfo/org.quiverbook.Quiverbook.metainfo.xml usr/share/doc/quiverbook/copyright; do
  grep -q "\./$f\$" <<<"$contents" || fail "$f is not in the package"
done
depends="$(dpkg-deb -f "$deb" Depends)"
[[ "$depends" == *libpng16-16* && "$depends" == *libjpeg* ]] || fail "Depends: $depends"
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" || fail "lintian reports errors"
else
  echo "lintian is not installed: not run"
fi
echo "package $(basename "$deb") checked"
