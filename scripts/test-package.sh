#!/usr/bin/env bash
# Builds the Debian packages in a build folder (cpack -G DEB), has lintian judge each (any error
# or warning fails), checks that apt could install the programs' package with its dependencies
# (a simulation: the machine is not changed), unpacks the packages into a temporary root and
# runs the three programs, their documentation, qrvtool's bash completion and the library's
# pkg-config file from there; builds programs outside the tree on the installed library (the
# README's example among them), compiles each installed header alone and links a program that
# takes the address of every function they declare. Ends with one line: "N passed, N failed".
#
#   bash scripts/test-package.sh [build directory, default build/]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd) || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check NAME COMMAND...: runs the command, counts and reports the result.
check() {
  local name=$1
  shift
  if "$@" >"$work/last.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok:     $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name" >&2
    sed 's/^/    /' "$work/last.log" >&2
  fi
}

make_package() {
  rm -f "$build"/*.deb
  (cd "$build" && cpack -G DEB) && ls "$build"/qrv-sprite-tools_*.deb "$build"/libqrv-dev_*.deb
}
check "cpack makes the packages" make_package
deb=$(ls "$build"/qrv-sprite-tools_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
  echo "$passed passed, $((failed + 1)) failed"
  exit 1
fi

# Every package cpack made (python3-qrv only when the module is built), judged by lintian.
lintian_clean() {
  local report
  report=$(lintian --tag-display-limit 0 "$1" 2>&1)
  local status=$?
  echo "$report"
  [ "$status" -eq 0 ] && ! grep -q '^[EW]: ' <<<"$report"
}
for package in qrv-sprite-tools libqrv-dev python3-qrv; do
  file=$(ls "$build/${package}"_*.deb 2>/dev/null | head -n 1)
  [ -n "$file" ] || continue
  check "lintian finds no error or warning in $package" lintian_clean "$file"
  dpkg-deb -x "$file" "$work/root"
done

# The output is kept whole before it is searched: grep -q ending early would fail the pipe.
depends_on_libraries() {
  local depends
  depends=$(dpkg-deb -f "$deb" Depends) || return 1
  echo "$depends"
  grep -q 'libpng' <<<"$depends" && grep -q 'libsdl2' <<<"$depends"
}
check "the package names the libraries it needs" depends_on_libraries
apt_would_install() {
  local plan
  plan=$(apt-get -s install "$deb") || return 1
  echo "$plan"
  grep -q '^Inst qrv-sprite-tools' <<<"$plan"
}
check "apt-get install of the package resolves" apt_would_install

bin="$work/root/usr/bin"
cp "$root/samples/walk.qrv" "$work/walk.qrv"

shows() {  # shows TEXT COMMAND...: the command succeeds and prints TEXT
  local text=$1 out
  shift
  out=$("$@") || return 1
  echo "$out"
  grep -q -- "$text" <<<"$out"
}
check "qrvtool --version" shows "qrvtool [0-9]" "$bin/qrvtool" --version
check "qrvtool info" shows '10 frames' "$bin/qrvtool" info "$work/walk.qrv"
export_frames() {
  "$bin/qrvtool" export "$work/walk.qrv" -o "$work/png" &&
    [ "$(ls "$work/png" | grep -c '^walk_[0-9]\{4\}\.png$')" -eq 10 ]
}
check "qrvtool export" export_frames
convert_frames() {
  (cd "$work" && "$bin/QRV2PCX" walk.qrv) &&
    [ "$(ls "$work" | grep -c '^walk[0-9]\{4\}\.pcx$')" -eq 10 ]
}
check "QRV2PCX" convert_frames
# The viewer ends with 1 when it cannot find default.fnt beside its resolved path.
view_frames() {
  [ -L "$bin/QRVVIEW" ] &&
    QRV_DISPLAY=headless QRV_KEYS="Space,Esc" QRV_CAPTURE="$work/shots" \
      "$bin/QRVVIEW" "$work/walk.qrv" &&
    [ -f "$work/shots/0000.png" ]
}
check "QRVVIEW through bin/QRVVIEW finds its font" view_frames
manual_pages() {
  local page
  for page in QRV2PCX QRVVIEW qrvtool; do
    local file="$work/root/usr/share/man/man1/$page.1.gz"
    [ -f "$file" ] || return 1
    # groff's warnings (bad requests, missing fonts) fail the check.
    MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null | grep . && return 1
    local shown
    shown=$(MANWIDTH=80 man -l "$file") || return 1
    grep -q "$page" <<<"$shown" || return 1
  done
  return 0
}
check "manual pages" manual_pages

# The library for other programs: a program outside the tree (tests/consumer/) built against the
# installed files, found as a CMake package and through pkg-config, runs on the sample. Once on
# what cmake --install puts under a prefix, once on the unpacked -dev package.
consumer_runs() {  # consumer_runs PROGRAM
  local out
  out=$("$1" "$work/walk.qrv" "$work/consumer.pcx") || return 1
  echo "$out"
  grep -q '^10 frames$' <<<"$out" && [ -s "$work/consumer.pcx" ]
}
# The README's example, as the README has it: lists the sample's ten frames and saves it with
# frame 0's origin x 4 greater, which changes those 4 bytes of the file alone.
example="$work/edit_origin.cpp"
awk '/^<!-- example: edit_origin.cpp -->$/ { getline; inside = 1; next }
     inside && /^```$/ { exit } inside' "$root/README.md" >"$example"
example_runs() {  # example_runs PROGRAM
  local out changed
  rm -f "$work/moved.qrv"
  out=$("$1" "$work/walk.qrv" "$work/moved.qrv") || return 1
  echo "$out"
  [ "$(grep -c '^frame [0-9]: [0-9]* x [0-9]*, origin (-\?[0-9]*, -\?[0-9]*)$' <<<"$out")" -eq 10 ] ||
    return 1
  grep -qxF 'frame 0: 27 x 88, origin (-15, -90)' <<<"$out" || return 1
  # Frame 0's FrameHeader is at 872 + 4 x 10; its origin x is bytes 921..924, counted from 1.
  changed=$(cmp -l "$work/walk.qrv" "$work/moved.qrv" | awk '{ print $1 }' | tr '\n' ' ')
  echo "bytes changed: $changed"
  [ "$changed" = "921 " ] && [ "$(stat -c %s "$work/moved.qrv")" = "$(stat -c %s "$work/walk.qrv")" ]
}
consumer_by_cmake() {  # consumer_by_cmake PREFIX
  rm -rf "$work/consumer-build"
  cmake -S "$root/tests/consumer" -B "$work/consumer-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$1" -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
    -DQRV_EXAMPLE="$example" >/dev/null &&
    cmake --build "$work/consumer-build" && consumer_runs "$work/consumer-build/consumer" &&
    example_runs "$work/consumer-build/edit_origin"
}
consumer_by_pkg_config() {  # consumer_by_pkg_config PREFIX
  local pc flags
  pc=$(dirname "$(find "$1" -name qrv.pc | head -n 1)")
  [ -f "$pc/qrv.pc" ] || return 1
  flags=$(PKG_CONFIG_PATH="$pc" PKG_CONFIG_LIBDIR="$pc" pkg-config --cflags --libs qrv) || return 1
  echo "pkg-config: $flags"
  # shellcheck disable=SC2086
  g++ -o "$work/consumer-pc" "$root/tests/consumer/consumer.cpp" $flags &&
    consumer_runs "$work/consumer-pc" &&
    g++ -o "$work/edit_origin-pc" "$example" $flags && example_runs "$work/edit_origin-pc"
}
cmake --install "$build" --prefix "$work/installed" >"$work/install.log" 2>&1 ||
  cat "$work/install.log" >&2
check "cmake --install: the library found as a CMake package" consumer_by_cmake "$work/installed"
check "cmake --install: the library found through pkg-config" consumer_by_pkg_config "$work/installed"
dev_deb=$(ls "$build"/libqrv-dev_*.deb 2>/dev/null | head -n 1)
dev_package() {
  [ -n "$dev_deb" ] && dpkg-deb -c "$dev_deb" | grep -E 'include/qrv/image/sprite_file.h' &&
    dpkg-deb -x "$dev_deb" "$work/dev-root"
}
check "cpack makes the -dev package with the headers" dev_package
check "the -dev package: the library found as a CMake package" consumer_by_cmake "$work/dev-root/usr"
check "the -dev package: the library found through pkg-config" consumer_by_pkg_config "$work/dev-root/usr"
example_installed() {
  [ -s "$example" ] && cmp "$example" "$work/dev-root/usr/share/doc/libqrv-dev/examples/edit_origin.cpp"
}
check "the -dev package holds the README's example as the README has it" example_installed

# What the installed headers promise: each compiles alone with nothing but the prefix's
# include/ (C++17, warnings as errors), and a program that takes the address of every function
# they declare links against the archives, so that none declares what they do not define.
dev_include="$work/dev-root/usr/include"
headers_alone() {
  local header count=0
  for header in $(cd "$dev_include" && find qrv -name '*.h' | sort); do
    echo "#include <$header>" |
      g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -x c++ - -I"$dev_include" || {
      echo "$header"
      return 1
    }
    count=$((count + 1))
  done
  echo "$count headers"
  [ "$count" -gt 0 ]
}
check "every installed header compiles on its own" headers_alone
# A program's own names beside ours: types and constants of the same names at global scope (and
# a `host` of its own) clash with nothing the installed headers declare.
own_names_beside_ours() {
  {
    echo 'struct Image {}; struct SpriteFile {}; struct PcxImage {}; struct ByteSource {};'
    echo 'struct ByteSink {}; enum FrameLoad { kLoaded }; enum OpenFailure { kNone };'
    echo 'const int kPaletteEntries = 1, kColourModeIndex8 = 2; namespace host { int x; }'
    (cd "$dev_include" && find qrv -name '*.h' | sort | sed 's/.*/#include <&>/')
    echo 'int main() { Image mine; qrv::SpriteFile ours; (void)mine; return ours.FrameCount(); }'
  } | g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -x c++ - -I"$dev_include"
}
check "a program's own Image, SpriteFile, FrameLoad and host clash with nothing" own_names_beside_ours
every_function_links() {
  local pc flags count
  count=$(python3 "$root/tests/consumer/every_function.py" "$dev_include" "$work/every.cpp") ||
    return 1
  echo "$count functions"
  [ "$count" -gt 100 ] || return 1
  pc=$(dirname "$(find "$work/dev-root/usr" -name qrv.pc | head -n 1)")
  flags=$(PKG_CONFIG_PATH="$pc" PKG_CONFIG_LIBDIR="$pc" pkg-config --cflags --libs qrv) || return 1
  # shellcheck disable=SC2086
  g++ -std=c++17 -O0 -o "$work/every" "$work/every.cpp" $flags && "$work/every"
}
check "a program taking the address of every installed function links" every_function_links
# Every symbol the archives define for others to link is in namespace qrv (weak ones are the
# C++ library's templates and our inline functions, made again wherever they are used).
archive_symbols() {
  local foreign
  foreign=$(find "$work/dev-root/usr/lib" -name 'libqrv_*.a' -exec nm -C --defined-only -g {} + |
    awk 'NF >= 3 && $2 !~ /^[VvWwu]$/ { $1 = ""; $2 = ""; print }' | grep -v '^  qrv::')
  echo "$foreign"
  [ -z "$foreign" ]
}
check "every symbol the archives define is in namespace qrv" archive_symbols

