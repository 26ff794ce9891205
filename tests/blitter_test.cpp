// The twelve blitters against a per-pixel model of each member written from its rules, plus
// the worked examples of placement, cut-off, scaling, dimming and the 24-bit case.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "display/blitters.h"
#include "display/screen.h"
#include "image/image.h"
#include "support/blitter_model.h"

using namespace qrv;

namespace {

constexpr std::uint16_t kBackground = 0x5A5A;  // no colour-table value below equals it

// Index in ScreenStorage of screen position (x, y). The x is not confined to a row: with 840
// elements a row, (-3, 10) is the same element as (837, 9), which is how a negative column wraps
// into the row above.
std::int64_t StorageOffset(std::int64_t x, std::int64_t y) {
  return y * kScreenPitch + x - kScreenStorageFirst;
}
constexpr std::int64_t kStorageSize = kScreenStorageEnd - kScreenStorageFirst;

void FillStorage(std::uint16_t value) {
  std::fill(ScreenStorage, ScreenStorage + kStorageSize, value);
}
std::vector<std::uint16_t> Storage() {
  return std::vector<std::uint16_t>(ScreenStorage, ScreenStorage + kStorageSize);
}
// Reads without a bounds check, so callers must keep to positions inside the storage; hidden
// columns and rows below the visible area are allowed.
std::uint16_t At(std::int64_t x, std::int64_t y) {
  return ScreenStorage[StorageOffset(x, y)];
}

// An image of width x height whose pixel (k, r) is Pixel(k, r, seed): every 5th one is index 0.
std::uint8_t Pixel(std::int64_t k, std::int64_t r, int seed) {
  // With seed 12, pixel (0, 0) has n = 12 and gets 13, while pixel (4, 0) has n = 40 and gets 0.
  // Values other than the deliberate zeros run from 1 to 255, so a transparent member skips
  // exactly the multiples of 5.
  const std::int64_t n = k * 7 + r * 13 + seed;
  return n % 5 == 0 ? 0 : static_cast<std::uint8_t>(1 + n % 255);
}

// Colour table entries all distinct, none 0 and none the background.
void SetDistinctColours(Image& image) {
  for (int i = 0; i < kPaletteEntries; ++i) {
    // The largest entry is 255 * 97 + 3 = 24738, so nothing is cut to 16 bits. The background,
    // 23130, falls between entries 238 (23089) and 239 (23186). Counting changed elements relies
    // on this: a drawn pixel always differs from the background.
    image.colour_table[i] = static_cast<std::uint16_t>(i * 97 + 3);
  }
}

void MakeImage(Image& image, int width, int height, int seed) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (int r = 0; r < height; ++r)
    for (int k = 0; k < width; ++k) pixels[std::size_t(r) * width + k] = Pixel(k, r, seed);
  std::uint8_t palette[kPaletteBytes] = {};
  image.Assign(pixels.data(), width, height, palette);
  // Set after Assign, so that these entries are the ones drawn with, whatever Assign makes of the
  // palette.
  SetDistinctColours(image);
}

using blitter_model::kMembers;
using blitter_model::Member;

// a, b: the source corner of the clipped members, the box of the scaled ones.
void Call(Image& image, const std::string& name, int x, int y, int a, int b, int p) {
  // Parameters a member does not take are dropped. A name that matches no line draws nothing, so a
  // new member needs its line here as well as its entry in kMembers.
  if (name == "Draw") Draw(image, x, y);
  if (name == "DrawTransparent") DrawTransparent(image, x, y);
  if (name == "DrawClipped") DrawClipped(image, x, y, a, b);
  if (name == "DrawClippedTransparent") DrawClippedTransparent(image, x, y, a, b);
  if (name == "DrawScaled") DrawScaled(image, x, y, a, b);
  if (name == "DrawAtOrigin") DrawAtOrigin(image, x, y);
  if (name == "DrawDimmed") DrawDimmed(image, x, y, p);
  if (name == "DrawDimmedTransparent") DrawDimmedTransparent(image, x, y, p);
  if (name == "DrawDimmedClipped") DrawDimmedClipped(image, x, y, a, b, p);
  if (name == "DrawDimmedClippedTransparent") DrawDimmedClippedTransparent(image, x, y, a, b, p);
  if (name == "DrawDimmedScaled") DrawDimmedScaled(image, x, y, a, b, p);
  if (name == "DrawDimmedAtOrigin") DrawDimmedAtOrigin(image, x, y, p);
}

