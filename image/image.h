// The indexed image: an 8-bit pixel buffer with its size, a 256-entry palette of 6-bit
// components, the RGB555 colour table derived from it, an origin offset and a colour mode.
// It is the base record of SpriteFile and PcxImage. The display draws it (the display library's
// blitters).
#pragma once

#include <cstdint>

namespace qrv {

inline constexpr int kPaletteEntries = 256;
inline constexpr int kPaletteBytes = 3 * kPaletteEntries;  // red, green, blue; each 0..63

// Colour modes of an Image.
inline constexpr int kColourModeIndex8 = 256;  // 8-bit palette indices
inline constexpr int kColourModeIndex4 = 16;   // indices 0..15 (16-colour PCX)
inline constexpr int kColourModeRgb24 = -1;    // red, green and blue lines (24-bit PCX)

// RGB555 colour of a palette entry: each 6-bit component halved, the three terms added (not
// masked) and cut to 16 bits, so a component above 63 carries into the field above it.
inline std::uint16_t PaletteEntryToRgb555(const std::uint8_t* rgb) {
  return static_cast<std::uint16_t>((rgb[0] >> 1) * 1024 + (rgb[1] >> 1) * 32 + (rgb[2] >> 1));
}

class Image {
 public:
  Image();
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Replaces the pixels with a copy of width x height bytes from `source`, stores the size,
  // copies the 768 palette bytes and derives the colour table. `source` must not be the
  // image's own buffer; `source_palette` may be the image's own palette.
  void Assign(const std::uint8_t* source, std::int32_t width, std::int32_t height,
              const std::uint8_t* source_palette);
  // Copies 768 palette bytes (the image's own palette allowed) and derives the colour table.
  void SetPalette(const std::uint8_t* source_palette);

  // Number of pixel bytes the buffer holds (0 when there is none). Readers and blitters use
  // it so that no image is read past the end of its buffer, whatever its size fields say.
  std::int64_t PixelBytes() const { return pixel_bytes; }
  // Pixel bytes a writer reads: the size recorded with the buffer, or, when a caller has put a
  // buffer of its own in `pixels` (the field is plain, as the record allows), width x height as
  // the record says; 0 without pixels or for a negative size.
  std::int64_t PixelBytesToWrite() const;
  // Releases the pixels and leaves an image of size 0 x 0.
  void ReleasePixels();
  // Takes ownership of a buffer of `bytes` bytes allocated with new[], releasing the old one.
  // The size fields are the caller's to set. Used by the readers, which decode in place.
  void AdoptPixels(std::uint8_t* buffer, std::int64_t bytes);

  std::uint8_t palette[kPaletteBytes];
  std::uint16_t colour_table[kPaletteEntries];
  std::uint8_t* pixels;
  std::int32_t width;
  std::int32_t height;
  std::int32_t origin_x;
  std::int32_t origin_y;
  std::int32_t colour_mode;

 protected:
  std::int64_t pixel_bytes;  // size of the buffer `pixels` points to
  // The buffer whose size pixel_bytes records: `pixels` differs from it once a caller has set
  // the field directly.
  const std::uint8_t* recorded_pixels = nullptr;
  void DeriveColourTable();
};

}  // namespace qrv
