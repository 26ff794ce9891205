// Writes a 640x480 (or any size) 8-bit RGB picture as a PNG file, for QRV_CAPTURE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrv::host {

// `rgb` holds width * height * 3 bytes, rows top to bottom. Returns false when the file cannot
// be written completely.
bool WritePngRgb(const std::string& path, const std::vector<std::uint8_t>& rgb, int width,
                 int height);

}  // namespace qrv::host
