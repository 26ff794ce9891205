/*
 * Builds fonts whose glyphs can be recognised after drawing, and keeps a second, simple renderer
 * to check the real one against. A test sets ScreenStorage and a ModelScreen to the same fill,
 * draws with the code under test, paints the same glyphs into the model, and calls CompareStorage.
 * The model's paint methods all end in Set, which holds the clipping and background rules.
 * Composed Hangul cells are checked separately, by turning their marker words back into names.
 */
#include "glyph_fixtures.h"

#include <algorithm>
#include <sstream>

#include "display/screen.h"
#include "image/byte_order.h"

using namespace qrv;

namespace glyph_fixtures {

namespace {

constexpr int kRows = 16;
constexpr int kWideGlyphBytes = 32;
constexpr int kSets[3] = {8, 4, 4};
constexpr int kGlyphsPerSet[3] = {19, 21, 27};
const char* const kTableNames[3] = {"initial", "medial", "final"};

// Tables lie one after another, so a table starts where the sizes before it add up: 0, then 8 * 19
// * 32 = 4864, then 7552. Passing 3 gives the size of the whole font, 11008.
std::size_t TableStart(int table) {
  std::size_t start = 0;
  for (int t = 0; t < table; ++t) {
    start += static_cast<std::size_t>(kSets[t]) * kGlyphsPerSet[t] * kWideGlyphBytes;
  }
  return start;
}

}  // namespace

Bytes SyntheticEnglishFont(int seed) {
  Bytes font(4096);
  for (int glyph = 0; glyph < 256; ++glyph) {
    for (int row = 0; row < kRows; ++row) {
      // Row 0 names the glyph; the others are a pattern that differs by row and seed, with the
      // leftmost and rightmost pixels both appearing.
      std::uint8_t value = row == 0 ? static_cast<std::uint8_t>(glyph)
                                    : static_cast<std::uint8_t>(glyph * 29 + row * 53 + seed * 97);
      // Forces both edge pixels on in every glyph, so a shifted or cut-off column shows.
      if (row == 1) value |= 0x81;
      font[glyph * kRows + row] = value;
    }
  }
  return font;
}

Bytes SyntheticHangulGlyph(HangulTable table, int set, int ordinal) {
  Bytes glyph(kWideGlyphBytes, 0);
  // Medial set 3, ordinal 1 becomes 0x8301 in row 1. Sets up to 7 fit bits 8 to 10 and ordinals up
  // to 27 fit bits 0 to 4, so the fields stay apart.
  int word = 0x8000 | (set << 8) | ordinal;
  qrv::StoreU16(&glyph[2 * table], static_cast<std::uint16_t>(word));
  return glyph;
}

Bytes SyntheticHangulFont() {
  Bytes font(TableStart(3), 0);
  for (int table = 0; table < 3; ++table) {
    for (int set = 0; set < kSets[table]; ++set) {
      for (int ordinal = 1; ordinal <= kGlyphsPerSet[table]; ++ordinal) {
        Bytes glyph = SyntheticHangulGlyph(static_cast<HangulTable>(table), set, ordinal);
        // Ordinals count from 1 but are stored from 0: medial set 1, ordinal 2 lies at 4864 + (21
        // + 1) * 32 = 5568.
        std::size_t at =
            TableStart(table) +
            (static_cast<std::size_t>(set) * kGlyphsPerSet[table] + ordinal - 1) * kWideGlyphBytes;
        std::copy(glyph.begin(), glyph.end(), font.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
  return font;
}

std::string DescribeHangulCell(const std::uint8_t* cell) {
  std::ostringstream out;
  const char* separator = "";
  for (int row = 0; row < kRows; ++row) {
    int word = qrv::LoadU16(cell + 2 * row);
    if (word == 0) continue;
    out << separator;
    separator = " + ";
    // The mask ignores the set and ordinal bits and requires all others to match the marker, so
    // 0x8503 in row 0 reads as initial set 5 glyph 3, while a stray bit sends the row to the hex
    // form.
    if (row < 3 && (word & 0xF8E0) == 0x8000) {
      out << kTableNames[row] << " set " << ((word >> 8) & 7) << " glyph " << (word & 0xFF);
    } else {
      // std::hex stays in force on the stream, so std::dec must follow or later set and glyph
      // numbers would print in hex.
      out << "row " << row << " = 0x" << std::hex << word << std::dec;
    }
  }
  std::string text = out.str();
  return text.empty() ? "empty" : text;
}

std::string GlyphPicture(const std::uint8_t* bits, int row_width) {
  std::string picture;
  int width = row_width == 1 ? 8 : 16;
  for (int row = 0; row < kRows; ++row) {
    unsigned value = row_width == 1 ? bits[row] : qrv::LoadU16(bits + 2 * row);
    for (int k = 0; k < width; ++k) picture += ((value >> k) & 1u) ? '#' : '.';
    picture += '\n';
  }
  return picture;
}

ModelScreen::ModelScreen(std::uint16_t fill)
    : storage_(static_cast<std::size_t>(kScreenStorageRows) * kScreenPitch, fill) {}

void ModelScreen::Set(std::int64_t x, std::int64_t y, bool on, std::uint16_t colour,
                      std::uint16_t background) {
  std::int64_t index = y * kScreenPitch + x;
  // Clipping works on the linear index, not on x: a column past the pitch lands in the next row,
  // and only positions outside the whole storage are dropped.
  if (index < kScreenStorageFirst || index >= kScreenStorageEnd) return;
  std::uint16_t& pixel = storage_[static_cast<std::size_t>(index - kScreenStorageFirst)];
  if (on) {
    pixel = colour;
  } else if (background != 0) {
    pixel = background;
  }
}

void ModelScreen::PaintFileGlyph(std::int64_t x, std::int64_t y, const std::uint8_t* rows,
                                 std::uint16_t colour, std::uint16_t background) {
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < 8; ++column) {
      Set(x + column, y + row, (rows[row] & (0x80 >> column)) != 0, colour, background);
    }
  }
}

void ModelScreen::PaintWideGlyph(std::int64_t x, std::int64_t y, const std::uint8_t* rows,
                                 std::uint16_t colour, std::uint16_t background) {
  for (int row = 0; row < kRows; ++row) {
    unsigned word = qrv::LoadU16(rows + 2 * row);
    for (int column = 0; column < 16; ++column) {
      Set(x + column, y + row, ((word >> column) & 1u) != 0, colour, background);
    }
  }
}

void ModelScreen::PaintText(std::int64_t x, std::int64_t y, const std::string& text,
                            const Bytes& font_file, std::uint16_t colour,
                            std::uint16_t background) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Going through unsigned char keeps bytes from 0x80 up from becoming negative indices. The
    // font must hold 16 bytes for every code used.
    auto code = static_cast<unsigned char>(text[i]);
    PaintFileGlyph(x + 8 * static_cast<std::int64_t>(i), y, &font_file[code * kRows], colour,
                   background);
  }
}

void FillStorage(std::uint16_t value) {
  std::fill(std::begin(ScreenStorage), std::end(ScreenStorage), value);
}

std::string CompareStorage(const ModelScreen& model) {
  const std::vector<std::uint16_t>& expected = model.storage();
  std::size_t differing = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (ScreenStorage[i] != expected[i]) {
      if (differing == 0) first = i;
      ++differing;
    }
  }
  if (differing == 0) return "";
  std::int64_t index = static_cast<std::int64_t>(first) + kScreenStorageFirst;
  // Division rounds down for negative indices too, which keeps x within 0..kScreenPitch - 1. With
  // a pitch of 840, index -1 gives y = -1 and x = 839, where plain division would give row 0 and x
  // = -1.
  std::int64_t y =
      index >= 0 ? index / kScreenPitch : -((-index + kScreenPitch - 1) / kScreenPitch);
  std::int64_t x = index - y * kScreenPitch;
  std::ostringstream out;
  out << differing << " elements differ; first at screen (" << x << ", " << y
      << "): " << ScreenStorage[first] << " instead of " << expected[first];
  return out.str();
}

}  // namespace glyph_fixtures
