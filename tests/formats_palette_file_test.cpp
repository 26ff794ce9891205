// Palette files for `pack --palette`: every kind gives its colours as 6-bit components, and a
// file that holds none, or is broken, gives a reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/indexed_png.h"
#include "formats/palette_file.h"
#include "image/sprite_file.h"
#include "pcx/pcx_image.h"
#include "support/pcx_tools.h"
#include "support/png_fixtures.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using qrv::formats::PaletteColours;
using sprite_fixtures::Bytes;

// The length comes from the string itself, so no closing zero byte is added and an empty string
// gives an empty buffer.
Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Returns only the 3 * count components in use, so comparing the result with an expected list
// checks the count as well: 3 colours must give exactly 9 bytes.
std::vector<std::uint8_t> Entries(const PaletteColours& colours) {
  return std::vector<std::uint8_t>(colours.palette.begin(),
                                   colours.palette.begin() + 3 * colours.count);
}

struct TextCase {
  const char* name;
  std::string text;
  std::vector<std::uint8_t> entries;  // 6-bit, expected
};

// The numbers in the texts are 8-bit and the expected ones are those shifted right by 2, so 255
// 128 64 becomes 63 32 16 and a component of 3 becomes 0. The cases vary line ends, comments,
// blank lines and trailing names, none of which may add or lose a colour.
TEST(PaletteFileTest, TextPalettesGiveTheirColours) {
  const TextCase cases[] = {
      {"GIMP with name, columns, comments and colour names",
       "GIMP Palette\nName: Test\nColumns: 4\n#\n  0   0   0\tBlack\n255 255 255\tWhite\n"
       "# a comment\n\n 64 128  3 Some name with 1 2 3\n",
       {0, 0, 0, 63, 63, 63, 16, 32, 0}},
      {"GIMP with CRLF", "GIMP Palette\r\n4 8 12\r\n252 0 1\r\n", {1, 2, 3, 63, 0, 0}},
      {"GIMP without a final line end", "GIMP Palette\n1 2 255", {0, 0, 63}},
      {"JASC", "JASC-PAL\n0100\n3\n0 0 0\n255 128 64\n8 4 2\n", {0, 0, 0, 63, 32, 16, 2, 1, 0}},
      {"JASC with CRLF", "JASC-PAL\r\n0100\r\n1\r\n200 100 50\r\n", {50, 25, 12}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Text(c.text);
    PaletteColours colours;
    std::string error;
    ASSERT_TRUE(qrv::formats::ParsePalette(bytes.data(), bytes.size(), colours, error)) << error;
    EXPECT_EQ(c.entries, Entries(colours));
    // This looks at the first component past the colours read. It is inside the palette because
    // the cases here hold at most 3 colours; a case with 256 would index past the end.
    EXPECT_EQ(0, colours.palette[3 * colours.count]);  // the rest stays 0
  }
}

// Tests both sides of the limit. The red components run from 0 to 255, so the last entry is
// recognisable: its red is at byte 765 and must be 255 >> 2 = 63.
TEST(PaletteFileTest, GimpPaletteOf256ColoursFitsAndOneMoreDoesNot) {
  std::string text = "GIMP Palette\n";
  for (int i = 0; i < 256; ++i) text += std::to_string(i) + " 0 0\n";
  PaletteColours colours;
  std::string error;
  Bytes bytes = Text(text);
  ASSERT_TRUE(qrv::formats::ParsePalette(bytes.data(), bytes.size(), colours, error)) << error;
  EXPECT_EQ(256, colours.count);
  EXPECT_EQ(255 >> 2, colours.palette[3 * 255]);
  // The text still holds its 256 colours, so this line is the 257th and the one that must be
  // refused.
  bytes = Text(text + "1 1 1\n");
  EXPECT_FALSE(qrv::formats::ParsePalette(bytes.data(), bytes.size(), colours, error));
  EXPECT_NE(std::string::npos, error.find("more than 256")) << error;
}

TEST(PaletteFileTest, BrokenOrEmptyTextPalettesAreRefused) {
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty file", "", "not a palette file"},
      {"unknown text", "hello\n1 2 3\n", "not a palette file"},
      {"GIMP header only", "GIMP Palette\nName: none\n#\n", "holds no colours"},
      {"JASC of 0 colours", "JASC-PAL\n0100\n0\n", "holds no colours"},
      {"JASC without version", "JASC-PAL\n3\n", "0100"},
      {"JASC count not a number", "JASC-PAL\n0100\nmany\n", "colour count"},
      {"JASC ends early", "JASC-PAL\n0100\n3\n1 2 3\n", "truncated"},
      {"JASC of 257 colours", "JASC-PAL\n0100\n257\n", "more than 256"},
      {"GIMP component above 255", "GIMP Palette\n1 256 3\n", "line 2"},
      {"GIMP negative component", "GIMP Palette\n1 -2 3\n", "line 2"},
      {"GIMP two numbers", "GIMP Palette\n0 0 0\n1 2\n", "line 3"},
      {"GIMP glued letters", "GIMP Palette\n1 2 3x\n", "line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Text(c.text);
    PaletteColours colours;
    // A value the parser would not produce for these texts: finding 5 again afterwards shows that
    // a refused palette leaves the caller's count alone.
    colours.count = 5;
    std::string error;
    EXPECT_FALSE(qrv::formats::ParsePalette(bytes.data(), bytes.size(), colours, error));
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
    EXPECT_EQ(5, colours.count);
  }
}

// The same 6-bit palette is stored in three file formats and must come back identical from each.
// PNG and PCX store 8-bit components, so for them this also checks that widening and narrowing
// lose nothing.
TEST(PaletteFileTest, ImageAndSpriteFilesGiveTheirPalettes) {
  sprite_fixtures::TempDir dir;
  const sprite_fixtures::Palette palette = sprite_fixtures::MakePalette(3);

  // A PNG: its PLTE.
  const Bytes pixels = {1, 2, 3, 4};
  Bytes png;
  ASSERT_TRUE(qrv::formats::EncodeIndexedPng(pixels.data(), 2, 2, palette.data(), {}, &png));
  const std::string png_path = dir.Write("palette.png", png);
  // A sprite file: its header palette, whatever its frames hold.
  sprite_fixtures::SpriteFixture sprite = sprite_fixtures::MakeSprite(2);
  sprite.palette = palette;
  // The second frame gets a different palette on purpose: if the reader took a frame's palette
  // instead of the header's, the comparison below would fail.
  sprite.frames[1].palette = sprite_fixtures::MakePalette(9);
  const std::string sprite_path = dir.Write("palette.qrv", sprite.Build());
  // A 256-colour PCX through the library's writer.
  const std::string pcx_path = dir.Path("palette.pcx");
  ASSERT_EQ(1, ExportPcx(pixels.data(), palette.data(), 2, 2, 256, pcx_path.c_str()));

  for (const std::string& path : {png_path, sprite_path, pcx_path}) {
    SCOPED_TRACE(path);
    PaletteColours colours;
    std::string error;
    ASSERT_TRUE(qrv::formats::ReadPaletteFile(path, colours, error)) << error;
    // The picture has 4 pixels, yet all 256 entries count: the number comes from the stored
    // palette, not from the indices in use.
    EXPECT_EQ(256, colours.count);
    EXPECT_EQ(palette, colours.palette);
  }

  // Header components above 63 count as 63, as they do wherever a sprite file's palette is shown.
  {
    // 64 is the first value above the 6-bit range and 255 the last a byte holds. Clamping gives 63
    // for both, whereas masking would turn 64 into 0 and shifting would turn it into 16. The
    // untouched component 1 shows that values in range pass through unchanged.
    sprite.palette[0] = 64;
    sprite.palette[4] = 255;
    PaletteColours colours;
    std::string error;
    ASSERT_TRUE(
        qrv::formats::ReadPaletteFile(dir.Write("bright.qrv", sprite.Build()), colours, error))
        << error;
    EXPECT_EQ(63, colours.palette[0]);
    EXPECT_EQ(63, colours.palette[4]);
    EXPECT_EQ(palette[1], colours.palette[1]);
  }

  // A 16-colour PCX (netpbm's ppmtopcx picks it for few colours) gives its 16 entries.
  const pcx_tools::Picture picture = pcx_tools::MakePicture(8, 3, 16);
  ASSERT_TRUE(pcx_tools::WritePpm(dir.Path("sixteen.ppm"), picture));
  // Needs netpbm's ppmtopcx to be installed; a non-zero result stops the test here. The output
  // goes through a shell redirection, which is why both paths are quoted.
  ASSERT_EQ(0, pcx_tools::Run("ppmtopcx -planes 4 " + pcx_tools::Quote(dir.Path("sixteen.ppm")) +
                              " > " + pcx_tools::Quote(dir.Path("sixteen.pcx"))));
  PaletteColours colours;
  std::string error;
  ASSERT_TRUE(qrv::formats::ReadPaletteFile(dir.Path("sixteen.pcx"), colours, error)) << error;
  EXPECT_EQ(16, colours.count);
  // The converter is free to order the 16 entries as it likes, so each pixel's colour is searched
  // for in the whole palette instead of being expected at a fixed index.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Every colour of the picture is an entry of the palette, as 6-bit components.
      const std::uint8_t* rgb = picture.Colour(x, y);
      bool found = false;
      for (int i = 0; i < 16 && !found; ++i) {
        found = colours.palette[3 * i] == rgb[0] >> 2 &&
                colours.palette[3 * i + 1] == rgb[1] >> 2 &&
                colours.palette[3 * i + 2] == rgb[2] >> 2;
      }
      EXPECT_TRUE(found) << x << "," << y;
    }
  }
}

