// What the fuzz targets and the regression test that replays their kept inputs share: the
// input's bytes, the checks every image must pass, and the comparison of a blitter's picture
// with the shared per-pixel model.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "display/screen.h"
#include "image/byte_order.h"
#include "image/image.h"
#include "tests/support/blitter_model.h"

namespace qrv_fuzz {
using namespace qrv;

// The bytes of an input file; reads outside it give 0 and say so.
class FileBytes {
 public:
  FileBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::int64_t size() const { return static_cast<std::int64_t>(size_); }
  const std::uint8_t* data() const { return data_; }
  bool Has(std::int64_t offset) const { return offset >= 0 && offset < size(); }
  std::uint8_t At(std::int64_t offset) const { return Has(offset) ? data_[offset] : 0; }
  std::int32_t S32(std::int64_t offset) const {
    const std::uint8_t b[4] = {At(offset), At(offset + 1), At(offset + 2), At(offset + 3)};
    return qrv::LoadS32(b);
  }
  std::int64_t U16(std::int64_t offset) const {
    const std::uint8_t b[2] = {At(offset), At(offset + 1)};
    return qrv::LoadU16(b);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

inline std::string Describe(const std::string& what, std::int64_t expected, std::int64_t actual) {
  return what + ": expected " + std::to_string(expected) + ", got " + std::to_string(actual);
}

// Bytes an image of this size and colour mode needs; 0 when it has no area.
inline std::int64_t NeededBytes(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return 0;
  const std::int64_t area = std::int64_t{image.width} * image.height;
  return image.colour_mode == kColourModeRgb24 ? 3 * area : area;
}

// An image whose size promises more than its buffer holds would make every reader of it (the
// blitters, the writers) go past the buffer.
inline std::string CheckImage(const Image& image, const char* where) {
  const std::int64_t needed = NeededBytes(image);
  if (!image.pixels && image.PixelBytes() != 0) return std::string(where) + ": no pixels, size";
  if (needed > 0 && (!image.pixels || image.PixelBytes() < needed)) {
    return std::string(where) + ": " +
           Describe("pixel bytes for the image's size", needed, image.PixelBytes());
  }
  if (image.colour_mode != kColourModeRgb24) {
    for (int i = 0; i < kPaletteEntries; ++i) {
      if (image.colour_table[i] != PaletteEntryToRgb555(&image.palette[3 * i])) {
        return std::string(where) + ": colour table entry " + std::to_string(i) +
               " not derived from the palette";
      }
    }
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Drawing: the screen writes a blitter must make, from the per-pixel model the blitter tests
// use, compared with the whole screen storage after the call.

using blitter_model::ScreenWrite;

// Images up to this many pixels have their drawing compared with the whole storage.
inline constexpr std::int64_t kMaxCheckedDrawingPixels = 1 << 20;

// DrawAtOrigin(image, x, y) and Draw(image, x, y) as the shared blitter model draws them.
inline std::vector<ScreenWrite> AtOriginWrites(const Image& image, std::int64_t x, std::int64_t y) {
  return blitter_model::Writes(image, blitter_model::kDrawAtOrigin, x, y);
}
inline std::vector<ScreenWrite> DrawWrites(const Image& image, std::int64_t x, std::int64_t y) {
  return blitter_model::Writes(image, blitter_model::kDraw, x, y);
}

inline std::size_t ScreenStorageElements() {
  return static_cast<std::size_t>(kScreenStorageEnd - kScreenStorageFirst);
}
inline std::int64_t FloorRow(std::int64_t index) {
  return index >= 0 ? index / kScreenPitch : -((-index + kScreenPitch - 1) / kScreenPitch);
}

// Runs `draw` and compares the whole storage with what it held before, overlaid by `writes`.
// The storage is filled with a pattern once, so that most writes change what they cover.
template <typename DrawCall>
std::string CheckDrawing(const std::vector<ScreenWrite>& writes, DrawCall draw, const char* what) {
  static std::vector<std::uint16_t> expected(ScreenStorageElements());
  static bool patterned = false;
  std::uint16_t* const storage = Screen + kScreenStorageFirst;
  if (!patterned) {
    patterned = true;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      storage[i] = static_cast<std::uint16_t>(0x5A5A ^ ((i * 2654435761u) >> 13));
    }
  }
  std::copy(storage, storage + expected.size(), expected.begin());
  for (const ScreenWrite& write : writes) expected[write.index - kScreenStorageFirst] = write.value;
  draw();
  if (std::equal(expected.begin(), expected.end(), storage)) return "";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (storage[i] != expected[i]) {
      const std::int64_t index = static_cast<std::int64_t>(i) + kScreenStorageFirst;
      return std::string(what) + ": screen element of row " + std::to_string(FloorRow(index)) +
             ", column " + std::to_string(index - FloorRow(index) * kScreenPitch) + " is " +
             std::to_string(storage[i]) + ", expected " + std::to_string(expected[i]);
    }
  }
  return "";
}

}  // namespace qrv_fuzz
