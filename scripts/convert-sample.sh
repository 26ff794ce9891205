#!/usr/bin/env bash
# The main job: installs what the build needs, builds, and converts the sample sprite file
# into numbered PCX files under out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
# The output names come from the first four characters of the argument, so the converter runs
# inside out/ on the sample's short name: walk.qrv gives walk0000.pcx, walk0001.pcx, ...
mkdir -p out
cp samples/walk.qrv out/walk.qrv
(cd out && ../build/QRV2PCX walk.qrv)
echo
echo "Wrote $(ls out/walk*.pcx | wc -l) PCX files to $root/out/ (walk0000.pcx onwards)."
