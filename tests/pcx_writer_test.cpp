// The PCX writers: the run-length encoder, the header fields and file layout of both forms,
// the planar packing, ExportPcx and its failures, BuildColourSet and PaletteColourCount.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "image/byte_sink.h"
#include "pcx/pcx_image.h"
#include "pcx/pcx_rle.h"
#include "support/pcx_external.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using Bytes = std::vector<std::uint8_t>;
using sprite_fixtures::Palette;
using sprite_fixtures::TempDir;

Bytes Repeat(std::uint8_t value, std::size_t count) {
  return Bytes(count, value);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Encode(const Bytes& line) {
  Bytes out(qrv::PcxEncodedLineCapacity(line.size()));
  out.resize(qrv::EncodePcxLine(line.data(), line.size(), out.data()));
  return out;
}

// The encoder step by step as the format describes it, one byte at a time.
Bytes ReferenceEncode(const Bytes& line) {
  Bytes out;
  std::size_t j = 0;
  while (j < line.size()) {
    const std::uint8_t b = line[j++];
    int covered = 1;
    while (j < line.size() && line[j] == b && covered < 63) {
      ++covered;
      ++j;
    }
    if (covered >= 2 || b >= 0xC0) {
      out.push_back(static_cast<std::uint8_t>(0xC0 | covered));
      out.push_back(b);
    } else {
      out.push_back(b);
    }
  }
  return out;
}

Bytes Decode(const Bytes& encoded) {
  Bytes out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] >= 0xC0 && i + 1 < encoded.size()) {
      out.insert(out.end(), encoded[i] & 0x3F, encoded[i + 1]);
      ++i;
    } else {
      out.push_back(encoded[i]);
    }
  }
  return out;
}

struct RleCase {
  const char* name;
  Bytes line;
  Bytes encoded;
};

TEST(PcxRle, EncodesLines) {
  const RleCase cases[] = {
      {"empty line", {}, {}},
      {"run, single high byte, bare byte",
       {0x05, 0x05, 0x05, 0xC8, 0x07},
       {0xC3, 0x05, 0xC1, 0xC8, 0x07}},
      {"64 equal bytes: a full run, then a bare byte", Repeat(0x09, 64), {0xFF, 0x09, 0x09}},
      {"130 zeros", Repeat(0x00, 130), {0xFF, 0x00, 0xFF, 0x00, 0xC4, 0x00}},
      {"63 equal bytes: one full run", Repeat(0xFE, 63), {0xFF, 0xFE}},
      {"127 high bytes: the last one alone is still a pair",
       Repeat(0xC5, 127),
       {0xFF, 0xC5, 0xFF, 0xC5, 0xC1, 0xC5}},
      {"two equal low bytes are a pair", {0x07, 0x07}, {0xC2, 0x07}},
      {"single bytes at the edges of the count range",
       {0xBF, 0xC0, 0xFF, 0x00},
       {0xBF, 0xC1, 0xC0, 0xC1, 0xFF, 0x00}},
      {"distinct low bytes stay bare",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"a high byte inside distinct bytes",
       {1, 2, 3, 4, 5, 6, 7, 0xC0, 8, 9, 10, 11},
       {1, 2, 3, 4, 5, 6, 7, 0xC1, 0xC0, 8, 9, 10, 11}},
      {"a pair right behind eight distinct bytes",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10},
       {1, 2, 3, 4, 5, 6, 7, 8, 0xC2, 9, 10}},
      {"a run ending at the line end",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9},
       {1, 2, 3, 4, 5, 6, 7, 8, 0xC3, 9}},
  };
  for (const RleCase& c : cases) {
    EXPECT_EQ(Encode(c.line), c.encoded) << c.name;
  }
}

// Lines of every length up to 80 (all word alignments) with short and long runs, bytes on
// both sides of 0xC0 and stretches of distinct bytes: the fast encoder must agree with the
// byte-at-a-time one and decode back to the line.
TEST(PcxRle, AgreesWithByteByByteEncodingAndDecodesBack) {
  std::mt19937 random(12345);
  for (int length = 0; length <= 80; ++length) {
    for (int trial = 0; trial < 40; ++trial) {
      Bytes line;
      while (line.size() < static_cast<std::size_t>(length)) {
        const int kind = static_cast<int>(random() % 4);
        const std::uint8_t value = static_cast<std::uint8_t>(random());
        const std::size_t run = kind == 0 ? 1 + random() % 140 : 1 + random() % 3;
        line.insert(line.end(), run, kind == 3 ? static_cast<std::uint8_t>(value % 192) : value);
      }
      line.resize(static_cast<std::size_t>(length));
      const Bytes encoded = Encode(line);
      ASSERT_EQ(encoded, ReferenceEncode(line)) << "length " << length << " trial " << trial;
      ASSERT_EQ(Decode(encoded), line);
      ASSERT_LE(encoded.size(), 2 * line.size());
    }
  }
}

