// English font loading, glyph painting, aligned and formatted text, and the glyph helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/screen.h"
#include "support/glyph_fixtures.h"
#include "support/sprite_fixtures.h"
#include "text/font.h"
#include "text/hangul.h"

using namespace qrv;

namespace {

using glyph_fixtures::Bytes;
using glyph_fixtures::CompareStorage;
using glyph_fixtures::ModelScreen;

constexpr std::uint16_t kWhite = 32767;
constexpr std::uint16_t kBlue = 31;     // (0,0,31)
constexpr std::uint16_t kGrey = 10570;  // (10,10,10)
// A value unlike every colour drawn below and unlike background 0, so a pixel that was never
// painted can be told from one painted in any of them.
constexpr std::uint16_t kFill = 0x1234;

// Moves bit n to bit 7 - n one bit at a time, so expected values do not rest on ReverseBits. For
// 0x06, bits 1 and 2 set 0x40 and 0x20, giving 0x60.
std::uint8_t Mirror(std::uint8_t v) {
  std::uint8_t m = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (v & (1 << bit)) m |= static_cast<std::uint8_t>(0x80 >> bit);
  }
  return m;
}

// Each test starts from a storage of kFill and the synthetic English font of seed 1 loaded.
class TextTest : public ::testing::Test {
 protected:
  // The loaded font and the screen storage are global and outlive a test, so both are set again
  // here. A fatal assertion in SetUp keeps the test body from running, so no test draws with a
  // font that failed to load.
  void SetUp() override {
    font_ = glyph_fixtures::SyntheticEnglishFont(1);
    ASSERT_EQ(LoadFont(dir_.Write("english.fnt", font_).c_str(), 0), 0);
    glyph_fixtures::FillStorage(kFill);
  }

  sprite_fixtures::TempDir dir_;
  // Holds the bytes in file order, bit 7 leftmost. The loaded font has every byte mirrored, so
  // compare it with Mirror(font_[i]), while the model's PaintText takes these bytes as they are.
  Bytes font_;
  // Starts equal to the freshly filled storage. A test that refills the storage between cases
  // needs a new model with it, or earlier drawing would remain on one side only.
  ModelScreen model_{kFill};
};

// ---------------------------------------------------------------------------------------------
// Glyph helpers.

TEST(GlyphHelpers, ReverseBitsMirrorsEveryByteInPlaceAndApart) {
  std::vector<std::uint8_t> all(256);
  for (int v = 0; v < 256; ++v) all[v] = static_cast<std::uint8_t>(v);
  std::vector<std::uint8_t> apart(256, 0xEE);
  ReverseBits(all.data(), apart.data(), 255);  // count bounds the write: the last byte stays
  EXPECT_EQ(apart[255], 0xEE);
  // The in-place call has to come second, because it overwrites the input that the separate-buffer
  // call reads.
  ReverseBits(all.data(), all.data(), 256);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(all[v], Mirror(static_cast<std::uint8_t>(v))) << "byte " << v;
    // Byte 255 was left out of the separate copy by its count of 255, so there is nothing to
    // compare there.
    if (v < 255) {
      EXPECT_EQ(apart[v], all[v]) << "byte " << v;
    }
  }
  EXPECT_EQ(all[0x01], 0x80);
  EXPECT_EQ(all[0x0F], 0xF0);
}

