// Hangul composition against a synthetic glyph file in which every glyph of every set is
// distinct, so each test can tell which glyph of which set landed in the cell.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/glyph_fixtures.h"
#include "support/sprite_fixtures.h"
#include "text/font.h"
#include "text/hangul.h"

using namespace qrv;

namespace {

using glyph_fixtures::Bytes;
using glyph_fixtures::DescribeHangulCell;
using glyph_fixtures::GlyphPicture;
using glyph_fixtures::HangulTable;
using glyph_fixtures::kFinalTable;
using glyph_fixtures::kInitialTable;
using glyph_fixtures::kMedialTable;

// Where each table starts in the Hangul font file.
constexpr std::size_t kTableOffset[3] = {0, 4864, 4864 + 2688};

// Joins a description of the cell to a picture of it, so that a failed comparison shows which
// glyphs landed there instead of 32 bare bytes.
std::string Show(const std::uint8_t* cell) {
  return DescribeHangulCell(cell) + "\n" + GlyphPicture(cell, 2);
}

// Every test starts from the synthetic font loaded into the shared glyph sets. Tests here load
// blank or cut files over those sets, so the reload in SetUp keeps one test from depending on
// another.
class HangulTest : public ::testing::Test {
 protected:
  void SetUp() override {
    font_ = glyph_fixtures::SyntheticHangulFont();
    // 11008 bytes are 8 x 19 initial, 4 x 21 medial and 4 x 27 final glyphs of 32 bytes: 4864 +
    // 2688 + 3456.
    ASSERT_EQ(font_.size(), 11008u);
    ASSERT_EQ(LoadFont(dir_.Write("hangul.fnt", font_).c_str(), 1), 0);
  }
  // The 32 file bytes at `offset` of `table`.
  const std::uint8_t* FileGlyph(HangulTable table, std::size_t offset) const {
    // Reads the fixture's own copy of the file, not the loaded sets, so expected glyphs do not
    // depend on LoadFont. The table's enum value indexes kTableOffset, so both must keep the order
    // initial, medial, final.
    return font_.data() + kTableOffset[table] + offset;
  }
  // Composes into a cell that held 0xA5 bytes before.
  std::vector<std::uint8_t> Compose(int code) const {
    // A non-zero fill tells the outcomes apart: a copied first glyph removes it, an ORed one would
    // leave its bits, and an untouched cell keeps it whole.
    std::vector<std::uint8_t> cell(32, 0xA5);
    ComposeHangul(code >> 8, code & 0xFF, cell.data());
    return cell;
  }