// --- Writing images ------------------------------------------------------------------------

Palette RampPalette() {
  Palette palette{};
  for (int i = 0; i < kPaletteBytes; ++i) palette[i] = static_cast<std::uint8_t>((i * 5 + 1) % 64);
  return palette;
}

// Writes the image into memory as ExportPcx would for `colours`.
Bytes SaveToMemory(PcxImage& image, int colours) {
  Bytes bytes;
  qrv::ByteSink sink(&bytes);
  int result;
  if (colours == 16) {
    image.PackPlanes();
    result = image.Write16(sink);
  } else {
    result = image.Write256(sink);
  }
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(sink.Commit());
  return bytes;
}

void AssignImage(PcxImage& image, const Bytes& pixels, int width, int height,
                 const Palette& palette) {
  image.Assign(pixels.data(), width, height, palette.data());
}

struct HeaderCase {
  int width;
  int height;
  int colours;
  int bits_per_pixel;
  int planes;
  int bytes_per_line;
};

TEST(PcxWriter, HeaderFields) {
  const HeaderCase cases[] = {
      {3, 2, 256, 8, 1, 3},  // odd width: bytes per line not rounded up
      {1, 1, 256, 8, 1, 1}, {320, 200, 256, 8, 1, 320}, {1, 3, 16, 1, 4, 2},
      {16, 1, 16, 1, 4, 2}, {17, 2, 16, 1, 4, 4},       {33, 1, 16, 1, 4, 6},
  };
  const Palette palette = RampPalette();
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.colours);
    PcxImage image;
    AssignImage(image, sprite_fixtures::MakePixels(c.width, c.height, 3), c.width, c.height,
                palette);
    const Bytes file = SaveToMemory(image, c.colours);
    ASSERT_GE(file.size(), 128u);
    const std::uint8_t* h = file.data();
    EXPECT_EQ(h[0], 0x0A);  // manufacturer
    EXPECT_EQ(h[1], 5);     // version
    EXPECT_EQ(h[2], 1);     // run-length encoding
    EXPECT_EQ(h[3], c.bits_per_pixel);
    EXPECT_EQ(qrv::LoadU16(h + 4), 0);              // xmin
    EXPECT_EQ(qrv::LoadU16(h + 6), 0);              // ymin
    EXPECT_EQ(qrv::LoadU16(h + 8), c.width - 1);    // xmax
    EXPECT_EQ(qrv::LoadU16(h + 10), c.height - 1);  // ymax
    EXPECT_EQ(qrv::LoadU16(h + 12), c.width);       // horizontal "resolution"
    EXPECT_EQ(qrv::LoadU16(h + 14), c.height);      // vertical "resolution"
    for (int i = 0; i < 48; ++i) EXPECT_EQ(h[16 + i], palette[i] << 2) << "colour map " << i;
    EXPECT_EQ(h[64], 0);  // reserved
    EXPECT_EQ(h[65], c.planes);
    EXPECT_EQ(qrv::LoadU16(h + 66), c.bytes_per_line);
    EXPECT_EQ(qrv::LoadU16(h + 68), 0);  // palette info
    for (int i = 70; i < 128; ++i) EXPECT_EQ(h[i], 0) << "filler " << i;
    // The header copy is what went into the file.
    EXPECT_EQ(0, std::memcmp(image.header.bytes, h, 128));
  }
}

