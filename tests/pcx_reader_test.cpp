// PcxImage reading: Load, ReadHeader and the three decoders, on byte fixtures made here, on
// files from our own writer and on files written by other programs.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "image/byte_source.h"
#include "pcx/pcx_image.h"
#include "support/pcx_tools.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using sprite_fixtures::Bytes;
using sprite_fixtures::PixelsOf;
using sprite_fixtures::TempDir;

// The header fields a fixture sets; everything else in the 128 bytes is 0.
struct HeaderFields {
  std::uint8_t bits_per_pixel = 8;
  std::uint16_t xmin = 0;
  std::uint16_t ymin = 0;
  std::uint16_t xmax = 0;
  std::uint16_t ymax = 0;
  std::uint8_t planes = 1;
  std::uint16_t bytes_per_line = 1;
  std::array<std::uint8_t, 48> colour_map{};
};

Bytes HeaderBytes(const HeaderFields& f) {
  Bytes h(PcxHeader::kSize, 0);
  h[0] = 0x0A;                                   // manufacturer: ZSoft
  h[1] = 5;                                      // version 5
  h[2] = 1;                                      // encoding: run-length
  h[3] = f.bits_per_pixel;                       // bits per pixel of one plane
  qrv::StoreU16(&h[4], f.xmin);                  // window xmin
  qrv::StoreU16(&h[6], f.ymin);                  // window ymin
  qrv::StoreU16(&h[8], f.xmax);                  // window xmax
  qrv::StoreU16(&h[10], f.ymax);                 // window ymax
  qrv::StoreU16(&h[12], 72);                     // horizontal resolution (not read)
  qrv::StoreU16(&h[14], 72);                     // vertical resolution (not read)
  std::memcpy(&h[16], f.colour_map.data(), 48);  // colour map: 16 x red, green, blue
  h[64] = 0;                                     // reserved
  h[65] = f.planes;                              // number of planes
  qrv::StoreU16(&h[66], f.bytes_per_line);       // bytes per line of one plane
  qrv::StoreU16(&h[68], 1);                      // palette info (not read)
  return h;                                      // 70..127: screen size and filler, 0
}

// A file palette whose bytes all differ in their top six bits from their neighbours.
Bytes FilePalette() {
  Bytes palette(kPaletteBytes);
  for (int i = 0; i < kPaletteBytes; ++i) palette[i] = static_cast<std::uint8_t>(i * 37 + 5);
  return palette;
}

// Header, encoded data and, for a 256-colour file, the 0x0C marker and the 768-byte palette.
Bytes PcxFile(const HeaderFields& fields, const Bytes& data, bool palette_tail) {
  Bytes file = HeaderBytes(fields);
  file.insert(file.end(), data.begin(), data.end());
  if (palette_tail) {
    file.push_back(0x0C);
    const Bytes palette = FilePalette();
    file.insert(file.end(), palette.begin(), palette.end());
  }
  return file;
}

HeaderFields Index8(std::uint16_t bytes_per_line, std::uint16_t height) {
  HeaderFields f;
  f.xmax = bytes_per_line - 1;
  f.ymax = height - 1;
  f.bytes_per_line = bytes_per_line;
  return f;
}

HeaderFields Rgb24(std::uint16_t bytes_per_line, std::uint16_t height) {
  HeaderFields f = Index8(bytes_per_line, height);
  f.planes = 3;
  return f;
}

HeaderFields Index4(std::uint16_t width, std::uint16_t height, std::uint16_t bytes_per_line) {
  HeaderFields f;
  f.bits_per_pixel = 1;
  f.planes = 4;
  f.xmax = width - 1;
  f.ymax = height - 1;
  f.bytes_per_line = bytes_per_line;
  for (int i = 0; i < 48; ++i) f.colour_map[i] = static_cast<std::uint8_t>(255 - 5 * i);
  return f;
}

// Everything of an image a load may change, apart from the header copy and the name.
struct ImageState {
  Bytes pixels;
  std::int32_t width, height, colour_mode;
  Bytes palette;
  std::vector<std::uint16_t> colour_table;
  bool operator==(const ImageState&) const = default;
};

ImageState StateOf(const PcxImage& image) {
  ImageState s;
  if (image.pixels) s.pixels.assign(image.pixels, image.pixels + image.PixelBytes());
  s.width = image.width;
  s.height = image.height;
  s.colour_mode = image.colour_mode;
  s.palette.assign(image.palette, image.palette + kPaletteBytes);
  s.colour_table.assign(image.colour_table, image.colour_table + kPaletteEntries);
  return s;
}

void ExpectColourTableDerived(const PcxImage& image) {
  for (int i = 0; i < kPaletteEntries; ++i) {
    ASSERT_EQ(image.colour_table[i], PaletteEntryToRgb555(&image.palette[3 * i])) << "entry " << i;
  }
}

class PcxReaderTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) { return dir_.Write(name, bytes); }

  // An image holding a loaded 256-colour picture, to see what a later load leaves alone.
  void LoadSomething(PcxImage& image) {
    const std::string path =
        Write("something.pcx", PcxFile(Index8(3, 2), {1, 2, 3, 4, 5, 6}, true));
    ASSERT_EQ(1, image.Load(path.c_str()));
    ASSERT_EQ(6, image.PixelBytes());
  }

  TempDir dir_;
};

