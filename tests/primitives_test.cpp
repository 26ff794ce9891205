// The drawing primitives, plain lines included, checked element by element of the whole screen
// storage against what the rules say each element should hold, for ordinary and extreme corners
// alike.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "display/primitives.h"
#include "display/screen.h"

using namespace qrv;

namespace {

constexpr std::int64_t kStorageSize = kScreenStorageEnd - kScreenStorageFirst;

// Element e (relative to Screen) of the storage.
std::uint16_t& Element(std::int64_t e) {
  return ScreenStorage[e - kScreenStorageFirst];
}
std::uint16_t& At(std::int64_t x, std::int64_t y) {
  return Element(y * kScreenPitch + x);
}

// A different value in every element, so no change goes unseen.
std::uint16_t Pattern(std::int64_t e) {
  return static_cast<std::uint16_t>(e * 7 + 12345);
}
void FillPattern() {
  for (std::int64_t e = kScreenStorageFirst; e < kScreenStorageEnd; ++e) Element(e) = Pattern(e);
}
std::vector<std::uint16_t> Storage() {
  return std::vector<std::uint16_t>(ScreenStorage, ScreenStorage + kStorageSize);
}

std::int64_t Floor(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && a < 0);
}

// Whether element e is pixel (x, y) for some x in [x1, x2] (the pixels of row y).
bool OnRow(std::int64_t e, std::int64_t x1, std::int64_t y, std::int64_t x2) {
  const std::int64_t x = e - y * kScreenPitch;
  return x1 <= x && x <= x2;
}
// Whether element e is pixel (x, y) for some y in [y1, y2].
bool OnColumn(std::int64_t e, std::int64_t x, std::int64_t y1, std::int64_t y2) {
  const std::int64_t d = e - x;
  return d % kScreenPitch == 0 && y1 <= d / kScreenPitch && d / kScreenPitch <= y2;
}
// Whether element e is pixel (x, y) for some x in [x1, x2] and y in [y1, y2].
bool InBox(std::int64_t e, std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
  const std::int64_t lowest = std::max(y1, -Floor(-(e - x2), kScreenPitch));
  const std::int64_t highest = std::min(y2, Floor(e - x1, kScreenPitch));
  return x1 <= x2 && lowest <= highest;
}

// Compares every element with expected(e); reports the first that differs.
void ExpectStorage(const std::function<std::uint16_t(std::int64_t)>& expected) {
  std::int64_t differing = 0;
  std::int64_t first = 0;
  for (std::int64_t e = kScreenStorageFirst; e < kScreenStorageEnd; ++e) {
    if (Element(e) != expected(e)) {
      if (differing++ == 0) first = e;
    }
  }
  EXPECT_EQ(differing, 0) << "first at element " << first << ": " << Element(first) << " for "
                          << expected(first);
}

struct Box {
  const char* label;
  int x1, y1, x2, y2;
};

// Ordinary, degenerate, reversed, storage-edge and extreme corners.
const Box kBoxes[] = {
    {"ordinary", 10, 10, 20, 15},
    {"reversed", 20, 15, 10, 10},
    {"reversed_x", 20, 10, 10, 15},
    {"one_by_one", 7, 9, 7, 9},
    {"one_row", 3, 50, 30, 50},
    {"one_column", 40, 5, 40, 25},
    {"two_by_two", 0, 0, 1, 1},
    {"storage_edges", -5, -100, 845, 579},
    {"hidden_and_guard", 630, -103, 700, -98},
    {"row_of_839", 0, 100, 838, 102},
    {"wider_than_a_row", -1000, 3, 2000, 7},
    {"everything", INT_MIN, INT_MIN, INT_MAX, INT_MAX},
    {"everything_reversed", INT_MAX, INT_MAX, INT_MIN, INT_MIN},
    {"far_column", INT_MIN, 0, INT_MIN, INT_MAX},
    {"far_row", 0, INT_MAX, INT_MAX, INT_MAX},
};

// Counts pixels of `colour` in the storage.
int CountColour(std::uint16_t colour) {
  int n = 0;
  for (std::uint16_t pixel : ScreenStorage) n += pixel == colour;
  return n;
}

TEST(PrimitivesTest, LinesSetInclusiveRangesAndNeverSwapTheEnds) {
  struct Case {
    bool horizontal;
    int a, b, c;  // HLine(a, b, c) or VLine(a, b, c)
    int pixels;
    int first_x, first_y, last_x, last_y;
  } cases[] = {
      {true, 10, 20, 10, 1, 10, 20, 10, 20},
      {true, 11, 20, 10, 0, 0, 0, 0, 0},
      {true, 0, 240, 639, 640, 0, 240, 639, 240},
      {true, 630, 5, 650, 21, 630, 5, 650, 5},
      {true, -1, 7, 0, 2, 839, 6, 0, 7},  // x = -1 is column 839 of the row above
      {false, 320, 0, 479, 480, 320, 0, 320, 479},
      {false, 5, 9, 9, 1, 5, 9, 5, 9},
      {false, 5, 10, 9, 0, 0, 0, 0, 0},
      {false, 700, -100, -99, 2, 700, -100, 700, -99},
  };
  constexpr std::uint16_t kColour = 10580;
  for (const Case& c : cases) {
    std::memset(ScreenStorage, 0, sizeof ScreenStorage);
    if (c.horizontal) {
      HLine(c.a, c.b, c.c, kColour);
    } else {
      VLine(c.a, c.b, c.c, kColour);
    }
    EXPECT_EQ(CountColour(kColour), c.pixels) << c.a << " " << c.b << " " << c.c;
    if (c.pixels > 0) {
      EXPECT_EQ(Screen[ScreenIndex(c.first_x, c.first_y)], kColour);
      EXPECT_EQ(Screen[ScreenIndex(c.last_x, c.last_y)], kColour);
    }
  }
}

