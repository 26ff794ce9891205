#include "display/primitives.h"

#include <algorithm>

#include "display/screen.h"
#include "display/storage_clip.h"

int window_left = 0;
int window_top = 0;
int window_right_limit = 1280;
int window_bottom_limit = 480;
int window_width = 1280;

namespace {

using qrv::CutRunToStorage;
using qrv::RunCut;

// The pixels x1..x2 of row y (x1 <= x2) are consecutive elements; `apply` gets the part of them
// inside the storage.
template <typename Apply>
void ForRowRun(std::int64_t x1, std::int64_t y, std::int64_t x2, Apply apply) {
  const std::int64_t start = ScreenIndex(x1, y);
  const RunCut cut = CutRunToStorage(start, x2 - x1 + 1);
  if (cut.empty()) return;
  std::uint16_t* pixel = Screen + start + cut.first;
  for (std::int64_t i = cut.first; i < cut.end; ++i) apply(*pixel++);
}

// The pixels of column x from row y1 to y2 (y1 <= y2) that lie inside the storage.
template <typename Apply>
void ForColumnRun(std::int64_t x, std::int64_t y1, std::int64_t y2, Apply apply) {
  const qrv::RowRange ys = qrv::CutColumnToStorage(x, y1, y2);
  if (ys.empty()) return;
  std::uint16_t* pixel = Screen + ScreenIndex(x, ys.first);
  for (std::int64_t y = ys.first; y < ys.end; ++y, pixel += kScreenPitch) apply(*pixel);
}

void Invert(std::uint16_t& pixel) {
  pixel = static_cast<std::uint16_t>(~pixel);
}

void SetRow(std::int64_t x1, std::int64_t y, std::int64_t x2, std::uint16_t colour) {
  if (x1 <= x2) ForRowRun(x1, y, x2, [colour](std::uint16_t& pixel) { pixel = colour; });
}

void SetColumn(std::int64_t x, std::int64_t y1, std::int64_t y2, std::uint16_t colour) {
  if (y1 <= y2) ForColumnRun(x, y1, y2, [colour](std::uint16_t& pixel) { pixel = colour; });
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

void InvertHLine(int x1, int y, int x2) {
  if (x1 <= x2) ForRowRun(x1, y, x2, Invert);
}

void InvertVLine(int x, int y1, int y2) {
  if (y1 <= y2) ForColumnRun(x, y1, y2, Invert);
}

void InvertRect(int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // In 64 bits: y1 + 1 and y2 - 1 must not overflow at INT_MAX and INT_MIN.
  const std::int64_t inner_top = std::int64_t{y1} + 1;
  const std::int64_t inner_bottom = std::int64_t{y2} - 1;
  ForRowRun(x1, y1, x2, Invert);
  if (inner_top <= inner_bottom) ForColumnRun(x1, inner_top, inner_bottom, Invert);
  ForRowRun(x1, y2, x2, Invert);
  if (inner_top <= inner_bottom) ForColumnRun(x2, inner_top, inner_bottom, Invert);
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
    const std::int64_t first = ScreenIndex(x1, y1);
    const RunCut cut = CutRunToStorage(first, ScreenIndex(x2, y2) - first + 1);
    if (!cut.empty()) std::fill(Screen + first + cut.first, Screen + first + cut.end, colour);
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