// ---------------------------------------------------------------------------------------------
// Decoding of small fixtures.

struct DecodeCase {
  const char* name;
  HeaderFields header;
  Bytes data;
  bool palette_tail;
  std::int32_t colour_mode;
  std::int32_t width;
  std::int32_t height;
  Bytes pixels;
};

HeaderFields WithWindow(HeaderFields f, std::uint16_t xmin, std::uint16_t xmax, std::uint16_t ymin,
                        std::uint16_t ymax) {
  f.xmin = xmin;
  f.xmax = xmax;
  f.ymin = ymin;
  f.ymax = ymax;
  return f;
}

// `head` followed by zeros up to `size` bytes.
Bytes Padded(Bytes head, std::size_t size) {
  head.resize(size, 0);
  return head;
}

HeaderFields WithPlanes(HeaderFields f, std::uint8_t planes) {
  f.planes = planes;
  return f;
}

const DecodeCase kDecodeCases[] = {
    {"index8_run_crosses_row_end",
     Index8(3, 2),
     {0xC4, 0x05, 0x07, 0xC1, 0xC8},
     true,
     256,
     3,
     2,
     {5, 5, 5, 5, 7, 0xC8}},
    {"index8_count_c0_writes_nothing",
     Index8(3, 1),
     {0xC0, 0x33, 0x01, 0x02, 0x03},
     true,
     256,
     3,
     1,
     {1, 2, 3}},
    // Window width 5, bytes per line 6: the fill byte becomes a sixth column.
    {"index8_width_is_bytes_per_line",
     WithWindow(Index8(6, 1), 0, 4, 0, 0),
     {1, 2, 3, 4, 5, 6},
     true,
     256,
     6,
     1,
     {1, 2, 3, 4, 5, 6}},
    {"index8_height_from_ymin_to_ymax",
     WithWindow(Index8(2, 1), 0, 1, 3, 4),
     {0xC4, 0x09},
     true,
     256,
     2,
     2,
     {9, 9, 9, 9}},
    {"index8_run_cut_at_pixel_count", Index8(2, 1), {0xC5, 0x09}, true, 256, 2, 1, {9, 9}},
    // The data runs out after three pixels; the 0x0C marker is then decoded as the fourth.
    {"index8_short_data_leaves_zeros",
     Index8(4, 2),
     {1, 2, 3},
     true,
     256,
     4,
     2,
     {1, 2, 3, 0x0C, 0, 0, 0, 0}},
    // Wider images, whose data ends in a run: nothing of the run spills past its count. Zero
    // bytes after the run make the data long enough for what the header asks.
    {"index8_short_data_ending_in_run",
     Index8(70, 1),
     {0xC2, 0x05, 0x00},
     true,
     256,
     70,
     1,
     Padded({5, 5, 0, 0x0C}, 70)},
    {"rgb24_short_data_ending_in_run",
     Rgb24(30, 1),
     {0xC3, 0x07, 0x00, 0x00},
     false,
     -1,
     30,
     1,
     Padded({7, 7, 7}, 90)},
    {"index4_short_data_ending_in_run",
     Index4(8, 20, 1),
     {0xC3, 0xFF, 0x00, 0x00},
     false,
     16,
     8,
     20,
     Padded({7, 7, 7, 7, 7, 7, 7, 7}, 160)},
    {"rgb24_lines_in_file_order",
     Rgb24(4, 1),
     {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33},
     false,
     -1,
     4,
     1,
     {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33}},
    {"rgb24_run_crosses_lines_and_rows",
     Rgb24(2, 2),
     {0xC3, 0x40, 0x50, 0xC3, 0x60, 0xC1, 0xF0, 1, 2, 3, 4},
     false,
     -1,
     2,
     2,
     {0x40, 0x40, 0x40, 0x50, 0x60, 0x60, 0x60, 0xF0, 1, 2, 3, 4}},
    {"rgb24_count_byte_as_last_byte",
     Rgb24(2, 1),
     {1, 2, 3, 0xC5},
     false,
     -1,
     2,
     1,
     {1, 2, 3, 0, 0, 0}},
    // Planes 0..3 of one row: A0 40 | FF C0 | 00 00 | 80 00, for a window from x 2 to 11.
    {"index4_planes_give_bits_0_to_3",
     WithWindow(Index4(10, 1, 2), 2, 11, 0, 0),
     {0xA0, 0x40, 0xC1, 0xFF, 0xC1, 0xC0, 0xC2, 0x00, 0x80, 0x00},
     false,
     16,
     10,
     1,
     {11, 2, 3, 2, 2, 2, 2, 2, 2, 3}},
    // One run fills planes 0..3 of row 0 and plane 0 of row 1.
    {"index4_run_crosses_planes_and_rows",
     Index4(8, 2, 1),
     {0xC5, 0xFF, 0xC3, 0x00},
     false,
     16,
     8,
     2,
     {15, 15, 15, 15, 15, 15, 15, 15, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"index4_one_plane_field_still_reads_four",
     WithPlanes(Index4(8, 2, 1), 1),
     {0xC5, 0xFF, 0xC3, 0x00},
     false,
     16,
     8,
     2,
     {15, 15, 15, 15, 15, 15, 15, 15, 1, 1, 1, 1, 1, 1, 1, 1}},
    // Width 6 of a byte's 8 bits; the byte 0x55 after the last row is never used.
    {"index4_fill_bits_and_extra_data_ignored",
     Index4(6, 1, 1),
     {0x01, 0x02, 0x04, 0x08, 0x55},
     false,
     16,
     6,
     1,
     {0, 0, 0, 0, 8, 4}},
    {"index4_short_data_leaves_zeros",
     Index4(8, 2, 1),
     {0xC4, 0xFF},
     false,
     16,
     8,
     2,
     {15, 15, 15, 15, 15, 15, 15, 15, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"index4_count_byte_as_last_byte",
     Index4(8, 1, 1),
     {0x81, 0xC3},
     false,
     16,
     8,
     1,
     {1, 0, 0, 0, 0, 0, 0, 1}},
    {"index4_wide_row_of_several_bytes",
     Index4(20, 1, 4),
     {0xC4, 0x0F, 0xC4, 0x00, 0xC4, 0x00, 0xC4, 0xF0},
     false,
     16,
     20,
     1,
     {8, 8, 8, 8, 1, 1, 1, 1, 8, 8, 8, 8, 1, 1, 1, 1, 8, 8, 8, 8}},
};

TEST_F(PcxReaderTest, DecodesFixtures) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        Write(std::string(c.name) + ".pcx", PcxFile(c.header, c.data, c.palette_tail));
    PcxImage image;
    ASSERT_EQ(1, image.Load(path.c_str()));
    EXPECT_EQ(c.colour_mode, image.colour_mode);
    EXPECT_EQ(c.width, image.width);
    EXPECT_EQ(c.height, image.height);
    EXPECT_EQ(c.pixels, PixelsOf(image));
    EXPECT_STREQ(path.c_str(), image.file_name);
    EXPECT_EQ(0, std::memcmp(image.header.bytes, HeaderBytes(c.header).data(), PcxHeader::kSize));
  }
}

