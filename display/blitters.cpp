// The blitters: free functions that draw an Image into the screen buffer through its colour table.
//
// The twelve blitters share one common step (Put) and differ in five ways, which are the
// parameters here rather than twelve loops:
//   index 0    - the template flag kSkipZero;
//   placement  - a Placement (a rectangle of image pixels and the screen pixel of its top-left),
//                or the scaled walk;
//   cut-off    - folded into the Placement by the blitter that has one;
//   dimming    - a colour table dimmed once per call (256 entries) instead of per pixel;
//   24-bit     - Draw alone hands a colour mode -1 image to DrawRgb24.
//
// Beyond the cut-offs of each blitter, every run is cut at the screen storage (never at the
// visible area: the hidden columns and guard rows are drawn into as the addressing says), and
// no image is read past the end of its buffer: only the rows that PixelBytes() holds are drawn.
#include <algorithm>
#include <cstdint>

#include "display/blitters.h"
#include "display/screen.h"
#include "display/storage_clip.h"
#include "image/image.h"

namespace qrv {

namespace {

using qrv::RowRun;
using qrv::RowRunInStorage;
using qrv::RowsTouchingStorage;

// The common step: image pixel value v to one screen pixel.
template <bool kSkipZero>
inline void Put(std::uint16_t& screen_pixel, std::uint8_t v, const std::uint16_t* table) {
  if (kSkipZero) {
    // Written back unchanged where v is 0: a select instead of a branch, which sprites with
    // scattered transparent pixels would mispredict.
    const std::uint16_t kept = screen_pixel;
    screen_pixel = v == 0 ? kept : table[v];
  } else {
    screen_pixel = table[v];
  }
}

template <bool kSkipZero>
inline void PutRun(std::uint16_t* __restrict screen, const std::uint8_t* __restrict source,
                   std::int64_t count, const std::uint16_t* __restrict table) {
  // Unrolled: a one-pixel loop body spends as much on the loop branch as on the pixel.
#pragma GCC unroll 4
  for (std::int64_t i = 0; i < count; ++i) Put<kSkipZero>(screen[i], source[i], table);
}

// Red, green and blue each multiplied by percent and divided by 100, truncating toward zero.
// Not clamped: above 100 a channel spills into the bits of the one above; the sum is cut to 16
// bits. Computed in 64 bits so that no percent overflows.
std::uint16_t Dim(std::uint16_t value, int percent) {
  const std::int64_t red = ((value >> 10) & 31) * std::int64_t{percent} / 100;
  const std::int64_t green = ((value >> 5) & 31) * std::int64_t{percent} / 100;
  const std::int64_t blue = (value & 31) * std::int64_t{percent} / 100;
  return static_cast<std::uint16_t>((static_cast<std::uint64_t>(red) << 10) |
                                    (static_cast<std::uint64_t>(green) << 5) |
                                    static_cast<std::uint64_t>(blue));
}

// The colours of one call: the image's colour table, or a copy dimmed by a percentage.
class Colours {
 public:
  explicit Colours(const Image& image) : table_(image.colour_table) {}
  Colours(const Image& image, int percent) : table_(dimmed_) {
    for (int i = 0; i < kPaletteEntries; ++i) dimmed_[i] = Dim(image.colour_table[i], percent);
  }
  Colours(const Colours&) = delete;
  Colours& operator=(const Colours&) = delete;
  const std::uint16_t* table() const { return table_; }

