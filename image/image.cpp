#include "image/image.h"

#include <cstring>
#include <new>

namespace qrv {

Image::Image()
    : colour_table{},
      pixels(nullptr),
      width(0),
      height(0),
      origin_x(0),
      origin_y(0),
      colour_mode(kColourModeIndex8),
      pixel_bytes(0) {
  std::memset(palette, 0, sizeof palette);
}

Image::~Image() {
  delete[] pixels;
}

void Image::ReleasePixels() {
  delete[] pixels;
  pixels = nullptr;
  pixel_bytes = 0;
  recorded_pixels = nullptr;
  width = 0;
  height = 0;
}

void Image::AdoptPixels(std::uint8_t* buffer, std::int64_t bytes) {
  delete[] pixels;
  pixels = buffer;
  pixel_bytes = buffer ? bytes : 0;
  recorded_pixels = buffer;
}

std::int64_t Image::PixelBytesToWrite() const {
  if (!pixels) return 0;
  if (pixels == recorded_pixels) return pixel_bytes;
  return width >= 0 && height >= 0 ? std::int64_t{width} * height : 0;
}

void Image::Assign(const std::uint8_t* source, std::int32_t new_width, std::int32_t new_height,
                   const std::uint8_t* source_palette) {
  // Sizes are stored as given; only a positive area gets a buffer. The copy is made before the
  // old buffer goes, so a source inside the image's own pixels is still read correctly.
  const std::int64_t bytes =
      (new_width > 0 && new_height > 0) ? static_cast<std::int64_t>(new_width) * new_height : 0;
  std::uint8_t* copy = nullptr;
  if (bytes > 0) {
    copy = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)];
    if (copy) {
      if (source) {
        std::memcpy(copy, source, static_cast<std::size_t>(bytes));
      } else {
        std::memset(copy, 0, static_cast<std::size_t>(bytes));
      }
    }
  }
  delete[] pixels;
  pixels = copy;
  pixel_bytes = copy ? bytes : 0;
  recorded_pixels = copy;
  width = new_width;
  height = new_height;
  if (bytes > 0 && !copy) {
    // No memory: leave a valid, empty image rather than one whose size lies.
    width = 0;
    height = 0;
  }
  SetPalette(source_palette);
}

void Image::SetPalette(const std::uint8_t* source_palette) {
  // A missing palette leaves the palette as it is; the table is derived again all the same.
  if (source_palette && source_palette != palette) {
    std::memmove(palette, source_palette, sizeof palette);
  }
  DeriveColourTable();
}

void Image::DeriveColourTable() {
  for (int i = 0; i < kPaletteEntries; ++i) colour_table[i] = PaletteEntryToRgb555(&palette[3 * i]);
}

}  // namespace qrv
