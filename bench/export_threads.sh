#!/usr/bin/env bash
# What export's default thread count gives against one thread a core, where the work scales
# less than the cores: 10,000 frames of 64x64 and 600 of 320x200 as PNG files and as a GIF
# (medians of hyperfine); sheets of the 64x64 frames against one thread; and WebP of 10 frames of 2048x2048 noise, whose coder holds about
# 120 MB a frame in flight: time and peak memory (/usr/bin/time -v) beside img2webp's of the
# same frames.
#
#   bash bench/export_threads.sh [build directory, default build/] [runs, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
qrvtool="$build/qrvtool"
need_built "$qrvtool"
need_tools hyperfine img2webp /usr/bin/time /usr/bin/python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

/usr/bin/python3 - "$root/bench" "$work" <<'PY'
import random, sys
sys.path.insert(0, sys.argv[1])
import bench_frames as bf
work = sys.argv[2]

def art(w, h, i):
    px = bytearray(w * h)
    cx, cy, rx, ry = w // 2, h // 2, w // 3 + i % 5, h // 3 + i % 3
    for y in range(h):
        dy = (y - cy) / ry
        if abs(dy) >= 1:
            continue
        half = int(rx * (1 - dy * dy) ** 0.5)
        x0, x1 = max(0, cx - half), min(w, cx + half)
        start = (i * 977 + y * 331) % (len(bf._TEXTURE) - w)
        px[y * w + x0:y * w + x1] = bf._TEXTURE[start:start + x1 - x0]
    return bytes(px)

def write(name, w, h, frames):
    bf.WIDTH, bf.HEIGHT = w, h
    open(work + "/" + name, "wb").write(bf.sprite_file(frames))

write("small.qrv", 64, 64, [art(64, 64, i % 50) for i in range(10000)])
write("mid.qrv", 320, 200, [art(320, 200, i) for i in range(600)])
rng = random.Random(1)
write("noise.qrv", 2048, 2048, [rng.randbytes(2048 * 2048) for _ in range(10)])
PY

echo "on $cores cores; medians of $runs runs (s): the default threads, then --jobs $cores"
for case in "small png" "small gif" "mid png" "mid gif"; do
  set -- $case
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$work/t.json" \
    --prepare "rm -rf $work/out" "$qrvtool export $work/$1.qrv -o $work/out --format $2" \
    --prepare "rm -rf $work/out" "$qrvtool export $work/$1.qrv -o $work/out --format $2 -j $cores" \
    >/dev/null
  /usr/bin/python3 - "$work/t.json" "$1 $2" <<'PY'
import json, sys
r = [x["median"] for x in json.load(open(sys.argv[1]))["results"]]
print("  %-10s default %7.3f   all cores %7.3f" % (sys.argv[2], r[0], r[1]))
PY
done

echo "sheets of the 10,000 frames of 64x64, encoded while the next is drawn: the default, then --jobs 1"
for size in 512 4096; do
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$work/t.json" \
    --prepare "rm -rf $work/out" \
    "$qrvtool export $work/small.qrv -o $work/out --format sheet --max-width $size --max-height $size" \
    --prepare "rm -rf $work/out" \
    "$qrvtool export $work/small.qrv -o $work/out --format sheet --max-width $size --max-height $size -j 1" \
    >/dev/null
  /usr/bin/python3 - "$work/t.json" "$size" <<'PY'
import json, sys
r = [x["median"] for x in json.load(open(sys.argv[1]))["results"]]
print("  sheets of %4s  default %7.3f   one thread %7.3f" % (sys.argv[2], r[0], r[1]))
PY
done

peak() {  # prints "seconds peak-MB" of one run of the command
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1
  awk '{ printf "%6.2f s %6.0f MB", $1, $2 / 1024 }' "$work/time.txt"
}
"$qrvtool" export "$work/noise.qrv" -o "$work/noise" >/dev/null
echo "WebP of 10 frames of 2048x2048 noise:"
echo "  qrvtool, default threads: $(peak "$qrvtool" export "$work/noise.qrv" -o "$work/out" --format webp)"
echo "  qrvtool, --jobs $cores:       $(peak "$qrvtool" export "$work/noise.qrv" -o "$work/out" --format webp -j "$cores")"
echo "  img2webp -lossless:       $(peak img2webp -lossless -d 133 "$work"/noise/noise_*.png -o "$work/i.webp")"
