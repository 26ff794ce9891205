#!/usr/bin/env bash
# Times `qrvtool export --format png` on a sprite file of 600 frames of 320x200 (the frames of
# bench/bench_frames.py) against ffmpeg writing the same pixels as 600 PNG files from a raw file:
#   ffmpeg -f rawvideo -pix_fmt gray -s 320x200 -i frames.raw out%04d.png
# Prints the median of several runs of each (hyperfine), the ratio, the total size of each set
# of files, and qrvtool's peak memory for 60 and 600 frames and for 1 and all threads
# (/usr/bin/time -v): a constant plus a few frames a thread, whatever the frame count.
#
#   bash bench/qrvtool_png.sh [build directory, default build/] [runs, default 7]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-7}
qrvtool="$build/qrvtool"
need_built "$qrvtool"
need_tools hyperfine ffmpeg /usr/bin/time /usr/bin/python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/qrv" "$work/ffmpeg" "$work/small" "$work/png"

# The frames of bench/bench_frames.py, in the sprite file and as raw pixels.
/usr/bin/python3 "$root/bench/bench_frames.py" "$work"

echo "600 frames of 320x200 on $(nproc) cores, $(stat -c %s "$work/qrv/WALK.QRV") bytes of sprite file"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  --prepare "rm -rf $work/png" --prepare "rm -rf $work/png" \
  --prepare "rm -rf $work/ffmpeg; mkdir -p $work/ffmpeg" \
  -n qrvtool "$qrvtool export $work/qrv/WALK.QRV -o $work/png" \
  -n "qrvtool --jobs 1" "$qrvtool export $work/qrv/WALK.QRV -o $work/png --jobs 1" \
  -n ffmpeg "ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt gray -s 320x200 -i $work/frames.raw $work/ffmpeg/out%04d.png" \
  >/dev/null

/usr/bin/python3 - "$work/times.json" <<'EOF'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print("median of each (s):")
for name, median in results.items():
    print("  %-18s %8.3f" % (name, median))
print("ratio: ffmpeg / qrvtool = %.1f x (goal: at least 4 x)" % (results["ffmpeg"] / results["qrvtool"]))
EOF

# The last run of ffmpeg left its files; qrvtool's are made again here.
"$qrvtool" export "$work/qrv/WALK.QRV" -o "$work/png"
ours=$(cat "$work"/png/*.png | wc -c)
theirs=$(cat "$work"/ffmpeg/*.png | wc -c)
echo "total size: qrvtool $ours bytes in $(ls "$work/png" | wc -l) files," \
  "ffmpeg $theirs bytes in $(ls "$work/ffmpeg" | wc -l) files"
if [ "$ours" -le "$theirs" ]; then echo "  qrvtool's files are no larger"; else echo "  qrvtool's files are LARGER"; fi

# The floor under any exporter: qrvtool's own files written again, one write each, nothing
# encoded and nothing made safe (qrvtool saves each file beside its name and renames it into
# place), with build/bench/write_floor.
floor="$build/bench/write_floor"
if [ -x "$floor" ]; then
  /usr/bin/python3 "$root/bench/floor_pack.py" "$work/png" "$work/pack" .png
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/floor.json" \
    --prepare "rm -rf $work/png $work/floor; mkdir -p $work/floor" \
    -n qrvtool "$qrvtool export $work/qrv/WALK.QRV -o $work/png" \
    -n floor "$floor $work/pack $work/floor" >/dev/null
  /usr/bin/python3 - "$work/floor.json" <<'EOF'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print("against writing the same 600 files with one write each: qrvtool %.3f s, floor %.3f s"
      % (results["qrvtool"], results["floor"]))
EOF
fi

peak() {
  /usr/bin/time -v "$qrvtool" export "$1" -o "$work/peak" "${@:2}" 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}
echo "peak memory of qrvtool export (frames of 64000 bytes):"
echo "   60 frames, all cores: $(peak "$work/small/WALK.QRV") KB"
echo "  600 frames, all cores: $(peak "$work/qrv/WALK.QRV") KB"
echo "  600 frames, 1 thread:  $(peak "$work/qrv/WALK.QRV" --jobs 1) KB"
