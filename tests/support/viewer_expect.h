// The picture the viewer must show, computed from first principles: the font file's bits,
// the frame's pixels, origin and palette, and the screen storage's layout (680 rows of 840
// pixels, screen pixel (0, 0) at storage row 100). Nothing of the library's drawing code is
// used, so a test compares the viewer against an independent model.
//
//   viewer_expect::ViewerView view;
//   view.frame = &frame;  view.frame_count = 10;  view.zoom = true;  view.zoom_x = 8;
//   viewer_expect::Rgb expected = viewer_expect::ViewerPicture(view, font);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer_expect {

inline constexpr int kShownWidth = 640;
inline constexpr int kShownHeight = 480;
inline constexpr int kPitch = 840;
inline constexpr int kGuardRows = 100;
inline constexpr int kStorageRows = kShownHeight + 2 * kGuardRows;

// 640x480 RGB, 3 bytes a pixel, rows top to bottom: the form of a display capture.
using Rgb = std::vector<std::uint8_t>;
// The English font file as it stands: 256 glyphs of 16 row bytes, bit 7 the leftmost pixel.
using Font = std::array<std::uint8_t, 4096>;
using Palette = std::array<std::uint8_t, 768>;

std::optional<Font> ReadFontFile(const std::string& path);

// RGB555 of a palette entry of 6-bit components: each halved, red in bits 10..14.
std::uint16_t Rgb555(const std::uint8_t* rgb);
// A 5-bit channel as a capture shows it: (v << 3) | (v >> 2).
std::uint8_t Expand5(unsigned v);

// A frame as it was written into a sprite file.
struct Frame {
  int width = 0;
  int height = 0;
  int origin_x = 0;
  int origin_y = 0;
  std::vector<std::uint8_t> pixels;  // width x height indices
  Palette palette{};                 // the palette it is drawn with
};

// The screen storage of RGB555 pixels, zero at the start.
class ScreenModel {
 public:
  ScreenModel();
  // Screen pixel (x, y) is element y * 840 + x from screen (0, 0); elements outside the
  // storage are not kept.
  void Set(std::int64_t x, std::int64_t y, std::uint16_t colour);
  std::uint16_t Get(std::int64_t x, std::int64_t y) const;
  // The frame with its top-left at (x + origin x, y + origin y), index 0 transparent, rows
  // from screen row 480 on left out.
  void DrawFrameAtOrigin(const Frame& frame, int x, int y);
  // Left-aligned text with a transparent background; control codes show glyph '*'.
  void DrawText(int x, int y, std::string_view text, std::uint16_t colour, const Font& font);
  // What the display shows: the visible 640x480, or the 320x240 region at (x, y) doubled.
  Rgb Shown() const;
  Rgb ShownZoomed(int x, int y) const;

 private:
  std::vector<std::uint16_t> storage_;
};

// What the viewer has on the display for one picture.
struct ViewerView {
  const Frame* frame = nullptr;  // null: a file without frames
  int frame_index = 0;
  int frame_count = 0;
  bool zoom = false;
  int zoom_x = 160;
  int zoom_y = 120;
};
// The viewer's title lines, which the test takes from the program's own constants.
struct TitleLines {
  std::string title;
  std::string credit;
};
Rgb ViewerPicture(const ViewerView& view, const TitleLines& titles, const Font& font);

// Empty when the pictures are equal; otherwise how many pixels differ and where the first
// does, with both colours.
std::string Compare(const Rgb& expected, const Rgb& actual);
// The same comparison on the 5-bit channels only (channel >> 3), for pictures that passed
// through a conversion that may expand 5-bit values another way.
std::string Compare5Bit(const Rgb& expected, const Rgb& actual);

}  // namespace viewer_expect
