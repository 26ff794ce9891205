// Helpers for the platform, driver and screen suites: a fresh headless machine with a trace
// file in a temporary directory, screen-buffer patterns, and the pictures the display should
// show for them, computed from the screen storage alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/machine.h"
#include "sprite_fixtures.h"

namespace display_fixtures {
using namespace qrv;

// A temporary directory, removed with its files when the object goes.
using TempDir = sprite_fixtures::TempDir;

// Headless settings that trace into `trace_path` (empty: no trace).
platform::Settings Headless(const std::string& trace_path = "");

// Puts the driver back to its program-start state and powers the machine on with `settings`.
void StartMachine(const platform::Settings& settings);

// The lines of a text file (the trace), without line ends.
std::vector<std::string> ReadLines(const std::string& path);
// The lines that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix);

// A suite on a fresh headless machine that traces (and captures) into a temporary directory;
// each test ends by powering a plain headless machine on again.
class TracedMachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Powers the machine on again with `settings`, tracing and capturing into the directory.
  void Start(platform::Settings settings);
  std::vector<std::string> Trace() const;
  // Captures the display through a keyboard status call and reads the picture back (640x480
  // RGB; empty when nothing was captured).
  std::vector<std::uint8_t> Capture();
  TempDir dir_;
  int captures_ = 0;
};

// The trace line of a window-position call (INT 10h AX=4F05) for window 0 (A) or 1 (B).
std::string WindowCall(int window, int position);
// The window-A calls of one presentation: banks 0..9 in granularity units (64 KB >> shift).
std::vector<std::string> BankCalls(int shift);

// Fills the whole screen storage, hidden columns and guard rows included, with values that
// differ from pixel to pixel and from seed to seed.
void FillStorage(int seed);

// The RGB picture (640x480x3) that shows the visible area of the screen buffer, and the one
// that shows the 320x240 region at (x, y) magnified two times (the region must be inside the
// storage).
std::vector<std::uint8_t> ExpectedScreenRgb();
std::vector<std::uint8_t> ExpectedZoomedRgb(int x, int y);

// "" when the pictures are equal, else where they first differ and how many pixels do.
std::string DescribeDifference(const std::vector<std::uint8_t>& expected,
                               const std::vector<std::uint8_t>& actual);

}  // namespace display_fixtures