  sprite_fixtures::TempDir dir_;
  Bytes font_;
};

// Below the top bit, which belongs to no index, lie three fields of five bits. 0x9061 is 1 00100
// 00011 00001, giving 4, 3 and 1. The medial field straddles the two bytes: two bits from the high
// one, three from the low one.
TEST(HangulSplit, IndicesComeFromTheFiveBitFieldsOfTheCode) {
  struct Case {
    int code, initial, medial, final;
  };
  const Case cases[] = {
      {0x9061, 4, 3, 1}, {0x9062, 4, 3, 2},  {0xD3BD, 20, 29, 29},
      {0x8841, 2, 2, 1}, {0x8442, 1, 2, 2},  {0xFFFF, 31, 31, 31},
      {0x8000, 0, 0, 0}, {0x83E0, 0, 31, 0}, {0x801F, 0, 0, 31},
  };
  for (const Case& c : cases) {
    HangulIndices indices = SplitHangul(c.code >> 8, c.code & 0xFF);
    EXPECT_EQ(indices.initial, c.initial) << std::hex << c.code;
    EXPECT_EQ(indices.medial, c.medial) << std::hex << c.code;
    EXPECT_EQ(indices.final, c.final) << std::hex << c.code;
  }
}

// The code's examples: which glyphs, at which byte of their tables, land in the cell. The
// first is copied (nothing of the cell's 0xA5 stays), the others ORed in.
TEST_F(HangulTest, ExamplesComposeTheNamedGlyphs) {
  struct Part {
    HangulTable table;
    std::size_t offset;
  };
  struct Case {
    int code;
    const char* syllable;
    std::vector<Part> parts;
  };
  // An offset is (set x glyphs per set + ordinal - 1) x 32. For 낙 the initial ㄴ is ordinal 3 of
  // set 5, (5 x 19 + 2) x 32 = 3104, and the vowel is ordinal 1 of set 3, 3 x 21 x 32 = 2016.
  // Index 1 is the fill and adds no glyph, so 0x8461 leaves the vowel alone.
  const Case cases[] = {
      {0x9061, "나", {{kInitialTable, 64}, {kMedialTable, 672}}},
      {0x9062, "낙", {{kInitialTable, 3104}, {kMedialTable, 2016}, {kFinalTable, 0}}},
      {0x91A1, "노", {{kInitialTable, 672}, {kMedialTable, 928}}},
      {0xD3BD, "힣", {{kInitialTable, 3616}, {kMedialTable, 2656}, {kFinalTable, 1696}}},
      {0x8461, "ㅏ", {{kMedialTable, 672}}},
      {0x8841, "ㄱ", {{kInitialTable, 0}}},
      {0x8442, "final ㄱ", {{kFinalTable, 0}}},
      // Under ㄱ and ㅋ the vowel comes from medial sets 0 (no final) and 2 (with final).
      {0x8861, "가", {{kInitialTable, 0}, {kMedialTable, 0}}},
      {0x8862, "각", {{kInitialTable, 3040}, {kMedialTable, 1344}, {kFinalTable, 0}}},
      {0xC461, "카", {{kInitialTable, 480}, {kMedialTable, 0}}},
      {0xC7BD,
       "킿",
       {{kInitialTable, 3040 + 480}, {kMedialTable, 1344 + 640}, {kFinalTable, 1696}}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> expected(FileGlyph(c.parts[0].table, c.parts[0].offset),
                                       FileGlyph(c.parts[0].table, c.parts[0].offset) + 32);
    for (std::size_t p = 1; p < c.parts.size(); ++p) {
      const std::uint8_t* glyph = FileGlyph(c.parts[p].table, c.parts[p].offset);
      for (int i = 0; i < 32; ++i) expected[i] |= glyph[i];
    }
    std::vector<std::uint8_t> cell = Compose(c.code);
    EXPECT_EQ(cell, expected) << std::hex << c.code << " " << c.syllable << "\nexpected "
                              << Show(expected.data()) << "got " << Show(cell.data());
  }
}

// The initial's set by vowel and final, and the final's set by vowel, for every vowel. The
// initial is ㄴ (index 4); the final ㄱ (index 2) or the fill (index 1).
TEST_F(HangulTest, SetsFollowTheVowel) {
  struct Case {
    const char* vowel;
    int medial_index;
    int medial_ordinal;
    int initial_set_open, initial_set_closed, final_set;
  };
  // Medial indices skip 8, 9, 16, 17, 24 and 25, while the ordinals run from 1 to 21 without gaps.
  // The last row has no vowel: its ordinal 0 stands for no medial glyph, yet the sets of the
  // initial and the final are still chosen.
  const Case cases[] = {
      {"ㅏ", 3, 1, 0, 5, 0},       {"ㅐ", 4, 2, 0, 5, 2},   {"ㅑ", 5, 3, 0, 5, 0},
      {"ㅒ", 6, 4, 0, 5, 2},       {"ㅓ", 7, 5, 0, 5, 1},   {"ㅔ", 10, 6, 0, 5, 2},
      {"ㅕ", 11, 7, 0, 5, 1},      {"ㅖ", 12, 8, 0, 5, 2},  {"ㅗ", 13, 9, 1, 6, 3},
      {"ㅘ", 14, 10, 3, 7, 0},     {"ㅙ", 15, 11, 3, 7, 2}, {"ㅚ", 18, 12, 3, 7, 1},
      {"ㅛ", 19, 13, 1, 6, 3},     {"ㅜ", 20, 14, 2, 6, 3}, {"ㅝ", 21, 15, 4, 7, 1},
      {"ㅞ", 22, 16, 4, 7, 2},     {"ㅟ", 23, 17, 4, 7, 1}, {"ㅠ", 26, 18, 2, 6, 3},
      {"ㅡ", 27, 19, 1, 6, 3},     {"ㅢ", 28, 20, 3, 7, 1}, {"ㅣ", 29, 21, 0, 5, 1},
      {"no vowel", 2, 0, 0, 6, 0},
  };
  for (const Case& c : cases) {
    for (int final_index : {1, 2}) {
      // For ㅏ with a final this gives 0x8000 + 0x1000 + 0x60 + 2 = 0x9062, the 낙 of the examples
      // above.
      int code = 0x8000 | (4 << 10) | (c.medial_index << 5) | final_index;
      std::vector<std::uint8_t> cell = Compose(code);
      bool closed = final_index == 2;
      // Initial index 4 is ordinal 3, because the fill takes index 1 and ordinals start at 1 with
      // index 2.
      std::vector<std::uint8_t> expected = glyph_fixtures::SyntheticHangulGlyph(
          kInitialTable, closed ? c.initial_set_closed : c.initial_set_open, 3);
      std::vector<Bytes> others;
      if (c.medial_ordinal != 0) {
        // ㄴ is neither ㄱ nor ㅋ, so its vowels come from set 1 without a final and set 3 with one.
        others.push_back(
            glyph_fixtures::SyntheticHangulGlyph(kMedialTable, closed ? 3 : 1, c.medial_ordinal));
      }
      if (closed)
        others.push_back(glyph_fixtures::SyntheticHangulGlyph(kFinalTable, c.final_set, 1));
      for (const Bytes& other : others) {
        for (int i = 0; i < 32; ++i) expected[i] |= other[i];
      }
      EXPECT_EQ(cell, expected) << c.vowel << (closed ? " with final" : " no final")
                                << "\nexpected " << Show(expected.data()) << "got "
                                << Show(cell.data());
    }
  }
}

TEST_F(HangulTest, CodeWithNoPartLeavesTheCellAsItWas) {
  for (int code : {0x8441, 0x8401, 0xE001, 0x8452}) {  // fill or unused indices everywhere
    HangulOrdinals ordinals = HangulOrdinalsOf(SplitHangul(code >> 8, code & 0xFF));
    // Checks the premise first: if one of these codes had a part, the unchanged cell expected
    // below would be the wrong demand.
    ASSERT_EQ(ordinals.initial + ordinals.medial + ordinals.final, 0) << std::hex << code;
    EXPECT_EQ(Compose(code), std::vector<std::uint8_t>(32, 0xA5)) << std::hex << code;
  }
}

// A blank glyph is still a part: the first one is copied, so the 0xA5 bytes become 0. A code with
// no part at all would leave them.
TEST_F(HangulTest, ZeroSetsComposeAnEmptyCell) {
  ASSERT_EQ(LoadFont(dir_.Write("zero.fnt", Bytes(11008, 0)).c_str(), 1), 0);
  for (int code : {0x9062, 0x8461, 0x8442, 0xD3BD}) {
    EXPECT_EQ(Compose(code), std::vector<std::uint8_t>(32, 0)) << std::hex << code;
  }
}

TEST_F(HangulTest, LoadKeepsTheBytesAsStored) {
  EXPECT_EQ(0, std::memcmp(InitialGlyphSets, font_.data(), sizeof InitialGlyphSets));
  EXPECT_EQ(0, std::memcmp(MedialGlyphSets, font_.data() + 4864, sizeof MedialGlyphSets));
  EXPECT_EQ(0, std::memcmp(FinalGlyphSets, font_.data() + 7552, sizeof FinalGlyphSets));
}

// The sizes are an empty file, one ending 136 bytes into the medial table, one a single byte
// short, and one 992 bytes too long. The full font was loaded before, so a zero past the end shows
// that old glyphs were cleared, not kept.
TEST_F(HangulTest, ShortFileBlanksTheRestAndLongFileIsReadTo11008Bytes) {
  for (std::size_t size :
       {std::size_t{0}, std::size_t{5000}, std::size_t{11007}, std::size_t{12000}}) {
    Bytes file(font_.begin(), font_.begin() + std::min<std::size_t>(size, font_.size()));
    // Only the 12000-byte case grows here. Its 0xFF tail lies past byte 11008 and must not show up
    // in the sets.
    file.resize(size, 0xFF);
    ASSERT_EQ(LoadFont(dir_.Write("sized.fnt", file).c_str(), 1), 0) << size;
    for (std::size_t i = 0; i < 11008; ++i) {
      // Maps a file position to its table: byte 5000 is MedialGlyphSets[136].
      std::uint8_t got = i < 4864          ? InitialGlyphSets[i]
                         : i < 4864 + 2688 ? MedialGlyphSets[i - 4864]
                                           : FinalGlyphSets[i - 7552];
      ASSERT_EQ(got, i < size ? font_[i] : 0) << "size " << size << " byte " << i;
    }
  }
}

TEST_F(HangulTest, UnreadableFileReturnsMinusOneAndKeepsTheSets) {
  // The second path is the directory itself, which exists but cannot be read as a font file.
  for (const std::string& path : {dir_.Path("missing.fnt"), dir_.path()}) {
    EXPECT_EQ(LoadFont(path.c_str(), 7), -1) << path;
    ASSERT_EQ(0, std::memcmp(InitialGlyphSets, font_.data(), sizeof InitialGlyphSets)) << path;
    ASSERT_EQ(0, std::memcmp(FinalGlyphSets, font_.data() + 7552, sizeof FinalGlyphSets)) << path;
  }
}

// Sets count from 0 and ordinals from 1, so ordinal 0 has no glyph. The last final glyph starts at
// (3 x 27 + 26) x 32 = 3424, which is 32 bytes before the end of its 3456-byte table. Only
// addresses are compared, so no font needs loading.
TEST(HangulGlyphs, OutOfRangeSetOrOrdinalHasNoGlyph) {
  EXPECT_EQ(InitialGlyph(0, 1), InitialGlyphSets);
  EXPECT_EQ(FinalGlyph(3, 27), FinalGlyphSets + sizeof FinalGlyphSets - 32);
  EXPECT_EQ(InitialGlyph(8, 1), nullptr);
  EXPECT_EQ(InitialGlyph(0, 20), nullptr);
  EXPECT_EQ(MedialGlyph(-1, 1), nullptr);
  EXPECT_EQ(MedialGlyph(0, 22), nullptr);
  EXPECT_EQ(FinalGlyph(4, 1), nullptr);
  EXPECT_EQ(FinalGlyph(0, 0), nullptr);
}

}  // namespace
