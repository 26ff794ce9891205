// The PNG reader: frames from the PNG export come back exactly (indices, palette, origin);
// every other kind of PNG becomes RGBA; broken files get a reason and never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "formats/indexed_png.h"
#include "formats/png_reader.h"
#include "support/png_fixtures.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using png_fixtures::Bytes;
using qrv::formats::Picture;
using qrv::formats::ReadPng;

// The origin fields count only when grab is set; otherwise no grAb chunk is written and the reader
// must report no origin.
struct IndexedCase {
  const char* name;
  std::int32_t width, height;
  bool grab;
  std::int32_t origin_x, origin_y;
  int palette_seed;  // -1: components 0 and 63 only
};

sprite_fixtures::Palette PaletteFor(int seed) {
  if (seed >= 0) return sprite_fixtures::MakePalette(seed);
  sprite_fixtures::Palette palette{};
  // The i / 7 term keeps the pattern out of step with the three components of a colour. Without
  // it, 63 would fall on each multiple of 3, which is always red; with it, component 7 gives (35 +
  // 1) % 3 = 0 and is 63 too.
  for (int i = 0; i < kPaletteBytes; ++i) palette[i] = (i * 5 + i / 7) % 3 == 0 ? 63 : 0;
  return palette;
}

TEST(PngReaderTest, ExportedIndexedFramesComeBackExactly) {
  const IndexedCase cases[] = {
      {"odd size, negative origin", 7, 3, true, -3, -3, 1},
      {"positive origin", 1, 1, true, 5, 12, 2},
      {"origin far off", 13, 2, true, -100000, 70000, 3},
      {"components 0 and 63", 4, 9, true, 0, 0, -1},
      {"no grAb", 6, 5, false, 0, 0, 4},
  };
  for (const IndexedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes pixels = sprite_fixtures::MakePixels(c.width, c.height, 9);
    const sprite_fixtures::Palette palette = PaletteFor(c.palette_seed);
    qrv::formats::IndexedPngOptions options;
    // A grAb offset is the origin with its sign turned: origin -3 is written as 3, and the reader
    // has to turn it back.
    if (c.grab) options.grab = qrv::formats::GrabOffset{-c.origin_x, -c.origin_y};
    Bytes file;
    ASSERT_TRUE(qrv::formats::EncodeIndexedPng(pixels.data(), c.width, c.height, palette.data(),
                                               options, &file));
    Picture picture;
    std::string error;
    ASSERT_TRUE(ReadPng(file.data(), file.size(), picture, error)) << error;
    EXPECT_TRUE(picture.indexed);
    EXPECT_EQ(c.width, picture.width);
    EXPECT_EQ(c.height, picture.height);
    EXPECT_EQ(pixels, picture.pixels);
    // The export writes the full palette even for a 1 x 1 picture, so the entry count does not
    // depend on the pixels.
    EXPECT_EQ(256, picture.palette_entries);
    EXPECT_TRUE(std::equal(palette.begin(), palette.end(), picture.palette.begin()));
    EXPECT_EQ(c.grab, picture.has_origin);
    if (c.grab) {
      EXPECT_EQ(c.origin_x, picture.origin_x);
      EXPECT_EQ(c.origin_y, picture.origin_y);
    }
  }
}

// A value of `bits` bits for pixel (x, y), channel c.
unsigned Sample(int x, int y, int c, int bits) {
  // The remainder keeps the low bits, so one formula serves each depth. For x = 2, y = 1, c = 1
  // the sum is 74 + 11 + 101 + 2 = 188, which gives 188 at 8 bits, 12 at 4 bits and 0 at 2 bits.
  // The x * y term makes rows differ by more than a constant.
  return static_cast<unsigned>(x * 37 + y * 11 + c * 101 + x * y) % (1u << bits);
}