// The same bytes load alike from memory, without a file name.
TEST_F(PcxReaderTest, LoadsFromMemoryAsFromAFile) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = PcxFile(c.header, c.data, c.palette_tail);
    PcxImage from_file;
    ASSERT_EQ(1, from_file.Load(Write("file.pcx", bytes).c_str()));
    PcxImage image;
    ASSERT_EQ(1, image.Load(qrv::ByteSource::Memory(bytes.data(), bytes.size())));
    EXPECT_EQ(StateOf(from_file), StateOf(image));
    EXPECT_STREQ("", image.file_name);
    EXPECT_EQ(0, std::memcmp(image.header.bytes, bytes.data(), PcxHeader::kSize));
  }
  // Refusals answer alike: too short for a header, and data too short for what it asks.
  const Bytes short_file(100, 0);
  PcxImage image;
  EXPECT_EQ(0, image.Load(qrv::ByteSource::Memory(short_file.data(), short_file.size())));
  const Bytes greedy = PcxFile(Index8(200, 1), {0xFF, 0x07}, true);
  EXPECT_EQ(0, image.Load(qrv::ByteSource::Memory(greedy.data(), greedy.size())));
  EXPECT_EQ(0, image.Load(Write("greedy.pcx", greedy).c_str()));
}

TEST_F(PcxReaderTest, Index8PaletteComesFromFileEndShiftedRight) {
  Bytes file = PcxFile(Index8(2, 1), {1, 2}, true);
  // The last three palette entries: 252 and 255 both give 63, 3 gives 0.
  const std::size_t last = file.size() - 9;
  const std::uint8_t tail[9] = {252, 255, 3, 0, 4, 128, 255, 255, 255};
  std::memcpy(&file[last], tail, 9);
  PcxImage image;
  ASSERT_EQ(1, image.Load(Write("palette.pcx", file).c_str()));
  for (int i = 0; i < kPaletteBytes; ++i) {
    ASSERT_EQ(file[file.size() - kPaletteBytes + i] >> 2, image.palette[i]) << "byte " << i;
  }
  EXPECT_EQ(63, image.palette[kPaletteBytes - 9]);
  EXPECT_EQ(63, image.palette[kPaletteBytes - 8]);
  EXPECT_EQ(0, image.palette[kPaletteBytes - 7]);
  ExpectColourTableDerived(image);
}

TEST_F(PcxReaderTest, Index4PaletteFromColourMapKeepsTheRest) {
  PcxImage image;
  LoadSomething(image);
  const Bytes before(image.palette, image.palette + kPaletteBytes);
  const HeaderFields fields = Index4(8, 1, 1);
  ASSERT_EQ(
      1, image.Load(Write("sixteen.pcx", PcxFile(fields, {0xC1, 0xFF, 0, 0, 0}, false)).c_str()));
  EXPECT_EQ(16, image.colour_mode);
  for (int i = 0; i < kPaletteBytes; ++i) {
    const int expected = i < 48 ? fields.colour_map[i] >> 2 : before[i];
    ASSERT_EQ(expected, image.palette[i]) << "byte " << i;
  }
  ExpectColourTableDerived(image);
  EXPECT_EQ(Bytes(8, 1), PixelsOf(image));
}

