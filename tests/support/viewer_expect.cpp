/*
 * Builds the picture the viewer should show and reports how a captured one differs from it.
 * ViewerPicture paints in order into a ScreenModel, first the crosshair, then the frame and the
 * text, and reads the result back as RGB bytes, at full size or doubled. All drawing goes through
 * Set and reading through Get, which share one element formula, so clipping and row wrap-around
 * behave the same everywhere. Both public comparisons go through CompareWith and differ only in
 * how many low bits they ignore.
 */
#include "viewer_expect.h"

#include <cstdio>
#include <sstream>

namespace viewer_expect {

namespace {

constexpr std::uint16_t kCrosshair = 10580;  // (10,10,20)
constexpr std::uint16_t kTitle = 31050;      // (30,10,10)
constexpr std::uint16_t kCredit = 10590;     // (10,10,30)
constexpr std::uint16_t kCounter = 31710;    // (30,30,30)

// Element 0 is screen pixel (0, 0), so the guard rows above it have negative elements: storage
// runs from -84000 up to, but not including, 487200, which is 680 rows of 840.
constexpr std::int64_t kFirstElement = -static_cast<std::int64_t>(kGuardRows) * kPitch;
constexpr std::int64_t kEndElement = static_cast<std::int64_t>(kShownHeight + kGuardRows) * kPitch;

void PutRgb(Rgb& picture, int x, int y, std::uint16_t colour) {
  // The picture's rows are 640 pixels apart, not the storage's 840, so storage elements cannot be
  // used as offsets here.
  std::uint8_t* p = &picture[3 * (static_cast<std::size_t>(y) * kShownWidth + x)];
  p[0] = Expand5((colour >> 10) & 31);
  p[1] = Expand5((colour >> 5) & 31);
  p[2] = Expand5(colour & 31);
}

std::string Describe(const Rgb& picture, std::size_t pixel) {
  char text[32];
  std::snprintf(text, sizeof text, "(%d,%d,%d)", picture[3 * pixel], picture[3 * pixel + 1],
                picture[3 * pixel + 2]);
  return text;
}

// A shift of 0 compares whole bytes; a shift of 3 drops the low bits, so 82 and 80 both count as
// 10 and match.
std::string CompareWith(const Rgb& expected, const Rgb& actual, unsigned shift) {
  const std::size_t size = 3u * kShownWidth * kShownHeight;
  // Sizes are checked first because the loop below indexes both pictures up to the full 640x480
  // size.
  if (expected.size() != size || actual.size() != size) {
    std::ostringstream out;
    out << "picture sizes differ: expected " << expected.size() << " bytes, actual "
        << actual.size();
    return out.str();
  }
  std::size_t differing = 0;
  std::size_t first = 0;
  for (std::size_t pixel = 0; pixel < size / 3; ++pixel) {
    bool same = true;
    for (int c = 0; c < 3; ++c) {
      same = same && (expected[3 * pixel + c] >> shift) == (actual[3 * pixel + c] >> shift);
    }
    // The increment runs only for a differing pixel, and its old value is 0 just once, so first
    // keeps the earliest one. Pixel 1283 is reported as (3, 2).
    if (!same && differing++ == 0) first = pixel;
  }
  if (differing == 0) return "";
  std::ostringstream out;
  out << differing << " pixels differ; the first at (" << first % kShownWidth << ", "
      << first / kShownWidth << "): expected " << Describe(expected, first) << ", actual "
      << Describe(actual, first);
  return out.str();
}

}  // namespace

std::optional<Font> ReadFontFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  Font font{};
  const std::size_t read = std::fread(font.data(), 1, font.size(), file);
  std::fclose(file);
  // A file shorter than 4096 bytes is refused; bytes beyond 4096 are not read and do not matter.
  if (read != font.size()) return std::nullopt;
  return font;
}

std::uint16_t Rgb555(const std::uint8_t* rgb) {
  return static_cast<std::uint16_t>(((rgb[0] >> 1) << 10) + ((rgb[1] >> 1) << 5) + (rgb[2] >> 1));
}

std::uint8_t Expand5(unsigned v) {
  return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}

ScreenModel::ScreenModel() : storage_(static_cast<std::size_t>(kStorageRows) * kPitch, 0) {}

void ScreenModel::Set(std::int64_t x, std::int64_t y, std::uint16_t colour) {
  // Only the element is checked, not x by itself: (-1, 0) is element -1, the last column of the
  // row above, and (840, 0) is the same pixel as (0, 1).
  const std::int64_t element = y * kPitch + x;
  if (element < kFirstElement || element >= kEndElement) return;
  // Subtracting the negative first element turns the range into vector indices from 0.
  storage_[static_cast<std::size_t>(element - kFirstElement)] = colour;
}

