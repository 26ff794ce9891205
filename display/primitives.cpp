#include "display/primitives.h"

#include <algorithm>

#include "display/screen.h"
#include "display/storage_clip.h"

namespace qrv {

int window_left = 0;
int window_top = 0;
int window_right_limit = 1280;
int window_bottom_limit = 480;
int window_width = 1280;

namespace {

using qrv::ForEachColumnPixel;
using qrv::ForEachRowPixel;

void Invert(std::uint16_t& pixel) {
  pixel = static_cast<std::uint16_t>(~pixel);
}

// Setting every pixel of a row or column to one colour: the lines, the boxes' rows, the panels'
// edges.
void SetRow(std::int64_t x1, std::int64_t y, std::int64_t x2, std::uint16_t colour) {
  ForEachRowPixel(x1, y, x2, [colour](std::uint16_t& pixel) { pixel = colour; });
}

void SetColumn(std::int64_t x, std::int64_t y1, std::int64_t y2, std::uint16_t colour) {
  ForEachColumnPixel(x, y1, y2, [colour](std::uint16_t& pixel) { pixel = colour; });
}

void Panel(int x1, int y1, int x2, int y2, std::uint16_t fill, std::uint16_t top_left,
           std::uint16_t bottom_right) {
  FillBox(x1, y1, x2, y2, fill);
  SetRow(x1, y1, x2, top_left);
  SetColumn(x1, y1, y2, top_left);
  SetRow(x1, y2, x2, bottom_right);
  SetColumn(x2, y1, y2, bottom_right);
}

}  // namespace

void HLine(int x1, int y, int x2, std::uint16_t colour) {
  SetRow(x1, y, x2, colour);
}

void VLine(int x, int y1, int y2, std::uint16_t colour) {
  SetColumn(x, y1, y2, colour);
}

void InvertHLine(int x1, int y, int x2) {
  ForEachRowPixel(x1, y, x2, Invert);
}

void InvertVLine(int x, int y1, int y2) {
  ForEachColumnPixel(x, y1, y2, Invert);
}

void InvertRect(int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // In 64 bits: y1 + 1 and y2 - 1 must not overflow at INT_MAX and INT_MIN.
  const std::int64_t inner_top = std::int64_t{y1} + 1;
  const std::int64_t inner_bottom = std::int64_t{y2} - 1;
  ForEachRowPixel(x1, y1, x2, Invert);
  ForEachColumnPixel(x1, inner_top, inner_bottom, Invert);
  ForEachRowPixel(x1, y2, x2, Invert);
  ForEachColumnPixel(x2, inner_top, inner_bottom, Invert);
}

void SetWindowBounds(int x1, int y1, int x2, int y2) {
  // The arithmetic wraps as 32-bit values for corners far outside the screen instead of
  // overflowing; the bounds are only recorded.
  auto wrap = [](std::int64_t value) {
    return static_cast<int>(static_cast<std::uint32_t>(value));
  };
  window_left = wrap(2 * std::int64_t{x1});
  window_top = y1;
  window_right_limit = wrap(2 * std::int64_t{x2} + 1);
  window_bottom_limit = wrap(std::int64_t{y2} + 1);
  window_width = wrap(2 * (std::int64_t{x2} - x1 + 1));
}

void FillBox(int x1, int y1, int x2, int y2, std::uint16_t colour) {
  if (x1 > x2 || y1 > y2) return;
  if (std::int64_t{x2} - x1 + 1 >= kScreenPitch) {
    // Rows at least a storage row long overlap or touch the next one, so the box covers every
    // element from its first pixel to its last: one run, however many rows it has.
    const qrv::RowRun run =
        qrv::RowRunInStorage(x1, y1, ScreenIndex(x2, y2) - ScreenIndex(x1, y1) + 1);
    std::fill(run.pixels, run.pixels + run.size(), colour);
    return;
  }
  const qrv::RowRange ys = qrv::RowsTouchingStorage(x1, x2, y1, y2);
  for (std::int64_t y = ys.first; y < ys.end; ++y) SetRow(x1, y, x2, colour);
}

void RaisedPanel(int x1, int y1, int x2, int y2, std::uint16_t fill) {
  Panel(x1, y1, x2, y2, fill, kPanelLight, kPanelDark);
}

void SunkenPanel(int x1, int y1, int x2, int y2, std::uint16_t fill) {
  Panel(x1, y1, x2, y2, fill, kPanelDark, kPanelLight);
}

}  // namespace qrv
