// A frame read from one of today's image formats, before it becomes a sprite frame: either
// palette indices with their palette, or true colour (RGBA, 8 bits a channel) still to be
// mapped to a palette. Where the file says where its origin is, that comes along.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"

namespace qrv::formats {

// 256 entries of red, green and blue, each 0..63, as a sprite frame holds them.
using Palette6 = std::array<std::uint8_t, kPaletteBytes>;

// The largest width or height a frame read from outside may have.
inline constexpr std::int32_t kMaxPictureSide = 65535;

// A frame read from outside with more pixels than this is refused, before any pixel is
// decoded, unless the caller raises the limit: twice Pillow's Image.MAX_IMAGE_PIXELS
// (89,478,485), the point where Pillow itself stops with a decompression bomb error. A few
// hundred bytes of compressed data can describe such a frame; at this size it takes 171 MiB as
// palette indices and 683 MiB as RGBA.
inline constexpr std::int64_t kDefaultMaxPixels = 178956970;

class MemoryBudgetShare;

// What a reader of outside files may allocate for one frame.
struct ReadLimits {
  std::int64_t max_pixels = kDefaultMaxPixels;   // 0: none beyond the formats' own
  const char* max_pixels_name = "--max-pixels";  // what raises it, named in the reason
  // When set, every pixel buffer is taken from it before it is allocated (formats/
  // memory_budget.h); the share is the caller's and outlives the read.
  MemoryBudgetShare* budget = nullptr;
};

// Empty when a frame of width x height pixels is within the limit, else the reason:
// "the image is 32768 x 32768 pixels (1073741824), more than --max-pixels 178956970".
std::string PixelLimitReason(std::int64_t width, std::int64_t height, const ReadLimits& limits);

// The one rule between a sprite file's 6-bit palette components and today's 8-bit ones, for
// every format: a 6-bit v is shown as (v << 2) | (v >> 4), so 63 becomes 255, and c >> 2 gives
// v again, so a frame written out reads back exactly. Components above 63, which some files
// hold, count as 63.
inline std::uint8_t To6Bit(std::uint8_t component) {
  return static_cast<std::uint8_t>(component >> 2);
}
inline std::uint8_t To8Bit(std::uint8_t component6) {
  const unsigned v = component6 > 63 ? 63u : component6;
  return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool indexed = false;
  // indexed: width x height palette indices; true colour: width x height x 4 bytes R, G, B, A.
  // Rows top to bottom, back to back.
  std::vector<std::uint8_t> pixels;
  Palette6 palette{};       // indexed only; entries the file does not give are 0
  int palette_entries = 0;  // how many entries the file gave
  bool has_origin = false;  // the file says where the origin is
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  // A second origin the file gives that differs from the one taken (a PNG's oFFs beside its
  // grAb).
  bool other_origin = false;
  std::int32_t other_origin_x = 0;
  std::int32_t other_origin_y = 0;
  // Indexed: pixels whose entry was partly transparent (a PNG's tRNS alpha 1..254), by what they
  // became: transparent (alpha below 128, or index 0) or opaque.
  std::int64_t made_transparent = 0;
  std::int64_t made_opaque = 0;
};

}  // namespace qrv::formats