std::uint16_t ScreenModel::Get(std::int64_t x, std::int64_t y) const {
  const std::int64_t element = y * kPitch + x;
  if (element < kFirstElement || element >= kEndElement) return 0;
  return storage_[static_cast<std::size_t>(element - kFirstElement)];
}

void ScreenModel::DrawFrameAtOrigin(const Frame& frame, int x, int y) {
  // Column by column, left column first, top to bottom: where the rows of a frame wider than
  // the storage's pitch wrap onto each other, the later column is the one that shows.
  const std::int64_t left = std::int64_t{x} + frame.origin_x;
  const std::int64_t top = std::int64_t{y} + frame.origin_y;
  for (int column = 0; column < frame.width; ++column) {
    for (int row = 0; row < frame.height; ++row) {
      // Rows only go further down, so the rest of this column can be skipped. Rows above the
      // screen are still stored in the guard rows.
      if (top + row >= kShownHeight) break;
      const std::uint8_t index = frame.pixels[static_cast<std::size_t>(row) * frame.width + column];
      if (index == 0) continue;
      Set(left + column, top + row, Rgb555(&frame.palette[3u * index]));
    }
  }
}

void ScreenModel::DrawText(int x, int y, std::string_view text, std::uint16_t colour,
                           const Font& font) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Going through unsigned char keeps bytes from 128 up in the range 128 to 255, so the glyph
    // offset ends at 4095 at most, the font's last byte.
    unsigned code = static_cast<unsigned char>(text[i]);
    if (code < 32 || code == 127) code = '*';
    for (int row = 0; row < 16; ++row) {
      const std::uint8_t bits = font[16 * code + row];
      for (int column = 0; column < 8; ++column) {
        if (bits & (0x80 >> column)) Set(x + 8 * static_cast<int>(i) + column, y + row, colour);
      }
    }
  }
}

Rgb ScreenModel::Shown() const {
  Rgb picture(3u * kShownWidth * kShownHeight);
  for (int y = 0; y < kShownHeight; ++y) {
    for (int x = 0; x < kShownWidth; ++x) PutRgb(picture, x, y, Get(x, y));
  }
  return picture;
}

Rgb ScreenModel::ShownZoomed(int x, int y) const {
  Rgb picture(3u * kShownWidth * kShownHeight);
  for (int row = 0; row < kShownHeight; ++row) {
    for (int column = 0; column < kShownWidth; ++column) {
      // Halving with integers shows each storage pixel as a 2x2 block; the last column, 639, reads
      // x + 319.
      PutRgb(picture, column, row, Get(x + column / 2, y + row / 2));
    }
  }
  return picture;
}

Rgb ViewerPicture(const ViewerView& view, const TitleLines& titles, const Font& font) {
  ScreenModel screen;
  // The crosshair goes first so that the frame covers it, except where the frame's index is 0, and
  // the text goes on top of both.
  for (int x = 0; x < kShownWidth; ++x) screen.Set(x, 240, kCrosshair);
  for (int y = 0; y < kShownHeight; ++y) screen.Set(320, y, kCrosshair);
  if (view.frame) screen.DrawFrameAtOrigin(*view.frame, 320, 240);
  screen.DrawText(16, 10, titles.title, kTitle, font);
  screen.DrawText(16, 24, titles.credit, kCredit, font);
  char counter[64];
  if (view.zoom) {
    // For index 7 of 13 frames the text is "  7// 12". Drawing it at the zoom origin puts it in
    // the top-left corner of the doubled picture.
    std::snprintf(counter, sizeof counter, "%3d//%3d", view.frame_index, view.frame_count - 1);
    screen.DrawText(view.zoom_x, view.zoom_y, counter, kCounter, font);
    return screen.ShownZoomed(view.zoom_x, view.zoom_y);
  }
  std::snprintf(counter, sizeof counter, "%3d/%-3d", view.frame_index, view.frame_count - 1);
  screen.DrawText(0, 0, counter, kCounter, font);
  return screen.Shown();
}

std::string Compare(const Rgb& expected, const Rgb& actual) {
  return CompareWith(expected, actual, 0);
}

std::string Compare5Bit(const Rgb& expected, const Rgb& actual) {
  return CompareWith(expected, actual, 3);
}

}  // namespace viewer_expect