TEST_F(PcxReaderTest, ReadHeaderGivesWindowSizeAndColourMapOnly) {
  PcxImage image;
  LoadSomething(image);
  const ImageState before = StateOf(image);
  HeaderFields fields = WithWindow(Index8(6, 1), 0, 4, 0, 0);
  for (int i = 0; i < 48; ++i) fields.colour_map[i] = static_cast<std::uint8_t>(4 * i + 3);
  const std::string path = Write("window.pcx", PcxFile(fields, {1, 2, 3, 4, 5, 6}, true));

  ASSERT_EQ(1, image.ReadHeader(path.c_str()));
  EXPECT_EQ(5, image.width);
  EXPECT_EQ(1, image.height);
  EXPECT_STREQ(path.c_str(), image.file_name);
  for (int i = 0; i < kPaletteBytes; ++i) {
    ASSERT_EQ(i < 48 ? i : before.palette[i], image.palette[i]) << "byte " << i;
  }
  EXPECT_EQ(before.pixels, PixelsOf(image));
  EXPECT_EQ(before.colour_mode, image.colour_mode);
  EXPECT_EQ(before.colour_table, StateOf(image).colour_table);

  ASSERT_EQ(1, image.Load(path.c_str()));
  EXPECT_EQ(6, image.width);
}

TEST_F(PcxReaderTest, ConstructorLoadsOrLeavesEmpty) {
  const std::string path = Write("ctor.pcx", PcxFile(Index8(2, 2), {0xC4, 7}, true));
  PcxImage loaded(path.c_str());
  EXPECT_EQ(2, loaded.width);
  EXPECT_EQ(Bytes(4, 7), PixelsOf(loaded));

  PcxImage missing(dir_.Path("missing.pcx").c_str());
  EXPECT_EQ(nullptr, missing.pixels);
  EXPECT_EQ(0, missing.width);
  EXPECT_EQ(0, missing.height);
  EXPECT_EQ(256, missing.colour_mode);
}

TEST_F(PcxReaderTest, ReloadReplacesPixels) {
  PcxImage image;
  LoadSomething(image);
  ASSERT_EQ(1, image.Load(Write("rgb.pcx", PcxFile(Rgb24(1, 1), {9, 8, 7}, false)).c_str()));
  EXPECT_EQ(-1, image.colour_mode);
  EXPECT_EQ((Bytes{9, 8, 7}), PixelsOf(image));
  ASSERT_EQ(1, image.Load(Write("big.pcx", PcxFile(Index8(4, 4), {0xD0, 3}, true)).c_str()));
  EXPECT_EQ(256, image.colour_mode);
  EXPECT_EQ(Bytes(16, 3), PixelsOf(image));
}

// ---------------------------------------------------------------------------------------------
// Files the reader does not decode, and broken ones.