// Row bytes of a file with `channels` samples of `bits` bits a pixel, from Sample.
png_fixtures::PngLayout MakeLayout(int width, int height, int colour_type, int bits, int channels,
                                   bool interlaced) {
  png_fixtures::PngLayout layout;
  layout.width = width;
  layout.height = height;
  layout.colour_type = colour_type;
  layout.bit_depth = bits;
  layout.interlaced = interlaced;
  for (int y = 0; y < height; ++y) {
    // Rounded up to whole bytes: 11 grey pixels of 1 bit take 2 bytes. The row must start as zeros
    // because samples below 16 bits are ORed into it.
    Bytes row((width * channels * bits + 7) / 8, 0);
    int bit = 0;
    for (int x = 0; x < width; ++x) {
      // The bit position runs on across channels and pixels, since PNG packs samples with no gap
      // inside a row. Depths of 1, 2, 4 and 8 divide a byte, so a sample never straddles two
      // bytes.
      for (int c = 0; c < channels; ++c, bit += bits) {
        // 16-bit samples are 8-bit ones times 257, which every sound scaling takes back exactly.
        const unsigned v = bits == 16 ? Sample(x, y, c, 8) * 257 : Sample(x, y, c, bits);
        if (bits == 16) {
          // PNG stores 16-bit samples with the high byte first. An 8-bit value of 188 becomes 188
          // * 257 = 48316, which is the byte 188 twice.
          row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
          row[bit / 8 + 1] = static_cast<std::uint8_t>(v);
        } else {
          // The leftmost pixel takes the highest bits. A 2-bit sample at bit 2 is shifted by 8 - 2
          // - 2 = 4 and lands in bits 5 and 4; an 8-bit sample is not shifted.
          row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
        }
      }
    }
    layout.rows.push_back(row);
  }
  return layout;
}

// Sample as an 8-bit value: low depths scaled to 0..255, 16-bit ones back to their 8 bits.
std::uint8_t Sample8(int x, int y, int c, int bits) {
  if (bits == 16) return static_cast<std::uint8_t>(Sample(x, y, c, 8));
  // The division leaves no remainder, as 255 is a multiple of 1, 3, 15 and 255. A 4-bit 12 becomes
  // 12 * 255 / 15 = 204, so the tests can ask for exact equality.
  return static_cast<std::uint8_t>(Sample(x, y, c, bits) * 255 / ((1u << bits) - 1));
}

struct TrueColourCase {
  const char* name;
  int colour_type;
  int bits;
  bool interlaced;
};