// Each file fails for a different reason, and the reason is checked: a valid image without a
// palette is told apart from a text with no colours, an unknown file and one that cannot be
// opened.
TEST(PaletteFileTest, FilesWithoutColoursAreRefused) {
  sprite_fixtures::TempDir dir;
  // A true-colour PNG has no PLTE.
  png_fixtures::PngLayout layout;
  layout.colour_type = PNG_COLOR_TYPE_RGB;
  layout.rows = {{1, 2, 3}};
  dir.Write("rgb.png", png_fixtures::Encode(layout));
  // A 24-bit PCX.
  const pcx_tools::Picture picture = pcx_tools::MakePicture(5, 2, 200);
  ASSERT_TRUE(pcx_tools::WritePpm(dir.Path("rgb.ppm"), picture));
  ASSERT_EQ(0, pcx_tools::Run("ppmtopcx -24bit " + pcx_tools::Quote(dir.Path("rgb.ppm")) + " > " +
                              pcx_tools::Quote(dir.Path("rgb.pcx"))));
  dir.Write("empty.gpl", {});
  dir.Write("header.gpl", Text("GIMP Palette\n"));
  // The first bytes are enough for the file to be taken for a sprite file, so the message speaks
  // of an unreadable sprite file and not of an unknown palette kind.
  dir.Write("broken.qrv", Text("QRV\1 short"));

  // The last name, missing.pal, is never written to the directory, so opening it has to fail.
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"rgb.png", "holds no colours"},
      {"rgb.pcx", "holds no palette"},
      {"empty.gpl", "not a palette file"},
      {"header.gpl", "holds no colours"},
      {"broken.qrv", "not a readable sprite file"},
      {"missing.pal", "cannot be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteColours colours;
    std::string error;
    EXPECT_FALSE(qrv::formats::ReadPaletteFile(dir.Path(c.name), colours, error));
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
  }
}