TEST(PrimitivesTest, LinesStopAtTheStorage) {
  std::memset(ScreenStorage, 0, sizeof ScreenStorage);
  HLine(-100000, -150, 100000, 1);                   // rows -150 and beyond lie outside the storage
  EXPECT_EQ(CountColour(1), 100000 - 50 * 840 + 1);  // from (0, -100) up to x = 100000
  std::memset(ScreenStorage, 0, sizeof ScreenStorage);
  VLine(3, -1000000, 1000000, 2);
  EXPECT_EQ(CountColour(2), kScreenStorageRows);
  EXPECT_EQ(Screen[ScreenIndex(3, -100)], 2);
  EXPECT_EQ(Screen[ScreenIndex(3, 579)], 2);
  std::memset(ScreenStorage, 0, sizeof ScreenStorage);
  HLine(2147483000, 2147483000, 2147483647, 3);
  VLine(-2147483647, -2147483647, -2147483000, 3);
  EXPECT_EQ(CountColour(3), 0);
}

TEST(PrimitivesTest, PlainLinesSetTheirRunsOnly) {
  constexpr std::uint16_t kColour = 10580;
  for (const Box& b : kBoxes) {
    SCOPED_TRACE(b.label);
    // As a horizontal line (x1, y1, x2) and a vertical line (x2, y1, y2); ends not swapped.
    FillPattern();
    HLine(b.x1, b.y1, b.x2, kColour);
    ExpectStorage(
        [&](std::int64_t e) { return OnRow(e, b.x1, b.y1, b.x2) ? kColour : Pattern(e); });
    FillPattern();
    VLine(b.x2, b.y1, b.y2, kColour);
    ExpectStorage(
        [&](std::int64_t e) { return OnColumn(e, b.x2, b.y1, b.y2) ? kColour : Pattern(e); });
  }
}

TEST(PrimitivesTest, InvertFlipsEveryBit) {
  struct Case {
    std::uint16_t before, after;
  };
  for (const Case c : {Case{0, 65535}, Case{26425, 39110}, Case{0x8000, 0x7FFF}}) {
    At(5, 5) = c.before;
    At(6, 7) = c.before;
    InvertHLine(5, 5, 5);
    InvertVLine(6, 7, 7);
    EXPECT_EQ(At(5, 5), c.after);
    EXPECT_EQ(At(6, 7), c.after);
  }
}

TEST(PrimitivesTest, InvertLinesCoverTheirRunsOnly) {
  for (const Box& b : kBoxes) {
    SCOPED_TRACE(b.label);
    // As a horizontal line (x1, y1, x2) and a vertical line (x2, y1, y2), drawn one after the
    // other; ends not swapped.
    FillPattern();
    InvertHLine(b.x1, b.y1, b.x2);
    InvertVLine(b.x2, b.y1, b.y2);
    ExpectStorage([&](std::int64_t e) {
      const int flips = OnRow(e, b.x1, b.y1, b.x2) + OnColumn(e, b.x2, b.y1, b.y2);
      return static_cast<std::uint16_t>(flips % 2 ? ~Pattern(e) : Pattern(e));
    });
  }
}

TEST(PrimitivesTest, InvertRectInvertsTheOutlineInEitherCornerOrder) {
  for (const Box& b : kBoxes) {
    SCOPED_TRACE(b.label);
    const std::int64_t x1 = std::min(b.x1, b.x2), x2 = std::max(b.x1, b.x2);
    const std::int64_t y1 = std::min(b.y1, b.y2), y2 = std::max(b.y1, b.y2);
    FillPattern();
    InvertRect(b.x1, b.y1, b.x2, b.y2);
    ExpectStorage([&](std::int64_t e) {
      const int flips = OnRow(e, x1, y1, x2) + OnColumn(e, x1, y1 + 1, y2 - 1) +
                        OnRow(e, x1, y2, x2) + OnColumn(e, x2, y1 + 1, y2 - 1);
      return static_cast<std::uint16_t>(flips % 2 ? ~Pattern(e) : Pattern(e));
    });
    const auto once = Storage();
    FillPattern();
    InvertRect(b.x2, b.y2, b.x1, b.y1);
    EXPECT_EQ(Storage(), once) << "corners exchanged";
    InvertRect(b.x1, b.y1, b.x2, b.y2);
    ExpectStorage(Pattern);
  }
  // A 1x1 rectangle stays as it was; a one-column one changes only its ends.
  FillPattern();
  InvertRect(7, 9, 7, 9);
  EXPECT_EQ(At(7, 9), Pattern(9 * kScreenPitch + 7));
  InvertRect(40, 5, 40, 25);
  EXPECT_EQ(At(40, 5), static_cast<std::uint16_t>(~Pattern(5 * kScreenPitch + 40)));
  EXPECT_EQ(At(40, 15), Pattern(15 * kScreenPitch + 40));
}

