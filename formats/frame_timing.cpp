#include "formats/frame_timing.h"

#include <cmath>

namespace qrv::formats {

std::int64_t FrameStart(std::int64_t n, double frame_seconds, int units_per_second) {
  if (!(frame_seconds > 0) || n <= 0 || units_per_second <= 0) return 0;
  // The allowance keeps exact products (3 frames of 8/60 s are 40 hundredths) from rounding
  // down below the whole.
  const double units = std::floor(static_cast<double>(n) * frame_seconds * units_per_second + 1e-7);
  // Far beyond any field that holds it; the callers cut it to theirs.
  constexpr double kLargest = 9.0e18;
  return units > kLargest ? static_cast<std::int64_t>(kLargest) : static_cast<std::int64_t>(units);
}

std::int64_t FrameDuration(std::int64_t n, double frame_seconds, int units_per_second) {
  if (n < 0) return 0;
  return FrameStart(n + 1, frame_seconds, units_per_second) -
         FrameStart(n, frame_seconds, units_per_second);
}

}  // namespace qrv::formats
