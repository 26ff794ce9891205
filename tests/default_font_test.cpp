// default.fnt as the build makes it from the console font, and text drawn with it in every
// mode, opaque and transparent, checked against the console font's own bits. The picture is
// written as a PNG under the build folder for a person to look at.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/screen.h"
#include "support/glyph_fixtures.h"
#include "support/sprite_fixtures.h"
#include "text/font.h"

#ifndef QRV_CONSOLE_FONT_PATH
// Used only when the build does not name a console font itself.
#define QRV_CONSOLE_FONT_PATH "/usr/share/consolefonts/Lat15-VGA16.psf.gz"
#endif

using namespace qrv;

namespace {

using glyph_fixtures::Bytes;
using glyph_fixtures::ModelScreen;

// QRV_BUILD_DIR must be defined by the build as a string, and default.fnt and make_font must exist
// under it before these tests run.
const std::string kDefaultFont = std::string(QRV_BUILD_DIR) + "/default.fnt";
const std::string kOutputDir = std::string(QRV_BUILD_DIR) + "/test-output";
const std::string kMakeFont = std::string(QRV_BUILD_DIR) + "/tools/make_font";

// A pixel is red << 10 | green << 5 | blue with 5 bits each, so (10,10,10) is 10240 + 320 + 10 =
// 10570.
constexpr std::uint16_t kWhite = 32767;
constexpr std::uint16_t kYellow = 32736;  // (31,31,0)
constexpr std::uint16_t kGrey = 10570;    // (10,10,10)
constexpr std::uint16_t kNavy = 12;       // (0,0,12)

// The 256 glyphs of the console font: the 4096 bytes after the 4-byte PSF1 header.
Bytes ConsoleGlyphs() {
  Bytes bytes(4 + 4096);
  gzFile file = gzopen(QRV_CONSOLE_FONT_PATH, "rb");
  if (file == nullptr) return {};
  // gzread also reads files that are not compressed. Asking for exactly 4100 bytes means a longer
  // font passes and its remaining bytes are ignored, while a shorter one fails the size check and
  // gives an empty result.
  int got = gzread(file, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(file);
  if (got != static_cast<int>(bytes.size()) || bytes[0] != 0x36 || bytes[1] != 0x04 ||
      bytes[3] != 16) {
    return {};
  }
  return Bytes(bytes.begin() + 4, bytes.end());
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The visible 640x480 area of `storage` (screen storage layout), each 5-bit channel v shown as
// (v << 3) | (v >> 2).
bool WriteVisiblePng(const std::string& path, const std::uint16_t* storage) {
  // Returns false if any step fails. A file that was opened is closed on every path, though a
  // partly written one is not removed.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = info != nullptr;
  std::vector<png_byte> row(kScreenWidth * 3);
  // libpng reports an error by jumping back here, which leads to the else branch. The row buffer
  // is built before this point so that such a jump skips no destructor.
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kScreenHeight; ++y) {
      // Guard rows come before the visible ones in storage, and rows are kScreenPitch pixels
      // apart, not kScreenWidth.
      const std::uint16_t* pixels = storage + (kScreenGuardRows + y) * kScreenPitch;
      for (int x = 0; x < kScreenWidth; ++x) {
        for (int channel = 0; channel < 3; ++channel) {
          // The shift is 10, 5 and 0 for red, green and blue. Repeating the top bits widens the
          // full range: 31 becomes 248 | 7 = 255 and 10 becomes 80 | 2 = 82.
          unsigned v = (pixels[x] >> (10 - 5 * channel)) & 31u;
          row[3 * x + channel] = static_cast<png_byte>((v << 3) | (v >> 2));
        }
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  // fclose comes first in the condition so that the file is closed even when ok is false, and a
  // failed final flush counts as a failure.
  return std::fclose(file) == 0 && ok;
}

class DefaultFontTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can index console_ up
  // to 4095 without checking its size again.
  void SetUp() override {
    console_ = ConsoleGlyphs();
    ASSERT_EQ(console_.size(), 4096u) << "cannot read " << QRV_CONSOLE_FONT_PATH;
    ASSERT_EQ(LoadFont(kDefaultFont.c_str(), 0), 0) << kDefaultFont;
  }
  Bytes console_;
};

TEST_F(DefaultFontTest, FileHoldsTheConsoleGlyphsAsTheyAre) {
  Bytes file = ReadFile(kDefaultFont);
  ASSERT_EQ(file.size(), 4096u);
  EXPECT_TRUE(file == console_);
}

TEST_F(DefaultFontTest, DrawnGlyphsMatchTheConsoleFontBits) {
  glyph_fixtures::FillStorage(0);
  const std::string text = "Hg@!";
  DrawText(40, 30, 0, kWhite, kGrey, text.c_str());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each glyph is 16 bytes, one per row, stored by character code: 'H' (72) starts at byte 1152.
    // The cast keeps a char above 127 from becoming a negative index.
    const std::uint8_t* rows = &console_[static_cast<unsigned char>(text[i]) * 16];
    std::string drawn, wanted;
    for (int r = 0; r < 16; ++r) {
      for (int k = 0; k < 8; ++k) {
        // Cells are 8 pixels wide, so '!' (i = 3) starts at x = 64, and bit 0x80 is the leftmost
        // pixel. Both shapes are built as text so that a failure prints them as readable pictures.
        drawn +=
            Screen[ScreenIndex(40 + 8 * static_cast<int>(i) + k, 30 + r)] == kWhite ? '#' : '.';
        wanted += (rows[r] & (0x80 >> k)) ? '#' : '.';
      }
      drawn += '\n';
      wanted += '\n';
    }
    EXPECT_EQ(drawn, wanted) << "glyph '" << text[i] << "'";
  }
}

// The expected picture is built in the model from the console font's bits, in step with the
// drawing on the real screen, and the two are compared once at the end.
TEST_F(DefaultFontTest, EveryModeOpaqueAndTransparentMatchesThePicture) {
  glyph_fixtures::FillStorage(0);
  ModelScreen model(0);
  // A striped backdrop shows through transparent text and is covered by opaque text; a yellow
  // column marks the x that every line is aligned at.
  constexpr int kAnchor = 320;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      // The backdrop has to go to the screen and the model alike, or every transparent line would
      // differ. Stripes are 4 rows high, and the yellow column is x = 319, the last pixel before
      // the anchor, where mode 1 text ends.
      std::uint16_t colour = x == kAnchor - 1 ? kYellow : (y / 4) % 2 ? kNavy : 0;
      Screen[ScreenIndex(x, y)] = colour;
      model.SetPixel(x, y, colour);
    }
  }
  struct Line {
    int mode;
    // 0 asks for transparent text, any other value here for an opaque cell.
    std::uint16_t background;
    const char* text;
  };
  const Line lines[] = {
      {0, 0, "mode 0, transparent: starts at x"},
      {0, kGrey, "mode 0, opaque: starts at x"},
      {1, 0, "mode 1, transparent: ends at x"},
      {1, kGrey, "mode 1, opaque: ends at x"},
      {2, 0, "mode 2, transparent: centred"},
      {2, kGrey, "mode 2, opaque: centred"},
      {0, kGrey, "controls \t\r\x7f as stars; {|}~ #$%&"},
  };
  int y = 40;
  for (const Line& line : lines) {
    DrawText(kAnchor, y, line.mode, kWhite, line.background, line.text);
    int width = TextWidth(line.text);
    // With a width of 184, modes 0, 1 and 2 start at 320, 136 and 228. The width comes from
    // TextWidth, so an error there shows up as shifted text in the comparison.
    int start = line.mode == 1 ? kAnchor - width : line.mode == 2 ? kAnchor - width / 2 : kAnchor;
    std::string shown = line.text;
    for (char& c : shown) {
      // The substitution is made here, on a copy, so the model is given the stars to paint, while
      // DrawText got the raw control characters.
      if (c < 32 || c == 127) c = '*';
    }
    model.PaintText(start, y, shown, console_, kWhite, line.background);
    // Glyphs are 16 rows high, so 8 rows of bare backdrop separate the lines.
    y += 24;
  }