TEST(GlyphHelpers, MirrorNibblesMirrorsEachHalfInPlace) {
  struct Case {
    std::uint8_t in, out;
  };
  // Each half stays in its place and only its own four bits turn round: 0x36 is 0011 0110, which
  // becomes 1100 0110, or 0xC6.
  const Case cases[] = {{0x00, 0x00}, {0x01, 0x08}, {0x02, 0x04}, {0x10, 0x80},
                        {0x36, 0xC6}, {0xF1, 0xF8}, {0xFF, 0xFF}};
  for (const Case& c : cases) {
    std::uint8_t out = 0;
    MirrorNibbles(&c.in, &out, 1);
    EXPECT_EQ(out, c.out) << "input " << int(c.in);
  }
  std::vector<std::uint8_t> all(256);
  for (int v = 0; v < 256; ++v) all[v] = static_cast<std::uint8_t>(v);
  MirrorNibbles(all.data(), all.data(), 256);
  for (int v = 0; v < 256; ++v) {
    // Mirroring the whole byte and swapping its halves is the same as mirroring each half.
    std::uint8_t m = Mirror(static_cast<std::uint8_t>(v));
    // For 0x36 the whole-byte mirror is 0x6C, and swapping its halves gives 0xC6. The cast drops
    // the bits that the left shift pushes above the byte.
    EXPECT_EQ(all[v], static_cast<std::uint8_t>((m << 4) | (m >> 4))) << "byte " << v;
  }
}

TEST(GlyphHelpers, CombineGlyphCopiesOrOrsThirtyTwoBytes) {
  // One byte more than a 32-byte glyph: the last one is a guard that shows a write past the end.
  std::uint8_t source[33], destination[33];
  for (int i = 0; i < 33; ++i) {
    source[i] = static_cast<std::uint8_t>(0x0F + i);
    destination[i] = static_cast<std::uint8_t>(0xA0 ^ i);
  }
  std::uint8_t before[33];
  std::memcpy(before, destination, sizeof before);
  // Mode 0 merges the source into what is there: byte 0 goes from 0xA0 to 0xAF with source 0x0F.
  // The copy in mode 5 then has to bring it to plain 0x0F, so leftover merged bits would show.
  CombineGlyph(0, source, destination);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(destination[i], before[i] | source[i]) << i;
  CombineGlyph(5, source, destination);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(destination[i], source[i]) << i;
  // Source byte 32 is 0x2F and the guard is 0x80, so either copying or merging a 33rd byte would
  // change it.
  EXPECT_EQ(destination[32], before[32]);
}

TEST(GlyphHelpers, SetMaskPairStoresOnlyInRangePairs) {
  struct Case {
    int a, b, value;
    bool stored;
    std::uint32_t masks;
  };
  // Both numbers must lie in 0..8. The expected word holds a from bit 16 up, the lowest a bits set
  // in the second byte and the lowest b bits set in the first: 3 and 5 give 3, 7 and 31.
  const Case cases[] = {
      {0, 0, 11, true, 0x000000},
      {3, 5, 12, true, (3u << 16) | (7u << 8) | 31u},
      {8, 8, -1, true, (8u << 16) | (255u << 8) | 255u},
      {1, 7, 13, true, (1u << 16) | (1u << 8) | 127u},
      {9, 0, 14, false, 0},
      {-1, 2, 15, false, 0},
      {2, 9, 16, false, 0},
  };
  // Gives the shared pair a known state that differs from the first case, so storing (0, 0) with
  // its all-zero masks is a visible change.
  SetMaskPair(4, 4, 99);
  for (const Case& c : cases) {
    // The pair persists between calls, so a refused call is checked against the state just before
    // it. Each row uses its own value, which makes a wrongly stored one stand out.
    std::uint32_t value_before = MaskPairValue(), masks_before = MaskPairMasks();
    SetMaskPair(c.a, c.b, c.value);
    if (c.stored) {
      EXPECT_EQ(MaskPairValue(), static_cast<std::uint32_t>(c.value)) << c.a << "," << c.b;
      EXPECT_EQ(MaskPairMasks(), c.masks) << c.a << "," << c.b;
    } else {
      EXPECT_EQ(MaskPairValue(), value_before) << c.a << "," << c.b;
      EXPECT_EQ(MaskPairMasks(), masks_before) << c.a << "," << c.b;
    }
  }
}

