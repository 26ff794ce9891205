// What reading an outside file may allocate: a frame of more pixels than the limit is refused
// on its header, pixel buffers hold what the picture needs (one byte a palette index), a frame
// that a sprite file lists many times is held once, and sheet JSON is bounded in depth, values
// and frames. Every bound is counted through the allocation counter, so no case needs the
// memory it guards against.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/indexed_png.h"
#include "formats/input_frames.h"
#include "formats/memory_budget.h"
#include "formats/palette_file.h"
#include "formats/png_reader.h"
#include "formats/sheet_reader.h"
#include "image/byte_order.h"
#include "image/byte_source.h"
#include "image/sprite_file.h"
#include "pcx/pcx_image.h"
#include "support/allocation_counter.h"
#include "support/png_fixtures.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using png_fixtures::Bytes;
using qrv::formats::Picture;
using qrv::formats::ReadLimits;
using sprite_fixtures::TempDir;

constexpr std::int64_t kKiB = 1024;

// A PNG of `width` x `height` whose rows are all zero: a few kilobytes describe any size.
Bytes ZeroPng(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type) {
  Bytes file = png_fixtures::SignatureAndHeader(width, height, bit_depth, colour_type);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_fixtures::AppendChunk(file, "PLTE", {0, 0, 0, 255, 255, 255});
  }
  const std::size_t channels = colour_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
  const std::size_t row = (std::size_t{width} * channels * bit_depth + 7) / 8 + 1;
  png_fixtures::AppendChunk(file, "IDAT", png_fixtures::Deflate(Bytes(row * height, 0)));
  png_fixtures::AppendChunk(file, "IEND", {});
  return file;
}

Bytes BytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST(InputBoundsTest, PngFramesPastThePixelLimitAreRefusedOnTheirHeader) {
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      // 179,560,000 pixels in 22 KB: 1 bit a pixel, expanded to RGBA it would take 718 MB.
      {"1-bit grey", ZeroPng(13400, 13400, 1, PNG_COLOR_TYPE_GRAY)},
      // 178,976,085 palette indices in 22 KB.
      {"1-bit indexed", ZeroPng(65535, 2731, 1, PNG_COLOR_TYPE_PALETTE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture;
    std::string error;
    const std::int64_t peak = allocation_counter::PeakDuring(
        [&] { EXPECT_FALSE(qrv::formats::ReadPng(c.file.data(), c.file.size(), picture, error)); });
    EXPECT_NE(std::string::npos, error.find("more than --max-pixels 178956970")) << error;
    EXPECT_LT(peak, 64 * kKiB);
    // A sheet naming it fails the same way, before any frame is cut.
    const std::string json = R"({"frames": [{"frame": {"x": 0, "y": 0, "w": 1, "h": 1}}],
                                 "meta": {"image": "bomb.png"}})";
    std::vector<Picture> frames;
    const std::int64_t sheet_peak = allocation_counter::PeakDuring([&] {
      EXPECT_FALSE(qrv::formats::ParseSheet(
          reinterpret_cast<const std::uint8_t*>(json.data()), json.size(),
          [&](const std::string&, std::vector<std::uint8_t>& bytes, std::string&) {
            bytes = c.file;
            return true;
          },
          frames, error));
    });
    EXPECT_NE(std::string::npos, error.find("its image bomb.png: the image is")) << error;
    EXPECT_LT(sheet_peak, 2 * static_cast<std::int64_t>(c.file.size()) + 64 * kKiB);
  }
}