TEST(PrimitivesTest, FillBoxFillsWithoutExchangingCorners) {
  constexpr std::uint16_t kColour = 0x1234;
  for (const Box& b : kBoxes) {
    SCOPED_TRACE(b.label);
    FillPattern();
    FillBox(b.x1, b.y1, b.x2, b.y2, kColour);
    ExpectStorage([&](std::int64_t e) {
      return b.y1 <= b.y2 && InBox(e, b.x1, b.y1, b.x2, b.y2) ? kColour : Pattern(e);
    });
  }
}

TEST(PrimitivesTest, PanelsDrawTheirEdgesInOrder) {
  constexpr std::uint16_t kFill = 0x0ABC;
  struct Shades {
    const char* name;
    void (*panel)(int, int, int, int, std::uint16_t);
    std::uint16_t top_left, bottom_right;
  };
  const Shades kinds[] = {{"raised", RaisedPanel, kPanelLight, kPanelDark},
                          {"sunken", SunkenPanel, kPanelDark, kPanelLight}};
  for (const Shades& kind : kinds) {
    for (const Box& b : kBoxes) {
      SCOPED_TRACE(testing::Message() << kind.name << " " << b.label);
      FillPattern();
      kind.panel(b.x1, b.y1, b.x2, b.y2, kFill);
      // The last writer of each element wins: right edge, bottom edge, left edge, top edge, fill.
      ExpectStorage([&](std::int64_t e) -> std::uint16_t {
        if (OnColumn(e, b.x2, b.y1, b.y2)) return kind.bottom_right;
        if (OnRow(e, b.x1, b.y2, b.x2)) return kind.bottom_right;
        if (OnColumn(e, b.x1, b.y1, b.y2)) return kind.top_left;
        if (OnRow(e, b.x1, b.y1, b.x2)) return kind.top_left;
        if (b.y1 <= b.y2 && InBox(e, b.x1, b.y1, b.x2, b.y2)) return kFill;
        return Pattern(e);
      });
    }
  }
  FillPattern();
  RaisedPanel(10, 10, 20, 15, kFill);
  EXPECT_EQ(At(10, 10), 26425);
  EXPECT_EQ(At(20, 10), 5285);
  EXPECT_EQ(At(10, 15), 5285);
  EXPECT_EQ(At(20, 15), 5285);
  EXPECT_EQ(At(15, 12), kFill);
  SunkenPanel(10, 10, 20, 15, kFill);
  EXPECT_EQ(At(10, 10), 5285);
  EXPECT_EQ(At(20, 10), 26425);
  EXPECT_EQ(At(10, 15), 26425);
  EXPECT_EQ(At(20, 15), 26425);
  // One pixel wide: the right edge is drawn last over the left one.
  RaisedPanel(30, 10, 30, 20, kFill);
  SunkenPanel(31, 10, 31, 20, kFill);
  for (int y = 10; y <= 20; ++y) {
    EXPECT_EQ(At(30, y), 5285);
    EXPECT_EQ(At(31, y), 26425);
  }
}

TEST(PrimitivesTest, SetWindowBoundsRecordsByteOffsets) {
  // Start values, before any call in this process.
  EXPECT_EQ(window_left, 0);
  EXPECT_EQ(window_top, 0);
  EXPECT_EQ(window_right_limit, 1280);
  EXPECT_EQ(window_bottom_limit, 480);
  EXPECT_EQ(window_width, 1280);
  struct Case {
    Box box;
    int left, top, right_limit, bottom_limit, width;
  };
  const Case cases[] = {
      {{"screen", 0, 0, 639, 479}, 0, 0, 1279, 480, 1280},
      {{"inner", 10, 20, 30, 40}, 20, 20, 61, 41, 42},
      {{"not_ordered", 30, 40, 10, 20}, 60, 40, 21, 21, -38},
      {{"wraps", INT_MAX, 0, INT_MIN, INT_MAX}, -2, 0, 1, INT_MIN, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box.label);
    SetWindowBounds(c.box.x1, c.box.y1, c.box.x2, c.box.y2);
    EXPECT_EQ(window_left, c.left);
    EXPECT_EQ(window_top, c.top);
    EXPECT_EQ(window_right_limit, c.right_limit);
    EXPECT_EQ(window_bottom_limit, c.bottom_limit);
    EXPECT_EQ(window_width, c.width);
  }
}

}  // namespace
