// The pieces of the GIF, WebP and sheet writers on their own: the LZW coder read back by
// giflib's decoder, the delay and timestamp rounding, the canvas, the cut to the pixels that
// show, and the sheet packing.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/mux.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "formats/animation_canvas.h"
#include "formats/gif_lzw.h"
#include "formats/gif_writer.h"
#include "formats/picture.h"
#include "formats/sheet_writer.h"
#include "formats/webp_writer.h"
#include "image/byte_sink.h"
#include "support/allocation_counter.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using Bytes = std::vector<std::uint8_t>;
using qrv::formats::AnimationCanvas;
using qrv::formats::FrameBox;

struct MemoryReader {
  const Bytes* bytes;
  std::size_t position = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t left = reader->bytes->size() - reader->position;
  const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(count));
  std::memcpy(out, reader->bytes->data() + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}

// Decodes a GIF with giflib; each image's pixels, in file order. Fails the test on errors.
std::vector<Bytes> DecodeImages(const Bytes& gif_bytes, std::vector<SavedImage>* images_out,
                                GifFileType** keep = nullptr) {
  MemoryReader reader{&gif_bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
  EXPECT_NE(gif, nullptr) << GifErrorString(error);
  if (!gif) return {};
  EXPECT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  std::vector<Bytes> result;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const std::size_t size =
        static_cast<std::size_t>(image.ImageDesc.Width) * image.ImageDesc.Height;
    result.emplace_back(image.RasterBits, image.RasterBits + size);
    if (images_out) images_out->push_back(image);
  }
  if (keep) {
    *keep = gif;
  } else {
    DGifCloseFile(gif, &error);
  }
  return result;
}

std::vector<std::uint8_t> Palette(int seed) {
  std::vector<std::uint8_t> palette(768);
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>((i * 7 + seed * 13) % 64);
  return palette;
}

// Pixel patterns that drive the coder through its cases: one colour (long strings, codes
// widening to 12 bits), noise over all 256 values (the table fills and clears many times),
// few colours, a single pixel.
struct LzwCase {
  const char* name;
  int width, height;
  int kind;  // 0 one colour, 1 noise, 2 four colours in runs, 3 gradient
};

class GifLzwRoundTrip : public testing::TestWithParam<LzwCase> {};

TEST_P(GifLzwRoundTrip, GiflibDecodesWhatWasCoded) {
  const LzwCase& c = GetParam();
  Bytes pixels(static_cast<std::size_t>(c.width) * c.height);
  std::mt19937 random(42);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    switch (c.kind) {
      case 0:
        pixels[i] = 77;
        break;
      case 1:
        pixels[i] = static_cast<std::uint8_t>(random());
        break;
      case 2:
        pixels[i] = static_cast<std::uint8_t>(1 + (i / (1 + random() % 9)) % 4);
        break;
      default:
        pixels[i] = static_cast<std::uint8_t>(i % 256 + i / 997);
        break;
    }
  }
  // Every pixel non-zero in the corners, so the cut keeps the whole frame.
  pixels.front() = pixels.back() = 5;
  pixels[static_cast<std::size_t>(c.width) - 1] = 5;
  pixels[pixels.size() - static_cast<std::size_t>(c.width)] = 5;

  Bytes file;
  const std::vector<std::uint8_t> palette = Palette(1);
  {
    qrv::ByteSink sink(&file);
    qrv::formats::GifWriter writer(sink);
    ASSERT_TRUE(writer.Begin(c.width, c.height, palette.data())) << writer.error();
    qrv::formats::GifFrame frame;
    frame.pixels = pixels.data();
    frame.width = c.width;
    frame.height = c.height;
    frame.palette = palette.data();
    frame.delay_hundredths = 7;
    ASSERT_TRUE(writer.AddFrame(frame)) << writer.error();
    ASSERT_TRUE(writer.Finish()) << writer.error();
  }
  std::vector<SavedImage> images;
  const std::vector<Bytes> decoded = DecodeImages(file, &images);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(images[0].ImageDesc.Width, c.width);
  EXPECT_EQ(images[0].ImageDesc.Height, c.height);
  EXPECT_TRUE(decoded[0] == pixels) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, GifLzwRoundTrip,
    testing::Values(LzwCase{"one_pixel", 1, 1, 0}, LzwCase{"one_colour", 640, 480, 0},
                    LzwCase{"noise", 333, 251, 1}, LzwCase{"runs", 1000, 97, 2},
                    LzwCase{"gradient", 257, 129, 3}),
    [](const testing::TestParamInfo<LzwCase>& info) { return std::string(info.param.name); });

