#!/usr/bin/env bash
# Times loading 600 PCX files of 320x200 (written by ExportPcx) through PcxImage::Load against
# ffmpeg and Pillow decoding the same files, in one hyperfine run; prints the medians and how
# many times faster PcxImage::Load is. Usage: bench/pcx_load.sh [BUILD_DIR] (default build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
count=600
cmake --build "$build" --target pcx_load >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/pcx"
"$build/bench/pcx_load" make "$work/pcx" "$count"

cat >"$work/pillow_load.py" <<'PY'
import glob, sys
from PIL import Image
for path in sorted(glob.glob(sys.argv[1] + "/*.pcx")):
    with Image.open(path) as image:
        image.load()
PY

hyperfine --style basic --warmup 2 --runs 15 --export-json "$work/times.json" \
  -n PcxImage::Load "$build/bench/pcx_load load $work/pcx $count" \
  -n ffmpeg "ffmpeg -nostdin -loglevel error -i $work/pcx/f%04d.pcx -f null -" \
  -n Pillow "/usr/bin/python3 $work/pillow_load.py $work/pcx"

/usr/bin/python3 - "$work/times.json" "$count" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
medians = {r["command"]: r["median"] for r in results}
ours = medians["PcxImage::Load"]
print(f"\nmedians for {sys.argv[2]} files of 320x200:")
for name, median in medians.items():
    print(f"  {name:15s} {median * 1000:8.1f} ms")
for name, median in medians.items():
    if name != "PcxImage::Load":
        print(f"  PcxImage::Load is {median / ours:5.1f}x faster than {name}")
PY
