#!/usr/bin/env bash
# Builds the Debian package in a build folder (cpack -G DEB), checks that apt could install it
# with its dependencies (a simulation: the machine is not changed), unpacks it into a temporary
# root and runs the three programs from there. Ends with one line: "N passed, N failed".
#
#   bash scripts/test-package.sh [build directory, default build/]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd) || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check NAME COMMAND...: runs the command, counts and reports the result.
check() {
  local name=$1
  shift
  if "$@" >"$work/last.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok:     $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name" >&2
    sed 's/^/    /' "$work/last.log" >&2
  fi
}

make_package() {
  rm -f "$build"/qrv-sprite-tools_*.deb
  (cd "$build" && cpack -G DEB) && ls "$build"/qrv-sprite-tools_*.deb
}
check "cpack makes the package" make_package
deb=$(ls "$build"/qrv-sprite-tools_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
  echo "$passed passed, $((failed + 1)) failed"
  exit 1
fi

# The output is kept whole before it is searched: grep -q ending early would fail the pipe.
depends_on_libraries() {
  local depends
  depends=$(dpkg-deb -f "$deb" Depends) || return 1
  echo "$depends"
  grep -q 'libpng' <<<"$depends" && grep -q 'libsdl2' <<<"$depends"
}
check "the package names the libraries it needs" depends_on_libraries
apt_would_install() {
  local plan
  plan=$(apt-get -s install "$deb") || return 1
  echo "$plan"
  grep -q '^Inst qrv-sprite-tools' <<<"$plan"
}
check "apt-get install of the package resolves" apt_would_install

dpkg-deb -x "$deb" "$work/root"
bin="$work/root/usr/bin"
cp "$root/samples/walk.qrv" "$work/walk.qrv"

shows() {  # shows TEXT COMMAND...: the command succeeds and prints TEXT
  local text=$1 out
  shift
  out=$("$@") || return 1
  echo "$out"
  grep -q -- "$text" <<<"$out"
}
check "qrvtool --version" shows "qrvtool [0-9]" "$bin/qrvtool" --version
check "qrvtool info" shows '10 frames' "$bin/qrvtool" info "$work/walk.qrv"
export_frames() {
  "$bin/qrvtool" export "$work/walk.qrv" -o "$work/png" &&
    [ "$(ls "$work/png" | grep -c '^walk_[0-9]\{4\}\.png$')" -eq 10 ]
}
check "qrvtool export" export_frames
convert_frames() {
  (cd "$work" && "$bin/QRV2PCX" walk.qrv) &&
    [ "$(ls "$work" | grep -c '^walk[0-9]\{4\}\.pcx$')" -eq 10 ]
}
check "QRV2PCX" convert_frames
# The viewer ends with 1 when it cannot find default.fnt beside its resolved path.
view_frames() {
  [ -L "$bin/QRVVIEW" ] &&
    QRV_DISPLAY=headless QRV_KEYS="Space,Esc" QRV_CAPTURE="$work/shots" \
      "$bin/QRVVIEW" "$work/walk.qrv" &&
    [ -f "$work/shots/0000.png" ]
}
check "QRVVIEW through bin/QRVVIEW finds its font" view_frames
manual_pages() {
  local page
  for page in QRV2PCX QRVVIEW qrvtool; do
    local file="$work/root/usr/share/man/man1/$page.1"
    [ -f "$file" ] || return 1
    # groff's warnings (bad requests, missing fonts) fail the check.
    MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null | grep . && return 1
    local shown
    shown=$(MANWIDTH=80 man -l "$file") || return 1
    grep -q "$page" <<<"$shown" || return 1
  done
  return 0
}
check "manual pages" manual_pages

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
