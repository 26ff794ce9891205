// The screen buffer and its presentation: clearing, the retrace wait, and the pictures
// ShowScreen and ShowZoomed put into video memory, bank by bank.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/screen.h"
#include "display/vesa.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "support/display_fixtures.h"

using namespace qrv;

namespace {

using display_fixtures::BankCalls;
using display_fixtures::DescribeDifference;
using display_fixtures::ExpectedScreenRgb;
using display_fixtures::ExpectedZoomedRgb;
using display_fixtures::FillStorage;
using display_fixtures::Headless;
using display_fixtures::LinesStartingWith;
using display_fixtures::ReadLines;

// Drives the display code on an emulated machine and checks its effects from outside: the trace of
// BIOS calls, raw video memory, and the RGB picture derived from it. A test fills the storage
// behind Screen with a seeded pattern, presents it, then compares the result with a picture the
// fixtures compute from the same storage. StartInMode restarts the machine for tests that try
// several window granularities; the others call InitVesa directly on the machine the base fixture
// provides. InitVesa has to come before any presentation, since without it neither a bank call nor
// a pixel comes out.
class ScreenTest : public display_fixtures::TracedMachineTest {
 protected:
  // A fresh machine whose window moves in units of `granularity_kb`, in mode 0x110.
  void StartInMode(int granularity_kb) {
    // The granularity goes into the settings before Start, and InitVesa runs after it, so the
    // driver takes its bank shift from the newly started machine.
    platform::Settings settings = Headless();
    settings.granularity_kb = granularity_kb;
    Start(settings);
    InitVesa();
  }
  // The trace accumulates from the machine's start, so a second presentation is seen as twenty
  // bank calls, not as ten new ones.
  std::vector<std::string> BankTrace() const {
    return LinesStartingWith(Trace(), "INT 10 AX=4F05");
  }
};

// ----- drawing -------------------------------------------------------------------------------
TEST_F(ScreenTest, ClearScreenClearsTheVisibleAreaOnly) {
  FillStorage(1);
  // One pixel in a hidden column, one in a guard row above, one just below the picture, and the
  // last hidden one of the bottom row. Their values are saved first because the fill pattern is
  // not assumed to be nonzero there.
  const std::uint16_t hidden = Screen[ScreenIndex(700, 10)];
  const std::uint16_t guard_above = Screen[ScreenIndex(5, -5)];
  const std::uint16_t guard_below = Screen[ScreenIndex(639, 480)];
  const std::uint16_t last_hidden = Screen[ScreenIndex(839, 479)];
  ClearScreen();
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) ASSERT_EQ(Screen[ScreenIndex(x, y)], 0) << x << "," << y;
  }
  EXPECT_EQ(Screen[ScreenIndex(700, 10)], hidden);
  EXPECT_EQ(Screen[ScreenIndex(5, -5)], guard_above);
  EXPECT_EQ(Screen[ScreenIndex(639, 480)], guard_below);
  EXPECT_EQ(Screen[ScreenIndex(839, 479)], last_hidden);
}

// ----- retrace -------------------------------------------------------------------------------
TEST_F(ScreenTest, WaitRetraceReturnsAtTheStartOfANewRetrace) {
  WaitRetrace();
  EXPECT_EQ(LinesStartingWith(Trace(), "RETRACE").size(), 1u);
  // Called during that retrace, it waits for its end and the start of the next one.
  WaitRetrace();
  EXPECT_EQ(LinesStartingWith(Trace(), "RETRACE").size(), 2u);
  // Two calls so far plus these eight make ten retraces: back-to-back calls never share one.
  for (int i = 0; i < 8; ++i) WaitRetrace();
  EXPECT_EQ(LinesStartingWith(Trace(), "RETRACE").size(), 10u);
}

// ----- presentation --------------------------------------------------------------------------
TEST_F(ScreenTest, PresentationBeforeInitVesaDoesNothing) {
  FillStorage(2);
  ShowScreen();
  ShowZoomed(0, 0);
  EXPECT_TRUE(BankTrace().empty());
  const platform::VideoState video = platform::GetVideoState();
  for (std::size_t i = 0; i < video.memory_bytes; ++i) ASSERT_EQ(video.memory[i], 0) << i;
}