  std::filesystem::create_directories(kOutputDir);
  const std::string actual_png = kOutputDir + "/text_modes.png";
  // Written before the comparison, so the picture exists whether or not the test passes; the
  // expected one is added only on a difference.
  ASSERT_TRUE(WriteVisiblePng(actual_png, ScreenStorage)) << actual_png;
  std::string difference = glyph_fixtures::CompareStorage(model);
  if (!difference.empty()) {
    WriteVisiblePng(kOutputDir + "/text_modes_expected.png", model.storage().data());
  }
  EXPECT_EQ(difference, "") << "see " << actual_png << " and text_modes_expected.png";
}

// make_font takes the first 256 glyphs of an 8x16 PSF1 font (plain or gzipped) and refuses
// anything else, leaving no output behind.
TEST(MakeFont, WritesTheFirst256GlyphsOrRefusesTheInput) {
  sprite_fixtures::TempDir dir;
  Bytes glyphs = glyph_fixtures::SyntheticEnglishFont(5);
  // Builds one input with a chosen first magic byte, glyph height and amount of glyph data. With
  // 4096 bytes the file is 4 + 8192 long, its second half 0xEE filler; 4080 bytes are 255 glyphs,
  // one short.
  auto psf = [&](std::uint8_t magic0, std::uint8_t charsize, std::size_t glyph_bytes) {
    // Header (magic 36 04, mode 0, charsize), the glyph bytes, then for a whole font a second
    // 256 glyphs that must not be taken.
    Bytes file(4 + glyph_bytes + (glyph_bytes == 4096 ? 4096 : 0), 0xEE);
    file[0] = magic0;
    file[1] = 0x04;
    file[2] = 0x00;
    file[3] = charsize;
    std::copy(glyphs.begin(), glyphs.begin() + static_cast<std::ptrdiff_t>(glyph_bytes),
              file.begin() + 4);
    return file;
  };
  struct Case {
    const char* name;
    Bytes input;
    bool made;
  };
  const Case cases[] = {
      {"plain PSF1 of 512 glyphs", psf(0x36, 16, 4096), true},
      {"wrong magic", psf(0x37, 16, 4096), false},
      {"8x8 glyphs", psf(0x36, 8, 4096), false},
      {"255 glyphs", psf(0x36, 16, 4080), false},
      {"header only", psf(0x36, 16, 0), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    std::string input = dir.Write("input.psf", c.input);
    std::string output = dir.Path("out.fnt");
    // All cases share one output name, so a file left by an earlier case would make a refusal look
    // as if it had written something.
    std::filesystem::remove(output);
    // The quotes keep a path with spaces as one argument, and error output is dropped because most
    // cases are meant to fail.
    std::string command = "'" + kMakeFont + "' '" + input + "' '" + output + "' 2>/dev/null";
    int status = std::system(command.c_str());
    EXPECT_EQ(status == 0, c.made) << c.name << ": status " << status;
    if (c.made) {
      EXPECT_TRUE(ReadFile(output) == glyphs) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(output)) << c.name;
    }
  }
  std::string missing = "'" + kMakeFont + "' '" + dir.Path("none.psf") + "' '" +
                        dir.Path("out.fnt") + "' 2>/dev/null";
  EXPECT_NE(std::system(missing.c_str()), 0);
}

}  // namespace
