#!/usr/bin/env bash
# Builds qrvtool for the page (the workbench's export and pack) into OUT/qrvtool.js and
# OUT/qrvtool.wasm:
#   bash scripts/build-web-formats.sh OUT
# The formats library's C libraries (zlib, libpng, giflib, libwebp, libimagequant, libdeflate)
# are built with emscripten from Debian's own source packages, at the versions the native build
# links, so that the page writes the bytes the native command writes. The sources come through
# apt-get source with a list of Debian's source archive of its own (the machine's apt settings
# stay as they are), once; the builds are kept in OUT/deps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
deps=$out/deps
prefix=$deps/prefix
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
. /etc/os-release
codename=${VERSION_CODENAME:-bookworm}

# ----- sources -----
if [ ! -f "$deps/sources.stamp" ]; then
  rm -rf "$deps/apt" "$deps/src"
  mkdir -p "$deps/apt/lists/partial" "$deps/src"
  echo "deb-src http://deb.debian.org/debian $codename main" > "$deps/apt/sources.list"
  apt_options=(-o "Dir::Etc::SourceList=$deps/apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
               -o "Dir::State::Lists=$deps/apt/lists" -o "APT::Sandbox::User=root")
  apt-get "${apt_options[@]}" update > /dev/null
  # The versions of the packages the native build links, or the archive's own when it has
  # moved on (a security update: the same upstream version).
  (cd "$deps/src" &&
    for pair in zlib:zlib1g-dev libpng1.6:libpng-dev giflib:libgif-dev libwebp:libwebp-dev \
                libimagequant:libimagequant-dev libdeflate:libdeflate-dev; do
      package=${pair%%:*}
      wanted=$(dpkg-query -W -f '${source:Version}' "${pair#*:}")
      apt-get "${apt_options[@]}" source --download-only "$package=$wanted" > /dev/null 2>&1 ||
        apt-get "${apt_options[@]}" source --download-only "$package" > /dev/null
    done &&
    for dsc in *.dsc; do dpkg-source --no-check -x "$dsc" > /dev/null; done)
  touch "$deps/sources.stamp"
fi
src() { find "$deps/src" -maxdepth 1 -type d -name "$1-*" | head -n 1; }

# ----- the libraries, static, into $prefix -----
if [ ! -f "$deps/libraries-2.stamp" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  flags="-Oz"
  (cd "$(src zlib)" && CFLAGS=$flags emconfigure ./configure --static --prefix="$prefix" > /dev/null &&
    emmake make -j "$jobs" libz.a > /dev/null && emmake make install > /dev/null)
  (cd "$(src libpng1.6)" &&
    emcmake cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DPNG_SHARED=OFF \
      -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF \
      -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
      -DCMAKE_INSTALL_PREFIX="$prefix" > /dev/null &&
    cmake --build build -j "$jobs" > /dev/null && cmake --install build > /dev/null)
  (cd "$(src libwebp)" &&
    emcmake cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_SHARED_LIBS=OFF \
      -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
      -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
      -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF \
      -DWEBP_ENABLE_SIMD=OFF -DWEBP_USE_THREAD=OFF -DCMAKE_INSTALL_PREFIX="$prefix" > /dev/null &&
    cmake --build build -j "$jobs" > /dev/null && cmake --install build > /dev/null)
  # Three without a build emscripten runs as it is: their sources compiled one by one.
  library() {  # NAME DIR HEADER FLAGS SOURCES...
    local name=$1 dir=$2 header=$3 extra=$4
    shift 4
    (cd "$dir" && for c in "$@"; do emcc $flags $extra -I. -c "$c.c" -o "$c.o"; done &&
      emar rcs "$prefix/lib/lib$name.a" "${@/%/.o}" && cp "$header" "$prefix/include/")
  }
  library gif "$(src giflib)" gif_lib.h "" dgif_lib egif_lib gifalloc gif_err gif_font gif_hash \
    openbsd-reallocarray quantize
  # As Debian configures it for amd64 but for OpenMP, which WebAssembly has not: its SSE path
  # through emscripten's SSE intrinsics on WebAssembly's SIMD (the same sums in the same order),
  # and glibc's stable qsort (web/stable_qsort.c), so that it chooses the native palettes.
  # (__amd64 only tells its check for SSE that there is no need to ask the processor.)
  cp "$root/web/stable_qsort.c" "$(src libimagequant)/"
  library imagequant "$(src libimagequant)" libimagequant.h \
    "-std=c99 -DNDEBUG -fno-math-errno -funroll-loops -fomit-frame-pointer -DUSE_SSE=1 -msse
     -msimd128 -D__amd64 -Dqsort=qrv_stable_qsort" \
    libimagequant blur kmeans mediancut mempool nearest pam stable_qsort
  (cd "$(src libdeflate)" &&
    emmake make -j "$jobs" libdeflate.a CC=emcc AR=emar CFLAGS="$flags" > /dev/null &&
    cp libdeflate.a "$prefix/lib/" && cp libdeflate.h "$prefix/include/")
  for pc in "imagequant imagequant 2.17.0" "libdeflate deflate 1.14"; do
    set -- $pc
    printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\nName: %s\nDescription: %s\nVersion: %s\nLibs: -L${libdir} -l%s -lm\nCflags: -I${includedir}\n' \
      "$prefix" "$1" "$1" "$3" "$2" > "$prefix/lib/pkgconfig/$1.pc"
  done
  # The header-only libraries, found as the native build finds them.
  mkdir -p "$prefix/share/cmake"
  cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  cp -r /usr/include/CLI /usr/include/nlohmann "$prefix/include/"
  touch "$deps/libraries-2.stamp"
fi

# ----- qrvtool -----
# WebAssembly without threads has no thread-local storage: each such variable is a plain
# static one (no thread is ever started there; the work runs on the calling thread).
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
emcmake cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_TESTS=OFF \
  -DQRV_BENCH=OFF -DQRV_FUZZ=OFF -DQRV_WEB_FORMATS=ON -DQRV_WEB_FONT="${QRV_WEB_FONT:?}" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" \
  "-DCMAKE_CXX_FLAGS=-fwasm-exceptions -Dthread_local=static -Oz -flto" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fwasm-exceptions -flto -sMALLOC=emmalloc" > /dev/null
cmake --build "$out/build" -j "$jobs" --target qrvtool
cp "$out/build/qrvtool.js" "$out/build/qrvtool.wasm" "$out/"