# Each package's folder in /usr/share/doc holds the README, the changelog and the copyright
# file; the manual pages and qrvtool --help name the README where it is.
documentation() {
  local package
  for package in qrv-sprite-tools libqrv-dev python3-qrv; do
    # python3-qrv only when the module is built.
    [ "$package" = python3-qrv ] && ! ls "$build"/python3-qrv_*.deb >/dev/null 2>&1 && continue
    local doc="$work/root/usr/share/doc/$package"
    [ -f "$doc/copyright" ] && gzip -t "$doc/changelog.gz" || return 1
    gzip -dc "$doc/README.md.gz" | cmp - "$root/README.md" || return 1
  done
  local page
  for page in QRV2PCX QRVVIEW qrvtool; do
    MANWIDTH=200 man -l "$work/root/usr/share/man/man1/$page.1.gz" |
      grep -q '/usr/share/doc/qrv-sprite-tools/README.md.gz' || { echo "$page.1"; return 1; }
  done
  local help
  help=$("$bin/qrvtool" --help) || return 1
  echo "$help"
  grep -qF "$work/root/usr/share/doc/qrv-sprite-tools/README.md.gz" <<<"$help"
}
check "the README is the packages' documentation" documentation

# The Godot import plugin stands in the package as it is in the tree, ready to copy into a project.
godot_plugin() {
  diff -r "$root/godot/addons/qrv_sprites" \
    "$work/root/usr/share/qrv-sprite-tools/godot/addons/qrv_sprites"
}
check "the Godot import plugin is in the package" godot_plugin