TEST(GifWriter, FramesKeepPlaceDelayDisposalAndTheirOwnColourTable) {
  const std::vector<std::uint8_t> header = Palette(1), own = Palette(2);
  // Frame 0: 4 x 3 with a border of 0, so the cut leaves 2 x 1; frame 1: all 0.
  const Bytes first = {0, 0, 0, 0, 0, 9, 8, 0, 0, 0, 0, 0};
  const Bytes empty(6, 0);
  Bytes file;
  {
    qrv::ByteSink sink(&file);
    qrv::formats::GifWriter writer(sink);
    ASSERT_TRUE(writer.Begin(20, 10, header.data()));
    qrv::formats::GifFrame frame;
    frame.pixels = first.data();
    frame.width = 4, frame.height = 3, frame.left = 10, frame.top = 5;
    frame.palette = header.data();
    frame.delay_hundredths = 13;
    ASSERT_TRUE(writer.AddFrame(frame));
    frame.pixels = empty.data();
    frame.width = 3, frame.height = 2, frame.left = 0, frame.top = 0;
    frame.palette = own.data();
    frame.delay_hundredths = 14;
    ASSERT_TRUE(writer.AddFrame(frame));
    ASSERT_TRUE(writer.Finish());
  }
  GifFileType* gif = nullptr;
  std::vector<SavedImage> images;
  const std::vector<Bytes> decoded = DecodeImages(file, &images, &gif);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->SWidth, 20);
  EXPECT_EQ(gif->SHeight, 10);
  ASSERT_NE(gif->SColorMap, nullptr);
  EXPECT_EQ(gif->SColorMap->Colors[1].Green, qrv::formats::To8Bit(header[4]));
  ASSERT_EQ(decoded.size(), 2u);
  // The cut: frame 0 shows only 9, 8 at (11, 6).
  EXPECT_EQ(images[0].ImageDesc.Left, 11);
  EXPECT_EQ(images[0].ImageDesc.Top, 6);
  EXPECT_EQ(images[0].ImageDesc.Width, 2);
  EXPECT_EQ(images[0].ImageDesc.Height, 1);
  EXPECT_EQ(decoded[0], (Bytes{9, 8}));
  EXPECT_EQ(images[0].ImageDesc.ColorMap, nullptr);
  // A frame of nothing but 0 is one transparent pixel; its palette differs: a local table.
  EXPECT_EQ(images[1].ImageDesc.Width, 1);
  EXPECT_EQ(images[1].ImageDesc.Height, 1);
  EXPECT_EQ(decoded[1], (Bytes{0}));
  ASSERT_NE(images[1].ImageDesc.ColorMap, nullptr);
  EXPECT_EQ(images[1].ImageDesc.ColorMap->Colors[5].Blue, qrv::formats::To8Bit(own[17]));
  const int expected_delays[2] = {13, 14};
  for (int i = 0; i < 2; ++i) {
    GraphicsControlBlock control;
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
    EXPECT_EQ(control.DisposalMode, DISPOSE_BACKGROUND);
    EXPECT_EQ(control.TransparentColor, 0);
    EXPECT_EQ(control.DelayTime, expected_delays[i]);
  }
  int error = 0;
  DGifCloseFile(gif, &error);
}

TEST(GifWriter, RefusesCanvasesAndFramesAGifCannotHold) {
  const std::vector<std::uint8_t> palette = Palette(1);
  Bytes file;
  qrv::ByteSink sink(&file);
  {
    qrv::formats::GifWriter writer(sink);
    EXPECT_FALSE(writer.Begin(65536, 1, palette.data()));
    EXPECT_NE(writer.error().find("65535"), std::string::npos) << writer.error();
  }
  {
    qrv::formats::GifWriter writer(sink);
    EXPECT_FALSE(writer.Begin(0, 5, palette.data()));
  }
  qrv::formats::GifWriter writer(sink);
  ASSERT_TRUE(writer.Begin(4, 4, palette.data()));
  const Bytes pixels(9, 3);
  qrv::formats::GifFrame frame;
  frame.pixels = pixels.data();
  frame.width = 3, frame.height = 3, frame.left = 2, frame.top = 0;  // one column too far
  frame.palette = palette.data();
  EXPECT_FALSE(writer.AddFrame(frame));
}

