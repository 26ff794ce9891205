// A frame of palette indices placed on an animation canvas, as the animation writers take it.
#pragma once

#include <cstdint>

namespace qrv::formats {

struct IndexedFrame {
  const std::uint8_t* pixels = nullptr;  // width x height palette indices, rows top down
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t left = 0;  // top-left corner on the canvas
  std::int64_t top = 0;
  const std::uint8_t* palette = nullptr;  // 768 bytes of 6-bit components
};

}  // namespace qrv::formats