TEST(PngReaderTest, EveryOtherKindBecomesRgba) {
  const TrueColourCase cases[] = {
      {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, false},
      {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2, false},
      {"grey 4-bit interlaced", PNG_COLOR_TYPE_GRAY, 4, true},
      {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8, false},
      {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, false},
      {"grey and alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
      {"grey and alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true},
      {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8, false},
      {"RGB 16-bit interlaced", PNG_COLOR_TYPE_RGB, 16, true},
      {"RGBA 8-bit interlaced", PNG_COLOR_TYPE_RGBA, 8, true},
      {"RGBA 16-bit", PNG_COLOR_TYPE_RGBA, 16, false},
  };
  // A width of 11 is no multiple of 8, so rows of 1, 2 and 4 bits end in a partly used byte, and
  // the size is large enough for each interlacing pass to hold pixels.
  const int width = 11, height = 6;
  for (const TrueColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both properties are read from libpng's colour type bits, and the channel count follows from
    // them: 1 for grey, 2 with alpha, 3 for RGB, 4 for RGBA.
    const bool grey = !(c.colour_type & PNG_COLOR_MASK_COLOR);
    const bool alpha = (c.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    const int channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    const Bytes file = png_fixtures::Encode(
        MakeLayout(width, height, c.colour_type, c.bits, channels, c.interlaced));
    ASSERT_FALSE(file.empty());
    Picture picture;
    std::string error;
    ASSERT_TRUE(ReadPng(file.data(), file.size(), picture, error)) << error;
    EXPECT_FALSE(picture.indexed);
    EXPECT_FALSE(picture.has_origin);
    ASSERT_EQ(std::size_t(width * height * 4), picture.pixels.size());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = &picture.pixels[(y * width + x) * 4];
        for (int k = 0; k < 3; ++k) {
          // Grey files have a single colour sample, which must be repeated in red, green and blue;
          // hence channel 0 for each k.
          ASSERT_EQ(Sample8(x, y, grey ? 0 : k, c.bits), p[k]) << x << "," << y << " channel " << k;
        }
        // Alpha is the last sample of a pixel, channel 1 for grey and channel 3 for RGB. A file
        // without alpha must come out fully opaque.
        ASSERT_EQ(alpha ? Sample8(x, y, channels - 1, c.bits) : 255, p[3]) << x << "," << y;
      }
    }
  }
}

// The kinds read most (8-bit palette, RGB and RGBA, not interlaced) are decoded without
// libpng, the others by it: with every row filter, the image data in one chunk or many, and
// ancillary chunks of every placement between, each gives the pixels as written.
TEST(PngReaderTest, EveryRowFilterAndSplitOfTheImageDataGivesThePixels) {
  const struct {
    const char* name;
    int colour_type;
    int channels;
    bool interlaced;
  } kinds[] = {
      {"palette", PNG_COLOR_TYPE_PALETTE, 1, false},
      {"RGB", PNG_COLOR_TYPE_RGB, 3, false},
      {"RGBA", PNG_COLOR_TYPE_RGBA, 4, false},
      {"RGBA interlaced", PNG_COLOR_TYPE_RGBA, 4, true},
      {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 2, false},
  };
  const int width = 23, height = 9;
  for (const auto& kind : kinds) {
    // These are libpng's filter masks for the encoder: the single ones force one filter, and the
    // last lets it choose for each row.
    for (const int filters : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                              PNG_FILTER_PAETH, PNG_ALL_FILTERS}) {
      // Small chunks split the compressed stream without regard to row ends, so the decoder has to
      // carry its state from one IDAT to the next.
      for (const std::size_t idat_bytes : {std::size_t{0}, std::size_t{16}}) {
        SCOPED_TRACE(std::string(kind.name) + " filters " + std::to_string(filters) + " IDAT of " +
                     std::to_string(idat_bytes));
        png_fixtures::PngLayout layout =
            MakeLayout(width, height, kind.colour_type, 8, kind.channels, kind.interlaced);
        layout.filters = filters;
        layout.idat_bytes = idat_bytes;
        if (kind.colour_type == PNG_COLOR_TYPE_PALETTE) {
          for (int i = 0; i < 256; ++i) {
            // The three components differ so that swapped channels show. Blue wraps at 256: entry
            // 200 is 200, 55 and 600 - 512 = 88. The checks at the end of the loop look at this
            // entry.
            layout.palette.push_back(
                png_color{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3)});
          }
          // Only entry 0 is transparent, so no index has to move and the pixels can be compared
          // with the samples as written.
          layout.trans_alpha = {0};
        }
        layout.chunks.push_back({"tEXt", Bytes{'a', 0, 'b'}, false});
        // The lower-case first letter marks the chunk as ancillary, so a decoder that does not
        // know it must skip it. It stands after the image data, the tEXt chunk before it.
        layout.chunks.push_back({"zzZz", Bytes(5, 7), true});
        const Bytes file = png_fixtures::Encode(layout);
        ASSERT_FALSE(file.empty());
        Picture picture, through_libpng;
        std::string error;
        ASSERT_TRUE(ReadPng(file.data(), file.size(), picture, error)) << error;
        // The same file is also decoded by libpng alone. Where ReadPng takes its own path this
        // compares two decoders; the loop below then checks against the written samples, so a
        // mistake common to both would still be found.
        ASSERT_TRUE(
            qrv::formats::ReadPngThroughLibpng(file.data(), file.size(), through_libpng, error))
            << error;
        EXPECT_EQ(through_libpng.pixels, picture.pixels);
        EXPECT_EQ(through_libpng.palette, picture.palette);
        EXPECT_EQ(through_libpng.palette_entries, picture.palette_entries);
        const bool indexed = kind.colour_type == PNG_COLOR_TYPE_PALETTE;
        ASSERT_EQ(indexed, picture.indexed);
        ASSERT_EQ(std::size_t(width * height * (indexed ? 1 : 4)), picture.pixels.size());
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            if (indexed) {
              ASSERT_EQ(Sample8(x, y, 0, 8), picture.pixels[y * width + x]) << x << "," << y;
              continue;
            }
            const std::uint8_t* p = &picture.pixels[(y * width + x) * 4];
            const bool grey = kind.channels == 2;
            for (int k = 0; k < 3; ++k) ASSERT_EQ(Sample8(x, y, grey ? 0 : k, 8), p[k]) << x;
            // An even channel count, 2 or 4, means the last channel is alpha; with 3 channels
            // alpha must be 255.
            ASSERT_EQ(kind.channels % 2 == 0 ? Sample8(x, y, kind.channels - 1, 8) : 255, p[3]);
          }
        }
        if (indexed) {
          EXPECT_EQ(256, picture.palette_entries);
          EXPECT_EQ(qrv::formats::To6Bit(200), picture.palette[3 * 200]);
          EXPECT_EQ(qrv::formats::To6Bit(55), picture.palette[3 * 200 + 1]);
        }
      }
    }
  }
}