TEST_F(PcxReaderTest, UnsupportedKindsChangeOnlyHeaderAndName) {
  struct Case {
    const char* name;
    std::uint8_t bits_per_pixel;
    std::uint8_t planes;
  };
  const Case cases[] = {{"8bit_2planes", 8, 2}, {"8bit_4planes", 8, 4},  {"4bit", 4, 1},
                        {"2bit", 2, 1},         {"24bit_packed", 24, 1}, {"zero", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcxImage image;
    LoadSomething(image);
    const ImageState before = StateOf(image);
    HeaderFields fields = Index8(2, 2);
    fields.bits_per_pixel = c.bits_per_pixel;
    fields.planes = c.planes;
    const std::string path = Write(std::string(c.name) + ".pcx", PcxFile(fields, {0xC4, 1}, true));
    EXPECT_EQ(1, image.Load(path.c_str()));
    EXPECT_EQ(PcxLoad::kUnsupportedKind, image.load_failure());
    EXPECT_EQ(before, StateOf(image));
    EXPECT_STREQ(path.c_str(), image.file_name);
    EXPECT_EQ(0, std::memcmp(image.header.bytes, HeaderBytes(fields).data(), PcxHeader::kSize));
    // A file of a kind that is read says so after the one that is not.
    ASSERT_EQ(1, image.Load(Write("good.pcx", PcxFile(Index8(2, 1), {4, 5}, true)).c_str()));
    EXPECT_EQ(PcxLoad::kLoaded, image.load_failure());
  }
}

struct BadCase {
  const char* name;
  HeaderFields header;
  Bytes data;
  bool palette_tail;
  PcxLoad reason;
};

HeaderFields Index4BadWindow() {
  HeaderFields f = Index4(8, 1, 1);
  f.xmin = 10;
  f.xmax = 2;
  return f;
}

HeaderFields WithYWindow(HeaderFields f, std::uint16_t ymin, std::uint16_t ymax) {
  f.ymin = ymin;
  f.ymax = ymax;
  return f;
}

HeaderFields WithBytesPerLine(HeaderFields f, std::uint16_t bytes_per_line) {
  f.bytes_per_line = bytes_per_line;
  return f;
}

const Bytes kPlenty(400, 0x11);  // enough data that only the header is at fault

constexpr PcxLoad kWindow = PcxLoad::kEmptyWindow;
constexpr PcxLoad kShort = PcxLoad::kDataTooShort;

const BadCase kBadCases[] = {
    {"index4_plane_line_shorter_than_window", Index4(17, 2, 2), kPlenty, false,
     PcxLoad::kPlaneLinesTooShort},
    {"index4_xmax_below_xmin", Index4BadWindow(), kPlenty, false, kWindow},
    {"index4_ymax_below_ymin", WithYWindow(Index4(8, 1, 1), 5, 2), kPlenty, false, kWindow},
    {"index4_bytes_per_line_0", WithBytesPerLine(Index4(8, 1, 1), 0), kPlenty, false, kWindow},
    {"index8_ymax_below_ymin", WithYWindow(Index8(2, 1), 3, 1), kPlenty, true, kWindow},
    {"index8_bytes_per_line_0", WithBytesPerLine(Index8(2, 1), 0), kPlenty, true, kWindow},
    {"rgb24_ymax_below_ymin", WithYWindow(Rgb24(2, 1), 1, 0), kPlenty, false, kWindow},
    {"rgb24_bytes_per_line_0", WithBytesPerLine(Rgb24(2, 1), 0), kPlenty, false, kWindow},
    // 128 + 100 bytes: not even room for the palette.
    {"index8_shorter_than_header_and_palette", Index8(2, 1), Bytes(100, 1), false,
     PcxLoad::kNoRoomForPalette},
    // Header and palette only: no encoded data at all.
    {"index8_no_data_before_palette", Index8(1, 1), Bytes(kPaletteBytes, 1), false, kShort},
    // Headers asking for far more than the data could decode to.
    {"index8_huge", WithYWindow(Index8(65535, 1), 0, 65535), {0xFF, 0}, true, kShort},
    {"rgb24_huge", WithYWindow(Rgb24(65535, 1), 0, 65535), {0xFF, 0}, false, kShort},
    {"index4_huge", WithYWindow(Index4(65535, 1, 8192), 0, 65535), {0xFF, 0}, false, kShort},
    {"index4_huge_plane_lines", WithBytesPerLine(Index4(8, 1000, 1), 65535), kPlenty, false,
     kShort},
};

TEST_F(PcxReaderTest, BrokenFilesReturn0AndChangeOnlyHeaderAndName) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.name);
    PcxImage image;
    LoadSomething(image);
    const ImageState before = StateOf(image);
    const std::string path =
        Write(std::string(c.name) + ".pcx", PcxFile(c.header, c.data, c.palette_tail));
    EXPECT_EQ(0, image.Load(path.c_str()));
    EXPECT_EQ(c.reason, image.load_failure()) << Reason(image.load_failure());
    EXPECT_EQ(before, StateOf(image));
    EXPECT_STREQ(path.c_str(), image.file_name);
    EXPECT_EQ(0, std::memcmp(image.header.bytes, HeaderBytes(c.header).data(), PcxHeader::kSize));
    // The same bytes in memory are refused for the same reason.
    const Bytes bytes = PcxFile(c.header, c.data, c.palette_tail);
    EXPECT_EQ(0, image.Load(qrv::ByteSource::Memory(bytes.data(), bytes.size())));
    EXPECT_EQ(c.reason, image.load_failure());
  }
}

