/*
 * Words the refusal of a frame with too many pixels, worked out in 64 bits from its size alone; a
 * limit of 0 or below refuses nothing.
 */
#include "formats/picture.h"

namespace qrv::formats {

std::string PixelLimitReason(std::int64_t width, std::int64_t height, const ReadLimits& limits) {
  const std::int64_t pixels = width * height;
  if (limits.max_pixels <= 0 || pixels <= limits.max_pixels) return {};
  return "the image is " + std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
         std::to_string(pixels) + "), more than " + limits.max_pixels_name + " " +
         std::to_string(limits.max_pixels);
}

}  // namespace qrv::formats
