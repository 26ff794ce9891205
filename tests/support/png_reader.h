// Reads PNG pictures (the captures of QRV_CAPTURE) into memory, with libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrv_test {

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom
};

// Reads any 8-bit PNG, converted to RGB (palette expanded, alpha dropped). False when the
// file is missing or not a readable PNG.
bool ReadPngRgb(const std::string& path, RgbPicture& picture);

// Reads a 640x480 RGB PNG into a vector of 640 * 480 * 3 bytes; empty when the file cannot be
// read or has another size.
std::vector<std::uint8_t> ReadPng640x480(const std::string& path);

// The 8-bit RGB triple a display shows for an RGB555 pixel: each 5-bit channel v as
// (v << 3) | (v >> 2).
inline void Rgb555ToRgb888(std::uint16_t pixel, std::uint8_t out[3]) {
  const unsigned channels[3] = {(pixel >> 10) & 31u, (pixel >> 5) & 31u, pixel & 31u};
  for (int i = 0; i < 3; ++i)
    out[i] = static_cast<std::uint8_t>((channels[i] << 3) | (channels[i] >> 2));
}

}  // namespace qrv_test