// n bytes of data decode to at most 63 * n bytes: a header asking exactly that much loads, one
// asking for a byte more is refused. For 256 colours the 0x0C marker counts as data.
TEST_F(PcxReaderTest, DecodedSizeBoundByData) {
  struct Case {
    const char* name;
    HeaderFields at_bound;
    HeaderFields past_bound;
    bool palette_tail;
    int probe;        // a pixel byte the 63 decoded bytes of 0x07 reach
    int probe_value;  // and its value
  };
  // The data is one run of 63 bytes of 0x07: two bytes, which decode to 63 at most (64 with the
  // 0x0C marker before a palette, a byte that decodes to itself).
  const Case cases[] = {
      {"index8", Index8(64, 1), Index8(65, 1), true, 62, 7},
      {"rgb24", Rgb24(21, 1), Rgb24(22, 1), false, 62, 7},  // 3 x 21 = 63
      // Plane lines of 15 and 16 bytes: 4 x 15 = 60 fits 63, 4 x 16 = 64 does not. The bytes
      // fill all four planes' lines.
      {"index4", Index4(8, 1, 15), Index4(8, 1, 16), false, 7, 15},
      {"index4_rows", Index4(8, 15, 1), Index4(8, 16, 1), false, 7, 15},
      // A 1-bit file of one plane asks a quarter of what four planes would: 63 rows of one
      // byte. It is still read as four planes, so its rows become the planes of fewer rows.
      {"index4_one_plane", WithPlanes(Index4(8, 63, 1), 1), WithPlanes(Index4(8, 64, 1), 1), false,
       7, 15},
      {"index4_two_planes", WithPlanes(Index4(8, 31, 1), 2), WithPlanes(Index4(8, 32, 1), 2), false,
       7, 15},
      // A plane count of 0 asks as much as one plane: no file is read as asking nothing.
      {"index4_no_planes", WithPlanes(Index4(8, 63, 1), 0), WithPlanes(Index4(8, 64, 1), 0), false,
       7, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcxImage image;
    const std::string at = Write("at.pcx", PcxFile(c.at_bound, {0xFF, 0x07}, c.palette_tail));
    EXPECT_EQ(1, image.Load(at.c_str()));
    ASSERT_GT(image.PixelBytes(), c.probe);
    EXPECT_EQ(c.probe_value, image.pixels[c.probe]);
    const ImageState loaded = StateOf(image);
    const std::string past = Write("past.pcx", PcxFile(c.past_bound, {0xFF, 0x07}, c.palette_tail));
    EXPECT_EQ(0, image.Load(past.c_str()));
    EXPECT_EQ(loaded, StateOf(image));
  }
}

TEST_F(PcxReaderTest, FileShorterThanHeader) {
  PcxImage image;
  LoadSomething(image);
  const ImageState before = StateOf(image);
  const PcxHeader header_before = image.header;
  Bytes file = HeaderBytes(Index8(2, 1));
  file.resize(60);
  const std::string path = Write("short.pcx", file);
  EXPECT_EQ(0, image.Load(path.c_str()));
  EXPECT_EQ(PcxLoad::kHeaderCutShort, image.load_failure());
  EXPECT_EQ(0, image.ReadHeader(path.c_str()));
  EXPECT_EQ(PcxLoad::kHeaderCutShort, image.load_failure());
  EXPECT_EQ(before, StateOf(image));
  EXPECT_EQ(0, std::memcmp(header_before.bytes, image.header.bytes, PcxHeader::kSize));
  EXPECT_STREQ(path.c_str(), image.file_name);
}

TEST_F(PcxReaderTest, UnopenableFileChangesOnlyTheName) {
  for (const bool header_only : {false, true}) {
    SCOPED_TRACE(header_only ? "ReadHeader" : "Load");
    PcxImage image;
    LoadSomething(image);
    const ImageState before = StateOf(image);
    const PcxHeader header_before = image.header;
    const std::string path = dir_.Path("does-not-exist.pcx");
    EXPECT_EQ(0, header_only ? image.ReadHeader(path.c_str()) : image.Load(path.c_str()));
    EXPECT_EQ(PcxLoad::kCannotOpen, image.load_failure());
    EXPECT_EQ(before, StateOf(image));
    EXPECT_EQ(0, std::memcmp(header_before.bytes, image.header.bytes, PcxHeader::kSize));
    EXPECT_STREQ(path.c_str(), image.file_name);
  }
}

// The header was read, then the file is gone when a decoder opens it again.
TEST_F(PcxReaderTest, DecoderThatCannotReopenLeavesImage) {
  struct Case {
    const char* name;
    Bytes file;
    void (PcxImage::*decode)();
  };
  const Case cases[] = {
      {"Decode16", PcxFile(Index4(8, 1, 1), {0xC4, 0xFF}, false), &PcxImage::Decode16},
      {"Decode256", PcxFile(Index8(2, 1), {1, 2}, true), &PcxImage::Decode256},
      {"Decode24", PcxFile(Rgb24(1, 1), {1, 2, 3}, false), &PcxImage::Decode24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcxImage image;
    LoadSomething(image);
    const std::string path = Write("gone.pcx", c.file);
    ASSERT_EQ(1, image.ReadHeader(path.c_str()));
    std::filesystem::remove(path);
    const ImageState before = StateOf(image);
    (image.*c.decode)();
    EXPECT_EQ(before, StateOf(image));
  }
}

TEST_F(PcxReaderTest, FileNameLengthLimit) {
  // A path of exactly 255 characters loads; 256 and more are refused without touching the
  // name buffer.
  const std::string base = dir_.path() + "/";
  ASSERT_LT(base.size(), 140u);
  const std::string sub = base + std::string(150 - base.size(), 'd');
  std::filesystem::create_directories(sub);
  std::string longest = sub + "/";
  longest += std::string(255 - longest.size() - 4, 'n') + ".pcx";
  ASSERT_EQ(255u, longest.size());
  ASSERT_TRUE(sprite_fixtures::WriteFile(longest, PcxFile(Index8(2, 1), {4, 5}, true)));

  PcxImage image;
  ASSERT_EQ(1, image.Load(longest.c_str()));
  EXPECT_EQ(PcxLoad::kLoaded, image.load_failure());
  EXPECT_EQ((Bytes{4, 5}), PixelsOf(image));
  EXPECT_STREQ(longest.c_str(), image.file_name);
  const ImageState before = StateOf(image);

  for (const std::size_t length : {256u, 257u, 1000u}) {
    SCOPED_TRACE(length);
    const std::string name = longest + std::string(length - 255, 'x');
    EXPECT_EQ(0, image.Load(name.c_str()));
    EXPECT_EQ(PcxLoad::kBadName, image.load_failure());
    EXPECT_EQ(0, image.ReadHeader(name.c_str()));
    EXPECT_EQ(PcxLoad::kBadName, image.load_failure());
    EXPECT_STREQ(longest.c_str(), image.file_name);
    EXPECT_EQ(before, StateOf(image));
  }
  EXPECT_EQ(0, image.Load(nullptr));
  EXPECT_EQ(0, image.ReadHeader(nullptr));
  EXPECT_STREQ(longest.c_str(), image.file_name);
}

// ---------------------------------------------------------------------------------------------
// Round trips through our own writer.

TEST_F(PcxReaderTest, RoundTripThroughWriter) {
  struct Case {
    int width;
    int height;
    int colours;
  };
  const Case cases[] = {{1, 1, 256},   {3, 2, 256}, {8, 5, 256}, {70, 3, 256},
                        {131, 4, 256}, {1, 1, 16},  {10, 3, 16}, {16, 2, 16},
                        {17, 4, 16},   {33, 5, 16}, {70, 3, 16}};
  int seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " colours " +
                 std::to_string(c.colours));
    const auto palette = sprite_fixtures::MakePalette(seed);
    const Bytes pixels = sprite_fixtures::MakePixels(c.width, c.height, seed++);
    const std::string path = dir_.Path("round.pcx");
    ASSERT_EQ(1,
              ExportPcx(pixels.data(), palette.data(), c.width, c.height, c.colours, path.c_str()));
    PcxImage image;
    ASSERT_EQ(1, image.Load(path.c_str()));
    EXPECT_EQ(c.width, image.width);
    EXPECT_EQ(c.height, image.height);
    EXPECT_EQ(c.colours, image.colour_mode);
    Bytes expected = pixels;
    if (c.colours == 16) {
      for (auto& p : expected) p &= 0x0F;
    }
    EXPECT_EQ(expected, PixelsOf(image));
    const int palette_bytes = c.colours == 16 ? 48 : kPaletteBytes;
    EXPECT_EQ(0, std::memcmp(palette.data(), image.palette, palette_bytes));
    ExpectColourTableDerived(image);
  }
}

