// Image: construction, Assign, SetPalette and the RGB555 colour table.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "image/image.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using sprite_fixtures::Bytes;
using sprite_fixtures::MakePalette;
using sprite_fixtures::MakePixels;
using sprite_fixtures::Palette;
using sprite_fixtures::PixelsOf;

// Copies the raw palette bytes into an array type, so that == compares the contents and not the
// addresses.
Palette PaletteOf(const Image& image) {
  Palette copy;
  std::memcpy(copy.data(), image.palette, copy.size());
  return copy;
}
// The table must be derived from the palette the image holds now.
void ExpectTableFromPalette(const Image& image) {
  for (int i = 0; i < kPaletteEntries; ++i) {
    // Halving turns a 6-bit component into 5 bits. The fields are then added, not masked, so a
    // component above 63 carries into its neighbour, and the cast keeps the low 16 bits.
    const unsigned r = image.palette[3 * i], g = image.palette[3 * i + 1],
                   b = image.palette[3 * i + 2];
    ASSERT_EQ(image.colour_table[i],
              static_cast<std::uint16_t>((r >> 1) * 1024 + (g >> 1) * 32 + (b >> 1)))
        << "entry " << i;
  }
}

// A new image is in 256-colour mode, not mode 0, and its palette is all zero.
TEST(ImageTest, ConstructionIsEmpty) {
  Image image;
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.height, 0);
  EXPECT_EQ(image.origin_x, 0);
  EXPECT_EQ(image.origin_y, 0);
  EXPECT_EQ(image.colour_mode, 256);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.PixelBytes(), 0);
  EXPECT_EQ(PaletteOf(image), Palette{});
}

TEST(ImageTest, ColourTableEntriesFromPaletteEntries) {
  struct Case {
    std::uint8_t r, g, b;
    std::uint16_t colour;
  };
  // 32,16,8 gives 16 x 1024 + 8 x 32 + 4 = 16644. The lowest bit is lost, so 62 and 63 give the
  // same colour and 1 gives 0. Components above 63 are not clamped: green 64 carries into red as
  // 1024, and 255,255,255 sums to 134239, which leaves 3167 in 16 bits.
  const Case cases[] = {
      {63, 0, 0, 31744},  {0, 63, 0, 992},   {0, 0, 63, 31},        {63, 63, 63, 32767},
      {32, 16, 8, 16644}, {1, 1, 1, 0},      {62, 62, 62, 32767},   {2, 0, 0, 1024},
      {0, 64, 0, 1024},   {64, 0, 0, 32768}, {255, 255, 255, 3167}, {0, 0, 64, 32},
      {0, 0, 0, 0},
  };
  Palette palette{};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    palette[3 * i] = cases[i].r;
    palette[3 * i + 1] = cases[i].g;
    palette[3 * i + 2] = cases[i].b;
  }
  // SetPalette, Assign and PaletteEntryToRgb555 must agree on each case, as all three give colours
  // from the same palette bytes.
  Image by_set, by_assign;
  by_set.SetPalette(palette.data());
  const std::uint8_t pixel = 9;
  by_assign.Assign(&pixel, 1, 1, palette.data());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The int conversions make the components print as numbers; a std::uint8_t would be streamed
    // as a character.
    SCOPED_TRACE(testing::Message()
                 << int{cases[i].r} << "," << int{cases[i].g} << "," << int{cases[i].b});
    EXPECT_EQ(by_set.colour_table[i], cases[i].colour);
    EXPECT_EQ(by_assign.colour_table[i], cases[i].colour);
    EXPECT_EQ(PaletteEntryToRgb555(&palette[3 * i]), cases[i].colour);
  }
}

TEST(ImageTest, UniformPalettesGiveUniformTables) {
  struct Case {
    std::uint8_t component;
    std::uint16_t colour;
  };
  // Covers the whole table, where the cases of the previous test reach only its first 13 entries.
  for (const Case& c : {Case{63, 32767}, Case{0, 0}}) {
    Palette palette;
    palette.fill(c.component);
    Image image;
    image.SetPalette(palette.data());
    for (int i = 0; i < kPaletteEntries; ++i) ASSERT_EQ(image.colour_table[i], c.colour) << i;
  }
}

TEST(ImageTest, AssignCopiesPixelsSizeAndPaletteOnly) {
  const Palette palette = MakePalette(2);
  Bytes source = MakePixels(5, 3, 1);
  Image image;
  // Values that differ from those of a new image, so that an Assign which reset these fields would
  // be noticed.
  image.origin_x = -7;
  image.origin_y = 11;
  image.colour_mode = kColourModeIndex4;
  image.Assign(source.data(), 5, 3, palette.data());
  // The snapshot must be taken before the source is overwritten, or the comparison would be made
  // against 0xCC bytes.
  const Bytes expected = source;
  source.assign(source.size(), 0xCC);  // the image holds its own copy
  EXPECT_EQ(image.width, 5);
  EXPECT_EQ(image.height, 3);
  EXPECT_EQ(PixelsOf(image), expected);
  EXPECT_NE(image.pixels, source.data());
  EXPECT_EQ(PaletteOf(image), palette);
  ExpectTableFromPalette(image);
  EXPECT_EQ(image.origin_x, -7);
  EXPECT_EQ(image.origin_y, 11);
  EXPECT_EQ(image.colour_mode, kColourModeIndex4);
}

