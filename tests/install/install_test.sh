#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop and a shell will see: the
# desktop entry and the AppStream metainfo pass their validators, the icon, man page and
# completion are in place, and the installed quiverbook-cli runs.
# Usage: install_test.sh BUILD_DIR VERSION. Exit 77 (skipped) when a validator is missing.
set -euo pipefail
build="$1"
version="$2"
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

desktop="$prefix/share/applications/quiverbook.desktop"
metainfo="$prefix/share/metainfo/org.quiverbook.Quiverbook.metainfo.xml"
for f in bin/quiverbook-cli share/icons/hicolor/scalable/apps/quiverbook.svg \
  share/icons/hicolor/48x48/apps/quiverbook.png share/icons/hicolor/256x256/apps/quiverbook.png \
  share/man/man1/quiverbook-cli.1.gz share/man/man1/quiverbook.1.gz share/doc/quiverbook/copyright share/bash-completion/completions/quiverbook-cli; do
  [[ -f "$prefix/$f" ]] || fail "$f is not installed"
done
if [[ -x "$build/app/quiverbook" ]]; then
  [[ -x "$prefix/bin/quiverbook" ]] || fail "bin/quiverbook is not installed"
fi

desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net "$metainfo" >/dev/null || {
  appstreamcli validate --no-net "$metainfo"
  fail "appstreamcli validate"
}
grep -qx 'Exec=quiverbook %F' "$desktop" || fail "Exec= does not pass the files"

cli="$prefix/bin/quiverbook-cli"
[[ "$("$cli" --version)" == "quiverbook-cli $version" ]] || fail "--version: $("$cli" --version)"
mime="$(grep '^MimeType=' "$desktop")"
[[ "$mime" == "MimeType=$("$cli" formats --mime)" ]] || fail "MimeType= differs from formats --mime"
[[ "$mime" == *"image/png;"* && "$mime" == *"image/tiff;"* ]] || fail "$mime"
"$cli" --help | grep -q '^usage: quiverbook-cli' || fail "--help"

# The completion loads and completes the commands.
bash -c "source '$prefix/share/bash-completion/completions/quiverbook-cli'
  COMP_WORDS=(quiverbook-cli in); COMP_CWORD=1; _quiverbook_cli
  [[ \"\${COMPREPLY[*]}\" == info ]]" || fail "bash completion"
if command -v groff >/dev/null; then
  warnings="$(gzip -dc "$prefix/share/man/man1/quiverbook-cli.1.gz" | groff -man -Tutf8 -ww -z 2>&1)"
  [[ -z "$warnings" ]] || fail "man page: $warnings"
fi
echo "installed and checked in $prefix"