// PNG's own offset chunk, oFFs, in pixels: the origin itself where there is no grAb; beside a
// grAb that says the same, nothing more; beside one that disagrees, grAb's origin and the other
// told. In micrometres, or not readable, it is no origin. The same for the kinds read without
// libpng and with it.
TEST(PngReaderTest, OffsGivesTheOriginWhereGrabDoesNot) {
  // An oFFs chunk is two 4-byte numbers and a unit byte, 9 bytes in all, with 0 for pixels and 1
  // for micrometres. The first 8 are laid out like a grAb chunk, so that helper is reused.
  auto offs = [](std::int32_t x, std::int32_t y, std::uint8_t unit) {
    Bytes data = png_fixtures::GrabData(x, y);
    data.push_back(unit);
    return data;
  };
  // The two chunks use opposite signs: oFFs holds the origin itself and grAb its negative. So oFFs
  // -5, -9 agrees with grAb 5, 9, while grAb 4, 9 means origin -4, -9 and makes the other one
  // worth telling. Where no origin is expected, x and y must still be 0.
  const struct {
    const char* name;
    std::vector<png_fixtures::Chunk> chunks;
    bool has_origin;
    std::int32_t x, y;
    bool other;
  } cases[] = {
      {"oFFs alone", {{"oFFs", offs(-5, -9, 0)}}, true, -5, -9, false},
      {"oFFs of the extremes",
       {{"oFFs", offs(-INT32_MAX, INT32_MAX, 0)}},
       true,
       -INT32_MAX,
       INT32_MAX,
       false},
      // PNG's signed values stop at -(2^31 - 1): such a chunk says nothing.
      {"oFFs past PNG's range", {{"oFFs", offs(INT32_MIN, 0, 0)}}, false, 0, 0, false},
      {"oFFs of another length", {{"oFFs", Bytes(8, 1)}}, false, 0, 0, false},
      {"two oFFs", {{"oFFs", offs(-5, -9, 0)}, {"oFFs", offs(1, 2, 0), true}}, true, -5, -9, false},
      {"grAb and oFFs agree",
       {{"oFFs", offs(-5, -9, 0)}, {"grAb", png_fixtures::GrabData(5, 9), true}},
       true,
       -5,
       -9,
       false},
      {"grAb and oFFs disagree",
       {{"oFFs", offs(-5, -9, 0)}, {"grAb", png_fixtures::GrabData(4, 9)}},
       true,
       -4,
       -9,
       true},
      {"oFFs in micrometres", {{"oFFs", offs(-5, -9, 1)}}, false, 0, 0, false},
  };
  // The depth picks the decoder: 8-bit RGB is read without libpng and 16-bit RGB with it, and both
  // must treat the chunks alike.
  for (const int bits : {8, 16}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + "-bit");
      png_fixtures::PngLayout layout = MakeLayout(3, 2, PNG_COLOR_TYPE_RGB, bits, 3, false);
      layout.chunks = c.chunks;
      const Bytes file = png_fixtures::Encode(layout);
      Picture picture;
      std::string error;
      ASSERT_TRUE(ReadPng(file.data(), file.size(), picture, error)) << error;
      EXPECT_EQ(c.has_origin, picture.has_origin);
      EXPECT_EQ(c.x, picture.origin_x);
      EXPECT_EQ(c.y, picture.origin_y);
      EXPECT_EQ(c.other, picture.other_origin);
      if (c.other) {
        // Only one case sets `other`, and its oFFs is -5, -9. A further case with different
        // numbers would need fields of its own for these.
        EXPECT_EQ(-5, picture.other_origin_x);
        EXPECT_EQ(-9, picture.other_origin_y);
      }
    }
  }
}