// The delays add up: after n frames the time is floor(n * T) hundredths.
TEST(GifDelays, SpreadTheRoundingSoTheTotalIsRight) {
  struct Case {
    double frame_seconds;
    std::int64_t numerator, denominator;  // the frame time in hundredths, exactly
  };
  const Case cases[] = {{8.0 / 60, 40, 3}, {1.0 / 60, 5, 3},  {3.0 / 60, 5, 1},
                        {1.0 / 30, 10, 3}, {1.0 / 7, 100, 7}, {0.5, 50, 1}};
  for (const Case& c : cases) {
    std::int64_t total = 0;
    for (std::int64_t n = 0; n < 300; ++n) {
      total += qrv::formats::GifDelayHundredths(n, c.frame_seconds);
      ASSERT_EQ(total, (n + 1) * c.numerator / c.denominator) << c.frame_seconds << " frame " << n;
    }
  }
  // 7.5 frames a second: 13, 13, 14, as GIF players are told it.
  EXPECT_EQ(qrv::formats::GifDelayHundredths(0, 8.0 / 60), 13);
  EXPECT_EQ(qrv::formats::GifDelayHundredths(1, 8.0 / 60), 13);
  EXPECT_EQ(qrv::formats::GifDelayHundredths(2, 8.0 / 60), 14);
  EXPECT_EQ(qrv::formats::GifDelayHundredths(0, 1000.0), 65535);  // cut to the field
}

TEST(WebpTimestamps, FrameStartsInWholeMilliseconds) {
  for (std::int64_t n = 0; n < 600; ++n) {
    ASSERT_EQ(qrv::formats::WebpTimestampMs(n, 8.0 / 60), n * 400 / 3) << n;
    ASSERT_EQ(qrv::formats::WebpTimestampMs(n, 1.0 / 25), n * 40) << n;
  }
}

TEST(AnimationCanvas, HoldsEveryFrameAroundTheCommonOrigin) {
  AnimationCanvas canvas;
  EXPECT_TRUE(canvas.empty());
  const FrameBox a{5, 3, -2, -3}, b{1, 1, 7, -9}, c{4, 4, 0, 0}, empty{0, 7, -100, -100};
  for (const FrameBox& box : {a, b, c, empty}) canvas.Include(box);
  // x from -2 to 8, y from -9 to 4.
  EXPECT_EQ(canvas.width(), 10);
  EXPECT_EQ(canvas.height(), 13);
  EXPECT_EQ(canvas.Left(a), 0);
  EXPECT_EQ(canvas.Top(a), 6);
  EXPECT_EQ(canvas.Left(b), 9);
  EXPECT_EQ(canvas.Top(b), 0);
  EXPECT_EQ(canvas.OriginX(), 2);
  EXPECT_EQ(canvas.OriginY(), 9);
  // Origins at both ends of the 32-bit range do not overflow.
  AnimationCanvas wide;
  wide.Include(FrameBox{1, 1, INT32_MIN, 0});
  wide.Include(FrameBox{2147483647, 1, 2147483647 - 2147483647, 0});
  wide.Include(FrameBox{1, 1, INT32_MAX, 0});
  EXPECT_EQ(wide.width(), std::int64_t{1} << 32);
}

TEST(OpaqueBox, IsTheRectangleOfThePixelsThatAreNotZero) {
  struct Case {
    int width, height;
    Bytes pixels;
    qrv::formats::PixelBox box;
  };
  const Case cases[] = {
      {3, 3, {0, 0, 0, 0, 4, 0, 0, 0, 0}, {1, 1, 1, 1}},
      {4, 2, {1, 0, 0, 0, 0, 0, 0, 2}, {0, 0, 4, 2}},
      {4, 3, {0, 0, 0, 0, 0, 0, 3, 0, 0, 5, 0, 0}, {1, 1, 2, 2}},
      {2, 2, {0, 0, 0, 0}, {0, 0, 1, 1}},  // nothing shows: one pixel
  };
  for (const Case& c : cases) {
    const qrv::formats::PixelBox box = qrv::formats::OpaqueBox(c.pixels.data(), c.width, c.height);
    EXPECT_EQ(box.x, c.box.x);
    EXPECT_EQ(box.y, c.box.y);
    EXPECT_EQ(box.width, c.box.width);
    EXPECT_EQ(box.height, c.box.height);
  }
}