TEST(PcxWriter, Writes256ColourFileRowByRow) {
  Palette palette{};
  palette[0] = 63;  // stored as 252
  palette[1] = 1;   // stored as 4
  palette[767] = 62;
  // Row 0: a pair of 01 and a single C8; row 1: 05 05, then 05 alone would join a run if rows
  // were joined.
  const Bytes pixels = {0x01, 0x01, 0xC8, 0x05, 0x05, 0x05};
  PcxImage image;
  AssignImage(image, pixels, 3, 2, palette);
  const Bytes file = SaveToMemory(image, 256);

  Bytes shifted(palette.begin(), palette.end());
  for (auto& b : shifted) b = static_cast<std::uint8_t>(b << 2);
  const Bytes body = {0xC2, 0x01, 0xC1, 0xC8,  // row 0
                      0xC3, 0x05,              // row 1
                      0x0C};                   // palette marker
  ASSERT_EQ(file.size(), 128 + body.size() + 768);
  EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 128 + body.size()), body);
  EXPECT_EQ(Bytes(file.end() - 768, file.end()), shifted);
  EXPECT_EQ(file[file.size() - 768], 252);
  EXPECT_EQ(file[file.size() - 767], 4);
  EXPECT_EQ(file[file.size() - 766], 0);
  EXPECT_EQ(file.back(), 248);
  // The image's own palette is left as it was.
  EXPECT_EQ(0, std::memcmp(image.palette, palette.data(), kPaletteBytes));
}

TEST(PcxWriter, RunsStopAtEveryRowEnd) {
  for (std::uint8_t v : {std::uint8_t{0}, std::uint8_t{7}, std::uint8_t{191}}) {
    const int width = 100, height = 4;
    PcxImage image;
    AssignImage(image, Repeat(v, width * height), width, height, RampPalette());
    const Bytes file = SaveToMemory(image, 256);
    Bytes expected;
    for (int r = 0; r < height; ++r) expected.insert(expected.end(), {0xFF, v, 0xE5, v});
    expected.push_back(0x0C);
    ASSERT_EQ(file.size(), 128 + expected.size() + 768);
    EXPECT_EQ(Bytes(file.begin() + 128, file.end() - 768), expected) << int(v);
  }
}

// Plane k's bit for the pixel at column x of row r, from a packed planar buffer.
int PlaneBit(const std::uint8_t* planar, int line_bytes, int r, int k, int x) {
  return (planar[4 * line_bytes * r + k * line_bytes + x / 8] >> (7 - x % 8)) & 1;
}