// ---------------------------------------------------------------------------------------------
// Files written by other programs.

enum class Input { kPpm, kPgm, kIndexed };

struct ToolCase {
  const char* name;
  Input input;
  int colours;  // colours the picture uses
  bool grey;
  std::int32_t colour_mode;
  bool pads_to_even;    // writes an even bytes per line, giving odd widths an extra column
  const char* command;  // {in}, {pal} and {out} are replaced by paths
};

const ToolCase kToolCases[] = {
    {"imagemagick_palette", Input::kPpm, 200, false, 256, false,
     "/usr/bin/convert {in} -type Palette PCX:{out}"},
    {"imagemagick_truecolour", Input::kPpm, 256, false, -1, false,
     "/usr/bin/convert {in} -type TrueColor PCX:{out}"},
    {"ppmtopcx_8bit", Input::kPpm, 200, false, 256, false, "ppmtopcx -8bit {in} > {out}"},
    {"ppmtopcx_24bit", Input::kPpm, 256, false, -1, false, "ppmtopcx -24bit {in} > {out}"},
    {"ppmtopcx_four_planes", Input::kPpm, 16, false, 16, false, "ppmtopcx -planes 4 {in} > {out}"},
    {"pillow_palette", Input::kIndexed, 256, false, 256, true,
     "/usr/bin/python3 -c \"import sys; from PIL import Image; g = Image.open(sys.argv[1]); "
     "p = Image.frombytes('P', g.size, g.tobytes()); p.putpalette(open(sys.argv[2], 'rb').read()); "
     "p.save(sys.argv[3])\" {in} {pal} {out}"},
    {"pillow_rgb", Input::kPpm, 256, false, -1, true,
     "/usr/bin/python3 -c \"import sys; from PIL import Image; "
     "Image.open(sys.argv[1]).save(sys.argv[2])\" {in} {out}"},
    {"ffmpeg_gray", Input::kPgm, 256, true, 256, true,
     "ffmpeg -nostdin -loglevel error -y -i {in} -pix_fmt gray {out}"},
    {"ffmpeg_rgb24", Input::kPpm, 256, false, -1, true,
     "ffmpeg -nostdin -loglevel error -y -i {in} -pix_fmt rgb24 {out}"},
};

std::string Substitute(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    text.replace(at, key.size(), value);
    at += value.size();
  }
  return text;
}

class ExternalPcxTest : public ::testing::TestWithParam<std::tuple<ToolCase, int>> {
 protected:
  TempDir dir_;
};

TEST_P(ExternalPcxTest, LoadsWhatTheProgramWrote) {
  const auto& [tool, width] = GetParam();
  const int height = 4;
  const pcx_tools::Picture picture = pcx_tools::MakePicture(width, height, tool.colours, tool.grey);
  const std::string in = dir_.Path(tool.input == Input::kPpm ? "in.ppm" : "in.pgm");
  const std::string pal = dir_.Path("in.pal");
  const std::string out = dir_.Path("out.pcx");
  ASSERT_TRUE(tool.input == Input::kPpm ? pcx_tools::WritePpm(in, picture)
                                        : pcx_tools::WritePgm(in, picture));
  ASSERT_TRUE(pcx_tools::WritePalette(pal, picture));
  std::string command = Substitute(tool.command, "{in}", pcx_tools::Quote(in));
  command = Substitute(command, "{pal}", pcx_tools::Quote(pal));
  command = Substitute(command, "{out}", pcx_tools::Quote(out));
  ASSERT_EQ(0, pcx_tools::Run(command)) << command;

  PcxImage image;
  ASSERT_EQ(1, image.Load(out.c_str()));
  ASSERT_EQ(tool.colour_mode, image.colour_mode);
  const int expected_width =
      (tool.colour_mode != 16 && tool.pads_to_even) ? (width + 1) / 2 * 2 : width;
  ASSERT_EQ(expected_width, image.width);
  ASSERT_EQ(height, image.height);
  const int planes = tool.colour_mode == -1 ? 3 : 1;
  ASSERT_EQ(static_cast<std::int64_t>(planes) * expected_width * height, image.PixelBytes());

  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* colour = picture.Colour(x, y);
      for (int c = 0; c < 3; ++c) {
        if (tool.colour_mode == -1) {
          ASSERT_EQ(colour[c], image.pixels[(3 * y + c) * expected_width + x])
              << "x " << x << " y " << y << " channel " << c;
        } else {
          const int index = image.pixels[y * expected_width + x];
          if (tool.colour_mode == 16) {
            ASSERT_LT(index, 16);
          }
          ASSERT_EQ(colour[c] >> 2, image.palette[3 * index + c])
              << "x " << x << " y " << y << " channel " << c;
        }
      }
    }
  }
  if (tool.colour_mode != -1) ExpectColourTableDerived(image);
}