TEST_F(ScreenTest, ShowScreenSelectsBanksZeroToNineOnceEach) {
  for (int granularity_kb : {64, 4}) {
    StartInMode(granularity_kb);
    ASSERT_TRUE(VesaReady());
    // The shift turns a 64 KB bank number into window units: 0 for 64 KB units, 4 for 4 KB units,
    // as sixteen of those make one bank.
    const int shift = VesaState().granularity_shift;
    FillStorage(granularity_kb);
    ShowScreen();
    EXPECT_EQ(BankTrace(), BankCalls(shift)) << granularity_kb << " KB";
    // The next presentation moves back from bank 9 to bank 0 first.
    ShowScreen();
    std::vector<std::string> twice = BankCalls(shift);
    for (const std::string& call : BankCalls(shift)) twice.push_back(call);
    EXPECT_EQ(BankTrace(), twice) << granularity_kb << " KB";
    const std::vector<std::uint8_t> expected = ExpectedScreenRgb();
    EXPECT_EQ(DescribeDifference(expected, platform::DisplayedPictureRgb()), "")
        << granularity_kb << " KB";
    EXPECT_EQ(DescribeDifference(expected, Capture()), "") << granularity_kb << " KB";
  }
}

TEST_F(ScreenTest, GranularityFromTheEnvironmentMovesTheWindowInItsUnits) {
  const std::string trace = dir_.Path("env-trace.txt");
  setenv("QRV_DISPLAY", "headless", 1);
  setenv("QRV_VESA_GRANULARITY", "4", 1);
  setenv("QRV_TRACE", trace.c_str(), 1);
  // The driver and the machine are both reset while the variables are set, which is when the
  // settings are taken up. They are then unset at once so that later tests in this process don't
  // inherit them; InitVesa still finds the 4 KB granularity.
  ResetVesaDriver();
  platform::ResetMachine();
  unsetenv("QRV_DISPLAY");
  unsetenv("QRV_VESA_GRANULARITY");
  unsetenv("QRV_TRACE");
  InitVesa();
  FillStorage(8);
  ShowScreen();
  EXPECT_EQ(LinesStartingWith(ReadLines(trace), "INT 10 AX=4F05"), BankCalls(4));
  // Bank 9 in 4 KB units is 9 << 4 = 144, or 90 in hexadecimal. This pins one call literally, so
  // the check doesn't rest on the BankCalls helper alone.
  EXPECT_EQ(BankCalls(4)[9], "INT 10 AX=4F05 BX=0000 CX=0000 DX=0090");
  EXPECT_EQ(DescribeDifference(ExpectedScreenRgb(), platform::DisplayedPictureRgb()), "");
}

TEST_F(ScreenTest, ShowScreenSplitsRowsAtTheWindowEnd) {
  InitVesa();
  FillStorage(3);
  ShowScreen();
  const std::uint8_t* memory = platform::GetVideoState().memory;
  // Pixels are 16 bits wide with the low byte first.
  const auto word = [&](std::size_t byte) { return memory[byte] | memory[byte + 1] << 8; };
  // Row 51 starts 256 bytes before the end of bank 0; pixel 128 starts bank 1.
  EXPECT_EQ(51 * 1280, 65536 - 256);
  EXPECT_EQ(word(65536 - 2), Screen[ScreenIndex(127, 51)]);
  EXPECT_EQ(word(65536), Screen[ScreenIndex(128, 51)]);
  // Row 255 fills bank 4 to its last byte; row 256 starts bank 5.
  EXPECT_EQ(word(5 * 65536 - 2), Screen[ScreenIndex(639, 255)]);
  EXPECT_EQ(word(5 * 65536), Screen[ScreenIndex(0, 256)]);
  // Nothing past the picture is written.
  for (std::size_t i = 614400; i < platform::GetVideoState().memory_bytes; ++i) {
    ASSERT_EQ(memory[i], 0) << i;
  }
}

