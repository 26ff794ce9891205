#!/usr/bin/env bash
# Times `qrvtool export --format gif|webp|sheet` on the 600 frames of 320x200 of
# bench/bench_frames.py against other programs making the same thing of the same frames:
#   gif:   ffmpeg writing them as one GIF (from a raw file of the same pixels as grey levels)
#   webp:  ffmpeg's libwebp_anim encoder at its lossless setting, given the same pictures
#          qrvtool codes (the frames through their palette, index 0 transparent, as RGBA), and
#          also from the grey raw file
#   sheet: ImageMagick's montage of the same 600 frames as PNG files into one sheet
# Prints the medians (hyperfine), the ratios, the output sizes, and qrvtool's peak memory for
# 60 and 600 frames (/usr/bin/time -v).
#
#   bash bench/animation.sh [build directory, default build/] [runs, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
qrvtool="$build/qrvtool"
need_built "$qrvtool"
need_tools hyperfine ffmpeg montage /usr/bin/time /usr/bin/python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/qrv" "$work/small" "$work/out" "$work/png"

# The frames of bench/bench_frames.py.
/usr/bin/python3 "$root/bench/bench_frames.py" "$work"
# The same pictures as RGBA: each 6-bit component v as (v << 2) | (v >> 4), index 0 clear.
/usr/bin/python3 - "$work" <<'EOF'
import sys
work = sys.argv[1]
stored = open(work + "/palette.bin", "rb").read()  # v << 2
six = [c >> 2 for c in stored]
expand = lambda v: (v << 2) | (v >> 4)
channels = []
for c in range(4):
    table = bytearray(256)
    for i in range(256):
        table[i] = (255 if i else 0) if c == 3 else (expand(six[3 * i + c]) if i else 0)
    channels.append(bytes(table))
data = open(work + "/frames.raw", "rb").read()
out = bytearray(len(data) * 4)
for c in range(4):
    out[c::4] = data.translate(channels[c])
open(work + "/frames.rgba", "wb").write(out)
EOF
"$qrvtool" export "$work/qrv/WALK.QRV" -o "$work/png" --format png

raw="-f rawvideo -s 320x200 -framerate 7.5"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  -n "qrvtool gif" "$qrvtool export $work/qrv/WALK.QRV -o $work/out --format gif" \
  -n "ffmpeg gif" "ffmpeg -v error -nostdin -y $raw -pix_fmt gray -i $work/frames.raw $work/out/ffmpeg.gif" \
  -n "qrvtool webp" "$qrvtool export $work/qrv/WALK.QRV -o $work/out --format webp" \
  -n "ffmpeg webp rgba" "ffmpeg -v error -nostdin -y $raw -pix_fmt rgba -i $work/frames.rgba -c:v libwebp_anim -lossless 1 -loop 0 $work/out/ffmpeg-rgba.webp" \
  -n "ffmpeg webp gray" "ffmpeg -v error -nostdin -y $raw -pix_fmt gray -i $work/frames.raw -c:v libwebp_anim -lossless 1 -loop 0 $work/out/ffmpeg-gray.webp" \
  -n "qrvtool sheet" "$qrvtool export $work/qrv/WALK.QRV -o $work/out --format sheet" \
  -n "montage" "montage $work/png/*.png -mode concatenate -tile 12x -background none $work/out/montage.png" \
  >/dev/null

size() { stat -c %s "$1"; }
sheets=0
for f in "$work"/out/WALK_*.png; do sheets=$((sheets + $(size "$f"))); done
/usr/bin/python3 - "$work/times.json" <<EOF
import json, sys
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print("median of each (s):")
for name, median in t.items():
    print("  %-17s %8.3f" % (name, median))
print("ratios:")
print("  ffmpeg gif / qrvtool gif           = %5.1f x" % (t["ffmpeg gif"] / t["qrvtool gif"]))
print("  ffmpeg webp (rgba) / qrvtool webp  = %5.1f x" % (t["ffmpeg webp rgba"] / t["qrvtool webp"]))
print("  ffmpeg webp (gray) / qrvtool webp  = %5.1f x" % (t["ffmpeg webp gray"] / t["qrvtool webp"]))
print("  montage / qrvtool sheet            = %5.1f x" % (t["montage"] / t["qrvtool sheet"]))
print("sizes (bytes):")
print("  qrvtool gif %d, ffmpeg gif %d" % ($(size "$work/out/WALK.gif"), $(size "$work/out/ffmpeg.gif")))
print("  qrvtool webp %d, ffmpeg webp rgba %d, gray %d" % ($(size "$work/out/WALK.webp"),
      $(size "$work/out/ffmpeg-rgba.webp"), $(size "$work/out/ffmpeg-gray.webp")))
print("  qrvtool sheets %d, montage %d" % ($sheets, $(size "$work/out/montage.png")))
EOF

peak() {
  /usr/bin/time -v "$qrvtool" export "$1" -o "$work/out" --format "$2" 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}
echo "peak memory of qrvtool (KB), 60 and 600 frames:"
for format in gif webp sheet; do
  echo "  $format: $(peak "$work/small/WALK.QRV" $format) / $(peak "$work/qrv/WALK.QRV" $format)"
done
