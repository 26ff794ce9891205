#!/usr/bin/env bash
# Makes the seed corpora under fuzz/corpus/ again: files of every kind from our writers
# (tools/make_fuzz_seeds) and the sample maker, and PCX files of other kinds from netpbm's
# ppmtopcx and ImageMagick. The corpora are committed; run this only to renew them.
#
# usage: fuzz/make_seeds.sh [build directory, default build]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
corpus=$root/fuzz/corpus
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --build "$build" --target make_fuzz_seeds make_sample make_pack_seeds
for target in sprite_file pcx_image font compose_hangul key_script pack_inputs sprite_report; do
  rm -rf "${corpus:?}/$target"
  mkdir -p "$corpus/$target"
done

# The English font: the 4096 glyph bytes of Debian's 8x16 console font behind its 4-byte PSF1
# header, the same bytes default.fnt is made of.
zcat /usr/share/consolefonts/Lat15-VGA16.psf.gz | tail -c +5 | head -c 4096 > "$scratch/font.fnt"
"$build/tools/make_fuzz_seeds" "$corpus" "$scratch/font.fnt" "$scratch/picture.ppm"
"$build/tools/make_pack_seeds" "$corpus/pack_inputs"

# The sample sprite file, cut short to keep the corpus small: its header, table, first frames.
"$build/tools/make_sample" "$scratch/walk.qrv"
head -c 6000 "$scratch/walk.qrv" > "$corpus/sprite_file/walk_cut.qrv"

# Other kinds of PCX file.
ppmtopcx -24bit "$scratch/picture.ppm" > "$corpus/pcx_image/ppmtopcx_24bit.pcx"
ppmtopcx -8bit "$scratch/picture.ppm" > "$corpus/pcx_image/ppmtopcx_8bit.pcx"
# Planar and packed kinds need few colours.
convert "$scratch/picture.ppm" +dither -colors 12 "$scratch/few.ppm"
convert "$scratch/picture.ppm" +dither -colors 4 "$scratch/four.ppm"
ppmtopcx -planes 4 "$scratch/few.ppm" > "$corpus/pcx_image/ppmtopcx_4planes.pcx"
ppmtopcx -planes 2 "$scratch/four.ppm" > "$corpus/pcx_image/ppmtopcx_2planes.pcx"
ppmtopcx -packed "$scratch/four.ppm" > "$corpus/pcx_image/ppmtopcx_packed.pcx"
convert "$scratch/picture.ppm" -type TrueColor "$corpus/pcx_image/magick_24bit.pcx"
convert "$scratch/picture.ppm" -colors 200 -type Palette "$corpus/pcx_image/magick_palette.pcx"
head -c 300 "$corpus/pcx_image/ppmtopcx_24bit.pcx" > "$corpus/pcx_image/ppmtopcx_24bit_cut.pcx"

# pack told by their first bytes (case 3 of the target): sprite and PCX files.
for seed in sprite_file/plain.qrv sprite_file/frame_palettes.qrv sprite_file/cut_in_pixels.qrv \
            pcx_image/ours_256.pcx pcx_image/ours_16.pcx pcx_image/ppmtopcx_24bit.pcx; do
  name=$(basename "$seed")
  { printf '\003'; cat "$corpus/$seed"; } > "$corpus/pack_inputs/input_${name%.*}_${name##*.}.bin"
done

# Their palettes alone, as --palette reads them (case 1).
for seed in sprite_file/frame_palettes.qrv pcx_image/ours_256.pcx pcx_image/ours_16.pcx; do
  name=$(basename "$seed")
  { printf '\001'; cat "$corpus/$seed"; } > "$corpus/pack_inputs/palette_${name%.*}_${name##*.}.bin"
done

# qrvtool info reads the same files as the sprite file reader.
cp "$corpus"/sprite_file/* "$corpus/sprite_report/"

du -sh "$corpus"
