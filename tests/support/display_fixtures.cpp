/*
 * Powers a headless machine on for tests, works out from the screen storage which picture the
 * display should show, and reads back what the machine traced and captured. A test usually fills
 * the storage, lets the code under test present it, then calls Capture and compares the result
 * with an expected picture through DescribeDifference. Trace lines are compared as text with the
 * strings that WindowCall and BankCalls build.
 */
#include "display_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "display/screen.h"
#include "display/vesa.h"
#include "png_reader.h"

using namespace qrv;

namespace display_fixtures {

platform::Settings Headless(const std::string& trace_path) {
  platform::Settings settings;
  settings.display = platform::Display::kHeadless;
  settings.trace_path = trace_path;
  return settings;
}

void StartMachine(const platform::Settings& settings) {
  ResetVesaDriver();
  platform::ResetMachine(settings);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
  std::vector<std::string> matching;
  for (const std::string& line : lines) {
    if (line.compare(0, prefix.size(), prefix) == 0) matching.push_back(line);
  }
  return matching;
}

void FillStorage(int seed) {
  // Adding 1 keeps seed 0 from giving a zero start state. Pixels take the upper 16 bits because
  // the low bits of such a generator repeat after short cycles.
  std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(seed + 1);
  for (std::uint16_t& pixel : ScreenStorage) {
    state = state * 1664525u + 1013904223u;
    pixel = static_cast<std::uint16_t>(state >> 16);
  }
}

namespace {

void PutPixel(std::vector<std::uint8_t>& rgb, int x, int y, std::uint16_t pixel) {
  qrv_test::Rgb555ToRgb888(pixel, rgb.data() + (static_cast<std::size_t>(y) * 640 + x) * 3);
}

}  // namespace

std::vector<std::uint8_t> ExpectedScreenRgb() {
  std::vector<std::uint8_t> rgb(640 * 480 * 3);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) PutPixel(rgb, x, y, Screen[y * kScreenPitch + x]);
  }
  return rgb;
}

std::vector<std::uint8_t> ExpectedZoomedRgb(int x, int y) {
  std::vector<std::uint8_t> rgb(640 * 480 * 3);
  for (int dy = 0; dy < 480; ++dy) {
    for (int dx = 0; dx < 640; ++dx) {
      // Halving dx and dy makes each source pixel cover a 2x2 block: dx 638 and 639 both read
      // column x + 319.
      const std::int64_t index = static_cast<std::int64_t>(y + dy / 2) * kScreenPitch + x + dx / 2;
      PutPixel(rgb, dx, dy, Screen[index]);
    }
  }
  return rgb;
}

void TracedMachineTest::SetUp() {
  Start(Headless());
}

void TracedMachineTest::TearDown() {
  // gtest calls this before the fixture's members are destroyed, so the machine has moved off
  // trace.txt by the time dir_ removes the directory.
  StartMachine(Headless());
}

void TracedMachineTest::Start(platform::Settings settings) {
  settings.trace_path = dir_.Path("trace.txt");
  settings.capture_dir = dir_.path();
  StartMachine(settings);
  // Capture numbers its files from this counter, so the next one read after a restart is 0000.png.
  captures_ = 0;
}

std::vector<std::string> TracedMachineTest::Trace() const {
  return ReadLines(dir_.Path("trace.txt"));
}

std::vector<std::uint8_t> TracedMachineTest::Capture() {
  platform::Registers regs;
  regs.eax = 0x0100;  // keyboard status: a keyboard call, which captures the display
  platform::Int386(platform::kKeyboardBios, regs);
  char name[16];
  // The counter advances even if the read fails. It counts only calls made here, so the file
  // number matches only while no other captures are written.
  std::snprintf(name, sizeof name, "%04d.png", captures_++);
  return qrv_test::ReadPng640x480(dir_.Path(name));
}

std::string WindowCall(int window, int position) {
  char line[64];
  std::snprintf(line, sizeof line, "INT 10 AX=4F05 BX=%04X CX=0000 DX=%04X", window, position);
  return line;
}

std::vector<std::string> BankCalls(int shift) {
  std::vector<std::string> calls;
  // Ten banks cover the picture: 640 * 480 * 2 = 614400 bytes is 9.375 times 64 KB. With shift 4,
  // bank 3 is position 48, traced as DX=0030.
  for (int bank = 0; bank < 10; ++bank) calls.push_back(WindowCall(0, bank << shift));
  return calls;
}

std::string DescribeDifference(const std::vector<std::uint8_t>& expected,
                               const std::vector<std::uint8_t>& actual) {
  if (expected.size() != actual.size()) {
    return "sizes differ: " + std::to_string(expected.size()) + " vs " +
           std::to_string(actual.size());
  }
  std::size_t differing = 0;
  std::string first;
  for (std::size_t i = 0; i + 2 < expected.size(); i += 3) {
    if (expected[i] == actual[i] && expected[i + 1] == actual[i + 1] &&
        expected[i + 2] == actual[i + 2]) {
      continue;
    }
    // Only the first mismatch is located: i = 3846 is pixel 1282, reported as (2, 2).
    if (differing++ == 0) {
      const std::size_t pixel = i / 3;
      first = "first at (" + std::to_string(pixel % 640) + ", " + std::to_string(pixel / 640) + ")";
    }
  }
  if (differing == 0) return "";
  return std::to_string(differing) + " pixels differ, " + first;
}

}  // namespace display_fixtures