TEST(PcxWriter, PacksFourPlanesPerRow) {
  struct Case {
    int width, height, line_bytes;
  } cases[] = {{10, 3, 2}, {1, 2, 2}, {16, 2, 2}, {17, 1, 4}, {33, 2, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Bytes pixels = sprite_fixtures::MakePixels(c.width, c.height, 9);
    pixels[0] = 5;  // planes 0 and 2 set, 1 and 3 clear
    PcxImage image;
    AssignImage(image, pixels, c.width, c.height, RampPalette());
    image.PackPlanes();
    ASSERT_NE(image.planar, nullptr);
    EXPECT_EQ(image.planar[0] & 0x80, 0x80);
    EXPECT_EQ(image.planar[c.line_bytes] & 0x80, 0);
    EXPECT_EQ(image.planar[2 * c.line_bytes] & 0x80, 0x80);
    EXPECT_EQ(image.planar[3 * c.line_bytes] & 0x80, 0);
    // Every pixel's low four bits are in its row's four plane lines; rows follow the pixel
    // layout (row r starts at pixel r x width).
    for (int r = 0; r < c.height; ++r) {
      for (int x = 0; x < c.width; ++x) {
        const int p = pixels[r * c.width + x];
        for (int k = 0; k < 4; ++k) {
          ASSERT_EQ(PlaneBit(image.planar, c.line_bytes, r, k, x), (p >> k) & 1)
              << "row " << r << " column " << x << " plane " << k;
        }
      }
    }
  }
}

TEST(PcxWriter, Writes16ColourFileFromPlanes) {
  // Width 10: plane lines of 2 bytes, a row of 8 bytes encoded as one line, so runs continue
  // from one plane line into the next but never into the next row.
  const int width = 10, height = 2;
  Bytes pixels(width * height, 0x0F);                        // all four planes all set in row 0
  for (int x = 0; x < width; ++x) pixels[width + x] = 0x10;  // bit 4 only: all planes clear
  PcxImage image;
  AssignImage(image, pixels, width, height, RampPalette());
  const Bytes file = SaveToMemory(image, 16);
  // Row 0 plane line: FF C0 (10 set bits, fill 0); four of them. Row 1: eight zero bytes.
  const Bytes body = {0xC1, 0xFF, 0xC1, 0xC0, 0xC1, 0xFF, 0xC1, 0xC0, 0xC1,
                      0xFF, 0xC1, 0xC0, 0xC1, 0xFF, 0xC1, 0xC0, 0xC8, 0x00};
  EXPECT_EQ(Bytes(file.begin() + 128, file.end()), body);  // nothing after the image data
}

TEST(PcxWriter, ColourCountChoosesTheForm) {
  TempDir dir;
  const Bytes pixels = sprite_fixtures::MakePixels(5, 3, 1);
  const Palette palette = RampPalette();
  for (int colours : {2, 24, 255, 256, 0, -1, 16}) {
    const std::string path = dir.Path("c" + std::to_string(colours) + ".pcx");
    ASSERT_EQ(ExportPcx(pixels.data(), palette.data(), 5, 3, colours, path.c_str()), 1);
    const Bytes file = sprite_fixtures::ReadFile(path);
    ASSERT_GE(file.size(), 128u);
    EXPECT_EQ(file[3], colours == 16 ? 1 : 8) << colours;
    EXPECT_EQ(file[65], colours == 16 ? 4 : 1) << colours;
  }
}

TEST(PcxWriter, ExportLeavesCallerDataAndWritesTheSameAsSave) {
  TempDir dir;
  const Palette palette = RampPalette();
  for (int colours : {256, 16}) {
    Bytes pixels = sprite_fixtures::MakePixels(7, 5, 4);
    const Bytes pixels_before = pixels;
    const Palette palette_before = palette;
    const std::string path = dir.Path("e.pcx");
    ASSERT_EQ(ExportPcx(pixels.data(), palette.data(), 7, 5, colours, path.c_str()), 1);
    EXPECT_EQ(pixels, pixels_before);
    EXPECT_EQ(palette, palette_before);

    PcxImage image;
    AssignImage(image, pixels, 7, 5, palette);
    EXPECT_EQ(sprite_fixtures::ReadFile(path), SaveToMemory(image, colours)) << colours;
    // The pixels were only borrowed: releasing them now must not upset the export image.
    pixels.clear();
    pixels.shrink_to_fit();
  }
}

TEST(PcxWriter, ReplacesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.Write("old.pcx", Repeat(0xAA, 5000));
  const Bytes pixels = sprite_fixtures::MakePixels(4, 4, 2);
  ASSERT_EQ(ExportPcx(pixels.data(), RampPalette().data(), 4, 4, 256, path.c_str()), 1);
  PcxImage image;
  AssignImage(image, pixels, 4, 4, RampPalette());
  EXPECT_EQ(sprite_fixtures::ReadFile(path), SaveToMemory(image, 256));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"old.pcx"});
}

TEST(PcxWriter, LargestDescribableSizes) {
  TempDir dir;
  for (auto [width, height] : {std::pair{65535, 1}, std::pair{1, 65535}}) {
    const Bytes pixels(static_cast<std::size_t>(width) * height, 0xC7);
    const std::string path = dir.Path("big.pcx");
    for (int colours : {256, 16}) {
      ASSERT_EQ(
          ExportPcx(pixels.data(), RampPalette().data(), width, height, colours, path.c_str()), 1);
      const Bytes file = sprite_fixtures::ReadFile(path);
      ASSERT_GE(file.size(), 128u);
      EXPECT_EQ(qrv::LoadU16(file.data() + 8), width - 1);
      EXPECT_EQ(qrv::LoadU16(file.data() + 12), width);
      EXPECT_EQ(qrv::LoadU16(file.data() + 10), height - 1);
    }
  }
}

struct FailureCase {
  const char* name;
  bool null_pixels;
  bool null_palette;
  int width;
  int height;
  std::string file;  // inside the test directory unless it starts with '/'
  // What CheckPcxExport finds; kNone where the name or the system refuses the save.
  PcxSaveRefusal refusal = PcxSaveRefusal::kNone;
};

