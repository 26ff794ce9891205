// Palettes read from files, for mapping true-colour frames with `pack --palette FILE`: the
// PLTE of a PNG, the palette of a 16- or 256-colour PCX, the header palette of a sprite file,
// a GIMP palette (.gpl) and a JASC palette (.pal). Components are stored 6-bit, as a sprite
// frame holds them; 8-bit components c become c >> 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/picture.h"
#include "image/byte_source.h"

namespace qrv::formats {

struct PaletteColours {
  Palette6 palette{};  // entries past `count` are 0
  int count = 0;       // 1..256
  // A list of colours (.gpl, .pal) rather than an image's palette, whose entry 0 is already
  // the transparent one: its first colour, as the file gives it, becomes transparent index 0.
  bool colour_list = false;
  std::uint8_t first_rgb[3] = {};
};

// Whether the first colour of a colour list is lost to transparency: no later entry holds it.
bool GivesUpFirstColour(const PaletteColours& colours);

// A palette from text or PNG bytes: the kind is told by the content (PNG signature, the
// "GIMP Palette" or "JASC-PAL" first line). False with a reason in `error` for anything else,
// for a file that holds no colours, for more than 256 colours and for a broken line.
bool ParsePalette(const std::uint8_t* data, std::size_t size, PaletteColours& colours,
                  std::string& error);

// A palette from the file `path`: the kinds of ParsePalette, and also PCX files (the colour
// map of a 16-colour one, the palette that ends a 256-colour one) and sprite files (their
// header palette). Only the palette is read: no pixel is decoded and no frame loaded.
bool ReadPaletteFile(const std::string& path, PaletteColours& colours, std::string& error);
// The same of the bytes in `source` (memory or an open stream, the caller's).
bool ReadPaletteSource(const qrv::ByteSource& source, PaletteColours& colours, std::string& error);

}  // namespace qrv::formats
