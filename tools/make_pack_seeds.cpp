// Writes the seed corpus of the fuzz target for what qrvtool pack reads (fuzz/corpus/
// pack_inputs/): PNG files of several kinds, palette files, and sheets with their images, each
// behind the byte that chooses its reader (see fuzz/checks/pack_inputs_check.h).
//
// usage: make_pack_seeds <corpus directory>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/indexed_png.h"
#include "image/byte_order.h"
#include "image/image.h"
#include "image/sprite_file.h"
#include "tests/support/overlapping_sprites.h"
#include "tests/support/png_fixtures.h"

using namespace qrv;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the kind byte, then the body, and returns true only if the open, both writes and the
// close succeed. Mode "wb" replaces an existing file and keeps the bytes untranslated.
bool Save(const std::string& path, std::uint8_t kind, const Bytes& body) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fputc(kind, file) != EOF;
  // An empty body skips fwrite, since data() of an empty vector may be null.
  ok = ok && (body.empty() || std::fwrite(body.data(), 1, body.size(), file) == body.size());
  // fclose stands before `ok` so that it runs even after a failed write. It also flushes the
  // buffer, so a full disk may show only here.
  return std::fclose(file) == 0 && ok;
}

// Copies the characters without a terminating NUL and leaves line ends alone, which keeps the
// "\r\n" of the JASC seed.
Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes IndexedPng(int width, int height, bool grab) {
  Bytes pixels(width * height);
  // Indices cycle through 0 to 6, so only the first seven palette entries are used.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 7);
  std::uint8_t palette[kPaletteBytes];
  // The remainder keeps each component in 0..63: byte 12 is 60, byte 13 is 65 % 64 = 1.
  for (int i = 0; i < kPaletteBytes; ++i) palette[i] = static_cast<std::uint8_t>((i * 5) % 64);
  qrv::formats::IndexedPngOptions options;
  // Half the width and the full height: a 5 x 4 image gets (2, 4).
  if (grab) options.grab = qrv::formats::GrabOffset{width / 2, height};
  Bytes png;
  qrv::formats::EncodeIndexedPng(pixels.data(), width, height, palette, options, &png);
  return png;
}

Bytes TrueColourPng(int colour_type, int bits, bool interlaced, bool grab) {
  png_fixtures::PngLayout layout;
  layout.width = 6;
  layout.height = 5;
  layout.colour_type = colour_type;
  layout.bit_depth = bits;
  layout.interlaced = interlaced;
  // The colour type is a set of bits: RGBA has both, giving 3 + 1 = 4 channels, RGB gives 3 and
  // grey 1.
  const int channels =
      (colour_type & PNG_COLOR_MASK_COLOR ? 3 : 1) + (colour_type & PNG_COLOR_MASK_ALPHA ? 1 : 0);
  for (int y = 0; y < layout.height; ++y) {
    // Bytes in one row: 6 * 4 * 8 / 8 = 24 for 8-bit RGBA, 6 * 1 * 16 / 8 = 12 for 16-bit grey.
    // The division is exact at 8 and 16 bits; a 1-bit grey row would come out as 0 bytes.
    Bytes row(layout.width * channels * bits / 8);
    // Values wrap at 256 (byte 7 of row 0 is 280 - 256 = 24), and the 9 per row makes neighbouring
    // rows differ.
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 40 + y * 9);
    layout.rows.push_back(row);
  }
  if (grab) layout.chunks.push_back({"grAb", png_fixtures::GrabData(3, 5), true});
  return png_fixtures::Encode(layout);
}

// Joins a 16-bit JSON length, the JSON and the image bytes, in that order; the length marks where
// the image starts.
Bytes Sheet(const std::string& json, const Bytes& image) {
  Bytes body;
  body.reserve(2 + json.size() + image.size());
  body.resize(2);
  // The cast keeps only the low 16 bits, so the JSON must not exceed 65535 bytes.
  qrv::StoreU16(body.data(), static_cast<std::uint16_t>(json.size()));
  body.insert(body.end(), json.begin(), json.end());
  body.insert(body.end(), image.begin(), image.end());
  return body;
}

// A 1-bit grey PNG of `side` x `side` whose rows are all 0: a few kilobytes that describe far
// more pixels than any reader may decode.
Bytes ZeroGreyPng(std::uint32_t side) {
  Bytes file = png_fixtures::SignatureAndHeader(side, side, 1, PNG_COLOR_TYPE_GRAY);
  // Each row is a filter byte of 0 and side / 8 bytes of eight pixels each, so `side` must be a
  // multiple of 8. For 4096 that is 513 * 4096 = 2101248 bytes before compression.
  png_fixtures::AppendChunk(file, "IDAT",
                            png_fixtures::Deflate(Bytes(std::size_t{side / 8 + 1} * side, 0)));
  png_fixtures::AppendChunk(file, "IEND", {});
  return file;
}