// The picture a member should leave on the background: the shared per-pixel model's writes.
std::vector<std::uint16_t> Expected(const Image& image, const Member& member, int x, int y, int a,
                                    int b, int p) {
  // Starts from the same background that FillStorage puts on the real screen; the two pictures can
  // only be compared whole because of that.
  std::vector<std::uint16_t> storage(static_cast<std::size_t>(kStorageSize), kBackground);
  blitter_model::Apply(blitter_model::Writes(image, member, x, y, a, b, p), storage);
  return storage;
}

// One row serves every member, so a and b are a source corner for one member and a box for
// another, and p matters to the dimmed ones only. "scale_wide" therefore also tests a clipped
// member with corner (13, 400), past the image's 10 rows.
struct Shape {
  const char* label;
  int width, height, origin_x, origin_y;
  int x, y, a, b, p;
};

// Positions inside the visible area, in the hidden columns (a negative column wraps into the
// row above), across the storage's first and last rows, images wider than a storage row (whose
// pixels land on one another, so the walk order shows), and corners past the image.
const Shape kShapes[] = {
    {"inside", 7, 5, 0, 0, 30, 40, 0, 0, 50},
    {"negative_column_wraps", 7, 5, 0, 0, -3, 10, 2, 1, 75},
    {"hidden_columns", 9, 4, 0, 0, 636, 200, 1, 0, 100},
    {"above_storage", 6, 8, 0, 0, 5, -104, 0, 0, 30},
    {"left_of_storage", 12, 3, 0, 0, -8, -100, 0, 0, 60},
    {"below_storage", 6, 8, 0, 0, 835, 576, 0, 0, 90},
    {"origin_offset", 8, 6, -20, 13, 300, 200, 3, 2, 10},
    {"origin_below_visible", 5, 9, 0, 0, 2, 475, 0, 0, 0},
    {"wider_than_storage_row", 900, 3, 1, -1, -30, 100, 5, 0, 120},
    {"corner_past_image", 7, 5, 0, 0, 10, 10, 7, 0, 50},
    {"negative_corner", 7, 5, 0, 0, 10, 10, -3, -2, 50},
    {"clip_right_and_bottom", 30, 20, 0, 0, 620, 470, 4, 3, 40},
    {"scale_wide", 40, 10, 0, 0, 100, 50, 13, 400, 100},
    {"scale_tall", 9, 31, 0, 0, 100, 50, 400, 7, 100},
    {"extreme_position", 7, 5, INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MIN, INT_MIN, INT_MAX},
    {"extreme_position_2", 7, 5, INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MAX, INT_MAX, INT_MIN},
    {"huge_percent", 7, 5, 0, 0, 50, 50, 0, 0, 1000},
};

class BlitterModelTest : public testing::TestWithParam<Member> {};