TEST(GlyphHelpers, TextWidthIsEightPixelsPerByte) {
  struct Case {
    const char* text;
    int width;
  };
  // Width counts bytes, not characters: the two-byte code 0x9061 adds 16 pixels, so with 'a' and
  // 'z' the third text is 4 x 8 = 32. Control codes take a full cell too.
  const Case cases[] = {{"", 0}, {"a", 8}, {"abc", 24}, {"a\x90\x61z", 32}, {"\t\r", 16}};
  for (const Case& c : cases) EXPECT_EQ(TextWidth(c.text), c.width) << c.text;
}

// ---------------------------------------------------------------------------------------------
// LoadFont.

TEST_F(TextTest, LoadMirrorsEveryByteSoBitSevenIsTheLeftmostPixel) {
  const std::uint8_t* font = EnglishFont();
  ASSERT_NE(font, nullptr);
  for (int i = 0; i < kEnglishFontBytes; ++i) ASSERT_EQ(font[i], Mirror(font_[i])) << "byte " << i;
  // Glyph 'A' row 1 has bit 7 set in the file: its leftmost pixel is drawn.
  ASSERT_TRUE(font_['A' * 16 + 1] & 0x80);
  DrawText(10, 20, 0, kWhite, 0, "A");
  EXPECT_EQ(Screen[ScreenIndex(10, 21)], kWhite);
}

TEST_F(TextTest, LoadingTwiceKeepsOnlyTheSecondFont) {
  Bytes second = glyph_fixtures::SyntheticEnglishFont(2);
  // Two equal fonts would let the test pass even if the second load did nothing.
  ASSERT_NE(second, font_);
  ASSERT_EQ(LoadFont(dir_.Write("second.fnt", second).c_str(), 0), 0);
  for (int i = 0; i < kEnglishFontBytes; ++i) ASSERT_EQ(EnglishFont()[i], Mirror(second[i])) << i;
}

TEST_F(TextTest, UnopenableOrUnreadableFileReturnsMinusOneAndKeepsTheFont) {
  // Both the buffer's address and its contents must survive a failed load, so callers holding this
  // pointer still see the old font.
  const std::uint8_t* held = EnglishFont();
  const std::string missing = dir_.Path("missing.fnt");
  const std::string directory = dir_.path();  // opens on Linux, but cannot be read
  for (const std::string& path : {missing, directory}) {
    EXPECT_EQ(LoadFont(path.c_str(), 0), -1) << path;
    ASSERT_EQ(EnglishFont(), held) << path;
    for (int i = 0; i < kEnglishFontBytes; ++i) ASSERT_EQ(held[i], Mirror(font_[i])) << i;
  }
  EXPECT_EQ(LoadFont(nullptr, 0), -1);
}

