// The drawing primitives, checked element by element of the whole screen storage against what
// the rules say each element should hold, for ordinary and extreme corners alike.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "display/primitives.h"
#include "display/screen.h"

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