# bash-completion finds the completion in the package's tree (it looks in
# $XDG_DATA_DIRS/bash-completion/completions) when qrvtool is first completed.
completion() {
  XDG_DATA_DIRS="$work/root/usr/share" PATH="$bin:$PATH" bash -c '
    source /usr/share/bash-completion/bash_completion || exit 1
    __load_completion qrvtool && complete -p qrvtool | grep -q -- "-F _qrvtool" || exit 1
    COMP_WORDS=(qrvtool ex) COMP_CWORD=1 COMP_LINE="qrvtool ex" COMP_POINT=10
    _qrvtool qrvtool ex qrvtool
    [ "${COMPREPLY[*]}" = export ]'
}
check "bash completion of qrvtool from the package" completion

# == The Python module: python3-qrv, when the build made the module, unpacked into the root above
# and imported from there by Debian's Python (never from the build or the source tree).
if [ -d "$build/python/qrv" ]; then
  python_deb=$(ls "$build"/python3-qrv_*.deb 2>/dev/null | head -n 1)
  python_fields() {
    [ -n "$python_deb" ] || return 1
    local depends recommends
    depends=$(dpkg-deb -f "$python_deb" Depends) && recommends=$(dpkg-deb -f "$python_deb" Recommends) ||
      return 1
    echo "Depends: $depends"
    echo "Recommends: $recommends"
    grep -q 'python3 (>=' <<<"$depends" && grep -q 'python3-pil' <<<"$recommends" &&
      grep -q 'python3-numpy' <<<"$recommends"
  }
  check "python3-qrv depends on python3 and recommends Pillow and numpy" python_fields
  python_apt() {
    local plan
    plan=$(apt-get -s install "$python_deb") || return 1
    echo "$plan"
    grep -q '^Inst python3-qrv' <<<"$plan"
  }
  check "apt-get install of python3-qrv resolves" python_apt
  python_import() {
    (cd "$work" && env -u PYTHONPATH PYTHONNOUSERSITE=1 PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - \
      "$work/root/usr/lib/python3/dist-packages" "$work/walk.qrv" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import qrv
from PIL import Image
assert qrv.__file__.startswith(sys.argv[1]), qrv.__file__
sprite = qrv.open(sys.argv[2])
assert len(sprite) == 10 and qrv.to_bytes(sprite) == open(sys.argv[2], "rb").read()
with Image.open(sys.argv[2]) as image:
    assert (image.format, image.n_frames) == ("QRV", 10)
print(qrv.__file__, len(sprite), "frames")
PY
    )
  }
  check "qrv imports from the package's root and reads the sample" python_import

  # -- python3-qrv installed for real (dpkg -i), imported as root, then purged: its maintainer
  # scripts byte-compile it (py3compile) and remove the caches (py3clean), so nothing is left.
  # Only as root, and only on a machine that does not have the package already.
  python_install_purge() {
    local dir=/usr/lib/python3/dist-packages/qrv
    dpkg -i "$python_deb" || return 1
    ls "$dir"/__pycache__/__init__.cpython-*.pyc || { dpkg --purge python3-qrv; return 1; }
    (cd / && env -u PYTHONPATH -u PYTHONDONTWRITEBYTECODE PYTHONNOUSERSITE=1 /usr/bin/python3 -c \
      'import qrv, sys; assert qrv.__file__.startswith("/usr/lib/python3/"); print(qrv.__file__)') ||
      { dpkg --purge python3-qrv; return 1; }
    dpkg --purge python3-qrv || return 1
    if [ -e "$dir" ]; then
      find "$dir"
      return 1
    fi
    ! (cd / && env -u PYTHONPATH PYTHONNOUSERSITE=1 /usr/bin/python3 -c 'import qrv')
  }
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: python3-qrv installed and purged (needs root)"
  elif dpkg-query -W -f '${Status}' python3-qrv 2>/dev/null | grep -qx 'install ok installed'; then
    echo "skipped: python3-qrv installed and purged (the machine has the package already)"
  else
    check "python3-qrv installs, compiles, imports as root and purges leaving nothing" \
      python_install_purge
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