INSTANTIATE_TEST_SUITE_P(Programs, ExternalPcxTest,
                         ::testing::Combine(::testing::ValuesIn(kToolCases),
                                            ::testing::Values(5, 8, 13, 70)),
                         [](const ::testing::TestParamInfo<ExternalPcxTest::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_width" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace

namespace {

// 1-bit files of one plane as netpbm writes them load, read as four planes: decoded line k of
// the data is plane k % 4 of row k / 4. The data is decoded here by a reference of the
// run-length rule, checked against the PBM picture it was made from.
struct OnePlaneCase {
  const char* name;
  const char* pbmmake;   // arguments of pbmmake
  const char* ppmtopcx;  // arguments of ppmtopcx
};

Bytes ReferenceDecode(const Bytes& file, std::size_t capacity) {
  Bytes out;
  for (std::size_t i = PcxHeader::kSize; i < file.size() && out.size() < capacity; ++i) {
    if (file[i] >= 0xC0 && i + 1 < file.size()) {
      out.insert(out.end(), file[i] & 0x3F, file[i + 1]);
      ++i;
    } else if (file[i] < 0xC0) {
      out.push_back(file[i]);
    }
  }
  out.resize(capacity, 0);
  return out;
}

TEST(NetpbmOnePlaneTest, LoadsAsFourPlanes) {
  const OnePlaneCase cases[] = {
      {"black 640x480", "-black 640 480", ""},
      {"grey 320x200, one plane", "-gray 320 200", "-planes 1"},
      {"grey 37x9", "-gray 37 9", ""},
  };
  for (const OnePlaneCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string pbm = dir.Path("in.pbm");
    const std::string pcx = dir.Path("out.pcx");
    ASSERT_EQ(0,
              pcx_tools::Run(std::string("pbmmake ") + c.pbmmake + " > " + pcx_tools::Quote(pbm)));
    ASSERT_EQ(0, pcx_tools::Run("ppmtopcx " + std::string(c.ppmtopcx) + " " +
                                pcx_tools::Quote(pbm) + " > " + pcx_tools::Quote(pcx)));
    const Bytes picture = sprite_fixtures::ReadFile(pbm);
    const Bytes file = sprite_fixtures::ReadFile(pcx);
    ASSERT_GT(file.size(), static_cast<std::size_t>(PcxHeader::kSize));
    ASSERT_EQ(1, file[PcxHeader::kBitsPerPixel]);
    ASSERT_EQ(1, file[PcxHeader::kPlanes]);

    // The PBM: "P4", width, height, then rows of (width + 7) / 8 bytes, bit 7 leftmost.
    int width = 0;
    int height = 0;
    int header_end = 0;
    ASSERT_EQ(2, std::sscanf(reinterpret_cast<const char*>(picture.data()), "P4 %d %d%n", &width,
                             &height, &header_end));
    const std::size_t pbm_start = static_cast<std::size_t>(header_end) + 1;
    const std::int64_t bpl = qrv::LoadU16(file.data() + PcxHeader::kBytesPerLine);
    const std::size_t pbm_line = static_cast<std::size_t>((width + 7) / 8);
    ASSERT_GE(bpl, static_cast<std::int64_t>(pbm_line));
    const Bytes lines = ReferenceDecode(file, static_cast<std::size_t>(4 * bpl * height));
    // Each decoded line of the file shows the PBM's row: a set bit means the same colour
    // (black) throughout, whichever bit value the colour map gives black.
    const auto bit = [](const std::uint8_t* line, int x) {
      return (line[x / 8] >> (7 - x % 8)) & 1;
    };
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = &lines[static_cast<std::size_t>(y * bpl)];
      const std::uint8_t* black = &picture[pbm_start + y * pbm_line];
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* rgb = &file[PcxHeader::kColourMap + 3 * bit(row, x)];
        const bool shows_black = rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0;
        ASSERT_EQ(shows_black, bit(black, x) == 1) << "x " << x << " y " << y;
      }
    }

    PcxImage image;
    ASSERT_EQ(1, image.Load(pcx.c_str()));
    EXPECT_EQ(kColourModeIndex4, image.colour_mode);
    ASSERT_EQ(width, image.width);
    ASSERT_EQ(height, image.height);
    ASSERT_EQ(std::int64_t{width} * height, image.PixelBytes());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        int value = 0;
        for (int k = 0; k < 4; ++k) {
          value |= bit(&lines[static_cast<std::size_t>((4 * y + k) * bpl)], x) << k;
        }
        ASSERT_EQ(value, image.pixels[y * width + x]) << "x " << x << " y " << y;
      }
    }
    for (int i = 0; i < 48; ++i) EXPECT_EQ(file[PcxHeader::kColourMap + i] >> 2, image.palette[i]);
  }
}

}  // namespace