TEST(PcxWriter, ExportFailsWithoutWritingAnything) {
  const FailureCase cases[] = {
      {"width 0", false, false, 0, 4, "a.pcx", PcxSaveRefusal::kBadSize},
      {"height 0", false, false, 4, 0, "a.pcx", PcxSaveRefusal::kBadSize},
      {"negative width", false, false, -3, 4, "a.pcx", PcxSaveRefusal::kBadSize},
      {"negative height", false, false, 4, -1, "a.pcx", PcxSaveRefusal::kBadSize},
      {"width above 65535", false, false, 65536, 1, "a.pcx", PcxSaveRefusal::kBadSize},
      {"height above 65535", false, false, 1, 65536, "a.pcx", PcxSaveRefusal::kBadSize},
      {"no pixels", true, false, 4, 4, "a.pcx", PcxSaveRefusal::kNoPixels},
      {"no palette", false, true, 4, 4, "a.pcx", PcxSaveRefusal::kNoPalette},
      {"empty name", false, false, 4, 4, ""},
      {"name of 256 characters", false, false, 4, 4, std::string(256, 'n')},
      {"missing directory", false, false, 4, 4, "no/such/dir/a.pcx"},
      {"a full device", false, false, 4, 4, "/dev/full"},
  };
  for (const FailureCase& c : cases) {
    for (int colours : {256, 16}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << colours << " colours");
      TempDir dir;
      const Bytes pixels(65536, 3);
      const Palette palette = RampPalette();
      const std::string path = c.file.empty() || c.file[0] == '/' ? c.file : dir.Path(c.file);
      // A long name is given as it is, relative to the directory the test runs in; it must
      // fail before anything is created.
      const std::string name = c.file.size() >= 256 ? c.file : path;
      EXPECT_EQ(CheckPcxExport(c.null_pixels ? nullptr : pixels.data(),
                               c.null_palette ? nullptr : palette.data(), c.width, c.height),
                c.refusal);
      EXPECT_EQ(ExportPcx(c.null_pixels ? nullptr : pixels.data(),
                          c.null_palette ? nullptr : palette.data(), c.width, c.height, colours,
                          name.c_str()),
                0);
      EXPECT_TRUE(dir.List().empty());
      if (name.empty() || name[0] != '/') {
        EXPECT_FALSE(sprite_fixtures::FileExists(name)) << name;
      }
    }
  }
}

// Save, Write256 and Write16 say why they refused an image; a save the system fails is no
// refusal (errno tells why).
TEST(PcxWriter, RefusedSavesSayWhy) {
  TempDir dir;
  const Bytes pixels = sprite_fixtures::MakePixels(4, 4, 1);
  for (int colours : {256, 16}) {
    SCOPED_TRACE(colours);
    PcxImage image;
    EXPECT_EQ(image.Save(colours, dir.Path("empty.pcx").c_str()), 0);  // 0 x 0, no pixels
    EXPECT_EQ(image.save_refusal(), PcxSaveRefusal::kBadSize);
    AssignImage(image, pixels, 4, 4, RampPalette());
    image.height = 8;  // the buffer holds 4 rows
    EXPECT_EQ(image.Save(colours, dir.Path("short.pcx").c_str()), 0);
    EXPECT_EQ(image.save_refusal(), PcxSaveRefusal::kNoPixels);
    image.height = 4;
    EXPECT_EQ(image.Save(colours, "/dev/full"), 0);
    EXPECT_EQ(image.save_refusal(), PcxSaveRefusal::kNone);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(image.Save(colours, dir.Path("good.pcx").c_str()), 1);
    EXPECT_EQ(image.save_refusal(), PcxSaveRefusal::kNone);
  }
  PcxImage unnamed;
  AssignImage(unnamed, pixels, 4, 4, RampPalette());
  EXPECT_EQ(unnamed.Write256(), 0);
  EXPECT_EQ(unnamed.save_refusal(), PcxSaveRefusal::kBadName);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"good.pcx"});
  EXPECT_STREQ(Reason(PcxSaveRefusal::kNoPlanes), "no 16-colour planes packed for its size");
}

TEST(PcxWriter, NameOf255CharactersFits) {
  TempDir dir;
  std::string name = dir.path() + "/";
  name += std::string(255 - name.size(), 'x');
  ASSERT_EQ(name.size(), 255u);
  const Bytes pixels = sprite_fixtures::MakePixels(3, 3, 5);
  EXPECT_EQ(ExportPcx(pixels.data(), RampPalette().data(), 3, 3, 256, name.c_str()), 1);
  EXPECT_TRUE(sprite_fixtures::FileExists(name));
}