TEST_F(ScreenTest, ShowZoomedDoublesTheRegionAtEveryPosition) {
  struct Case {
    int x, y;
  } cases[] = {{0, 0},    {160, 120}, {320, 240}, {7, 13},   {8, 232},
               {400, 10}, {0, -100},  {-200, 30}, {520, 340}};  // hidden columns, guard rows
  for (int granularity_kb : {64, 4}) {
    StartInMode(granularity_kb);
    ASSERT_TRUE(VesaReady());
    FillStorage(granularity_kb + 10);
    for (const Case& c : cases) {
      ShowZoomed(c.x, c.y);
      EXPECT_EQ(DescribeDifference(ExpectedZoomedRgb(c.x, c.y), platform::DisplayedPictureRgb()),
                "")
          << "(" << c.x << ", " << c.y << ") at " << granularity_kb << " KB";
    }
    EXPECT_EQ(DescribeDifference(ExpectedZoomedRgb(520, 340), Capture()), "");
    const int shift = VesaState().granularity_shift;
    std::vector<std::string> expected;
    // Each of the nine positions makes one full pass over banks 0 to 9, so ninety calls are
    // expected per granularity, whatever region is shown.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      for (const std::string& call : BankCalls(shift)) expected.push_back(call);
    }
    EXPECT_EQ(BankTrace(), expected);
  }
}

TEST_F(ScreenTest, ShowZoomedCornersAndTheSplitLine) {
  InitVesa();
  FillStorage(4);
  ShowZoomed(0, 0);
  const std::uint8_t* memory = platform::GetVideoState().memory;
  const auto pixel = [&](int x, int y) {
    // A display row is 640 pixels of 2 bytes, 1280 in all, with no gap between rows.
    const std::size_t byte = static_cast<std::size_t>(y) * 1280 + 2 * x;
    return memory[byte] | memory[byte + 1] << 8;
  };
  for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
    EXPECT_EQ(pixel(dx, dy), Screen[0]);
  }
  // The last 2 x 2 block halves to source pixel (319, 239), the far corner of the 320 x 240
  // region.
  for (auto [dx, dy] : {std::pair{638, 478}, {639, 478}, {638, 479}, {639, 479}}) {
    EXPECT_EQ(pixel(dx, dy), Screen[ScreenIndex(319, 239)]);
  }
  // Display line 51 (source row 25): 64 source pixels before the switch, 256 after it.
  EXPECT_EQ(pixel(127, 51), Screen[ScreenIndex(63, 25)]);
  EXPECT_EQ(pixel(128, 51), Screen[ScreenIndex(64, 25)]);
  // Row 51 begins at byte 65280, and pixel 128 lies 256 bytes further, exactly at the first byte
  // of bank 1.
  EXPECT_EQ(memory[65536] | memory[65537] << 8, Screen[ScreenIndex(64, 25)]);
}

TEST_F(ScreenTest, ShowZoomedClampsARegionOutsideTheStorage) {
  struct Case {
    int x, y;    // given
    int cx, cy;  // the region shown instead
  } cases[] = {
      {100000, 100000, 520, 340},  {2147483647, 2147483647, 520, 340}, {0, 341, 520, 340},
      {-100000, -100000, 0, -100}, {-2147483647 - 1, 0, 0, -100},      {-1, -100, 0, -100},
  };
  InitVesa();
  FillStorage(5);
  // The expected regions follow row order, not each axis by itself: (0, 341) starts after the last
  // permitted start (520, 340) and so becomes that one, not (0, 340). Likewise (-1, -100) comes
  // one pixel before the first start and becomes (0, -100).
  for (const Case& c : cases) {
    ShowZoomed(c.x, c.y);
    EXPECT_EQ(DescribeDifference(ExpectedZoomedRgb(c.cx, c.cy), platform::DisplayedPictureRgb()),
              "")
        << c.x << ", " << c.y;
  }
}

TEST_F(ScreenTest, TextModeShowsNoPictureAndCapturesNothing) {
  InitVesa();
  FillStorage(6);
  // A picture is presented first, so the empty results below come from the mode change and not
  // from a screen that was never drawn.
  ShowScreen();
  RestoreTextMode();
  EXPECT_TRUE(platform::DisplayedPictureRgb().empty());
  EXPECT_TRUE(Capture().empty());
}

}  // namespace
