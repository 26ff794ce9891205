#!/usr/bin/env bash
# The main job: installs what building QRV2PCX needs (a C++ compiler, CMake, Ninja), builds
# the converter alone, and converts the sample sprite file into numbered PCX files under out/.
# The converter needs nothing but the sprite and PCX library and the C++ library, so the build
# is configured with QRV_CONVERTER_ONLY: no window, image-format library, test or benchmark
# package is looked for. scripts/test.sh installs everything else.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh build-essential cmake ninja-build
cmake -S . -B build-converter -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRV_CONVERTER_ONLY=ON
cmake --build build-converter --target QRV2PCX -j "$(nproc)"
# The output names come from the first four characters of the argument, so the converter runs
# inside out/ on the sample's short name: walk.qrv gives walk0000.pcx, walk0001.pcx, ...
mkdir -p out
cp samples/walk.qrv out/walk.qrv
(cd out && ../build-converter/QRV2PCX walk.qrv)
echo
echo "Wrote $(ls out/walk*.pcx | wc -l) PCX files to $root/out/ (walk0000.pcx onwards)."
