#!/usr/bin/env bash
# Builds the web page into build-web/site/ (or $QRV_WEB_BUILD/site): index.html, its scripts
# and style, the viewer compiled to WebAssembly with default.fnt inside, the workbench's
# sprite module, and qrvtool for its export and pack (scripts/build-web-formats.sh). Serve it with
#   python3 -m http.server -d build-web/site
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[ "${QRV_SKIP_SETUP:-}" = 1 ] || bash scripts/setup.sh
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

# Emscripten's JavaScript optimiser finds Debian's acorn only through NODE_PATH.
acorn=$(dpkg -L node-acorn 2>/dev/null | grep -m1 -E '/acorn/package\.json$' || true)
[ -n "$acorn" ] || { echo "build-web: node-acorn is not installed" >&2; exit 1; }
export NODE_PATH=$(dirname "$(dirname "$acorn")")${NODE_PATH:+:$NODE_PATH}
command -v terser > /dev/null || { echo "build-web: terser is not installed" >&2; exit 1; }
out=${QRV_WEB_BUILD:-build-web}

# default.fnt is made by the native font tool, which the page's build cannot run.
cmake -S . -B "$out"/native -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_TESTS=OFF \
  -DQRV_BENCH=OFF > /dev/null
cmake --build "$out"/native -j "$jobs" --target default_font

emcmake cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_TESTS=OFF \
  -DQRV_BENCH=OFF -DQRV_FUZZ=OFF -DQRV_WEB_FONT="$root/$out/native/default.fnt" > /dev/null
cmake --build "$out" -j "$jobs" --target QRVVIEW workbench_module

site=$out/site
rm -rf "$site"
mkdir -p "$site"
cp web/index.html web/page.css web/icon.svg "$site/"
# The page's scripts, minified: the workbench's first view stays small.
for script in page workbench dos tools tools_worker; do
  terser "web/$script.js" --compress --mangle --output "$site/$script.js"
done
cp "$out"/QRVVIEW.js "$out"/QRVVIEW.wasm "$out"/workbench_module.js \
  "$out"/workbench_module.wasm "$site/"
# The workbench's export and pack: qrvtool itself, over emscripten builds of the formats
# library's C libraries from Debian's sources (the page works without them, and says so).
if QRV_WEB_FONT="$root/$out/native/default.fnt" bash scripts/build-web-formats.sh "$out/formats"; then
  cp "$out/formats/qrvtool.js" "$out/formats/qrvtool.wasm" "$site/"
else
  echo "build-web: qrvtool could not be built for the page: it has no export and pack" >&2
fi
# What the files are distributed under, beside them: the page's own are MIT, qrvtool's two are
# GPL-3+ as a whole (libimagequant is linked in); COPYING names the source packages built.
cp LICENSE "$site/LICENSE"
cp /usr/share/common-licenses/GPL-3 "$site/GPL-3"
{
  cat web/COPYING
  echo
  for dsc in "$out"/formats/deps/src/*.dsc; do
    if [ -f "$dsc" ]; then echo "  $(basename "$dsc" .dsc)"; fi
  done
} > "$site/COPYING"
echo "build-web: the page is in $root/$site ($(du -cb "$site"/* | tail -n 1 | cut -f1) bytes)"
