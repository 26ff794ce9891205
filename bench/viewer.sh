#!/usr/bin/env bash
# QRVVIEW's speed, on a file of one 320x200 frame:
#   1. headless at key 9 (no retrace waits): pictures per second over many iterations
#      (goal: at least 2000);
#   2. in the SDL2 window under Xvfb: the viewer's CPU time over 5 s of waiting for a key in
#      step mode (goal: under 1 % of a core), and over 5 s of playback at key 1 (under 5 %).
#
#   bash bench/viewer.sh [build-folder] [iterations]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
build=${1:-$root/build}
iterations=${2:-5000}
viewer=$build/QRVVIEW
need_built "$viewer"

work=$(mktemp -d)
xvfb_pid=
viewer_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One 320x200 frame, its origin at its bottom centre, on a palette of 6-bit greys and hues.
/usr/bin/python3 - "$work/frame.qrv" <<'PY'
import struct, sys
width, height = 320, 200
header = bytearray(872)
header[0:4] = b"QRV\0"
struct.pack_into("<i", header, 4, 1)
header[8:24] = b"KOVA Sprite File"
struct.pack_into("<i", header, 24, 1)
for i in range(256):
    header[28 + 3 * i:31 + 3 * i] = bytes(((i * 7) % 64, (i * 3) % 64, i % 64))
table = struct.pack("<i", 872 + 4)
frame = bytearray(80)
struct.pack_into("<iiii", frame, 0, width, height, -width // 2, -height)
pixels = bytes((x * 5 + y * 3) % 256 for y in range(height) for x in range(width))
open(sys.argv[1], "wb").write(header + table + frame + pixels)
PY

echo "== Headless at key 9: $iterations pictures of a 320x200 frame"
keys="9$(printf ',idle%.0s' $(seq "$iterations"))"
start=$(date +%s%N)
QRV_DISPLAY=headless QRV_KEYS="$keys" "$viewer" "$work/frame.qrv"
end=$(date +%s%N)
/usr/bin/python3 -c "
import sys
n, ns = int(sys.argv[1]), int(sys.argv[2])
rate = n / (ns / 1e9)
print(f'{n} pictures in {ns / 1e6:.0f} ms: {rate:.0f} pictures/s (goal >= 2000)')
" "$iterations" "$((end - start))"

echo "== SDL2 window under Xvfb: CPU time of the viewer"
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp > /dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
env -u QRV_KEYS -u QRV_CAPTURE -u QRV_TRACE QRV_DISPLAY=sdl "$viewer" "$work/frame.qrv" &
viewer_pid=$!
window=$(xdotool search --sync --name '^QRVVIEW - frame\.qrv$' | head -n1)
xdotool windowfocus --sync "$window"
sleep 1

cpu_ticks() { awk '{print $14 + $15}' "/proc/$viewer_pid/stat"; }
measure() {
  local before after
  before=$(cpu_ticks)
  sleep 5
  after=$(cpu_ticks)
  /usr/bin/python3 -c "
import os, sys
ticks = int(sys.argv[2]) - int(sys.argv[1])
print(f'{sys.argv[3]}: {100 * ticks / os.sysconf(\"SC_CLK_TCK\") / 5:.2f} % of a core over 5 s (goal < {sys.argv[4]} %)')
" "$before" "$after" "$1" "$2"
}
measure "step mode, waiting for a key" 1
xdotool key 1
sleep 0.5
measure "playback at key 1" 5
xdotool key Escape
wait "$viewer_pid"
viewer_pid=
