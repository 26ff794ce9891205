#!/usr/bin/env bash
# Times QRV2PCX on a sprite file of 600 frames of 320x200 (figures on a background of 0, as
# sprites are) against ffmpeg and Pillow writing the same frames as PCX files from a raw file
# of the same pixels. Prints the median of several runs of each (hyperfine), the ratios, and
# the converter's peak memory for 60 and for 600 frames (/usr/bin/time -v), which should differ
# by no more than noise: only the current frame is held.
#
# Then the converter against its floor, build/bench/write_floor: the very bytes the converter
# writes, into as many files, one write each, nothing encoded and nothing made safe (the
# converter saves each file beside its name and renames it into place). The ratio is given for
# a fresh output folder and for one where every file already exists; the goal is at most 1.2.
#
#   bash bench/convert.sh [build directory, default build/] [runs, default 7]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-7}
converter="$build/QRV2PCX"
floor="$build/bench/write_floor"
need_built "$converter" "$floor"
need_tools hyperfine ffmpeg /usr/bin/time /usr/bin/python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/qrv" "$work/ffmpeg" "$work/pillow" "$work/small" "$work/floor"

# The frames of bench/bench_frames.py, in the sprite file and as raw pixels.
/usr/bin/python3 "$root/bench/bench_frames.py" "$work"

cat >"$work/pillow.py" <<'EOF'
import sys
from PIL import Image
raw, palette, out = sys.argv[1], open(sys.argv[2], "rb").read(), sys.argv[3]
data = open(raw, "rb").read()
size = 320 * 200
for i in range(len(data) // size):
    image = Image.frombytes("P", (320, 200), data[i * size:(i + 1) * size])
    image.putpalette(palette)
    image.save("%s/out%04d.pcx" % (out, i))
EOF

echo "600 frames of 320x200, $(stat -c %s "$work/qrv/WALK.QRV") bytes of sprite file"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  --prepare "rm -f $work/qrv/*.pcx $work/ffmpeg/*.pcx $work/pillow/*.pcx" \
  -n QRV2PCX "cd $work/qrv && $converter WALK.QRV >/dev/null" \
  -n ffmpeg "ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt gray -s 320x200 -i $work/frames.raw -f image2 $work/ffmpeg/out%04d.pcx" \
  -n Pillow "/usr/bin/python3 $work/pillow.py $work/frames.raw $work/palette.bin $work/pillow" \
  >/dev/null

/usr/bin/python3 - "$work/times.json" <<'EOF'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
q = results["QRV2PCX"]
print("median of each (s):")
for name, median in results.items():
    print("  %-8s %8.3f" % (name, median))
print("ratios: ffmpeg / QRV2PCX = %.1f x, Pillow / QRV2PCX = %.1f x"
      % (results["ffmpeg"] / q, results["Pillow"] / q))
EOF

# The floor's pack: the converter's own output files, name and bytes one after another.
(cd "$work/qrv" && "$converter" WALK.QRV >/dev/null)
/usr/bin/python3 "$root/bench/floor_pack.py" "$work/qrv" "$work/pack" .pcx

floor_ratio() {  # $1: label, $2: hyperfine --prepare command
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/floor.json" \
    --prepare "$2" \
    -n QRV2PCX "cd $work/qrv && $converter WALK.QRV >/dev/null" \
    -n floor "$floor $work/pack $work/floor" >/dev/null
  /usr/bin/python3 - "$work/floor.json" "$1" <<'EOF'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print("  %-26s QRV2PCX %.3f s, floor %.3f s: %.2f x the floor"
      % (sys.argv[2], results["QRV2PCX"], results["floor"], results["QRV2PCX"] / results["floor"]))
EOF
}
echo "QRV2PCX against writing its 600 files with one write each (medians):"
floor_ratio "fresh output folder" "rm -f $work/qrv/*.pcx $work/floor/*.pcx"
floor_ratio "every file already there" "true"

peak() {
  (cd "$1" && /usr/bin/time -v "$converter" WALK.QRV 2>&1 >/dev/null) |
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}
echo "peak memory of QRV2PCX (largest frame 64000 bytes):"
echo "   60 frames: $(peak "$work/small") KB"
echo "  600 frames: $(peak "$work/qrv") KB"
