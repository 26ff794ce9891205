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
#  4. pack's cost as the number of frames grows: the PNG files `qrvtool export` writes of
#     10,000 and of 100,000 frames of 64x64, packed, beside ffmpeg reading them, with pack's
#     peak memory: time linear in the frames and memory near constant (the frames in flight and
#     a few bytes a frame for its name and its place in the table).
# Prints the median of each (hyperfine) and the ratios.
#
#   bash bench/pack.sh [build directory, default build/] [runs, default 7] [runs of ImageMagick
#   and of the 100,000 frames, default 3]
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
# 10,000 and 100,000 frames of 64x64: a sprite file of runs of colours, exported. 100,000 names
# pass the shell's default limit on arguments, which grows with the stack's.
ulimit -s 262144
mkdir -p "$work/n"
/usr/bin/python3 - "$work/n" <<'PYTHON'
import random, struct, sys
rng = random.Random(5)
palette = bytes(rng.randrange(64) for _ in range(768))
texture = bytearray()
while len(texture) < 1 << 16:
    texture += bytes([rng.randrange(1, 256)]) * rng.randrange(1, 7)
for count in (10000, 100000):
    with open("%s/n%d.qrv" % (sys.argv[1], count), "wb") as out:
        header = bytearray(872)
        header[0:4] = b"QRV\0"
        struct.pack_into("<i", header, 4, 1)
        header[8:24] = b"KOVA Sprite File"
        struct.pack_into("<i", header, 24, count)
        header[28:28 + 768] = palette
        out.write(header)
        out.write(struct.pack("<%di" % count, *(872 + 4 * count + i * 4176 for i in range(count))))
        for i in range(count):
            start = (i * 977) % (len(texture) - 4096)
            out.write(struct.pack("<5i", 64, 64, -32, -64, 0) + bytes(60) + texture[start:start + 4096])
PYTHON
scale_json=()
for count in 10000 100000; do
  "$qrvtool" export "$work/n/n$count.qrv" -o "$work/n/p$count" --prefix f
  scale_runs=$([ "$count" = 100000 ] && echo "$magick_runs" || echo "$runs")
  hyperfine --style basic --warmup 1 --runs "$scale_runs" --export-json "$work/n$count.json" \
    -n "qrvtool pack" "$qrvtool pack -o $work/n/packed$count.qrv $work/n/p$count/f_*.png" \
    -n "ffmpeg reading" "ffmpeg -v error -nostdin -i $work/n/p$count/f_%04d.png -f null -" >/dev/null
  cmp -s "$work/n/packed$count.qrv" "$work/n/n$count.qrv" ||
    echo "pack of the $count exported PNGs DIFFERS from the file"
  scale_json+=("$work/n$count.json" "$(peak "$work"/n/p$count/f_*.png)")
  rm -rf "$work/n/p$count" "$work/n/packed$count.qrv"
done

/usr/bin/python3 - "$work/read.json" "$work/quantise.json" "$ours" "$theirs" "$theirs6" "$floor" \
  "$peak_indexed" "$peak_true" "$peak_dither" "${scale_json[@]}" <<'PYTHON'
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
print("frames of 64x64 exported as PNG, packed (median s; pack's peak memory):")
scale = []
for count, (path, kb) in zip((10000, 100000), zip(sys.argv[10::2], sys.argv[11::2])):
    times = medians(path)
    scale.append(times["qrvtool pack"])
    print("  %7d frames: qrvtool pack %7.3f  ffmpeg reading %7.3f  (%.1f x)  peak %6.1f MB"
          % (count, times["qrvtool pack"], times["ffmpeg reading"],
             times["ffmpeg reading"] / times["qrvtool pack"], int(kb) / 1024))
print("  time for 10 x the frames: %.1f x (linear: 10 x)" % (scale[1] / scale[0]))
PYTHON