TEST(ImageTest, AssignTwiceHoldsOnlyTheSecondSource) {
  const Bytes first = MakePixels(8, 8, 1);
  const Bytes second = MakePixels(3, 2, 2);
  const Palette palette_a = MakePalette(1), palette_b = MakePalette(2);
  Image image;
  image.Assign(first.data(), 8, 8, palette_a.data());
  image.Assign(second.data(), 3, 2, palette_b.data());
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.PixelBytes(), 6);
  EXPECT_EQ(PixelsOf(image), second);
  EXPECT_EQ(PaletteOf(image), palette_b);
  ExpectTableFromPalette(image);
}

// A size with a zero or negative side is stored as given, but the image then holds no pixels. The
// palette is still taken.
TEST(ImageTest, AssignWithoutAreaStoresTheSizeAndNoPixels) {
  struct Case {
    std::int32_t width, height;
  };
  const Bytes source = MakePixels(4, 4, 3);
  const Palette palette = MakePalette(3);
  for (const Case& c : {Case{0, 5}, Case{5, 0}, Case{0, 0}, Case{-3, 4}, Case{4, -3}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Image image;
    // Gives the image 16 pixels first, so the null pointer below shows that an old buffer is
    // dropped and not merely never made.
    image.Assign(source.data(), 4, 4, palette.data());
    image.Assign(source.data(), c.width, c.height, palette.data());
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.PixelBytes(), 0);
    EXPECT_EQ(PaletteOf(image), palette);
  }
}

TEST(ImageTest, AssignFromTheImagesOwnPixelsAndPalette) {
  // A source inside the image's own buffer is copied before that buffer goes.
  const Palette palette = MakePalette(4);
  const Bytes source = MakePixels(4, 4, 5);
  Image image;
  image.Assign(source.data(), 4, 4, palette.data());
  // Offset 8 is the start of row 2 in a picture 4 wide, so the 4 x 2 source is exactly the last 8
  // bytes of the buffer being replaced. The palette argument is the image's own as well.
  image.Assign(image.pixels + 8, 4, 2, image.palette);
  EXPECT_EQ(PixelsOf(image), Bytes(source.begin() + 8, source.end()));
  EXPECT_EQ(PaletteOf(image), palette);
  ExpectTableFromPalette(image);
}

TEST(ImageTest, SetPaletteChangesOnlyPaletteAndTable) {
  const Bytes source = MakePixels(6, 2, 6);
  const Palette first = MakePalette(6), second = MakePalette(7);
  Image image;
  image.Assign(source.data(), 6, 2, first.data());
  image.origin_x = 3;
  image.origin_y = -4;
  // Kept to show that SetPalette leaves the same buffer in place, which equal pixel values alone
  // would not prove.
  const std::uint8_t* pixels = image.pixels;
  image.SetPalette(second.data());
  EXPECT_EQ(PaletteOf(image), second);
  ExpectTableFromPalette(image);
  EXPECT_EQ(image.pixels, pixels);
  EXPECT_EQ(PixelsOf(image), source);
  EXPECT_EQ(image.width, 6);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.origin_x, 3);
  EXPECT_EQ(image.origin_y, -4);
  EXPECT_EQ(image.colour_mode, 256);

  // Its own palette as the source: unchanged, and the table is derived again from it.
  image.colour_table[17] = 0xFFFF;
  // The entry spoiled just before must be restored, so the table has to be rebuilt even when
  // source and destination are the same palette.
  image.SetPalette(image.palette);
  EXPECT_EQ(PaletteOf(image), second);
  ExpectTableFromPalette(image);
}

TEST(ImageTest, ReleaseAndAdoptPixels) {
  const Bytes source = MakePixels(4, 3, 8);
  const Palette palette = MakePalette(8);
  Image image;
  image.Assign(source.data(), 4, 3, palette.data());
  image.ReleasePixels();
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.PixelBytes(), 0);
  // Releasing also clears the size, whereas an Assign without area keeps the size it was given.
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.height, 0);

  // AdoptPixels takes this very pointer and makes no copy. The test does not delete it, as the
  // buffer belongs to the image from then on; it is allocated with new[].
  auto* buffer = new std::uint8_t[12];
  std::memcpy(buffer, source.data(), 12);
  image.AdoptPixels(buffer, 12);
  EXPECT_EQ(image.pixels, buffer);
  EXPECT_EQ(image.PixelBytes(), 12);
  // With a null buffer the byte count passed in is ignored, so PixelBytes never claims bytes that
  // are not there.
  image.AdoptPixels(nullptr, 99);
  EXPECT_EQ(image.PixelBytes(), 0);
}

}  // namespace
