#!/usr/bin/env bash
# The main job's build (scripts/convert-sample.sh): configured with QRV_CONVERTER_ONLY while
# every package it is not meant to need is made unfindable, so that a find_package of any of
# them that creeps into its path fails here; then QRV2PCX alone is built and converts the
# sample into the same files as the full build's converter.
#   converter_only_build.sh SOURCE_DIR FULL_BUILD_QRV2PCX
set -euo pipefail
source_dir=$1
full_converter=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
disabled=()
for package in PkgConfig PNG ZLIB GIF GTest benchmark CLI11 nlohmann_json Python3 pybind11 SDL2; do
  disabled+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQRV_CONVERTER_ONLY=ON "${disabled[@]}" >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log"
  exit 1
}
cmake --build "$work/build" --target QRV2PCX >"$work/build.log" 2>&1 || {
  cat "$work/build.log"
  exit 1
}
mkdir "$work/light" "$work/full"
for side in light full; do cp "$source_dir/samples/walk.qrv" "$work/$side/walk.qrv"; done
(cd "$work/light" && "$work/build/QRV2PCX" walk.qrv >stdout.txt)
(cd "$work/full" && "$full_converter" walk.qrv >stdout.txt)
count=$(ls "$work/light" | grep -c '^walk[0-9]\{4\}\.pcx$')
[ "$count" -eq 10 ] || { echo "wrote $count PCX files, not 10"; exit 1; }
diff -r "$work/light" "$work/full"
echo "QRV_CONVERTER_ONLY: configured without the optional packages; the 10 files are the same"
