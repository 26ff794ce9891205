// Fonts made in code for the text suites, a model of the screen storage that paints glyphs the
// plain way, and glyphs shown as #/. text for failure messages.
//
// SyntheticHangulFont() gives every glyph of every set its own content: the glyph of table t
// (0 initial, 1 medial, 2 final), set s and ordinal k has row t = 0x8000 | s << 8 | k and all
// other rows 0, so a composed cell says which glyph of which set landed in it, and an OR keeps
// all three apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glyph_fixtures {

using Bytes = std::vector<std::uint8_t>;

enum HangulTable { kInitialTable = 0, kMedialTable = 1, kFinalTable = 2 };

// An English font file (4096 bytes, bit 7 leftmost) in which every glyph differs from every
// other and every row from its neighbours; glyph 0 included.
Bytes SyntheticEnglishFont(int seed);

// A Hangul font file of 11008 bytes as described above.
Bytes SyntheticHangulFont();
// The 32 bytes that SyntheticHangulFont() holds for (table, set, ordinal).
Bytes SyntheticHangulGlyph(HangulTable table, int set, int ordinal);

// "initial set 5 glyph 3 + medial set 3 glyph 1 + ..." for a cell composed from the synthetic
// font; rows that no synthetic glyph explains are listed too.
std::string DescribeHangulCell(const std::uint8_t* cell);

// The glyph as lines of '#' (set) and '.' (clear), bit 0 leftmost; row_width 1 or 2 bytes.
std::string GlyphPicture(const std::uint8_t* bits, int row_width);

// A copy of the screen storage that glyphs are painted into by the plain definition: pixel
// (x, y) is element y * 840 + x relative to storage row 100; elements outside the storage are
// skipped.
class ModelScreen {
 public:
  // Every element starts as `fill` (match it with FillStorage).
  explicit ModelScreen(std::uint16_t fill = 0);
  // An 8x16 glyph in file form (one byte a row, bit 7 leftmost).
  void PaintFileGlyph(std::int64_t x, std::int64_t y, const std::uint8_t* rows,
                      std::uint16_t colour, std::uint16_t background);
  // A 16x16 glyph of little-endian words, bit 0 leftmost.
  void PaintWideGlyph(std::int64_t x, std::int64_t y, const std::uint8_t* rows,
                      std::uint16_t colour, std::uint16_t background);
  // Left-aligned English text from a file-form font, every byte below 0x80.
  void PaintText(std::int64_t x, std::int64_t y, const std::string& text, const Bytes& font_file,
                 std::uint16_t colour, std::uint16_t background);
  // Sets screen pixel (x, y) to colour, when it lies in the storage.
  void SetPixel(std::int64_t x, std::int64_t y, std::uint16_t colour) {
    Set(x, y, true, colour, 0);
  }
  const std::vector<std::uint16_t>& storage() const { return storage_; }

 private:
  void Set(std::int64_t x, std::int64_t y, bool on, std::uint16_t colour, std::uint16_t background);
  std::vector<std::uint16_t> storage_;
};

// Sets the whole screen storage to `value`.
void FillStorage(std::uint16_t value);
// Empty when the screen storage equals `model`; otherwise where they first differ and how many
// elements differ.
std::string CompareStorage(const ModelScreen& model);

}  // namespace glyph_fixtures
