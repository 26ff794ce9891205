// Cutting runs of screen pixels at the screen storage: the one place where drawing operations
// learn which of their pixels they may touch.
//
// Screen pixel (x, y) is element y * 840 + x relative to Screen, so a run of pixels along a row
// is a run of consecutive elements however far it reaches past the row's ends (a column below 0
// lands in the row above, one from 840 on in the row below), and a column of pixels is a run of
// elements 840 apart. Drawing that strays into the hidden columns or the guard rows is allowed;
// only elements outside the storage, [kScreenStorageFirst, kScreenStorageEnd), are cut away.
// Everything is computed in 64 bits, so any int coordinates are safe.
#pragma once

#include <algorithm>
#include <cstdint>

#include "display/screen.h"

namespace qrv {

// Division rounding toward negative infinity, for negative numerators too (divisor > 0).
inline std::int64_t FloorDiv(std::int64_t numerator, std::int64_t divisor) {
  const std::int64_t quotient = numerator / divisor;
  return (numerator % divisor != 0 && numerator < 0) ? quotient - 1 : quotient;
}
inline std::int64_t CeilDiv(std::int64_t numerator, std::int64_t divisor) {
  return -FloorDiv(-numerator, divisor);
}

// The part [first, end) of a run of `count` consecutive elements from element `start` (relative
// to Screen) that lies inside the storage, as offsets into the run. Empty when first >= end.
struct RunCut {
  std::int64_t first;
  std::int64_t end;
  bool empty() const { return first >= end; }
};
inline RunCut CutRunToStorage(std::int64_t start, std::int64_t count) {
  return {std::max<std::int64_t>(0, kScreenStorageFirst - start),
          std::min<std::int64_t>(count, kScreenStorageEnd - start)};
}

// The `count` pixels of row y from column x on, cut at the storage: run pixels [first, end)
// (offsets from (x, y)) are inside it, and `pixels` addresses run pixel `first` (null when the
// run is empty). Pixel k of the run, first <= k < end, is pixels[k - first].
struct RowRun {
  std::uint16_t* pixels;
  std::int64_t first;
  std::int64_t end;
  bool empty() const { return first >= end; }
  std::int64_t size() const { return empty() ? 0 : end - first; }
};
inline RowRun RowRunInStorage(std::int64_t x, std::int64_t y, std::int64_t count) {
  const std::int64_t start = ScreenIndex(x, y);
  const RunCut cut = CutRunToStorage(start, count);
  if (cut.empty()) return {nullptr, 0, 0};
  // The sum is formed before the pointer, so a start far outside the storage is never added.
  return {Screen + (start + cut.first), cut.first, cut.end};
}

// The rows y of [y1, y2] at which pixel (x, y) lies inside the storage, as [first, end).
struct RowRange {
  std::int64_t first;
  std::int64_t end;
  bool empty() const { return first >= end; }
};
inline RowRange CutColumnToStorage(std::int64_t x, std::int64_t y1, std::int64_t y2) {
  const std::int64_t lowest = CeilDiv(kScreenStorageFirst - x, kScreenPitch);
  const std::int64_t highest = FloorDiv(kScreenStorageEnd - 1 - x, kScreenPitch);
  return {std::max(y1, lowest), std::min(y2, highest) + 1};
}

// The rows y of [y1, y2] whose pixels x1..x2 (x1 <= x2) touch the storage, as [first, end).
inline RowRange RowsTouchingStorage(std::int64_t x1, std::int64_t x2, std::int64_t y1,
                                    std::int64_t y2) {
  const std::int64_t lowest = CeilDiv(kScreenStorageFirst - x2, kScreenPitch);
  const std::int64_t highest = FloorDiv(kScreenStorageEnd - 1 - x1, kScreenPitch);
  return {std::max(y1, lowest), std::min(y2, highest) + 1};
}

// The columns x of [x1, x2] whose pixels in rows y1..y2 (y1 <= y2) touch the storage, as
// [first, end).
struct ColumnRange {
  std::int64_t first;
  std::int64_t end;
  bool empty() const { return first >= end; }
};
inline ColumnRange ColumnsTouchingStorage(std::int64_t x1, std::int64_t x2, std::int64_t y1,
                                          std::int64_t y2) {
  const std::int64_t lowest = kScreenStorageFirst - y2 * kScreenPitch;
  const std::int64_t highest = kScreenStorageEnd - 1 - y1 * kScreenPitch;
  return {std::max(x1, lowest), std::min(x2, highest) + 1};
}

// apply(pixel) for each pixel x1..x2 of row y that lies inside the storage, left to right;
// nothing when x1 > x2.
template <typename Apply>
void ForEachRowPixel(std::int64_t x1, std::int64_t y, std::int64_t x2, Apply apply) {
  if (x1 > x2) return;
  const RowRun run = RowRunInStorage(x1, y, x2 - x1 + 1);
  std::uint16_t* pixel = run.pixels;
  for (std::int64_t k = run.first; k < run.end; ++k) apply(*pixel++);
}

// apply(pixel) for each pixel of column x from row y1 to y2 that lies inside the storage, top to
// bottom; nothing when y1 > y2.
template <typename Apply>
void ForEachColumnPixel(std::int64_t x, std::int64_t y1, std::int64_t y2, Apply apply) {
  if (y1 > y2) return;
  const RowRange ys = CutColumnToStorage(x, y1, y2);
  if (ys.empty()) return;
  std::uint16_t* pixel = Screen + ScreenIndex(x, ys.first);
  for (std::int64_t y = ys.first; y < ys.end; ++y, pixel += kScreenPitch) apply(*pixel);
}

}  // namespace qrv
