// Indexed PNG files of sprite frames: colour type 3, the whole 256-entry palette, index 0
// transparent unless asked otherwise, and the frame's origin twice: as a grAb chunk (the point
// on the origin, as game tools read it) and as PNG's own oFFs (the image's top-left corner from
// the origin, in pixels, as GIMP reads a layer's offset and writes it back).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qrv::formats {

struct GrabOffset {
  std::int32_t x = 0;  // the image point that sits on the crosshair: -origin x
  std::int32_t y = 0;  // -origin y
};

struct PageOffset {
  std::int32_t x = 0;  // origin x: where the image's left edge stands from the origin
  std::int32_t y = 0;  // origin y
};

struct IndexedPngOptions {
  bool transparent_zero = true;      // a tRNS chunk making index 0 transparent
  std::optional<GrabOffset> grab;    // a grAb chunk before the first IDAT
  std::optional<PageOffset> offset;  // an oFFs chunk in pixels before the first IDAT
  int compression_level = 9;         // zlib level
};

// Encodes width x height palette indices (rows of `width` bytes, top down) with a 768-byte
// palette of 6-bit components into `out`. False when libpng refuses (a size PNG cannot hold,
// no memory); `out` is then empty.
bool EncodeIndexedPng(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                      const std::uint8_t* palette6, const IndexedPngOptions& options,
                      std::vector<std::uint8_t>* out);

}  // namespace qrv::formats
