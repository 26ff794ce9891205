// The canvas an animation is shown on: every frame placed at its origin offset around one
// common origin, as the viewer draws each frame around the crosshair. A frame's top-left corner
// on the canvas is its origin offset minus the smallest origin offset of all frames; the canvas
// is the union of the frames. Also the palette expansion the writers share.
#pragma once

#include <cstdint>

namespace qrv::formats {

// 768 bytes of 6-bit red, green, blue into 768 bytes of 8-bit ones.
void ExpandPalette(const std::uint8_t* palette6, std::uint8_t* palette8);

// 256 RGBA entries (1024 bytes) from a 6-bit palette; entry 0 fully transparent (its colour
// kept) when `index0_transparent`, every other entry opaque.
void PaletteToRgba(const std::uint8_t* palette6, bool index0_transparent, std::uint8_t* rgba);

// Where a frame stands: its size and origin offset as the sprite file holds them.
struct FrameBox {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
};

class AnimationCanvas {
 public:
  // Widens the canvas so that it holds `frame` (an empty frame is ignored).
  void Include(const FrameBox& frame);

  bool empty() const { return empty_; }
  // Size of the canvas in pixels, 0 x 0 while it is empty. 64-bit: origin offsets span the
  // whole 32-bit range, so a canvas may be far larger than any format allows.
  std::int64_t width() const { return empty_ ? 0 : max_x_ - min_x_; }
  std::int64_t height() const { return empty_ ? 0 : max_y_ - min_y_; }
  std::int64_t pixels() const { return width() * height(); }
  // The frame's top-left corner on the canvas.
  std::int64_t Left(const FrameBox& frame) const { return frame.origin_x - min_x_; }
  std::int64_t Top(const FrameBox& frame) const { return frame.origin_y - min_y_; }
  // Where the common origin (the viewer's crosshair) lies on the canvas.
  std::int64_t OriginX() const { return -min_x_; }
  std::int64_t OriginY() const { return -min_y_; }

 private:
  bool empty_ = true;
  std::int64_t min_x_ = 0, min_y_ = 0, max_x_ = 0, max_y_ = 0;  // max: one past the last pixel
};

}  // namespace qrv::formats
