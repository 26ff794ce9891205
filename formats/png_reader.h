// Reading PNG files from memory, for frames coming back from a paint program: the common kinds
// (8-bit palette, RGB and RGBA, not interlaced) inflated whole with libdeflate, every other
// kind, and anything unusual, with libpng; both give the same answer.
// Indexed images keep their indices and palette (8-bit components c read as c >> 2, so that a
// frame written by the PNG export comes back exactly). Only a transparent colour that a paint
// program put on another entry than 0 moves to 0, the one index a sprite frame shows as
// transparent. Every other kind (grey, RGB, with or without alpha, 1 to 16 bits) becomes RGBA
// with 8 bits a channel. A `grAb` chunk gives the origin: it holds the point of the image that
// sits on the origin, so origin = -grAb. Without one, an `oFFs` chunk in pixels gives it (the
// image's top-left corner from the origin, signed, as paint programs keep a layer's offset):
// origin = oFFs. When both are there and disagree, grAb's is taken and oFFs's is told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/picture.h"

namespace qrv::formats {

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Whether `data` begins with the PNG signature.
bool LooksLikePng(const std::uint8_t* data, std::size_t size);

// Decodes the PNG in `data`. True with `picture` filled; false with a short lower-case reason
// in `error` (not a PNG, truncated, too large, broken). Nothing in the file is trusted: a width
// or height above 65535, an image of more pixels than `limits` allow and one whose pixels the
// compressed data could never hold are refused before any pixel buffer exists. The buffer
// holds what the picture needs, one byte a pixel for indices and four for RGBA, whatever the
// bit depth of the rows stored in the file.
bool ReadPng(const std::uint8_t* data, std::size_t size, Picture& picture, std::string& error,
             const ReadLimits& limits = {});

// ReadPng with every file through libpng, none decoded by the direct path of the common kinds:
// the same answer, for checks that compare the two.
bool ReadPngThroughLibpng(const std::uint8_t* data, std::size_t size, Picture& picture,
                          std::string& error, const ReadLimits& limits = {});

// Reads only the header chunks: the size, whether the image is indexed, and the palette (an
// image without PLTE gives palette_entries 0). No pixels are decoded.
bool ReadPngPalette(const std::uint8_t* data, std::size_t size, Picture& picture,
                    std::string& error);

}  // namespace qrv::formats