TEST(WebpFrames, AreCutToEvenCornersAroundThePixelsThatShow) {
  const std::vector<std::uint8_t> palette = Palette(3);
  Bytes pixels(7 * 5, 0);
  pixels[2 * 7 + 3] = 9;  // the one pixel that shows: frame (3, 2)
  qrv::formats::WebpFrame frame;
  frame.pixels = pixels.data();
  frame.width = 7, frame.height = 5, frame.left = 4, frame.top = 1;  // canvas (7, 3)
  frame.palette = palette.data();
  qrv::formats::EncodedWebpFrame encoded;
  ASSERT_TRUE(qrv::formats::EncodeWebpFrame(frame, {}, &encoded)) << encoded.error;
  EXPECT_EQ(encoded.left, 6);
  EXPECT_EQ(encoded.top, 2);
  EXPECT_EQ(encoded.width, 2);
  EXPECT_EQ(encoded.height, 2);
  EXPECT_FALSE(encoded.bitstream.empty());

  Bytes file;
  qrv::ByteSink sink(&file);
  qrv::formats::WebpWriter writer(sink);
  EXPECT_FALSE(writer.Begin(16384, 4));
  ASSERT_TRUE(writer.Begin(12, 8));
  EXPECT_TRUE(writer.AddEncodedFrame(encoded, 100));
  encoded.left = 11;  // odd: WebP cannot place it
  EXPECT_FALSE(writer.AddEncodedFrame(encoded, 100));
}

// Each frame goes into the sink when it is added, never held for the end; the file is the one
// libwebpmux assembles from the same frames, byte for byte.
// Frames with transparent pixels, and frames without any: the file says whether it has alpha.
class WebpWriterTest : public testing::TestWithParam<bool> {};

TEST_P(WebpWriterTest, WritesEachFrameAsItComesAndTheFileLibwebpmuxWould) {
  const bool opaque = GetParam();
  const std::vector<std::uint8_t> palette = Palette(5);
  std::vector<qrv::formats::EncodedWebpFrame> frames(8);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    Bytes pixels(64 * 48);
    for (std::uint8_t& p : pixels) {
      p = static_cast<std::uint8_t>(opaque ? 1 + random() % 255 : random() % (i == 1 ? 1 : 256));
    }
    pixels[10] = 3;  // every frame shows something
    qrv::formats::WebpFrame frame;
    frame.pixels = pixels.data();
    frame.width = 64, frame.height = 48, frame.left = static_cast<std::int64_t>(i), frame.top = 1;
    frame.palette = palette.data();
    ASSERT_TRUE(qrv::formats::EncodeWebpFrame(frame, {}, &frames[i])) << frames[i].error;
  }
  const int durations[] = {100, 0, 16777215, 1, 2, 3, 4, 5};

  Bytes file;
  qrv::ByteSink sink(&file);
  qrv::formats::WebpWriter writer(sink);
  ASSERT_TRUE(writer.Begin(72, 49));
  std::size_t written = file.size();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(writer.AddEncodedFrame(frames[i], durations[i])) << writer.error();
    EXPECT_GT(file.size(), written + frames[i].bitstream.size() / 2) << "frame " << i;
    written = file.size();
  }
  ASSERT_TRUE(writer.Finish()) << writer.error();

  WebPMux* mux = WebPMuxNew();
  WebPMuxAnimParams params{0x00000000, 0};
  ASSERT_EQ(WEBP_MUX_OK, WebPMuxSetAnimationParams(mux, &params));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    WebPMuxFrameInfo info{};
    info.bitstream.bytes = frames[i].bitstream.data();
    info.bitstream.size = frames[i].bitstream.size();
    info.x_offset = static_cast<int>(frames[i].left);
    info.y_offset = static_cast<int>(frames[i].top);
    info.duration = durations[i];
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_BACKGROUND;
    info.blend_method = WEBP_MUX_NO_BLEND;
    ASSERT_EQ(WEBP_MUX_OK, WebPMuxPushFrame(mux, &info, 1));
  }
  ASSERT_EQ(WEBP_MUX_OK, WebPMuxSetCanvasSize(mux, 72, 49));
  WebPData assembled;
  WebPDataInit(&assembled);
  ASSERT_EQ(WEBP_MUX_OK, WebPMuxAssemble(mux, &assembled));
  const Bytes expected(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  EXPECT_EQ(expected, file);
}