TEST_F(TextTest, ShortOrLongFileLoadsWhatTheFirst4096BytesHold) {
  Bytes other = glyph_fixtures::SyntheticEnglishFont(3);
  for (std::size_t size :
       {std::size_t{0}, std::size_t{100}, std::size_t{4095}, std::size_t{5000}}) {
    Bytes file(other.begin(), other.begin() + std::min<std::size_t>(size, other.size()));
    file.resize(size, 0xFF);  // bytes beyond 4096 must not be read
    // A short or even empty file still counts as a successful load and returns 0.
    ASSERT_EQ(LoadFont(dir_.Write("sized.fnt", file).c_str(), 0), 0) << size;
    for (std::size_t i = 0; i < kEnglishFontBytes; ++i) {
      // Bytes the file does not supply must read as zero. The full font from SetUp was loaded
      // before the size 0 case, so anything left over from it would show.
      std::uint8_t expected = i < size ? Mirror(other[i]) : 0;
      ASSERT_EQ(EnglishFont()[i], expected) << "size " << size << " byte " << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// PaintGlyph.

TEST_F(TextTest, PaintGlyphOneAndTwoByteRowsOpaqueAndTransparent) {
  // The same glyph is kept in two forms: the model takes file order, while PaintGlyph takes the
  // mirrored order that LoadFont leaves in memory, with bit 0 leftmost.
  Bytes narrow_file(font_.begin() + 'g' * 16, font_.begin() + 'g' * 16 + 16);
  std::uint8_t narrow[16];
  ReverseBits(narrow_file.data(), narrow, 16);
  Bytes wide = glyph_fixtures::SyntheticEnglishFont(4);  // any 32 bytes with varied bits
  wide.resize(32);
  wide[1] |= 0x80;  // rightmost pixel of row 0
  wide[2] |= 0x01;  // leftmost pixel of row 1

  struct Case {
    int row_width;
    std::uint16_t background;
  };
  // Background 0 is the transparent case, in which clear bits leave kFill standing; kGrey is the
  // opaque one.
  for (const Case c : {Case{1, 0}, Case{1, kGrey}, Case{2, 0}, Case{2, kGrey}}) {
    glyph_fixtures::FillStorage(kFill);
    ModelScreen model(kFill);
    if (c.row_width == 1) {
      PaintGlyph(33, 44, narrow, 1, kBlue, c.background);
      model.PaintFileGlyph(33, 44, narrow_file.data(), kBlue, c.background);
    } else {
      PaintGlyph(33, 44, wide.data(), 2, kBlue, c.background);
      model.PaintWideGlyph(33, 44, wide.data(), kBlue, c.background);
    }
    EXPECT_EQ(CompareStorage(model), "")
        << "row width " << c.row_width << " background " << c.background << "\n"
        << glyph_fixtures::GlyphPicture(c.row_width == 1 ? narrow : wide.data(), c.row_width);
  }
}

TEST_F(TextTest, PaintGlyphIsCutAtTheStorage) {
  // A byte of 0xFF is its own mirror, so the file form and the loaded form of this glyph are the
  // same.
  std::uint8_t solid[32];
  std::memset(solid, 0xFF, sizeof solid);
  struct Case {
    int x, y, row_width;
  };
  // Clipping goes by storage element, not by screen column. At x = 836 the 16-pixel last row fills
  // columns 836 to 839 and the other 12 pixels fall past the end. At x = -4 only the top row loses
  // pixels; in lower rows they land at the end of the storage row above. The coordinates of two
  // thousand million would overflow a 32-bit element index once y is multiplied by the row length.
  const Case cases[] = {
      {0, -kScreenGuardRows - 8, 2},                   // top half above the storage
      {-4, -kScreenGuardRows, 1},                      // first pixels before the first element
      {0, kScreenHeight + kScreenGuardRows - 8, 2},    // bottom half below the storage
      {836, kScreenHeight + kScreenGuardRows - 1, 2},  // last row runs past the last element
      {0, -100000, 1},                                 // wholly outside
      {2000000000, 2000000000, 2},
      {-2000000000, -2000000000, 2},
  };
  for (const Case& c : cases) {
    glyph_fixtures::FillStorage(kFill);
    ModelScreen model(kFill);
    PaintGlyph(c.x, c.y, solid, c.row_width, kWhite, kGrey);
    std::uint8_t file_form[16];
    std::memset(file_form, 0xFF, sizeof file_form);
    if (c.row_width == 1) {
      model.PaintFileGlyph(c.x, c.y, file_form, kWhite, kGrey);
    } else {
      model.PaintWideGlyph(c.x, c.y, solid, kWhite, kGrey);
    }
    EXPECT_EQ(CompareStorage(model), "") << "at (" << c.x << ", " << c.y << ")";
  }
}

// ---------------------------------------------------------------------------------------------
// DrawText.

TEST_F(TextTest, AlignmentModesPlaceTheText) {
  struct Case {
    int mode;
    int start;
  };
  // "abc" is 24 pixels wide; any mode other than 1 and 2 acts like 0.
  const Case cases[] = {{0, 100}, {1, 76}, {2, 88}, {3, 100}, {-1, 100}};
  for (const Case& c : cases) {
    for (std::uint16_t background : {std::uint16_t{0}, kGrey}) {
      glyph_fixtures::FillStorage(kFill);
      ModelScreen model(kFill);
      DrawText(100, 50, c.mode, kWhite, background, "abc");
      model.PaintText(c.start, 50, "abc", font_, kWhite, background);
      EXPECT_EQ(CompareStorage(model), "") << "mode " << c.mode << " background " << background;
    }
  }
}

TEST_F(TextTest, EmptyStringDrawsNothingInEveryMode) {
  for (int mode : {0, 1, 2}) {
    DrawText(100, 50, mode, kWhite, kGrey, "");
    EXPECT_EQ(CompareStorage(model_), "") << "mode " << mode;
  }
  // A null text is accepted and draws nothing, like an empty one.
  DrawText(100, 50, 0, kWhite, kGrey, nullptr);
  EXPECT_EQ(CompareStorage(model_), "");
}

TEST_F(TextTest, ControlCodesAreDrawnAsStarsAndSpaceAsItsOwnGlyph) {
  // 0x7F counts as a control code along with those below 0x20. Space and '~' are the first and
  // last codes on the printable side, so the second text checks both edges.
  const std::string controls = "\x01\t\r\x1f\x7f";
  DrawText(8, 8, 0, kWhite, kGrey, controls.c_str());
  model_.PaintText(8, 8, std::string(controls.size(), '*'), font_, kWhite, kGrey);
  DrawText(8, 40, 0, kWhite, kGrey, " ~");
  model_.PaintText(8, 40, " ~", font_, kWhite, kGrey);
  EXPECT_EQ(CompareStorage(model_), "");
}

TEST_F(TextTest, MixedTextPutsTheTwoByteCodeSixteenPixelsWide) {
  Bytes hangul = glyph_fixtures::SyntheticHangulFont();
  // Kind 1 loads the Hangul font beside the English one from SetUp; both must be loaded at once,
  // since 'A' and 'Z' still come from font_.
  ASSERT_EQ(LoadFont(dir_.Write("hangul.fnt", hangul).c_str(), 1), 0);
  // 0x9061: initial set 0 glyph 3 (byte 64 of the initial sets) OR medial set 1 glyph 1
  // (byte 672 of the medial sets, which follow the 4864 initial bytes in the file).
  Bytes cell(32);
  // The parts of a syllable are laid over each other in one 16x16 cell, hence the OR. These bytes
  // go to the model as they stand in the file, without the mirroring that English glyphs need.
  for (int i = 0; i < 32; ++i) cell[i] = hangul[64 + i] | hangul[4864 + 672 + i];

  for (int mode : {0, 1, 2}) {
    glyph_fixtures::FillStorage(kFill);
    ModelScreen model(kFill);
    EXPECT_EQ(TextWidth("A\x90\x61Z"), 32);
    DrawText(200, 60, mode, kWhite, kGrey, "A\x90\x61Z");
    // The text is 8 + 16 + 8 = 32 pixels wide, so mode 1 starts at 200 - 32 = 168 and mode 2 at
    // 200 - 16 = 184.
    int x = mode == 0 ? 200 : mode == 1 ? 168 : 184;
    model.PaintText(x, 60, "A", font_, kWhite, kGrey);
    model.PaintWideGlyph(x + 8, 60, cell.data(), kWhite, kGrey);
    model.PaintText(x + 24, 60, "Z", font_, kWhite, kGrey);
    EXPECT_EQ(CompareStorage(model), "") << "mode " << mode << "\n"
                                         << glyph_fixtures::GlyphPicture(cell.data(), 2);
  }
}

TEST_F(TextTest, CodeWithNoPartPaintsABlankCellNotThePreviousGlyph) {
  Bytes hangul = glyph_fixtures::SyntheticHangulFont();
  ASSERT_EQ(LoadFont(dir_.Write("hangul.fnt", hangul).c_str(), 1), 0);
  Bytes cell(32), blank(32, 0);
  for (int i = 0; i < 32; ++i) cell[i] = hangul[64 + i] | hangul[4864 + 672 + i];
  // The valid code comes first so that a cell buffer not cleared between codes would repeat its
  // glyph at x = 16.
  DrawText(0, 0, 0, kWhite, kGrey, "\x90\x61\x84\x41");  // 0x8441: fill in all three places
  model_.PaintWideGlyph(0, 0, cell.data(), kWhite, kGrey);
  // The blank cell is still painted: with an opaque background it leaves a 16x16 grey block rather
  // than untouched storage.
  model_.PaintWideGlyph(16, 0, blank.data(), kWhite, kGrey);
  EXPECT_EQ(CompareStorage(model_), "");
}

TEST_F(TextTest, LeadByteBeforeTheTerminatorEndsTheWalk) {
  // Whatever follows the terminator must not be drawn (nor read).
  const char buffer[] = {'A', '\x90', '\0', 'B', 'C', '\0'};
  DrawText(300, 70, 0, kWhite, kGrey, buffer);
  model_.PaintText(300, 70, "A", font_, kWhite, kGrey);
  EXPECT_EQ(CompareStorage(model_), "");

  // No characters follow the terminator here, so a walk that runs on leaves the vector's elements,
  // which a memory checker can report.
  std::vector<char> exact = {'\x91'};  // only the lead byte and the terminator
  exact.push_back('\0');
  DrawText(300, 100, 0, kWhite, kGrey, exact.data());
  // The model is unchanged since the "A" above, so a lone lead byte must paint nothing, not even a
  // background cell.
  EXPECT_EQ(CompareStorage(model_), "");
}

TEST_F(TextTest, TextOffTheStorageIsCut) {
  const std::string text = "cut here";
  struct Case {
    int x, y;
  };
  // The first three cases leave part of the text in the storage: 6 rows, the text without its top
  // row's first 30 pixels, and 3 rows. In the last, x plus the 64-pixel width still fits an int,
  // but adding one storage row of 840 does not, so the element index needs a wider type.
  const Case cases[] = {{0, -kScreenGuardRows - 10},
                        {-30, -kScreenGuardRows},
                        {600, kScreenHeight + kScreenGuardRows - 3},
                        {2147483000, 0}};
  for (const Case& c : cases) {
    glyph_fixtures::FillStorage(kFill);
    ModelScreen model(kFill);
    DrawText(c.x, c.y, 0, kWhite, kGrey, text.c_str());
    model.PaintText(c.x, c.y, text, font_, kWhite, kGrey);
    EXPECT_EQ(CompareStorage(model), "") << "at (" << c.x << ", " << c.y << ")";
  }
}

// ---------------------------------------------------------------------------------------------
// DrawTextF and DrawTextColourF.

TEST_F(TextTest, FormattedTextUsesItsColoursAndLeftAlignment) {
  char expected[64];
  // The padding belongs to the text: this gives "  7/12 ", seven cells with a trailing space.
  std::snprintf(expected, sizeof expected, "%3d/%-3d", 7, 12);
  DrawTextF(16, 24, "%3d/%-3d", 7, 12);
  // DrawTextF takes no colours; it draws in 31710, which is (30,30,30), on background 0.
  model_.PaintText(16, 24, expected, font_, 31710, 0);
  DrawTextColourF(40, 200, kBlue, kGrey, "%s=%04x", "v", 0xBEEF);
  model_.PaintText(40, 200, "v=beef", font_, kBlue, kGrey);
  EXPECT_EQ(CompareStorage(model_), "");
}

TEST_F(TextTest, FormattedTextLongerThanTheBufferIsCutTo511Characters) {
  std::string long_text(700, 'm');
  // Breaks up the run of equal letters, so text that is shifted or has lost a character does not
  // look the same.
  for (std::size_t i = 0; i < long_text.size(); i += 7) long_text[i] = 'k';
  DrawTextColourF(0, 0, kWhite, kGrey, "%s", long_text.c_str());
  // Pixels past column 839 continue in the next storage rows, as every screen-buffer pixel.
  model_.PaintText(0, 0, long_text.substr(0, 511), font_, kWhite, kGrey);
  EXPECT_EQ(CompareStorage(model_), "");
}

}  // namespace