 private:
  std::uint16_t dimmed_[kPaletteEntries];
  const std::uint16_t* table_;
};

// Rows of an indexed image that its buffer holds in full (0 without a buffer).
std::int64_t HeldRows(const Image& image) {
  if (!image.pixels || image.width <= 0 || image.height <= 0) return 0;
  return std::min<std::int64_t>(image.height, image.PixelBytes() / image.width);
}

enum class Walk { kRows, kColumns };

// Image columns first_column.. and rows first_row.., `columns` x `rows` of them, with image
// pixel (first_column, first_row) at screen pixel (screen_x, screen_y). Nothing when either
// count is 0 or less.
struct Placement {
  std::int64_t first_column = 0;
  std::int64_t first_row = 0;
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  std::int64_t screen_x = 0;
  std::int64_t screen_y = 0;
  Walk walk = Walk::kRows;
};

// The whole image with its top-left at (x, y).
Placement Whole(const Image& image, std::int64_t x, std::int64_t y) {
  return {0, 0, image.width, image.height, x, y, Walk::kRows};
}

// Image pixel (sx, sy) at (x, y), the part right of and below it, cut after screen column 639
// and row 479. Image columns and rows below 0 do not exist and are not drawn: the pixels from
// column and row 0 on keep their places.
Placement Clipped(const Image& image, std::int64_t x, std::int64_t y, std::int64_t sx,
                  std::int64_t sy) {
  if (x >= kScreenWidth || y >= kScreenHeight || sx >= image.width || sy >= image.height) {
    return {};
  }
  std::int64_t last_column = image.width - 1;
  if (x + (image.width - 1 - sx) >= kScreenWidth) last_column = sx + (kScreenWidth - 1) - x;
  std::int64_t last_row = image.height - 1;
  if (y + (image.height - 1 - sy) >= kScreenHeight) last_row = sy + (kScreenHeight - 1) - y;
  const std::int64_t first_column = std::max<std::int64_t>(sx, 0);
  const std::int64_t first_row = std::max<std::int64_t>(sy, 0);
  return {first_column,
          first_row,
          last_column - first_column + 1,
          last_row - first_row + 1,
          x + first_column - sx,
          y + first_row - sy,
          Walk::kRows};
}

// The image's top-left at (x + origin x, y + origin y), screen rows from 480 on left out, walked
// column by column. The walk order matters only where two pixels land on one element, which
// needs an image wider than a storage row; narrower images are walked by rows, which is faster
// and gives the same picture.
Placement AtOrigin(const Image& image, std::int64_t x, std::int64_t y) {
  const std::int64_t left = x + image.origin_x;
  const std::int64_t top = y + image.origin_y;
  const std::int64_t rows = std::min<std::int64_t>(image.height, kScreenHeight - top);
  return {0,
          0,
          image.width,
          rows,
          left,
          top,
          image.width > kScreenPitch ? Walk::kColumns : Walk::kRows};
}

template <bool kSkipZero>
void DrawPlaced(const Image& image, const std::uint16_t* table, Placement place) {
  // Keep to the image and to the rows its buffer holds.
  const std::int64_t held_rows = HeldRows(image);
  place.columns = std::min<std::int64_t>(place.columns, image.width - place.first_column);
  place.rows = std::min<std::int64_t>(place.rows, held_rows - place.first_row);
  if (place.columns <= 0 || place.rows <= 0 || place.first_column < 0 || place.first_row < 0) {
    return;
  }
  const std::int64_t width = image.width;
  const std::uint8_t* const origin = image.pixels + place.first_row * width + place.first_column;

  if (place.walk == Walk::kRows) {
    const qrv::RowRange ys = RowsTouchingStorage(place.screen_x, place.screen_x + place.columns - 1,
                                                 place.screen_y, place.screen_y + place.rows - 1);
    for (std::int64_t y = ys.first; y < ys.end; ++y) {
      const std::int64_t i = y - place.screen_y;
      const RowRun run = RowRunInStorage(place.screen_x, y, place.columns);
      if (run.empty()) continue;
      PutRun<kSkipZero>(run.pixels, origin + i * width + run.first, run.size(), table);
    }
    return;
  }

  // Column by column, left column first, each top to bottom. Only the columns whose pixels can
  // reach the storage are visited, and each is cut to the rows inside it.
  const std::int64_t last_y = place.screen_y + place.rows - 1;
  const qrv::ColumnRange xs = qrv::ColumnsTouchingStorage(
      place.screen_x, place.screen_x + place.columns - 1, place.screen_y, last_y);
  for (std::int64_t x = xs.first; x < xs.end; ++x) {
    const std::int64_t j = x - place.screen_x;
    const qrv::RowRange ys = qrv::CutColumnToStorage(x, place.screen_y, last_y);
    if (ys.empty()) continue;
    for (std::int64_t y = ys.first; y < ys.end; ++y) {
      Put<kSkipZero>(Screen[ScreenIndex(x, y)], origin[(y - place.screen_y) * width + j], table);
    }
  }
}

// Shrinks the image into the box: only the longer side is fitted, and never enlarged. Walked by
// rows; index 0 is drawn.
void DrawShrunk(const Image& image, const std::uint16_t* table, std::int64_t x, std::int64_t y,
                std::int64_t box_width, std::int64_t box_height) {
  const std::int64_t width = image.width;
  const std::int64_t height = image.height;
  const std::int64_t held_rows = HeldRows(image);
  if (held_rows <= 0) return;
  std::int64_t drawn_width = width;
  std::int64_t drawn_height = height;
  if (width > height) {
    if (box_width < width) {
      drawn_width = box_width;
      drawn_height = height * box_width / width;
    }
  } else if (box_height < height) {
    drawn_height = box_height;
    drawn_width = width * box_height / height;
  }
  if (drawn_width <= 0 || drawn_height <= 0) return;

  const qrv::RowRange ys = RowsTouchingStorage(x, x + drawn_width - 1, y, y + drawn_height - 1);
  for (std::int64_t screen_y = ys.first; screen_y < ys.end; ++screen_y) {
    const std::int64_t i = screen_y - y;
    const std::int64_t source_row = i * height / drawn_height;
    if (source_row >= held_rows) break;  // source rows only grow with i
    const std::uint8_t* source = image.pixels + source_row * width;
    const RowRun run = RowRunInStorage(x, screen_y, drawn_width);
    std::uint16_t* screen = run.pixels;
    for (std::int64_t j = run.first; j < run.end; ++j) {
      Put<false>(*screen++, source[j * width / drawn_width], table);
    }
  }
}

// A 24-bit image (red, green and blue buffer rows for each image row) always at screen (0, 0),
// rows from 480 on left out, columns not cut; each 8-bit channel keeps its top 5 bits.
void DrawRgb24(const Image& image) {
  const std::int64_t width = image.width;
  if (!image.pixels || width <= 0 || image.height <= 0) return;
  const std::int64_t rows = std::min<std::int64_t>(
      {std::int64_t{image.height}, kScreenHeight, image.PixelBytes() / (3 * width)});
  for (std::int64_t r = 0; r < rows; ++r) {
    const RowRun run = RowRunInStorage(0, r, width);
    const std::uint8_t* red = image.pixels + 3 * r * width;
    const std::uint8_t* green = red + width;
    const std::uint8_t* blue = green + width;
    std::uint16_t* screen = run.pixels;
    for (std::int64_t k = run.first; k < run.end; ++k) {
      *screen++ = static_cast<std::uint16_t>(((red[k] >> 3) << 10) | ((green[k] >> 3) << 5) |
                                             (blue[k] >> 3));
    }
  }
}

}  // namespace

void Draw(const Image& image, int x, int y) {
  if (image.colour_mode == kColourModeRgb24) return DrawRgb24(image);
  DrawPlaced<false>(image, Colours(image).table(), Whole(image, x, y));
}

void DrawTransparent(const Image& image, int x, int y) {
  DrawPlaced<true>(image, Colours(image).table(), Whole(image, x, y));
}

void DrawClipped(const Image& image, int x, int y, int sx, int sy) {
  DrawPlaced<false>(image, Colours(image).table(), Clipped(image, x, y, sx, sy));
}

void DrawClippedTransparent(const Image& image, int x, int y, int sx, int sy) {
  DrawPlaced<true>(image, Colours(image).table(), Clipped(image, x, y, sx, sy));
}

void DrawScaled(const Image& image, int x, int y, int box_width, int box_height) {
  DrawShrunk(image, Colours(image).table(), x, y, box_width, box_height);
}

void DrawAtOrigin(const Image& image, int x, int y) {
  DrawPlaced<true>(image, Colours(image).table(), AtOrigin(image, x, y));
}

void DrawDimmed(const Image& image, int x, int y, int percent) {
  DrawPlaced<false>(image, Colours(image, percent).table(), Whole(image, x, y));
}

void DrawDimmedTransparent(const Image& image, int x, int y, int percent) {
  DrawPlaced<true>(image, Colours(image, percent).table(), Whole(image, x, y));
}

void DrawDimmedClipped(const Image& image, int x, int y, int sx, int sy, int percent) {
  DrawPlaced<false>(image, Colours(image, percent).table(), Clipped(image, x, y, sx, sy));
}

void DrawDimmedClippedTransparent(const Image& image, int x, int y, int sx, int sy, int percent) {
  DrawPlaced<true>(image, Colours(image, percent).table(), Clipped(image, x, y, sx, sy));
}

void DrawDimmedScaled(const Image& image, int x, int y, int box_width, int box_height,
                      int percent) {
  DrawShrunk(image, Colours(image, percent).table(), x, y, box_width, box_height);
}

void DrawDimmedAtOrigin(const Image& image, int x, int y, int percent) {
  DrawPlaced<true>(image, Colours(image, percent).table(), AtOrigin(image, x, y));
}

}  // namespace qrv
