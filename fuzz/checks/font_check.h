// A file loaded as the English font and as Hangul glyph sets, then DrawText of arbitrary text
// in every alignment, compared cell by cell with the glyphs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks/common.h"
#include "fuzz/checks/cost.h"

namespace qrv_fuzz {
using namespace qrv;

// What a run may hold at once: a font is a few kilobytes of glyphs.
inline constexpr CostBound kFontCost{std::int64_t{16} << 20, 64};

inline constexpr int kMaxTextBytes = 80;  // 640 pixels: a whole row of the visible area

// Font input layout: byte 0 gives the text length (mod 81), the text follows, the rest is the
// font file.
struct FontInput {
  std::string text;
  std::size_t font_offset = 0;
  explicit FontInput(const FileBytes& input) {
    if (input.size() == 0) return;
    const std::int64_t length =
        std::min<std::int64_t>(input.At(0) % (kMaxTextBytes + 1), input.size() - 1);
    for (std::int64_t i = 0; i < length; ++i) text.push_back(static_cast<char>(input.At(1 + i)));
    text = text.c_str();  // the string ends at its first NUL
    font_offset = static_cast<std::size_t>(1 + length);
  }
};
// Runs one input through the target's path; "" when every check held, else the first
// check that failed.
std::string RunFont(const FileBytes& font, const std::string& text);

}  // namespace qrv_fuzz