TEST(PcxWriter, SaveKeepsTheNameWhenTheNewOneDoesNotFit) {
  TempDir dir;
  PcxImage image;
  AssignImage(image, sprite_fixtures::MakePixels(3, 3, 5), 3, 3, RampPalette());
  const std::string first = dir.Path("first.pcx");
  ASSERT_EQ(image.Save(256, first.c_str()), 1);
  EXPECT_EQ(image.Save(256, std::string(300, 'y').c_str()), 0);
  EXPECT_EQ(image.save_refusal(), PcxSaveRefusal::kBadName);
  EXPECT_STREQ(image.file_name, first.c_str());
  // A null name writes the file named last.
  std::remove(first.c_str());
  EXPECT_EQ(image.Save(16, nullptr), 1);
  EXPECT_TRUE(sprite_fixtures::FileExists(first));
}

TEST(PcxWriter, Write16NeedsPlanesPackedForTheCurrentSize) {
  TempDir dir;
  PcxImage image;
  AssignImage(image, sprite_fixtures::MakePixels(8, 4, 5), 8, 4, RampPalette());
  const std::string name = dir.Path("planes.pcx");
  std::strcpy(image.file_name, name.c_str());
  EXPECT_EQ(image.Write16(), 0);  // never packed
  EXPECT_EQ(image.save_refusal(), PcxSaveRefusal::kNoPlanes);
  image.PackPlanes();
  AssignImage(image, sprite_fixtures::MakePixels(40, 4, 5), 40, 4, RampPalette());
  EXPECT_EQ(image.Write16(), 0);  // packed for a narrower image
  EXPECT_EQ(image.save_refusal(), PcxSaveRefusal::kNoPlanes);
  EXPECT_TRUE(dir.List().empty());
  image.PackPlanes();
  EXPECT_EQ(image.Write16(), 1);
  EXPECT_EQ(image.save_refusal(), PcxSaveRefusal::kNone);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"planes.pcx"});
}

// Buffers a caller put in `pixels` directly (the field is plain) are written as width x height
// says, in both forms and by both paths; a lie the recorded buffer can catch, a null buffer and
// a size PCX cannot hold are still refused.
TEST(PcxWriter, WritesPixelsACallerSetDirectly) {
  TempDir dir;
  const int width = 21, height = 6;
  const Bytes pixels = sprite_fixtures::MakePixels(width, height, 4);
  PcxImage assigned;
  AssignImage(assigned, pixels, width, height, RampPalette());
  for (bool replace_a_buffer : {false, true}) {
    for (int colours : {256, 16}) {
      SCOPED_TRACE(testing::Message() << (replace_a_buffer ? "replacing an assigned buffer" : "")
                                      << colours << " colours");
      PcxImage direct;
      std::memcpy(direct.palette, RampPalette().data(), kPaletteBytes);
      if (replace_a_buffer) {
        AssignImage(direct, Bytes(4, 1), 2, 2, RampPalette());
        delete[] direct.pixels;
      }
      direct.pixels = new std::uint8_t[pixels.size()];
      std::memcpy(direct.pixels, pixels.data(), pixels.size());
      direct.width = width;
      direct.height = height;
      EXPECT_EQ(SaveToMemory(direct, colours), SaveToMemory(assigned, colours));
      const std::string path = dir.Path("direct.pcx");
      ASSERT_EQ(direct.Save(colours, path.c_str()), 1);
      EXPECT_EQ(sprite_fixtures::ReadFile(path), SaveToMemory(assigned, colours));
    }
  }
  PcxImage refused;
  AssignImage(refused, pixels, width, height, RampPalette());
  refused.height = height + 1;  // more rows than the recorded buffer holds
  EXPECT_EQ(refused.Save(256, dir.Path("lie.pcx").c_str()), 0);
  delete[] refused.pixels;
  refused.pixels = nullptr;
  refused.height = height;
  EXPECT_EQ(refused.Save(256, dir.Path("null.pcx").c_str()), 0);
  refused.pixels = new std::uint8_t[70000]();
  refused.width = 70000;
  refused.height = 1;
  EXPECT_EQ(refused.Save(256, dir.Path("wide.pcx").c_str()), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"direct.pcx"});
}