// Compares the whole storage and not just the image's rectangle, so a stray write into hidden
// columns or rows fails as surely as a wrong colour.
TEST_P(BlitterModelTest, MatchesModelAtEveryShape) {
  const Member& member = GetParam();
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.label);
    Image image;
    MakeImage(image, shape.width, shape.height, shape.width + shape.height);
    image.origin_x = shape.origin_x;
    image.origin_y = shape.origin_y;
    FillStorage(kBackground);
    Call(image, member.name, shape.x, shape.y, shape.a, shape.b, shape.p);
    const auto expected = Expected(image, member, shape.x, shape.y, shape.a, shape.b, shape.p);
    const auto actual = Storage();
    // Differences are counted and the first one kept, giving one message a shape instead of one
    // for each of thousands of elements.
    std::int64_t differing = 0, first = -1;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      if (actual[i] != expected[i]) {
        if (first < 0) first = static_cast<std::int64_t>(i);
        ++differing;
      }
    }
    // Adding kScreenStorageFirst undoes the shift in StorageOffset, so that dividing by the pitch
    // gives a screen row.
    EXPECT_EQ(differing, 0) << "first differing element " << first << " (screen row "
                            << (first + kScreenStorageFirst) / kScreenPitch << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(AllMembers, BlitterModelTest, testing::ValuesIn(kMembers),
                         [](const testing::TestParamInfo<Member>& info) {
                           // Names each test after its member, so a failure shows which blitter
                           // broke. Google Test needs these names to be unique and made of
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// The six transparent members share one background without a refill, since none of them may change
// it. Draw then writes the same zeros as colour_table[0], which is 3 and so cannot be taken for
// the background.
TEST(BlitterTest, IndexZeroIsSkippedOnlyByTransparentMembers) {
  Image image;
  const std::uint8_t zeros[6 * 4] = {};
  const std::uint8_t palette[kPaletteBytes] = {};
  image.Assign(zeros, 6, 4, palette);
  SetDistinctColours(image);
  FillStorage(kBackground);
  const auto before = Storage();
  DrawTransparent(image, 10, 10);
  DrawClippedTransparent(image, 10, 10, 0, 0);
  DrawAtOrigin(image, 10, 10);
  DrawDimmedTransparent(image, 10, 10, 50);
  DrawDimmedClippedTransparent(image, 10, 10, 0, 0, 50);
  DrawDimmedAtOrigin(image, 10, 10, 50);
  EXPECT_EQ(Storage(), before);
  Draw(image, 10, 10);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 6; ++k) EXPECT_EQ(At(10 + k, 10 + r), image.colour_table[0]);
  // The image covers columns 10 to 15 and rows 10 to 13, so these are the first elements to its
  // right and below it.
  EXPECT_EQ(At(16, 10), kBackground);
  EXPECT_EQ(At(10, 14), kBackground);
}

struct ClipCase {
  const char* label;
  int x, y, sx, sy;
  int first_screen_x, first_screen_y;  // where image pixel (sx, sy) lands
  int columns, rows;                   // drawn, or 0 x 0
};

// The part drawn is the smaller of what the corner leaves of the 100 x 50 image and what the
// screen leaves up to column 640 and row 480. At x = 600 that is min(100, 40) = 40 columns; from
// corner (10, 5) it is 90 x 45, with the corner pixel landing at (x, y) itself.
TEST(BlitterTest, DrawClippedCutsAtTheVisibleAreaOnly) {
  const ClipCase cases[] = {
      {"right_edge", 600, 0, 0, 0, 600, 0, 40, 50},
      {"source_corner", 0, 0, 10, 5, 0, 0, 90, 45},
      {"bottom_edge", 5, 460, 0, 0, 5, 460, 100, 20},
      {"off_right", 640, 0, 0, 0, 0, 0, 0, 0},
      {"off_bottom", 0, 480, 0, 0, 0, 0, 0, 0},
      {"corner_beyond_width", 0, 0, 100, 0, 0, 0, 0, 0},
      {"corner_beyond_height", 0, 0, 0, 50, 0, 0, 0, 0},
  };
  Image image;
  MakeImage(image, 100, 50, 3);
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.label);
    FillStorage(kBackground);
    DrawClipped(image, c.x, c.y, c.sx, c.sy);
    std::int64_t changed = 0;
    for (std::int64_t i = 0; i < kStorageSize; ++i) changed += ScreenStorage[i] != kBackground;
    // Together with the pixel checks below, an exact count proves that nothing was written outside
    // the expected rectangle.
    EXPECT_EQ(changed, std::int64_t{c.columns} * c.rows);
    // With nothing drawn, the landing position has no meaning and the count of 0 is the whole
    // check.
    if (c.columns == 0) continue;
    for (int r = 0; r < c.rows; ++r)
      for (int k = 0; k < c.columns; ++k)
        ASSERT_EQ(At(c.first_screen_x + k, c.first_screen_y + r),
                  image.colour_table[image.pixels[(c.sy + r) * 100 + c.sx + k]]);
  }
  // The last image column and row are drawn when they fit.
  FillStorage(kBackground);
  // From corner (10, 5), the last image pixel (99, 49) lands at (89, 44).
  DrawClipped(image, 0, 0, 10, 5);
  EXPECT_EQ(At(89, 44), image.colour_table[image.pixels[49 * 100 + 99]]);
}

struct ScaleCase {
  int width, height, box_width, box_height;
  int drawn_width, drawn_height;
};