TEST(PngReaderTest, LowDepthPaletteImagesGiveOneIndexAPixel) {
  for (int bits : {1, 2, 4}) {
    SCOPED_TRACE(bits);
    // Nine pixels end in a partly used byte at each depth, for instance 18 bits in 3 bytes at 2
    // bits a pixel. The 2-bit file is also interlaced.
    png_fixtures::PngLayout layout = MakeLayout(9, 4, PNG_COLOR_TYPE_PALETTE, bits, 1, bits == 2);
    for (int i = 0; i < (1 << bits); ++i) {
      layout.palette.push_back({static_cast<png_byte>(i * 8), static_cast<png_byte>(255 - i),
                                static_cast<png_byte>(i * 4 + 3)});
    }
    const Bytes file = png_fixtures::Encode(layout);
    Picture picture;
    std::string error;
    ASSERT_TRUE(ReadPng(file.data(), file.size(), picture, error)) << error;
    ASSERT_TRUE(picture.indexed);
    EXPECT_EQ(1 << bits, picture.palette_entries);
    for (int y = 0; y < 4; ++y) {
      // Indices must come back unscaled, one to a byte. Grey samples of the same depth are
      // stretched to 0..255, which would turn a 1-bit index of 1 into 255.
      for (int x = 0; x < 9; ++x) ASSERT_EQ(Sample(x, y, 0, bits), picture.pixels[y * 9 + x]);
    }
    for (int i = 0; i < (1 << bits); ++i) {
      EXPECT_EQ((i * 8) >> 2, picture.palette[3 * i]);
      EXPECT_EQ((255 - i) >> 2, picture.palette[3 * i + 1]);
      EXPECT_EQ((i * 4 + 3) >> 2, picture.palette[3 * i + 2]);
    }
    // Entries the file does not give stay 0.
    EXPECT_EQ(0, picture.palette[3 * (1 << bits)]);
  }
}

// A 4 x 1 palette image of indices 0 1 2 3 with the given tRNS alphas.
Bytes FourEntryImage(const Bytes& trans_alpha) {
  png_fixtures::PngLayout layout;
  layout.width = 4;
  layout.height = 1;
  layout.rows = {{0, 1, 2, 3}};
  // The entries are grey and stay distinct as 6-bit values (2, 5, 7 and 10), so the red component
  // alone tells which entry ended up where.
  layout.palette = {{10, 10, 10}, {20, 20, 20}, {30, 30, 30}, {40, 40, 40}};
  layout.trans_alpha = trans_alpha;
  return png_fixtures::Encode(layout);
}

