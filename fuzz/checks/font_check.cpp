#include "fuzz/checks/font_check.h"

#include <climits>
#include <cstring>

#include "fuzz/checks/compose_hangul_check.h"
#include "image/byte_order.h"
#include "text/font.h"
#include "text/hangul.h"

using namespace qrv;

namespace qrv_fuzz {
namespace {
// ---------------------------------------------------------------------------------------------
// Fonts: the input is loaded as an English font and as Hangul glyph sets, then arbitrary text
// is drawn with DrawText in every alignment; the cells drawn are compared with the glyphs.

constexpr std::uint16_t kUntouched = 0x1234;

// What DrawText must have painted in rows y..y+15 for `text` starting at pen x, compared with
// the screen; cells whose contents are free (a code of no letters, a lone lead byte at the
// end) are skipped.
std::string CheckTextCells(const std::string& text, std::int64_t x, int y, std::uint16_t colour,
                           std::uint16_t background) {
  const std::uint8_t* font = EnglishFont();
  std::int64_t pen = x;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const auto b = static_cast<std::uint8_t>(text[i]);
    std::uint8_t cell[32] = {};
    const std::uint8_t* bits = nullptr;
    int width = 8;
    if (b >= 0x80) {
      if (i + 1 >= text.size()) break;  // a lone lead byte: free
      const auto second = static_cast<std::uint8_t>(text[i + 1]);
      const ReferenceHangul ref(b, second);
      width = 16;
      if (ref.initial || ref.medial || ref.final) {
        ComposeHangul(b, second, cell);  // checked against the reference on its own
        bits = cell;
      }
      i += 2;
    } else {
      const int code = (b >= 32 && b <= 126) ? b : '*';
      bits = font + code * 16;
      i += 1;
    }
    if (bits) {
      for (int r = 0; r < 16; ++r) {
        const unsigned row = width == 16 ? qrv::LoadU16(bits + 2 * r) : bits[r];
        for (int k = 0; k < width; ++k) {
          const std::uint16_t expected =
              ((row >> k) & 1) ? colour : (background != 0 ? background : kUntouched);
          const std::uint16_t actual = Screen[ScreenIndex(pen + k, y + r)];
          if (actual != expected) {
            return "text pixel at column " + std::to_string(pen + k) + ", row " +
                   std::to_string(y + r) + " of byte " + std::to_string(at) + " differs";
          }
        }
      }
    }
    pen += width;
  }
  return "";
}

}  // namespace

std::string RunFont(const FileBytes& font, const std::string& text) {
  const qrv::ByteSource source = qrv::ByteSource::Memory(font.data(), font.size());
  if (LoadFont(source, 0) != kFontLoaded) return "the English font does not load";
  const std::uint8_t* english = EnglishFont();
  if (!english) return "a loaded English font is not held";
  for (int k = 0; k < kEnglishFontBytes; ++k) {
    std::uint8_t mirrored = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (font.At(k) & (1 << bit)) mirrored |= static_cast<std::uint8_t>(0x80 >> bit);
    }
    if (font.Has(k) && english[k] != mirrored) {
      return "font byte " + std::to_string(k) + " is not the file's byte mirrored";
    }
  }
  if (LoadFont(source, 1) != kFontLoaded) return "the Hangul file does not load";

  const std::int64_t width = 8 * static_cast<std::int64_t>(text.size());
  if (TextWidth(text.c_str()) != width)
    return Describe("text width", width, TextWidth(text.c_str()));
  struct Case {
    int x, mode;
    std::uint16_t background;
  };
  const Case cases[] = {
      {0, kAlignLeft, 0x7C00}, {640, kAlignRight, 0x03E0}, {320, kAlignCentre, 0}, {17, 7, 0x001F}};
  int y = 20;
  for (const Case& c : cases) {
    for (int r = 0; r < 16; ++r) {
      std::fill_n(Screen + ScreenIndex(0, y + r), kScreenPitch, kUntouched);
    }
    DrawText(c.x, y, c.mode, 0x7FFF, c.background, text.c_str());
    const std::int64_t start = c.mode == kAlignRight    ? c.x - width
                               : c.mode == kAlignCentre ? c.x - width / 2
                                                        : c.x;
    if (std::string problem = CheckTextCells(text, start, y, 0x7FFF, c.background);
        !problem.empty()) {
      return "mode " + std::to_string(c.mode) + ": " + problem;
    }
    y += 20;
  }
  // Anywhere at all: what lies outside the screen storage is cut, the rest drawn.
  for (const int x : {INT_MIN, -900, 835}) {
    for (const int yy : {INT_MIN, -110, 575}) {
      DrawText(x, yy, kAlignCentre, 0x7FFF, 0x0421, text.c_str());
    }
  }
  DrawTextF(0, 400, "%s|%d", text.c_str(), static_cast<int>(text.size()));
  DrawTextColourF(8, 440, 0x03FF, 0x4000, "%s%s", text.c_str(), text.c_str());
  return "";
}

}  // namespace qrv_fuzz
