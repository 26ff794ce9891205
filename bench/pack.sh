#!/usr/bin/env bash
# Times `qrvtool pack` in one run against the peers of the same work:
#  1. pack of the 600 PNG frames of 320x200 that `qrvtool export` writes of the frames of
#     bench/convert.sh, against ffmpeg reading them: ffmpeg -i f_%04d.png -f null -
#  2. quantising 600 true-colour frames of 320x200 (shaded figures on a transparent
#     background, made by build/bench/pack_frames) to one palette: pack of them against
#     ImageMagick's convert t_*.png +dither -colors 255 +map q_%04d.png (+map: one palette for
#     all frames, as pack makes), with the mean colour error of each. A sprite file keeps 6
#     bits a palette component, ImageMagick's PNG 8: its error is given both as it stands and
#     with its colours as a sprite file would hold them, beside the least error any result in
#     6 bits can have.
#  3. pack's peak memory (/usr/bin/time -v) for both sets of frames, against the goal of about
#     twice the frames' pixels as the sprite file holds them (600 x 320 x 200 bytes): true-colour
#     frames are not all held in RGBA, four bytes a pixel, while the palette is chosen.
# Prints the median of each (hyperfine) and the ratios.
#
#   bash bench/pack.sh [build directory, default build/] [runs, default 7] [runs of ImageMagick, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-7}
magick_runs=${3:-3}
qrvtool="$build/qrvtool"
frames_tool="$build/bench/pack_frames"
need_built "$qrvtool" "$frames_tool"
need_tools hyperfine ffmpeg convert /usr/bin/python3 /usr/bin/time

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/qrv" "$work/png" "$work/t" "$work/im"

# The indexed frames of bench/bench_frames.py, as f.qrv: the PNG files are named f_0000.png ...
/usr/bin/python3 "$root/bench/bench_frames.py" "$work" --sprite-only
mv "$work/qrv/WALK.QRV" "$work/qrv/f.qrv"
"$qrvtool" export "$work/qrv/f.qrv" -o "$work/png"
"$frames_tool" make "$work/t" 600
echo "600 frames of 320x200 on $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/read.json" \
  -n "qrvtool pack" "$qrvtool pack -o $work/packed.qrv $work/png/f_*.png" \
  -n "ffmpeg reading" "ffmpeg -v error -nostdin -i $work/png/f_%04d.png -f null -" >/dev/null
cmp -s "$work/packed.qrv" "$work/qrv/f.qrv" && echo "pack of the exported PNGs gives the file's bytes again" \
  || echo "pack of the exported PNGs DIFFERS from the file"

hyperfine --style basic --warmup 1 --runs "$magick_runs" --export-json "$work/quantise.json" \
  -n "qrvtool pack (quantising)" "$qrvtool pack -o $work/quantised.qrv $work/t/t_*.png" \
  -n "ImageMagick" "convert $work/t/t_*.png +dither -colors 255 +map $work/im/q_%04d.png" >/dev/null

peak() {
  /usr/bin/time -v "$qrvtool" pack -o "$work/peak.qrv" "$@" 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}
peak_indexed=$(peak "$work"/png/f_*.png)
peak_true=$(peak "$work"/t/t_*.png)
peak_dither=$(peak --dither "$work"/t/t_*.png)

ours=$("$frames_tool" error "$work/t" qrv "$work/quantised.qrv")
theirs=$("$frames_tool" error "$work/t" png "$work/im")
theirs6=$("$frames_tool" error "$work/t" png6 "$work/im")
floor=$("$frames_tool" error "$work/t" floor -)
/usr/bin/python3 - "$work/read.json" "$work/quantise.json" "$ours" "$theirs" "$theirs6" "$floor" \
  "$peak_indexed" "$peak_true" "$peak_dither" <<'PYTHON'
import json, sys
def medians(path):
    return {r["command"]: r["median"] for r in json.load(open(path))["results"]}
read, quantise = medians(sys.argv[1]), medians(sys.argv[2])
print("median of each (s):")
for name, median in list(read.items()) + list(quantise.items()):
    print("  %-28s %8.3f" % (name, median))
print("ratio: ffmpeg reading / qrvtool pack = %.1f x (goal: at least 1.5 x)"
      % (read["ffmpeg reading"] / read["qrvtool pack"]))
print("ratio: ImageMagick / qrvtool pack quantising = %.1f x (goal: at least 4 x)"
      % (quantise["ImageMagick"] / quantise["qrvtool pack (quantising)"]))
ours, theirs, theirs6, floor = (sys.argv[i].split() for i in range(3, 7))
print("mean colour error (per channel, opaque pixels; pixels whose transparency differs):")
print("  qrvtool pack (6-bit palette)              %s  (%s)" % tuple(ours))
print("  ImageMagick as it stands (8-bit palette)  %s  (%s)" % tuple(theirs))
print("  ImageMagick's colours in 6 bits           %s  (%s)" % tuple(theirs6))
print("  least possible in 6 bits, any colours     %s" % floor[0])
pixels_kb = 600 * 320 * 200 / 1024
print("peak memory of qrvtool pack (MB; the frames' pixels are %.1f MB, goal: at most about 2 x):"
      % (pixels_kb / 1024))
for name, kb in (("indexed PNGs", sys.argv[7]), ("true colour", sys.argv[8]),
                 ("true colour, --dither", sys.argv[9])):
    print("  %-24s %7.1f  (%.2f x)" % (name, int(kb) / 1024, int(kb) / pixels_kb))
PYTHON