TEST(PngReaderTest, TransparencyOnAnotherEntryMovesToZero) {
  struct Case {
    const char* name;
    Bytes trans_alpha;
    Bytes indices;                   // expected
    // An entry of -1 is not checked: it is either index 0 standing for transparency, whose colour
    // is not seen, or an index no pixel uses any longer.
    std::vector<int> grey_of_index;  // expected palette red of each read index (8-bit >> 2)
  };
  // Alpha below 128 counts as transparent: 127 moves, 128 stays. Entries past the end of the alpha
  // list are opaque. With 1 and 3 transparent, 1 changes places with 0, so pixels 0 1 2 3 become 1
  // 0 2 0: old entry 0 lives on at 1, and index 3 simply joins 0.
  const Case cases[] = {
      // Entry 0 keeps its place when it is the transparent one, and when none is.
      {"only 0 transparent", {0}, {0, 1, 2, 3}, {10 >> 2, 20 >> 2, 30 >> 2, 40 >> 2}},
      {"none transparent", {255, 255}, {0, 1, 2, 3}, {10 >> 2, 20 >> 2, 30 >> 2, 40 >> 2}},
      // Entry 2 is transparent: its pixels become 0, entry 0's colour moves to 2.
      {"2 transparent", {255, 255, 0}, {2, 1, 0, 3}, {-1, 20 >> 2, 10 >> 2, 40 >> 2}},
      {"1 and 3 transparent, alpha 127",
       {255, 127, 255, 100},
       {1, 0, 2, 0},
       {-1, 10 >> 2, 30 >> 2, -1}},
      {"0 and 2 transparent", {0, 255, 0}, {0, 1, 0, 3}, {-1, 20 >> 2, -1, 40 >> 2}},
      {"alpha 128 is opaque", {255, 128}, {0, 1, 2, 3}, {10 >> 2, 20 >> 2, 30 >> 2, 40 >> 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = FourEntryImage(c.trans_alpha);
    Picture picture;
    std::string error;
    ASSERT_TRUE(ReadPng(file.data(), file.size(), picture, error)) << error;
    EXPECT_EQ(c.indices, picture.pixels);
    for (int i = 0; i < 4; ++i) {
      if (c.grey_of_index[i] >= 0) {
        EXPECT_EQ(c.grey_of_index[i], picture.palette[3 * i]) << i;
      }
    }
  }
}

TEST(PngReaderTest, GrabIsReadBeforeOrAfterTheImageData) {
  for (bool after : {false, true}) {
    png_fixtures::PngLayout layout = MakeLayout(3, 2, PNG_COLOR_TYPE_RGB, 8, 3, false);
    // 2147483647 is the largest offset a grAb can hold, and its negative still fits in 32 bits.
    // The smallest value has no such counterpart and is among the broken files below.
    layout.chunks.push_back({"grAb", png_fixtures::GrabData(-7, 2147483647), after});
    const Bytes file = png_fixtures::Encode(layout);
    Picture picture;
    std::string error;
    ASSERT_TRUE(ReadPng(file.data(), file.size(), picture, error)) << error;
    EXPECT_TRUE(picture.has_origin);
    EXPECT_EQ(7, picture.origin_x);
    EXPECT_EQ(-2147483647, picture.origin_y);
  }
}

// A valid 2 x 2 indexed file to cut and patch.
Bytes SmallIndexedFile() {
  const Bytes pixels = {1, 2, 3, 4};
  const sprite_fixtures::Palette palette = sprite_fixtures::MakePalette(1);
  qrv::formats::IndexedPngOptions options;
  // The offset has to be set so that the file holds a grAb chunk; the broken-file cases look for
  // one to damage.
  options.grab = qrv::formats::GrabOffset{1, 2};
  Bytes file;
  qrv::formats::EncodeIndexedPng(pixels.data(), 2, 2, palette.data(), options, &file);
  return file;
}

struct BrokenCase {
  std::string name;
  Bytes file;
  std::string reason;  // a part of the reason
};

// Builds each broken file together with a part of the message it must cause, so that a file
// refused for some other reason fails the test too. The damaged copies start from one small valid
// file, which itself stays unchanged.
std::vector<BrokenCase> BrokenFiles() {
  std::vector<BrokenCase> cases;
  cases.push_back(
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "not a PNG"});
  cases.push_back({"empty", Bytes{}, "not a PNG"});
  const Bytes whole = SmallIndexedFile();
  // The cuts fall right after the 8-byte signature, inside the header chunk's data, in the head of
  // the chunk that follows, midway, shortly before the closing IEND chunk, and one byte before the
  // end, where only a CRC byte is lost.
  for (std::size_t cut : {std::size_t{8}, std::size_t{20}, std::size_t{40}, whole.size() / 2,
                          whole.size() - 20, whole.size() - 1}) {
    cases.push_back(
        {"cut at " + std::to_string(cut), Bytes(whole.begin(), whole.begin() + cut), "truncated"});
  }
  // Sizes above 65535 with hardly any data: refused on the header.
  for (auto [w, h] : {std::pair{65536u, 1u}, std::pair{1u, 70000u}, std::pair{100000u, 100000u}}) {
    Bytes file = png_fixtures::SignatureAndHeader(w, h, 8, PNG_COLOR_TYPE_GRAY);
    png_fixtures::AppendChunk(file, "IDAT", png_fixtures::Deflate(Bytes(100, 0)));
    cases.push_back(
        {std::to_string(w) + " x " + std::to_string(h), file, "wider or taller than 65535"});
  }
  // 65535 x 65535 grey claims 4 GiB from a few bytes: no such buffer is made.
  {
    // Each side is just within the limit, so the refusal has to come from the number of pixels:
    // about 4.29 billion, at 4 bytes each some 17 GB once decoded.
    Bytes file = png_fixtures::SignatureAndHeader(65535, 65535, 8, PNG_COLOR_TYPE_RGB_ALPHA);
    png_fixtures::AppendChunk(file, "IDAT", png_fixtures::Deflate(Bytes(1000, 0)));
    png_fixtures::AppendChunk(file, "IEND", {});
    cases.push_back({"huge image in a small file", file, "more pixels"});
    // 1.6 billion pixels get past the pixel limit, so another rule must refuse this one. Deflate
    // shrinks data by about 1032 to 1 at best, so such an image needs over 1.5 MB of IDAT, far
    // more than there is here.
    Bytes grey = png_fixtures::SignatureAndHeader(40000, 40000, 8, PNG_COLOR_TYPE_GRAY);
    png_fixtures::AppendChunk(grey, "IDAT", png_fixtures::Deflate(Bytes(1000, 0)));
    png_fixtures::AppendChunk(grey, "IEND", {});
    cases.push_back({"large image in a small file", grey, "far too short"});
  }
  // The image data ends early although the file does not.
  {
    Bytes file = png_fixtures::SignatureAndHeader(16, 16, 8, PNG_COLOR_TYPE_GRAY);
    // A row is 17 bytes, one filter byte and 16 pixels, so this is 3 rows of the 16. The stream is
    // valid and merely ends early, which shows up only while decoding.
    png_fixtures::AppendChunk(file, "IDAT", png_fixtures::Deflate(Bytes(17 * 3, 0)));
    png_fixtures::AppendChunk(file, "IEND", {});
    cases.push_back({"image data too short", file, "broken PNG"});
  }
  // A flipped bit in the image data: CRC mismatch of a critical chunk.
  {
    Bytes file = whole;
    // Starts after the signature and finds the chunk by its type. The bit flipped is in the third
    // data byte, as the type takes the first 4 bytes; the loop's bound keeps that byte inside the
    // file.
    for (std::size_t i = 8; i + 8 < file.size(); ++i) {
      if (std::memcmp(&file[i], "IDAT", 4) == 0) {
        file[i + 6] ^= 0x10;
        break;
      }
    }
    cases.push_back({"IDAT CRC", file, "broken PNG"});
  }
  // A flipped bit in the origin: the grAb chunk's bytes no longer match its CRC.
  {
    Bytes file = whole;
    for (std::size_t i = 8; i + 16 < file.size(); ++i) {
      if (std::memcmp(&file[i], "grAb", 4) == 0) {
        // This is the lowest byte of the x offset, which turns 1 into 0. That would still be a
        // plausible origin, so only the CRC can reveal the damage. Although grAb is ancillary, the
        // whole file must be refused.
        file[i + 7] ^= 0x01;
        break;
      }
    }
    cases.push_back({"grAb CRC", file, "broken grAb chunk: its CRC does not match"});
  }
  // A grAb chunk is 8 bytes long; empty, half and one byte too long must each be refused instead
  // of being read in part or ignored.
  for (std::size_t size : {std::size_t{0}, std::size_t{4}, std::size_t{9}}) {
    png_fixtures::PngLayout layout = MakeLayout(2, 2, PNG_COLOR_TYPE_RGB, 8, 3, false);
    layout.chunks.push_back({"grAb", Bytes(size, 1), false});
    cases.push_back(
        {"grAb of " + std::to_string(size) + " bytes", png_fixtures::Encode(layout), "grAb"});
  }
  {
    png_fixtures::PngLayout layout = MakeLayout(2, 2, PNG_COLOR_TYPE_RGB, 8, 3, false);
    // The origin would be the negative of this offset, 2147483648, which is one more than a 32-bit
    // signed number can hold.
    layout.chunks.push_back(
        {"grAb", png_fixtures::GrabData(std::numeric_limits<std::int32_t>::min(), 0), false});
    cases.push_back({"grAb that no origin can hold", png_fixtures::Encode(layout), "grAb"});
  }
  return cases;
}

TEST(PngReaderTest, BrokenFilesGiveAReasonAndLeaveThePictureAlone) {
  for (const BrokenCase& c : BrokenFiles()) {
    SCOPED_TRACE(c.name);
    Picture picture;
    // Marks the picture with values no reader would leave there, so any write to it before a
    // failure is seen, in the size as well as in the pixels.
    picture.width = 99;
    picture.pixels = {7};
    std::string error;
    EXPECT_FALSE(ReadPng(c.file.data(), c.file.size(), picture, error));
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
    EXPECT_EQ(99, picture.width);
    EXPECT_EQ(Bytes{7}, picture.pixels);
    // libpng alone says the same.
    std::string libpng_error;
    EXPECT_FALSE(
        qrv::formats::ReadPngThroughLibpng(c.file.data(), c.file.size(), picture, libpng_error));
    // The messages must be identical, so what a user is told about a broken file does not depend
    // on which decoder met it.
    EXPECT_EQ(error, libpng_error);
  }
}

TEST(PngReaderTest, PaletteOnlyReadStopsBeforeThePixels) {
  // A header and palette with no image data at all still give the palette.
  Bytes file = png_fixtures::SignatureAndHeader(3, 3, 8, PNG_COLOR_TYPE_PALETTE);
  // Two entries of 8-bit components, chosen so that both ends and the rounding show: 255 and 252
  // both become 63, 4 becomes 1, 8 becomes 2 and 128 becomes 32.
  png_fixtures::AppendChunk(file, "PLTE", {255, 0, 4, 8, 128, 252});
  png_fixtures::AppendChunk(file, "IDAT", {});
  Picture picture;
  std::string error;
  ASSERT_TRUE(qrv::formats::ReadPngPalette(file.data(), file.size(), picture, error)) << error;
  EXPECT_EQ(2, picture.palette_entries);
  EXPECT_EQ((std::vector<std::uint8_t>{63, 0, 1, 2, 32, 63}),
            std::vector<std::uint8_t>(picture.palette.begin(), picture.palette.begin() + 6));
  // The same bytes must fail a full read, which proves that the palette came back without the
  // pixels being needed.
  EXPECT_FALSE(ReadPng(file.data(), file.size(), picture, error));
}

}  // namespace