// A file is taken for a PCX palette only as pack takes an input for a PCX file: its header
// checked, not its first byte alone. Files that begin with byte 10 and are no PCX file that is
// read give no colours from a header of noise.
TEST(PaletteFileTest, OnlyAPcxFileThatIsReadGivesAPcxPalette) {
  sprite_fixtures::TempDir dir;
  const sprite_fixtures::Palette palette = sprite_fixtures::MakePalette(5);
  const Bytes pixels = {1, 2, 3, 4};
  const std::string pcx_path = dir.Path("good.pcx");
  ASSERT_EQ(1, ExportPcx(pixels.data(), palette.data(), 2, 2, 256, pcx_path.c_str()));
  const Bytes good = sprite_fixtures::ReadFile(pcx_path);
  // Makes sure the file holds a full header and 768 bytes of palette, so the header offsets
  // patched below and the cut at 100 bytes stay inside the buffer.
  ASSERT_GT(good.size(), std::size_t{PcxHeader::kSize + 768});
  // Works on a copy, so each case built with it differs from a readable file in one header byte,
  // and the refusal can only come from that field.
  const auto with = [&](int offset, std::uint8_t value) {
    Bytes bytes = good;
    bytes[offset] = value;
    return bytes;
  };
  // A 16-colour header (1 bit x 4 planes, colour map filled) after a manufacturer byte of 10
  // and a version nobody wrote.
  Bytes noise(PcxHeader::kSize, 0x41);
  noise[PcxHeader::kManufacturer] = 10;
  noise[PcxHeader::kVersion] = 1;
  noise[PcxHeader::kEncoding] = 1;
  noise[PcxHeader::kBitsPerPixel] = 1;
  noise[PcxHeader::kPlanes] = 4;

  // A line feed is byte 10, the same as a PCX file's first byte, so the two texts with a leading
  // blank line look like PCX at first sight. The expected reasons separate files not taken for PCX
  // at all from PCX files of a kind that is not read.
  const struct {
    const char* name;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"a GIMP palette after a blank line", Text("\nGIMP Palette\n0 0 0\n255 255 255\n"),
       "not a palette file"},
      {"a JASC palette after a blank line", Text("\nJASC-PAL\n0100\n1\n1 2 3\n"),
       "not a palette file"},
      {"byte 10 and a 16-colour header of an unknown version", noise, "not a palette file"},
      {"uncompressed 256-colour lines", with(PcxHeader::kEncoding, 0), "not run-length encoded"},
      {"8 bits x 2 planes", with(PcxHeader::kPlanes, 2), "bits per pixel and planes"},
      {"4 bits x 1 plane", with(PcxHeader::kBitsPerPixel, 4), "bits per pixel and planes"},
      {"a PCX head cut short", Bytes(good.begin(), good.begin() + 100), "128-byte header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteColours colours;
    std::string error;
    // Every case is written under the same name without an extension, so only the contents can
    // tell the reader what kind of file it is.
    EXPECT_FALSE(qrv::formats::ReadPaletteFile(dir.Write("palette", c.bytes), colours, error));
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
  }
  // The file the fields were changed from still gives its palette.
  PaletteColours colours;
  std::string error;
  ASSERT_TRUE(qrv::formats::ReadPaletteFile(pcx_path, colours, error)) << error;
  EXPECT_EQ(palette, colours.palette);
}

}  // namespace
