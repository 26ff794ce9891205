// The storage-clip helpers every drawing operation cuts its runs with, checked against the plain
// rule "element y * 840 + x lies in the storage": each answer's ends lie inside (or touch) the
// storage, the neighbours just outside the answer do not, and short runs are checked pixel by
// pixel. Coordinates go to the ends of a 32-bit number.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>

#include "display/screen.h"
#include "display/storage_clip.h"

using namespace qrv;

namespace {

using qrv::CeilDiv;
using qrv::FloorDiv;

bool In(std::int64_t x, std::int64_t y) {
  return ScreenIndexInStorage(ScreenIndex(x, y));
}
// Whether any of the pixels x1..x2 of row y lies in the storage.
bool RowTouches(std::int64_t x1, std::int64_t x2, std::int64_t y) {
  return ScreenIndex(x2, y) >= kScreenStorageFirst && ScreenIndex(x1, y) < kScreenStorageEnd;
}
// Whether any of the pixels y1..y2 of column x lies in the storage.
bool ColumnTouches(std::int64_t x, std::int64_t y1, std::int64_t y2) {
  return ScreenIndex(x, y2) >= kScreenStorageFirst && ScreenIndex(x, y1) < kScreenStorageEnd;
}

constexpr std::int64_t kShort = 4000;  // ranges up to this long are also checked one by one

TEST(StorageClipTest, FloorAndCeilDivisionRoundTowardTheirInfinities) {
  struct Case {
    std::int64_t numerator, floor, ceil;
  } cases[] = {{0, 0, 0},   {1, 0, 1},     {839, 0, 1},    {840, 1, 1},    {841, 1, 2},
               {-1, -1, 0}, {-839, -1, 0}, {-840, -1, -1}, {-841, -2, -1}, {-84000, -100, -100}};
  for (const Case& c : cases) {
    EXPECT_EQ(FloorDiv(c.numerator, 840), c.floor) << c.numerator;
    EXPECT_EQ(CeilDiv(c.numerator, 840), c.ceil) << c.numerator;
  }
}

struct Span {
  const char* label;
  std::int64_t a, b, c, d;  // meaning per helper, see each test
};

const Span kSpans[] = {
    {"inside", 10, 20, 30, 40},
    {"visible_area", 0, 0, 639, 479},
    {"whole_storage", 0, -100, 839, 579},
    {"first_element", 0, -100, 0, -100},
    {"last_element", 839, 579, 839, 579},
    {"before_first", -1, -100, -1, -100},
    {"after_last", 0, 580, 0, 580},
    {"wraps_rows", -50, 3, 900, 5},
    {"hidden_and_guard", 630, -103, 700, -98},
    {"above", 5, -2000, 3000, -101},
    {"below", -3000, 580, 5, 2000},
    {"everything", INT_MIN, INT_MIN, INT_MAX, INT_MAX},
    {"far_left_column", INT_MIN, -5, INT_MIN, 5},
    {"far_right_column", INT_MAX, -5, INT_MAX, 5},
    {"far_row_down", -10, INT_MAX, 10, INT_MAX},
    {"far_row_up", -10, INT_MIN, 10, INT_MIN},
    {"long_row_into_storage", INT_MIN, 200, INT_MAX, 200},
    {"reversed", 30, 40, 10, 20},
};

TEST(StorageClipTest, RowRunIsThePartInsideTheStorage) {
  for (const Span& s : kSpans) {
    SCOPED_TRACE(s.label);
    // The run from (a, b) to (c, b); `reversed` is an empty run.
    const std::int64_t x = s.a, y = s.b, count = s.c - s.a + 1;
    const qrv::RowRun run = qrv::RowRunInStorage(x, y, count);
    if (run.empty()) {
      EXPECT_EQ(run.size(), 0);
      EXPECT_EQ(run.pixels, nullptr);
      if (count > 0) {
        EXPECT_FALSE(RowTouches(x, x + count - 1, y));
      }
      continue;
    }
    EXPECT_GE(run.first, 0);
    EXPECT_LE(run.end, count);
    EXPECT_EQ(run.size(), run.end - run.first);
    EXPECT_TRUE(In(x + run.first, y));
    EXPECT_TRUE(In(x + run.end - 1, y));
    if (run.first > 0) {
      EXPECT_FALSE(In(x + run.first - 1, y));
    }
    if (run.end < count) {
      EXPECT_FALSE(In(x + run.end, y));
    }
    EXPECT_EQ(run.pixels - ScreenStorage, ScreenIndex(x + run.first, y) - kScreenStorageFirst);
    if (count <= kShort) {
      for (std::int64_t k = 0; k < count; ++k) {
        ASSERT_EQ(In(x + k, y), run.first <= k && k < run.end) << k;
      }
    }
  }
}

TEST(StorageClipTest, ColumnCutKeepsTheRowsInsideTheStorage) {
  for (const Span& s : kSpans) {
    SCOPED_TRACE(s.label);
    // Column a from row b to row d.
    const std::int64_t x = s.a, y1 = s.b, y2 = s.d;
    const qrv::RowRange ys = qrv::CutColumnToStorage(x, y1, y2);
    if (ys.empty()) {
      if (y1 <= y2 && y2 - y1 < kShort) {
        for (std::int64_t y = y1; y <= y2; ++y) ASSERT_FALSE(In(x, y)) << y;
      }
      if (y1 <= y2) {
        EXPECT_FALSE(In(x, y1) || In(x, y2));
      }
      continue;
    }
    EXPECT_GE(ys.first, y1);
    EXPECT_LE(ys.end, y2 + 1);
    EXPECT_TRUE(In(x, ys.first));
    EXPECT_TRUE(In(x, ys.end - 1));
    if (ys.first > y1) {
      EXPECT_FALSE(In(x, ys.first - 1));
    }
    if (ys.end <= y2) {
      EXPECT_FALSE(In(x, ys.end));
    }
    if (y2 - y1 < kShort) {
      for (std::int64_t y = y1; y <= y2; ++y) {
        ASSERT_EQ(In(x, y), ys.first <= y && y < ys.end) << y;
      }
    }
  }
}

TEST(StorageClipTest, BlocksVisitOnlyTheRowsAndColumnsThatTouchTheStorage) {
  for (const Span& s : kSpans) {
    SCOPED_TRACE(s.label);
    // The block with corners (a, b) and (c, d); only ordered corners are asked about.
    const std::int64_t x1 = s.a, y1 = s.b, x2 = s.c, y2 = s.d;
    if (x1 > x2 || y1 > y2) continue;
    const qrv::RowRange ys = qrv::RowsTouchingStorage(x1, x2, y1, y2);
    const qrv::ColumnRange xs = qrv::ColumnsTouchingStorage(x1, x2, y1, y2);
    // A block touches the storage through a row exactly when it does through a column.
    EXPECT_EQ(ys.empty(), xs.empty());
    if (!ys.empty()) {
      EXPECT_GE(ys.first, y1);
      EXPECT_LE(ys.end, y2 + 1);
      EXPECT_TRUE(RowTouches(x1, x2, ys.first));
      EXPECT_TRUE(RowTouches(x1, x2, ys.end - 1));
      if (ys.first > y1) {
        EXPECT_FALSE(RowTouches(x1, x2, ys.first - 1));
      }
      if (ys.end <= y2) {
        EXPECT_FALSE(RowTouches(x1, x2, ys.end));
      }
    } else {
      EXPECT_FALSE(RowTouches(x1, x2, y1) || RowTouches(x1, x2, y2));
    }
    if (!xs.empty()) {
      EXPECT_GE(xs.first, x1);
      EXPECT_LE(xs.end, x2 + 1);
      EXPECT_TRUE(ColumnTouches(xs.first, y1, y2));
      EXPECT_TRUE(ColumnTouches(xs.end - 1, y1, y2));
      if (xs.first > x1) {
        EXPECT_FALSE(ColumnTouches(xs.first - 1, y1, y2));
      }
      if (xs.end <= x2) {
        EXPECT_FALSE(ColumnTouches(xs.end, y1, y2));
      }
    } else {
      EXPECT_FALSE(ColumnTouches(x1, y1, y2) || ColumnTouches(x2, y1, y2));
    }
    if (y2 - y1 < kShort) {
      for (std::int64_t y = y1; y <= y2; ++y) {
        ASSERT_EQ(RowTouches(x1, x2, y), ys.first <= y && y < ys.end) << y;
      }
    }
    if (x2 - x1 < kShort) {
      for (std::int64_t x = x1; x <= x2; ++x) {
        ASSERT_EQ(ColumnTouches(x, y1, y2), xs.first <= x && x < xs.end) << x;
      }
    }
  }
}

TEST(StorageClipTest, WalksVisitEachPixelInsideOnceInOrder) {
  for (const Span& s : kSpans) {
    SCOPED_TRACE(s.label);
    // Row b from a to c, and column c from b to d; each pixel visited is counted in place.
    std::fill(std::begin(ScreenStorage), std::end(ScreenStorage), 0);
    std::int64_t visits = 0;
    const std::uint16_t* previous = nullptr;
    bool in_order = true;
    qrv::ForEachRowPixel(s.a, s.b, s.c, [&](std::uint16_t& pixel) {
      in_order = in_order && (previous == nullptr || &pixel == previous + 1);
      previous = &pixel;
      ++pixel;
      ++visits;
    });
    EXPECT_TRUE(in_order);
    const qrv::RowRun run = qrv::RowRunInStorage(s.a, s.b, s.c - s.a + 1);
    EXPECT_EQ(visits, s.a <= s.c ? run.size() : 0);
    previous = nullptr;
    visits = 0;
    qrv::ForEachColumnPixel(s.c, s.b, s.d, [&](std::uint16_t& pixel) {
      in_order = in_order && (previous == nullptr || &pixel == previous + kScreenPitch);
      previous = &pixel;
      ++pixel;
      ++visits;
    });
    EXPECT_TRUE(in_order);
    const qrv::RowRange ys = qrv::CutColumnToStorage(s.c, s.b, s.d);
    EXPECT_EQ(visits, s.b <= s.d && !ys.empty() ? ys.end - ys.first : 0);
    // No element was visited twice by one walk (a row and a column meet in at most one).
    std::int64_t total = 0;
    for (std::uint16_t element : ScreenStorage) {
      ASSERT_LE(element, 2);
      total += element;
    }
    EXPECT_EQ(total, (s.a <= s.c ? run.size() : 0) + visits);
  }
}

}  // namespace