// The longer side is fitted to its own box side and the other follows, truncated: 30x20 into 10x1
// gives 10 wide and 20 * 10 / 30 = 6 high, ignoring the box height of 1. Equal sides go by the box
// height, so 100x100 into 50x80 gives 80x80. An image that already fits is not enlarged.
TEST(BlitterTest, DrawScaledFitsTheLongerSideOnly) {
  const ScaleCase cases[] = {
      {200, 100, 100, 100, 100, 50}, {100, 200, 100, 100, 50, 100}, {100, 100, 50, 80, 80, 80},
      {30, 20, 300, 300, 30, 20},    {30, 20, 10, 1, 10, 6},        {20, 30, 1, 15, 10, 15},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " into " << c.box_width << "x" << c.box_height);
    Image image;
    MakeImage(image, c.width, c.height, 1);
    FillStorage(kBackground);
    DrawScaled(image, 20, 30, c.box_width, c.box_height);
    std::int64_t changed = 0;
    for (std::int64_t i = 0; i < kStorageSize; ++i) changed += ScreenStorage[i] != kBackground;
    EXPECT_EQ(changed, std::int64_t{c.drawn_width} * c.drawn_height);
    // The far corner must be drawn and the elements just past each side must not, which pins the
    // shape as well as the area.
    EXPECT_NE(At(20 + c.drawn_width - 1, 30 + c.drawn_height - 1), kBackground);
    EXPECT_EQ(At(20 + c.drawn_width, 30), kBackground);
    EXPECT_EQ(At(20, 30 + c.drawn_height), kBackground);
  }
  // Halving takes every second row and column.
  Image image;
  // Screen (3, 2) shows image pixel (6, 4).
  MakeImage(image, 200, 100, 2);
  FillStorage(kBackground);
  DrawScaled(image, 0, 0, 100, 100);
  for (int i = 0; i < 50; ++i)
    for (int j = 0; j < 100; ++j)
      ASSERT_EQ(At(j, i), image.colour_table[image.pixels[(2 * i) * 200 + 2 * j]]);
}

// Drawn from row 240, image rows 0 to 239 fill screen rows 240 to 479, and row 240 would be the
// first at 480. The hidden rows below exist in the storage, so a missing cut would show there.
TEST(BlitterTest, DrawAtOriginSkipsRowsFrom480On) {
  Image image;
  MakeImage(image, 4, 300, 5);
  FillStorage(kBackground);
  DrawDimmedAtOrigin(image, 320, 240, 100);  // dimming by 100 keeps every colour
  const auto dimmed = Storage();
  FillStorage(kBackground);
  DrawAtOrigin(image, 320, 240);
  EXPECT_EQ(Storage(), dimmed);
  for (int r = 0; r < 300; ++r) {
    for (int k = 0; k < 4; ++k) {
      const std::uint8_t v = image.pixels[r * 4 + k];
      const std::uint16_t expected = (r < 240 && v != 0) ? image.colour_table[v] : kBackground;
      ASSERT_EQ(At(320 + k, 240 + r), expected) << "frame row " << r;
    }
  }
}

TEST(BlitterTest, OriginAnchoredMembersWalkColumnByColumn) {
  // 900 pixels wide: image pixel (840 + j, 0) and (j, 1) share one element. The row walk ends
  // with row 1's pixel, the column walk with column 840 + j's.
  Image image;
  MakeImage(image, 900, 2, 0);
  for (int k = 0; k < 900; ++k) {
    // Row 0 holds 1 to 7 and row 1 holds 100 to 110. No value is 0, so no pixel is skipped, and
    // the ranges do not meet, so the colour left on a shared element tells which pixel was written
    // last.
    image.pixels[k] = static_cast<std::uint8_t>(1 + k % 7);
    image.pixels[900 + k] = static_cast<std::uint8_t>(100 + k % 11);
  }
  FillStorage(kBackground);
  DrawAtOrigin(image, 0, 10);
  // Only the last 60 of the 900 columns run past a storage row of 840, so only j below 60 has two
  // writers.
  for (int j = 0; j < 60; ++j) ASSERT_EQ(At(j, 11), image.colour_table[image.pixels[840 + j]]);
  FillStorage(kBackground);
  DrawTransparent(image, 0, 10);
  for (int j = 0; j < 60; ++j) ASSERT_EQ(At(j, 11), image.colour_table[image.pixels[900 + j]]);
}

struct DimCase {
  std::uint16_t colour;
  int percent;
  std::uint16_t dimmed;
};

