/*
 * Expands 6-bit palettes to 8-bit components and grows the bounding box of an animation's frames.
 */
#include "formats/animation_canvas.h"

#include "formats/picture.h"
#include "image/image.h"

#include <algorithm>

namespace qrv::formats {

void ExpandPalette(const std::uint8_t* palette6, std::uint8_t* palette8) {
  for (int i = 0; i < kPaletteBytes; ++i) palette8[i] = To8Bit(palette6[i]);
}

void PaletteToRgba(const std::uint8_t* palette6, bool index0_transparent, std::uint8_t* rgba) {
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) rgba[4 * i + c] = To8Bit(palette6[3 * i + c]);
    rgba[4 * i + 3] = 255;
  }
  if (index0_transparent) rgba[3] = 0;
}

void AnimationCanvas::Include(const FrameBox& frame) {
  if (frame.width <= 0 || frame.height <= 0) return;
  // Widened before adding, since an origin near the 32-bit limit plus a width would overflow.
  const std::int64_t left = frame.origin_x, top = frame.origin_y;
  const std::int64_t right = left + frame.width, bottom = top + frame.height;
  // The first frame replaces the zero bounds instead of merging with them: columns 10 to 30 must
  // give width 20, not 30.
  if (empty_) {
    min_x_ = left, min_y_ = top, max_x_ = right, max_y_ = bottom;
    empty_ = false;
    return;
  }
  min_x_ = std::min(min_x_, left);
  min_y_ = std::min(min_y_, top);
  max_x_ = std::max(max_x_, right);
  max_y_ = std::max(max_y_, bottom);
}

}  // namespace qrv::formats