// A failed ExportPcx leaves errno telling why, for the converter's line on standard error.
TEST(PcxWriter, FailedExportLeavesTheReasonInErrno) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Path("folder.pcx").c_str(), 0755), 0);
  const Bytes pixels = sprite_fixtures::MakePixels(4, 4, 2);
  struct Case {
    const char* name;
    std::string file;
    int width;
    int error;
  };
  const Case cases[] = {
      {"a directory in the way", dir.Path("folder.pcx"), 4, EISDIR},
      {"a missing directory", dir.Path("none/a.pcx"), 4, ENOENT},
      {"a full device", "/dev/full", 4, ENOSPC},
      {"a name of 256 characters", std::string(256, 'n'), 4, ENAMETOOLONG},
      {"no pixels to write", dir.Path("a.pcx"), 0, EINVAL},
  };
  for (const Case& c : cases) {
    for (int colours : {256, 16}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << colours << " colours");
      errno = 0;
      EXPECT_EQ(ExportPcx(pixels.data(), RampPalette().data(), c.width, 4, colours, c.file.c_str()),
                0);
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"folder.pcx"});
}

// Runs `save` in a child whose files may not grow past `limit` bytes; returns its result.
template <typename Save>
int ResultUnderFileSizeLimit(rlim_t limit, Save save) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    _exit(save());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PcxWriter, FailedWriteReportsZeroAndKeepsTheOldFile) {
  TempDir dir;
  const Bytes old_contents = Repeat(0x5A, 300);
  const std::string path = dir.Write("keep.pcx", old_contents);
  const int width = 200, height = 200;
  const Bytes pixels = sprite_fixtures::MakePixels(width, height, 8);  // little to compress
  const Palette palette = RampPalette();
  for (int colours : {256, 16}) {
    const int result = ResultUnderFileSizeLimit(4096, [&] {
      return ExportPcx(pixels.data(), palette.data(), width, height, colours, path.c_str());
    });
    EXPECT_EQ(result, 0) << colours;
    EXPECT_EQ(sprite_fixtures::ReadFile(path), old_contents) << colours;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"keep.pcx"}) << colours;
  }
  // The same save with room succeeds.
  EXPECT_EQ(ResultUnderFileSizeLimit(RLIM_INFINITY,
                                     [&] {
                                       return ExportPcx(pixels.data(), palette.data(), width,
                                                        height, 256, path.c_str());
                                     }),
            1);
  EXPECT_NE(sprite_fixtures::ReadFile(path), old_contents);
}

// 16-colour files as other programs read them: each pixel's low four bits through palette
// entries 0..15, every component shifted left by 2.
TEST(PcxWriter, SixteenColourFilesReadByOtherPrograms) {
  TempDir dir;
  Palette palette = RampPalette();
  palette[0] = 63;  // 252
  palette[47] = 1;  // 4
  struct Case {
    int width, height;
  } cases[] = {{1, 1}, {1, 5}, {10, 3}, {17, 4}, {33, 2}, {64, 3}};
  for (const Case& c : cases) {
    Bytes pixels = sprite_fixtures::MakePixels(c.width, c.height, c.width);
    const std::string path = dir.Path("p16.pcx");
    ASSERT_EQ(ExportPcx(pixels.data(), palette.data(), c.width, c.height, 16, path.c_str()), 1);
    for (pcx_external::Decoder decoder : pcx_external::kAllDecoders) {
      // Pillow finds plane k at k x ceil(width / 8) bytes into the row, whatever the bytes per
      // line say, so it can only read widths whose plane lines need no fill byte.
      const bool plane_lines_padded = (c.width + 7) / 8 != 2 * ((c.width + 15) / 16);
      if (decoder == pcx_external::Decoder::kPillow && plane_lines_padded) continue;
      SCOPED_TRACE(testing::Message()
                   << pcx_external::DecoderName(decoder) << " " << c.width << "x" << c.height);
      pcx_external::RgbPicture picture;
      std::string error;
      ASSERT_TRUE(pcx_external::Decode(decoder, path, dir.path(), &picture, &error)) << error;
      ASSERT_EQ(picture.width, c.width);
      ASSERT_EQ(picture.height, c.height);
      for (int i = 0; i < c.width * c.height; ++i) {
        const int entry = pixels[i] & 0x0F;
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(picture.rgb[3 * i + k], palette[3 * entry + k] << 2)
              << "pixel " << i << " component " << k;
        }
      }
    }
  }
}

// --- Colour sets ---------------------------------------------------------------------------

struct ColourSetCase {
  const char* name;
  Bytes pixels;
  int flags;
  int result;
  Bytes set;  // the 16 entries afterwards; empty: the set must stay untouched
};