// A sprite file whose `entries` table entries all name one frame of 64 x 64.
Bytes SharedOffsetsSprite(std::int32_t entries) {
  // The single frame starts right behind the offset table, so its position grows with `entries`.
  const std::int32_t frame = SpriteHeaderLayout::kSize + kFrameOffsetEntryBytes * entries;
  // Zero filling settles every header field that is not stored below.
  Bytes file(static_cast<std::size_t>(frame) + FrameHeaderLayout::kSize + 64 * 64, 0);
  std::copy_n("QRV", 3, file.begin());
  qrv::StoreS32(&file[SpriteHeaderLayout::kVersion], 1);
  qrv::StoreS32(&file[SpriteHeaderLayout::kFrameCount], entries);
  for (int i = 0; i < kPaletteBytes; ++i) {
    file[SpriteHeaderLayout::kPalette + i] = static_cast<std::uint8_t>(i % 64);
  }
  for (std::int32_t i = 0; i < entries; ++i) {
    // Every entry gets the same offset: 4000 entries describe 4000 * 4096 = 16384000 pixels, while
    // the file holds 4096.
    qrv::StoreS32(&file[SpriteHeaderLayout::kSize + kFrameOffsetEntryBytes * i], frame);
  }
  qrv::StoreS32(&file[frame + FrameHeaderLayout::kWidth], 64);
  qrv::StoreS32(&file[frame + FrameHeaderLayout::kHeight], 64);
  for (int i = 0; i < 64 * 64; ++i) {
    file[frame + FrameHeaderLayout::kSize + i] = static_cast<std::uint8_t>(i * 7);
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pack_seeds <corpus directory>\n");
    return 1;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const std::string sheet_json = R"({"frames": [
 {"filename": "a_0000", "frame": {"x": 0, "y": 0, "w": 4, "h": 6}, "rotated": false, "trimmed": false,
  "spriteSourceSize": {"x": 0, "y": 0, "w": 4, "h": 6}, "sourceSize": {"w": 4, "h": 6},
  "duration": 133, "origin": {"x": -2, "y": -6}, "pivot": {"x": 0.5, "y": 1}},
 {"filename": "a_0001", "frame": {"x": 5, "y": 0, "w": 3, "h": 2}, "rotated": false, "trimmed": true,
  "spriteSourceSize": {"x": 1, "y": 1, "w": 3, "h": 2}, "sourceSize": {"w": 5, "h": 4},
  "duration": 133, "pivot": {"x": 0.5, "y": 0.5}}],
 "meta": {"app": "qrvtool", "version": "1", "image": "a_0000.png", "format": "I8",
          "size": {"w": 8, "h": 6}, "scale": "1"}})";
  // The hash layout, as export writes it by default: frames keyed by name, an anchor beside
  // the pivot, the animation, frame tags and the other sheets.
  const std::string hash_json = R"({"frames": {
 "a_0001": {"frame": {"x": 5, "y": 0, "w": 3, "h": 2}, "rotated": false, "trimmed": false,
  "spriteSourceSize": {"x": 0, "y": 0, "w": 3, "h": 2}, "sourceSize": {"w": 3, "h": 2},
  "duration": 133, "origin": {"x": 1, "y": -2}, "pivot": {"x": -0.333, "y": 1}, "anchor": {"x": -0.333, "y": 1}},
 "a_0000": {"frame": {"x": 0, "y": 0, "w": 4, "h": 6}, "anchor": {"x": 0.5, "y": 1}}},
 "animations": {"a": ["a_0001", "a_0000"]},
 "meta": {"app": "qrvtool", "version": "1", "image": "a_0000.png", "format": "I8",
          "size": {"w": 8, "h": 6}, "scale": "1",
          "frameTags": [{"name": "a", "from": 0, "to": 1, "direction": "forward"}],
          "related_multi_packs": ["a_0001.json"]}})";
  const struct {
    const char* name;
    std::uint8_t kind;
    Bytes body;
  } seeds[] = {
      {"indexed_grab.bin", 0, IndexedPng(5, 4, true)},
      {"indexed_plain.bin", 0, IndexedPng(9, 1, false)},
      {"rgba_interlaced.bin", 0, TrueColourPng(PNG_COLOR_TYPE_RGBA, 8, true, true)},
      {"grey16.bin", 0, TrueColourPng(PNG_COLOR_TYPE_GRAY, 16, false, false)},
      {"rgb8.bin", 0, TrueColourPng(PNG_COLOR_TYPE_RGB, 8, false, false)},
      {"gimp.bin", 1, Text("GIMP Palette\nName: seed\nColumns: 4\n#\n0 0 0 Black\n255 128 7\n")},
      {"jasc.bin", 1, Text("JASC-PAL\r\n0100\r\n2\r\n0 0 0\r\n255 255 255\r\n")},
      {"png_palette.bin", 1, IndexedPng(2, 2, false)},
      {"sheet_indexed.bin", 2, Sheet(sheet_json, IndexedPng(8, 6, false))},
      {"sheet_rgba.bin", 2, Sheet(sheet_json, TrueColourPng(PNG_COLOR_TYPE_RGBA, 8, false, false))},
      {"sheet_hash.bin", 2, Sheet(hash_json, IndexedPng(8, 6, false))},
      // What cost too much once: a PNG of 4096 x 4096 in 2 KB, a sheet naming one, and a
      // sprite file of 4000 entries of one frame.
      {"bomb_grey1_png.bin", 0, ZeroGreyPng(4096)},
      {"bomb_sheet.bin", 2,
       Sheet(R"({"frames": [{"frame": {"x": 0, "y": 0, "w": 1, "h": 1}}],
                 "meta": {"image": "bomb.png"}})",
             ZeroGreyPng(4096))},
      {"input_shared_offsets_qrv.bin", 3, SharedOffsetsSprite(4000)},
      // Frame headers back to back whose frames run over each other and past the end: long
      // enough that holding every frame would pass the bound on cost.
      {"input_overlapping_frames_qrv.bin", 3, overlapping_sprites::HeadersBackToBack(700)},
  };
  for (const auto& seed : seeds) {
    if (seed.body.empty() || !Save(dir + seed.name, seed.kind, seed.body)) {
      std::fprintf(stderr, "make_pack_seeds: cannot write %s%s\n", dir.c_str(), seed.name);
      return 1;
    }
  }
  return 0;
}