// Each 5-bit component is multiplied by the percentage, divided by 100 and truncated: (3, 5, 7) by
// 50 gives (1, 2, 3). Above 100 nothing is clamped, so a component can run into its neighbour's
// bits. In the last case 96 | 93 is 125, where adding would give 189.
TEST(BlitterTest, DimmingTruncatesAndSpillsAbove100) {
  const DimCase cases[] = {
      {31710, 50, 15855},  // (30,30,30) -> (15,15,15)
      {31710, 100, 31710},
      {31710, 0, 0},
      {(3 << 10) | (5 << 5) | 7, 50, (1 << 10) | (2 << 5) | 3},  // halves truncate
      {31, 200, 62},                                             // blue 62 spills into green
      {31744, 300, 29696},  // red 93 << 10 is 95232, cut to 16 bits
      {63, 300, 125},       // (0,1,31): green 3 << 5 | blue 93 = 96 | 93, combined, not added
  };
  for (const DimCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colour << " by " << c.percent);
    Image image;
    const std::uint8_t pixels[2] = {0, 1};
    const std::uint8_t palette[kPaletteBytes] = {};
    image.Assign(pixels, 2, 1, palette);
    // Both indices get the same colour, so pixel 0 and pixel 1 can differ only through the
    // transparency rule.
    image.colour_table[0] = c.colour;
    image.colour_table[1] = c.colour;
    FillStorage(kBackground);
    // Each member draws on a row of its own, the opaque ones on rows 0 to 2 and the transparent
    // ones on rows 3 to 5; the check below depends on that order. The 10 x 10 box is larger than
    // the 2 x 1 image, so the scaled member does not shrink it.
    DrawDimmed(image, 0, 0, c.percent);
    DrawDimmedClipped(image, 0, 1, 0, 0, c.percent);
    DrawDimmedScaled(image, 0, 2, 10, 10, c.percent);
    DrawDimmedTransparent(image, 0, 3, c.percent);
    DrawDimmedClippedTransparent(image, 0, 4, 0, 0, c.percent);
    DrawDimmedAtOrigin(image, 0, 5, c.percent);
    for (int row = 0; row < 6; ++row) {
      const bool transparent = row >= 3;
      EXPECT_EQ(At(0, row), transparent ? kBackground : c.dimmed) << "row " << row;
      EXPECT_EQ(At(1, row), c.dimmed) << "row " << row;  // written even when it is 0
    }
  }
}

// A 24-bit image of width x height: buffer rows 3r, 3r + 1, 3r + 2 hold red, green, blue.
void MakeRgbImage(Image& image, int width, int height) {
  const std::int64_t bytes = std::int64_t{3} * width * height;
  auto* buffer = new std::uint8_t[bytes];
  for (int r = 0; r < height; ++r)
    for (int k = 0; k < width; ++k) {
      // The casts wrap modulo 256, so tall images still get varied bytes: row 100, column 0 has
      // red 300 - 256 = 44.
      buffer[(3 * r) * width + k] = static_cast<std::uint8_t>(r * 3 + k);
      buffer[(3 * r + 1) * width + k] = static_cast<std::uint8_t>(r * 5 + k * 2);
      buffer[(3 * r + 2) * width + k] = static_cast<std::uint8_t>(255 - r - k);
    }
  // The buffer is handed to the image here and not deleted by this function. The byte count goes
  // with it, apart from width and height, which lets a later test make the two disagree.
  image.AdoptPixels(buffer, bytes);
  image.width = width;
  image.height = height;
  image.colour_mode = kColourModeRgb24;
  SetDistinctColours(image);
}

// The expected 16-bit colour: the top five bits of each component, red highest. The low three bits
// are dropped, so 8 becomes 1 and 7 would become 0.
std::uint16_t Rgb(const Image& image, int k, int r) {
  const std::uint8_t* p = image.pixels;
  const int w = image.width;
  return static_cast<std::uint16_t>(((p[(3 * r) * w + k] >> 3) << 10) |
                                    ((p[(3 * r + 1) * w + k] >> 3) << 5) |
                                    (p[(3 * r + 2) * w + k] >> 3));
}

TEST(BlitterTest, Draw24BitImageAlwaysAtTopLeft) {
  Image image;
  MakeRgbImage(image, 5, 500);
  // With a width of 5, bytes 0, 5 and 10 are the red, green and blue of pixel (0, 0).
  image.pixels[0] = 255;  // (255, 128, 8) -> (31, 16, 1)
  image.pixels[5] = 128;
  image.pixels[10] = 8;
  FillStorage(kBackground);
  Draw(image, 100, 100);
  EXPECT_EQ(At(0, 0), (31 << 10) | (16 << 5) | 1);
  for (int r = 0; r < 480; ++r)
    for (int k = 0; k < 5; ++k) ASSERT_EQ(At(k, r), Rgb(image, k, r)) << k << "," << r;
  // The image has 500 rows, so this is where row 480 would land if the picture were not cut at the
  // visible area. The check at (100, 100) shows that the position passed to Draw was not used.
  EXPECT_EQ(At(0, 480), kBackground);
  EXPECT_EQ(At(5, 0), kBackground);
  EXPECT_EQ(At(100, 100), kBackground);
}