TEST(ColourSet, BuildColourSet) {
  Bytes sixteen_nonzero, seventeen, sixteen;
  for (int v = 1; v <= 16; ++v) sixteen_nonzero.push_back(static_cast<std::uint8_t>(v * 3));
  for (int v = 0; v < 17; ++v) seventeen.push_back(static_cast<std::uint8_t>(200 - v));
  for (int v = 15; v >= 0; --v) sixteen.push_back(static_cast<std::uint8_t>(v * 10));
  Bytes identity(16);
  for (int i = 0; i < 16; ++i) identity[i] = static_cast<std::uint8_t>(i);
  Bytes sixteen_sorted(16);
  for (int i = 0; i < 16; ++i) sixteen_sorted[i] = static_cast<std::uint8_t>(i * 10);
  Bytes first_sixteen_of_seventeen(seventeen.begin(), seventeen.begin() + 16);

  const ColourSetCase cases[] = {
      {"collect", {7, 3, 7, 9, 3}, 1, 1, Concat({{3, 7, 9}, Bytes(13, 0)})},
      {"collect with colour 0", {7, 3, 7, 9, 3}, 5, 1, Concat({{0, 3, 7, 9}, Bytes(12, 0)})},
      {"other flag bits ignored",
       {7, 3, 7, 9, 3},
       1 | 2 | 8 | 0x100,
       1,
       Concat({{3, 7, 9}, Bytes(13, 0)})},
      {"16 distinct values fit", sixteen, 1, 1, sixteen_sorted},
      {"a 17th value does not fit, set left unsorted", seventeen, 1, 0, first_sixteen_of_seventeen},
      {"colour 0 counts among the 16", sixteen_nonzero, 5, 0,
       Concat({{0}, Bytes(sixteen_nonzero.begin(), sixteen_nonzero.begin() + 15)})},
      {"test: all below 16", {0, 15, 4, 4}, 0, 1, identity},
      {"test: 16 is too much", {0, 15, 16}, 0, 0, {}},
      {"test: high flags do not collect", {0, 200}, 4, 0, {}},
  };
  for (const ColourSetCase& c : cases) {
    Bytes set(16, 0xEE);
    EXPECT_EQ(
        BuildColourSet(c.pixels.data(), static_cast<int>(c.pixels.size()), set.data(), c.flags),
        c.result)
        << c.name;
    EXPECT_EQ(set, c.set.empty() ? Bytes(16, 0xEE) : c.set) << c.name;
  }
}

TEST(ColourSet, BuildColourSetEdges) {
  const Bytes pixels = {1, 2, 300 % 256};
  Bytes set(16, 0xEE);
  // Nothing to look at: fits, the set untouched.
  EXPECT_EQ(BuildColourSet(pixels.data(), 0, set.data(), 1), 1);
  EXPECT_EQ(BuildColourSet(pixels.data(), -5, set.data(), 0), 1);
  EXPECT_EQ(set, Bytes(16, 0xEE));
  // Collecting needs a set; testing does not.
  EXPECT_EQ(BuildColourSet(pixels.data(), 3, nullptr, 1), 0);
  EXPECT_EQ(BuildColourSet(pixels.data(), 2, nullptr, 0), 1);
  // Pixels must be there when there are some to look at.
  EXPECT_EQ(BuildColourSet(nullptr, 3, set.data(), 1), 0);
  EXPECT_EQ(BuildColourSet(nullptr, 3, set.data(), 0), 0);
}

TEST(ColourSet, PaletteColourCount) {
  struct Case {
    const char* name;
    std::vector<int> nonzero_bytes;
    int count;
  } cases[] = {
      {"all zero", {}, 16},
      {"entries 0..15 and 250..255 only", {0, 1, 20, 47, 750, 760, 767}, 16},
      {"entry 16", {48}, 256},
      {"entry 249", {749}, 256},
      {"entry 100 green", {301}, 256},
  };
  for (const Case& c : cases) {
    Palette palette{};
    for (int i : c.nonzero_bytes) palette[i] = 1;
    EXPECT_EQ(PaletteColourCount(palette.data()), c.count) << c.name;
  }
  // Sums that are multiples of 256 and of 65536 are still not zero.
  Palette wraps_byte{};
  wraps_byte[100] = 255;
  wraps_byte[101] = 1;
  EXPECT_EQ(PaletteColourCount(wraps_byte.data()), 256);
  Palette wraps_word{};
  for (int i = 48; i < 48 + 257; ++i) wraps_word[i] = 255;
  wraps_word[400] = 1;
  EXPECT_EQ(PaletteColourCount(wraps_word.data()), 256);
}

}  // namespace