// The decoded buffer is what the picture needs, taken from the budget before it exists.
TEST(InputBoundsTest, PngPixelBuffersHoldOneByteAnIndexAndFourForRgba) {
  const struct {
    const char* name;
    Bytes file;
    std::int64_t bytes;
  } cases[] = {
      {"1-bit indexed", ZeroPng(2000, 1000, 1, PNG_COLOR_TYPE_PALETTE), 2000 * 1000},
      {"1-bit grey", ZeroPng(1000, 500, 1, PNG_COLOR_TYPE_GRAY), 4 * 1000 * 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qrv::formats::MemoryBudget budget(std::int64_t{1} << 30);
    qrv::formats::MemoryBudgetShare share(&budget);
    ReadLimits limits;
    limits.budget = &share;
    Picture picture;
    std::string error;
    const std::int64_t peak = allocation_counter::PeakDuring([&] {
      ASSERT_TRUE(qrv::formats::ReadPng(c.file.data(), c.file.size(), picture, error, limits))
          << error;
    });
    EXPECT_EQ(c.bytes, static_cast<std::int64_t>(picture.pixels.size()));
    EXPECT_EQ(c.bytes, share.held());
    EXPECT_LT(peak, c.bytes + 64 * kKiB);
  }
}

// Chunks nothing uses are dropped as they are read, never inflated or kept: texts of 1 MB each
// from 1 KB of file, colour profiles and chunks of no known kind cost no more than one of them,
// and the origin behind them is still read.
TEST(InputBoundsTest, PngChunksNothingUsesAreDroppedUnread) {
  const Bytes text = png_fixtures::Deflate(Bytes(1'000'000, 'a'));
  Bytes keyword = BytesOf("Comment");
  keyword.push_back(0);
  Bytes ztxt = keyword, itxt = keyword, iccp = keyword;
  ztxt.push_back(0);  // deflate
  ztxt.insert(ztxt.end(), text.begin(), text.end());
  for (int b : {1, 0, 0, 0}) itxt.push_back(static_cast<std::uint8_t>(b));  // compressed, no tags
  itxt.insert(itxt.end(), text.begin(), text.end());
  iccp.push_back(0);
  iccp.insert(iccp.end(), text.begin(), text.end());
  Bytes file = png_fixtures::SignatureAndHeader(2, 2, 8, PNG_COLOR_TYPE_PALETTE);
  png_fixtures::AppendChunk(file, "PLTE", {0, 0, 0, 255, 255, 255});
  for (int i = 0; i < 12; ++i) {
    png_fixtures::AppendChunk(file, "zTXt", ztxt);
    png_fixtures::AppendChunk(file, "iTXt", itxt);
    png_fixtures::AppendChunk(file, "prVt", Bytes(200 * kKiB, 7));
  }
  png_fixtures::AppendChunk(file, "iCCP", iccp);
  png_fixtures::AppendChunk(file, "IDAT", png_fixtures::Deflate({0, 0, 1, 0, 1, 0}));
  png_fixtures::AppendChunk(file, "grAb", png_fixtures::GrabData(1, 2));
  png_fixtures::AppendChunk(file, "IEND", {});
  ASSERT_LT(file.size(), 2600 * kKiB);
  Picture picture;
  std::string error;
  const std::int64_t peak = allocation_counter::PeakDuring([&] {
    ASSERT_TRUE(qrv::formats::ReadPng(file.data(), file.size(), picture, error)) << error;
  });
  EXPECT_EQ((Bytes{0, 1, 1, 0}), picture.pixels);
  EXPECT_TRUE(picture.has_origin);
  EXPECT_EQ(-1, picture.origin_x);
  EXPECT_LT(peak, 200 * kKiB + 128 * kKiB);
}

// Every kind of input is held to the limit, which names what raises it, and takes a frame of
// exactly the limit.
TEST(InputBoundsTest, EveryInputKindIsRefusedPastThePixelLimit) {
  TempDir dir;
  const std::int32_t w = 6, h = 4;
  const Bytes pixels = sprite_fixtures::MakePixels(w, h, 3);
  const sprite_fixtures::Palette palette = sprite_fixtures::MakePalette(3);
  Bytes png;
  ASSERT_TRUE(qrv::formats::EncodeIndexedPng(pixels.data(), w, h, palette.data(), {}, &png));
  dir.Write("f.png", png);
  ASSERT_EQ(1, ExportPcx(pixels.data(), palette.data(), w, h, 256, dir.Path("f.pcx").c_str()));
  dir.Write("sheet.json", BytesOf(R"({"frames": [{"frame": {"x": 0, "y": 0, "w": 6, "h": 4}}],
                        "meta": {"image": "f.png"}})"));
  sprite_fixtures::SpriteFixture sprite;
  sprite.frames.push_back(sprite_fixtures::MakeFrame(w, h, -3, -4, 5));
  dir.Write("f.qrv", sprite.Build());
  for (const char* name : {"f.png", "f.pcx", "sheet.json", "f.qrv"}) {
    SCOPED_TRACE(name);
    ReadLimits limits;
    limits.max_pixels = w * h - 1;
    limits.max_pixels_name = "the limit";
    std::vector<Picture> frames;
    std::string error;
    EXPECT_FALSE(qrv::formats::ReadInputFrames(dir.Path(name), frames, error, limits));
    EXPECT_NE(std::string::npos,
              error.find("the image is 6 x 4 pixels (24), more than the limit 23"))
        << error;
    EXPECT_TRUE(frames.empty());
    limits.max_pixels = w * h;
    EXPECT_TRUE(qrv::formats::ReadInputFrames(dir.Path(name), frames, error, limits)) << error;
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(w, frames[0].width);
  }
}

// Table entries that share one offset are one frame, held once however many entries name it.
TEST(InputBoundsTest, SpriteFramesThatShareAnOffsetAreHeldOnce) {
  TempDir dir;
  constexpr std::int32_t kEntries = 4000;
  sprite_fixtures::SpriteFixture sprite;
  sprite.frames.push_back(sprite_fixtures::MakeFrame(64, 64, -32, -64, 2));
  sprite.frames.push_back(sprite_fixtures::MakeFrame(3, 5, 1, 2, 4));
  const std::int32_t first = SpriteHeaderLayout::kSize + kFrameOffsetEntryBytes * kEntries;
  const std::int32_t second = first + FrameHeaderLayout::kSize + 64 * 64;
  std::vector<std::int32_t> offsets(kEntries, first);
  offsets[1] = second;
  offsets[kEntries - 1] = second;
  sprite.frame_offsets = offsets;
  sprite.frame_count = kEntries;
  const std::string path = dir.Write("shared.qrv", sprite.Build());

  std::vector<Picture> frames;
  std::vector<std::uint32_t> order;
  std::string error;
  const std::int64_t peak = allocation_counter::PeakDuring([&] {
    ASSERT_TRUE(qrv::formats::ReadInputFrames(path, frames, error, {}, &order)) << error;
  });
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(64, frames[0].width);
  EXPECT_EQ(3, frames[1].width);
  ASSERT_EQ(static_cast<std::size_t>(kEntries), order.size());
  for (std::int32_t i = 0; i < kEntries; ++i) {
    ASSERT_EQ(i == 1 || i == kEntries - 1 ? 1u : 0u, order[static_cast<std::size_t>(i)]) << i;
  }
  // The table and the entries' order, and each frame once (in the reader and as a picture).
  const std::int64_t frame_bytes = 64 * 64 + static_cast<std::int64_t>(sizeof(Picture));
  EXPECT_LT(peak, 4 * frame_bytes + 4 * 4 * kEntries + 64 * kKiB);

  // Asked for one frame an entry, the reader copies it for each.
  std::vector<Picture> each;
  ASSERT_TRUE(qrv::formats::ReadInputFrames(path, each, error)) << error;
  ASSERT_EQ(static_cast<std::size_t>(kEntries), each.size());
  EXPECT_EQ(frames[0].pixels, each[kEntries - 2].pixels);
  EXPECT_EQ(frames[1].pixels, each[kEntries - 1].pixels);
}

// The JSON is measured before a tree of it is built: its nesting and its values are bounded,
// and every frame, an empty one too, counts against what the sheet's pixels allow.
TEST(InputBoundsTest, SheetJsonIsBoundedInDepthValuesAndFrames) {
  Bytes one_pixel;
  const sprite_fixtures::Palette palette = sprite_fixtures::MakePalette(1);
  const std::uint8_t index = 1;
  ASSERT_TRUE(qrv::formats::EncodeIndexedPng(&index, 1, 1, palette.data(), {}, &one_pixel));
  std::string empty_frames = R"({"meta": {"image": "one.png"}, "frames": [)";
  for (int i = 0; i < 25000; ++i) {
    empty_frames += std::string(i ? "," : "") + R"({"frame": {"x": 0, "y": 0, "w": 0, "h": 0}})";
  }
  empty_frames += "]}";
  std::string values = R"({"meta": {"image": "one.png"}, "frames": [], "x": [)";
  for (int i = 0; i < (1 << 21); ++i) values += i ? ",0" : "0";
  values += "]}";
  // What may be held: nothing of a text refused before its tree is built; the tree of a text
  // within the limits (about 35 bytes for each of its bytes) and the frames' own budget.
  const struct {
    const char* name;
    std::string json;
    std::string reason;
    std::int64_t bound;
  } cases[] = {
      {"deep", R"({"frames": )" + std::string(200000, '['), "nests deeper than 32", 64 * kKiB},
      {"many values", values, "holds more than 2097152 values", 64 * kKiB},
      {"many empty frames", empty_frames, "far more pixels than the sheet holds",
       48 * static_cast<std::int64_t>(empty_frames.size()) + (std::int64_t{17} << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Picture> frames;
    std::string error;
    const std::int64_t peak = allocation_counter::PeakDuring([&] {
      EXPECT_FALSE(qrv::formats::ParseSheet(
          reinterpret_cast<const std::uint8_t*>(c.json.data()), c.json.size(),
          [&](const std::string&, std::vector<std::uint8_t>& bytes, std::string&) {
            bytes = one_pixel;
            return true;
          },
          frames, error));
    });
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
    EXPECT_TRUE(frames.empty());
    EXPECT_LT(peak, c.bound);
  }
}

// A 1-bit PCX file of one plane: `pairs` runs of 63 bytes of 0x55 after the header.
Bytes OnePlanePcx(std::uint16_t bytes_per_line, std::uint16_t height, std::size_t pairs) {
  Bytes file(PcxHeader::kSize, 0);
  file[PcxHeader::kManufacturer] = 0x0A;
  file[PcxHeader::kVersion] = 5;
  file[PcxHeader::kEncoding] = 1;
  file[PcxHeader::kBitsPerPixel] = 1;
  qrv::StoreU16(&file[PcxHeader::kXMax], static_cast<std::uint16_t>(8 * bytes_per_line - 1));
  qrv::StoreU16(&file[PcxHeader::kYMax], static_cast<std::uint16_t>(height - 1));
  for (int i = 0; i < 48; ++i) file[PcxHeader::kColourMap + i] = static_cast<std::uint8_t>(5 * i);
  file[PcxHeader::kPlanes] = 1;
  qrv::StoreU16(&file[PcxHeader::kBytesPerLine], bytes_per_line);
  for (std::size_t i = 0; i < pairs; ++i) {
    file.push_back(0xFF);
    file.push_back(0x55);
  }
  return file;
}

// Every 1-bit file is read as four planes, so one of one plane fills only the rows its data
// reaches: its pixels may hold little more than what the data decodes to, and only the plane
// lines reached are decoded.
TEST(InputBoundsTest, OnePlanePcxHoldsLittleMoreThanItsDataDescribes) {
  // 65520 x 600 pixels from 156 KB: one plane's lines for every row, a quarter of four planes.
  const Bytes wide = OnePlanePcx(8190, 600, (8190 * 600 + 62) / 63);
  PcxImage refused;
  const std::int64_t refused_peak = allocation_counter::PeakDuring(
      [&] { EXPECT_EQ(0, refused.Load(qrv::ByteSource::Memory(wide.data(), wide.size()))); });
  EXPECT_LT(refused_peak, 64 * kKiB);

  // A page of 640 x 480 in 1.2 KB, as tools write one plane: its data reaches 120 rows.
  const Bytes page = OnePlanePcx(80, 480, 610);
  PcxImage image;
  const std::int64_t peak = allocation_counter::PeakDuring(
      [&] { ASSERT_EQ(1, image.Load(qrv::ByteSource::Memory(page.data(), page.size()))); });
  ASSERT_EQ(640 * 480, image.PixelBytes());
  EXPECT_LT(peak, 640 * 480 + 121 * 4 * 80 + 4 * kKiB);  // not four planes of every row
  EXPECT_EQ(0, image.pixels[119 * 640]);
  EXPECT_EQ(15, image.pixels[119 * 640 + 1]);  // bit 6 of 0x55 on all four planes
  EXPECT_EQ(0, image.pixels[121 * 640 + 1]);
  EXPECT_EQ(0, image.pixels[479 * 640 + 639]);
}

// A palette is read as the palette alone: no pixel decoded, no frame loaded.
TEST(InputBoundsTest, PalettesAreReadWithoutThePixels) {
  TempDir dir;
  const sprite_fixtures::Palette palette = sprite_fixtures::MakePalette(6);
  const Bytes pixels = sprite_fixtures::MakePixels(1000, 1000, 2);
  ASSERT_EQ(1,
            ExportPcx(pixels.data(), palette.data(), 1000, 1000, 256, dir.Path("big.pcx").c_str()));
  sprite_fixtures::SpriteFixture sprite;
  sprite.palette = palette;
  sprite.frames.push_back(sprite_fixtures::MakeFrame(1000, 1000, 0, 0, 3));
  dir.Write("big.qrv", sprite.Build());
  const Bytes one_plane = OnePlanePcx(8190, 600, (8190 * 600 + 62) / 63);
  dir.Write("one_plane.pcx", one_plane);
  const struct {
    const char* name;
    int count;
    std::vector<std::uint8_t> first;  // the first entries' components
  } cases[] = {
      {"big.pcx", 256, {palette[0], palette[1], palette[2], palette[3]}},
      {"big.qrv", 256, {palette[0], palette[1], palette[2], palette[3]}},
      {"one_plane.pcx", 16, {0, 1, 2, 3}},  // the colour map, 5 * i >> 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qrv::formats::PaletteColours colours;
    std::string error;
    const std::int64_t peak = allocation_counter::PeakDuring([&] {
      ASSERT_TRUE(qrv::formats::ReadPaletteFile(dir.Path(c.name), colours, error)) << error;
    });
    EXPECT_EQ(c.count, colours.count);
    EXPECT_EQ(c.first, std::vector<std::uint8_t>(colours.palette.begin(),
                                                 colours.palette.begin() + c.first.size()));
    EXPECT_LT(peak, 64 * kKiB);
  }

  // A sprite file opened for its header and tables alone reads no frame either.
  SpriteFile file;
  file.SetOpenLoadsFrame(false);
  const std::int64_t peak =
      allocation_counter::PeakDuring([&] { ASSERT_EQ(1, file.Open(dir.Path("big.qrv").c_str())); });
  EXPECT_LT(peak, 64 * kKiB);
  EXPECT_EQ(0, file.width);
  EXPECT_EQ(nullptr, file.pixels);
  ASSERT_EQ(FrameLoad::kLoaded, file.LoadFrame(0));
  EXPECT_EQ(1000, file.width);
}

}  // namespace