TEST(BlitterTest, Only24BitDrawReadsColourMode) {
  // Every other member reads the buffer as width x height indices.
  Image image;
  MakeRgbImage(image, 4, 3);
  FillStorage(kBackground);
  // Dimming by 100 keeps colours, so this is a plain index lookup on the buffer: screen row 61
  // shows bytes 4 to 7, which a 24-bit reading would take as the green of image row 0.
  DrawDimmed(image, 50, 60, 100);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k)
      ASSERT_EQ(At(50 + k, 60 + r), image.colour_table[image.pixels[r * 4 + k]]);
  EXPECT_EQ(At(0, 0), kBackground);
}

struct ShortBufferCase {
  const char* member;
  int a, b;  // source corner or box
  int x, y;  // where image row 0 is drawn
};

TEST(BlitterTest, ImageIsNeverReadPastItsBuffer) {
  // Size 10 x 10 but a buffer of 2.5 rows: only rows 0 and 1 are drawn.
  const ShortBufferCase cases[] = {
      {"Draw", 0, 0, 40, 40},         {"DrawTransparent", 0, 0, 40, 40},
      {"DrawClipped", 0, 0, 40, 40},  {"DrawScaled", 100, 100, 40, 40},
      {"DrawAtOrigin", 0, 0, 40, 40}, {"DrawDimmedClippedTransparent", 0, 0, 40, 40},
  };
  for (const ShortBufferCase& c : cases) {
    SCOPED_TRACE(c.member);
    Image image;
    auto* buffer = new std::uint8_t[25];
    // Values 1 to 25 are never 0, so the transparent members must draw each pixel of the two whole
    // rows. Row 2 has only 5 of its 10 bytes and is left out entirely, not drawn in part.
    for (int i = 0; i < 25; ++i) buffer[i] = static_cast<std::uint8_t>(1 + i);
    image.AdoptPixels(buffer, 25);
    image.width = 10;
    image.height = 10;
    SetDistinctColours(image);
    FillStorage(kBackground);
    Call(image, c.member, c.x, c.y, c.a, c.b, 100);
    for (int r = 0; r < 10; ++r)
      for (int k = 0; k < 10; ++k) {
        const std::uint16_t expected = r < 2 ? image.colour_table[buffer[r * 10 + k]] : kBackground;
        ASSERT_EQ(At(c.x + k, c.y + r), expected) << k << "," << r;
      }
  }
  // No buffer at all, a size far larger than the buffer, and a 24-bit image whose buffer holds
  // one row and a half: nothing, nothing, and row 0 only.
  for (const Member& member : kMembers) {
    SCOPED_TRACE(member.name);
    Image none;
    none.width = 300;
    none.height = 200;
    Image huge;
    // Sixteen bytes are far less than one row of INT_MAX, so there is no whole row to draw. The
    // width times the height is close to 2^62, which would overflow an int.
    huge.AdoptPixels(new std::uint8_t[16](), 16);
    huge.width = INT_MAX;
    huge.height = INT_MAX;
    FillStorage(kBackground);
    const auto before = Storage();
    Call(none, member.name, 0, 0, 0, 0, 100);
    Call(huge, member.name, 0, 0, 0, 0, 100);
    // For a clipped member this corner leaves no image; for a scaled one the box equals the size,
    // so no shrinking hides the missing rows.
    Call(huge, member.name, 0, 0, INT_MAX, INT_MAX, 100);
    EXPECT_EQ(Storage(), before);
  }
  Image rgb;
  MakeRgbImage(rgb, 4, 2);
  rgb.height = 1000;
  auto* half = new std::uint8_t[18];
  // A 24-bit row of 4 pixels takes 12 bytes, so 18 bytes are a row and a half. The copy must come
  // before AdoptPixels, which replaces the buffer being copied from.
  std::memcpy(half, rgb.pixels, 18);
  rgb.AdoptPixels(half, 18);
  FillStorage(kBackground);
  Draw(rgb, 0, 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(At(k, 0), Rgb(rgb, k, 0));
  EXPECT_EQ(At(0, 1), kBackground);
}

}  // namespace