INSTANTIATE_TEST_SUITE_P(Frames, WebpWriterTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Opaque" : "WithTransparency");
                         });

// A sheet's JSON goes into its file as the frames come: what stays in memory is the names for
// the animation at the end, one string of them, not a tree or an object a frame.
TEST(SheetJsonWriter, HoldsLittleMoreThanTheNamesOfTheFrames) {
  sprite_fixtures::TempDir dir;
  qrv::ByteSink sink;
  ASSERT_TRUE(sink.OpenFile(dir.Path("sheet.json").c_str()));
  constexpr int kFrames = 100000;
  std::int64_t names = 0;
  const std::int64_t peak = allocation_counter::PeakDuring([&] {
    qrv::formats::SheetJsonWriter writer(sink, qrv::formats::SheetLayout::kHash);
    qrv::formats::SheetFrame frame;
    frame.width = frame.height = 1;
    for (int i = 0; i < kFrames; ++i) {
      frame.filename = "walk_" + std::to_string(1000000 + i);
      frame.x = i % 2048 * 2;
      frame.y = i / 2048 * 2;
      names += static_cast<std::int64_t>(frame.filename.size()) + 4;  // quoted, ", "
      writer.Add(frame);
    }
    qrv::formats::SheetMeta meta;
    meta.animation = "walk";
    writer.Finish(meta);
  });
  ASSERT_TRUE(sink.Commit());
  EXPECT_LT(peak, 2 * names + (std::int64_t{2} << 20));  // the names, and the sink's buffer
  // Each name stands twice: as its entry's key and in the animation, which ends with the last.
  const Bytes bytes = sprite_fixtures::ReadFile(dir.Path("sheet.json"));
  const std::string json(bytes.begin(), bytes.end());
  std::size_t count = 0;
  for (std::size_t at = json.find("\"walk_1"); at != std::string::npos;
       at = json.find("\"walk_1", at + 1)) {
    ++count;
  }
  EXPECT_EQ(2u * kFrames, count);
  EXPECT_NE(std::string::npos, json.find("\"walk_1099999\"]},"));
}

TEST(SheetPacker, FillsRowsThenSheetsOnePixelApart) {
  struct Step {
    int width, height;
    bool placed;
    int sheet, x, y;
  };
  // Sheets of 10 x 8.
  const Step steps[] = {
      {4, 3, true, 0, 0, 0},   {5, 2, true, 0, 5, 0},  // 4 + 1 + 5 = 10: still the first row
      {1, 1, true, 0, 0, 4},                           // the row is full: below its tallest
      {11, 1, false, 0, 0, 0},                         // wider than a sheet
      {3, 5, true, 1, 0, 0},                           // beside the 1 x 1, 4 + 5 > 8: next sheet
      {10, 8, true, 2, 0, 0},                          // exactly a sheet
      {2, 9, false, 0, 0, 0},                          // taller than a sheet
      {2, 2, true, 3, 0, 0},
  };
  qrv::formats::SheetPacker packer(10, 8);
  for (const Step& step : steps) {
    qrv::formats::SheetPacker::Place place;
    ASSERT_EQ(packer.Add(step.width, step.height, &place), step.placed)
        << step.width << " x " << step.height;
    if (!step.placed) continue;
    EXPECT_EQ(place.sheet, step.sheet) << step.width << " x " << step.height;
    EXPECT_EQ(place.x, step.x) << step.width << " x " << step.height;
    EXPECT_EQ(place.y, step.y) << step.width << " x " << step.height;
  }
}

}  // namespace
