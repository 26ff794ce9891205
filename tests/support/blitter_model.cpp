/*
 * Turns one blitter call into an ordered list of screen writes, which Apply then plays onto a copy
 * of the storage. Writes walks the source in the order its placing sets; put filters source
 * pixels, and emit turns a position into an element. Order matters because an image wider than 840
 * meets itself: column 840 of one row is column 0 of the next.
 */
#include "blitter_model.h"

#include <algorithm>

#include "display/screen.h"

using namespace qrv;

namespace blitter_model {

std::uint16_t Dim(std::uint16_t colour, int percent) {
  const std::int64_t p = percent;
  const std::int64_t red = ((colour >> 10) & 31) * p / 100;
  const std::int64_t green = ((colour >> 5) & 31) * p / 100;
  const std::int64_t blue = (colour & 31) * p / 100;
  return static_cast<std::uint16_t>((red << 10) | (green << 5) | blue);
}

std::vector<ScreenWrite> Writes(const Image& image, const Member& member, std::int64_t x,
                                std::int64_t y, std::int64_t a, std::int64_t b, int p) {
  std::vector<ScreenWrite> writes;
  const std::int64_t w = image.width;
  const std::int64_t h = image.height;
  auto emit = [&](std::int64_t sx, std::int64_t sy, std::uint16_t colour) {
    const std::int64_t index = ScreenIndex(sx, sy);
    // Tests the element, not x and y, so (-1, 5) is kept and lands on element 839 of row 4.
    if (ScreenIndexInStorage(index)) {
      writes.push_back({index, member.dimmed ? Dim(colour, p) : colour});
    }
  };
  auto put = [&](std::int64_t k, std::int64_t r, std::int64_t sx, std::int64_t sy) {
    // Must come before the buffer read, since callers may pass columns or rows outside the image.
    if (k < 0 || r < 0 || k >= w || r >= h) return;
    const std::uint8_t v = image.pixels[r * w + k];
    if (member.skips_zero && v == 0) return;
    emit(sx, sy, image.colour_table[v]);
  };
  if (w <= 0 || h <= 0) return writes;

  // These pixels are colour components, not indexes, so the table is bypassed; x and y play no
  // part.
  if (member.placing == Placing::kWhole && !member.skips_zero && !member.dimmed &&
      image.colour_mode == kColourModeRgb24) {
    for (std::int64_t r = 0; r < h && r < kScreenHeight; ++r) {
      const std::uint8_t* red = image.pixels + 3 * r * w;
      for (std::int64_t k = 0; k < w; ++k) {
        emit(k, r,
             static_cast<std::uint16_t>(((red[k] >> 3) << 10) | ((red[w + k] >> 3) << 5) |
                                        (red[2 * w + k] >> 3)));
      }
    }
    return writes;
  }

  switch (member.placing) {
    case Placing::kWhole:
      for (std::int64_t r = 0; r < h; ++r)
        for (std::int64_t k = 0; k < w; ++k) put(k, r, x + k, y + r);
      break;
    case Placing::kClipped: {
      if (x >= kScreenWidth || y >= kScreenHeight || a >= w || b >= h) break;
      std::int64_t last_column = w - 1;
      // With x = 600, a = 10 and w = 100 the last column is 49, drawn at 639.
      if (x + (w - 1 - a) >= kScreenWidth) last_column = a + kScreenWidth - 1 - x;
      std::int64_t last_row = h - 1;
      if (y + (h - 1 - b) >= kScreenHeight) last_row = b + kScreenHeight - 1 - y;
      // Columns and rows below 0 do not exist: start at 0 (put skips them anyway).
      for (std::int64_t r = std::max<std::int64_t>(b, 0); r <= last_row; ++r)
        for (std::int64_t k = std::max<std::int64_t>(a, 0); k <= last_column; ++k)
          put(k, r, x + k - a, y + r - b);
      break;
    }
    case Placing::kScaled: {
      std::int64_t dw = w, dh = h;
      // The longer side picks the box: 200 x 100 with a = 50 gives 50 x 25, and b is ignored.
      // Nothing is enlarged.
      if (w > h && a < w) dw = a, dh = h * a / w;
      if (w <= h && b < h) dh = b, dw = w * b / h;
      for (std::int64_t i = 0; i < dh; ++i)
        for (std::int64_t j = 0; j < dw; ++j) {
          // Opaque whatever the member's name says: the scaled members draw index 0.
          emit(x + j, y + i, image.colour_table[image.pixels[(i * h / dh) * w + j * w / dw]]);
        }
      break;
    }
    case Placing::kAtOrigin: {
      const std::int64_t x0 = x + image.origin_x;
      const std::int64_t y0 = y + image.origin_y;
      // Goes column by column, unlike the other placings, which decides the last write where
      // pixels share an element.
      for (std::int64_t k = 0; k < w; ++k)
        for (std::int64_t r = 0; r < h; ++r)
          if (y0 + r < kScreenHeight) put(k, r, x0 + k, y0 + r);
      break;
    }
  }
  return writes;
}

void Apply(const std::vector<ScreenWrite>& writes, std::vector<std::uint16_t>& storage) {
  for (const ScreenWrite& write : writes) {
    // Indexes count from Screen and can be negative; subtracting the first element's index makes
    // them start at 0.
    storage[static_cast<std::size_t>(write.index - kScreenStorageFirst)] = write.value;
  }
}

}  // namespace blitter_model
