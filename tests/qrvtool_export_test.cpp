// qrvtool export end to end: the program runs as a process; the PNG files it leaves are read
// back by Pillow, ImageMagick and ffmpeg pixel for pixel, checked by pngcheck, and walked chunk
// by chunk here for the palette, the transparency and the grAb origin.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "image/sprite_file.h"
#include "support/pcx_external.h"
#include "support/qrvtool_run.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

namespace fs = std::filesystem;
using namespace qrvtool_run;

// A frame whose pixels hold index 0 (transparent) around a figure of every other index.
FrameFixture Frame(int width, int height, int origin_x, int origin_y, int seed) {
  // The callback marks column 0, row 0 and the pixels where x + y + seed divides by 5 as holes, so
  // the seed shifts the diagonals from frame to frame. A 1 x 1 frame has only pixel (0, 0), which
  // the callback marks, so that frame is a hole and nothing else.
  return sprite_fixtures::MakeFrameWithHoles(
      width, height, origin_x, origin_y, seed,
      [seed](int x, int y) { return x == 0 || y == 0 || (x + y + seed) % 5 == 0; });
}

// Frames of odd sizes, origins of both signs, a frame palette of its own, and palette
// components above 63 in both palettes.
SpriteFixture TestSprite() {
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(3);
  // Component 3 * 7 + 1 is the green of entry 7. 64 is the first value above the 0 to 63 range,
  // and 255 in the red of entry 9 is the last a byte can hold, so both ends of the clamped range
  // are covered.
  sprite.palette[3 * 7 + 1] = 64;
  sprite.palette[3 * 9] = 255;
  sprite.frames.push_back(Frame(5, 3, -2, -3, 1));
  sprite.frames.push_back(Frame(1, 1, 7, -9, 2));
  sprite.frames.push_back(Frame(17, 4, 0, 0, 3));
  Palette own = sprite_fixtures::MakePalette(8);
  own[3 * 200 + 2] = 200;
  // back() is the 17 x 4 frame here, because the 33 x 9 one is pushed afterwards. Moving this line
  // below the next push would give the palette to another frame; as it stands, a frame on the
  // header palette follows one with its own, so a palette carried over from one frame to the next
  // would show.
  sprite.frames.back().palette = own;
  sprite.frames.push_back(Frame(33, 9, -16, -9, 4));
  return sprite;
}

// One chunk as WalkChunks stores it: the four letters of its type and its body, without the length
// and CRC fields around them. A chunk is stored only after its CRC has matched.
struct Chunk {
  std::string type;
  Bytes data;
};

// Walks a PNG's chunks, checking the signature, every length and every CRC.
bool WalkChunks(const Bytes& png, std::vector<Chunk>* chunks, std::string* error) {
  // On failure the walk returns false with the reason in error, and chunks keeps those read before
  // the bad one. A file that is the signature alone passes with no chunks, so callers still have
  // to check that the chunk they want was found.
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The size is tested first, so that memcmp does not read past the end of a shorter or empty
  // file.
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) {
    *error = "no PNG signature";
    return false;
  }
  // The CRC-32 that PNG uses, one bit at a time: it starts from all ones, works from the low bit
  // up and is inverted at the end. 0u - (c & 1u) is a mask, all ones when the low bit is set and
  // zero when it is not, so the polynomial is mixed in only for a set bit.
  auto crc = [](const std::uint8_t* data, std::size_t count) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) {
      c ^= data[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  // The bytes are widened to 32 unsigned bits before the shift; a plain byte would become a signed
  // int, and a top byte of 0x80 or more shifted by 24 would not fit in it. The caller makes sure
  // that four bytes are there.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
           (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
  };
  std::size_t at = 8;
  while (at < png.size()) {
    // Twelve bytes is the smallest chunk: four each for the length, the type and the CRC, around
    // an empty body. With fewer left, reading the length or the type could run past the end.
    if (png.size() - at < 12) {
      *error = "chunk cut short";
      return false;
    }
    const std::uint32_t length = be32(at);
    // The test above leaves at least 12 bytes, so the subtraction cannot wrap. Comparing the
    // length with what is left, rather than adding to it, also keeps a huge length such as
    // 0xFFFFFFFF from overflowing into a small sum.
    if (length > png.size() - at - 12) {
      *error = "chunk length past the end";
      return false;
    }
    Chunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
    chunk.data.assign(png.begin() + at + 8, png.begin() + at + 8 + length);
    // The CRC covers the type and the body but not the length field, hence the start at at + 4 and
    // the count of length + 4. The stored value follows the body, at at + 8 + length.
    if (crc(&png[at + 4], length + 4) != be32(at + 8 + length)) {
      *error = "bad CRC in " + chunk.type;
      return false;
    }
    chunks->push_back(std::move(chunk));
    // Steps over the body and the 12 bytes around it. IHDR with its 13 bytes, for example, takes
    // the position from 8 to 33. The length was checked against the end, so the position can reach
    // the size of the file but not pass it.
    at += 12 + length;
  }
  return true;
}

// Reads four bytes, most significant first, as a two's complement number: FF FF FF FE gives -2.
// There is no range check, so at + 3 must lie inside data.
std::int32_t BigEndianS32(const Bytes& data, std::size_t at) {
  return static_cast<std::int32_t>((std::uint32_t{data[at]} << 24) |
                                   (std::uint32_t{data[at + 1]} << 16) |
                                   (std::uint32_t{data[at + 2]} << 8) | data[at + 3]);
}

// What a reader should see: RGBA of each pixel, index 0 transparent unless opaque.
Bytes ExpectedRgba(const FrameFixture& frame, const Palette& palette, bool opaque) {
  // Goes through the stored indices rather than through any PNG, so the result does not depend on
  // the code under test beyond Expand. The output has four bytes a pixel in row order, the layout
  // DecodeRgba asks the other programs for.
  Bytes rgba;
  for (std::uint8_t index : frame.pixels) {
    // The index is promoted to int before it is multiplied, so index 255 reaches components 765 to
    // 767 and does not wrap at 256. A transparent pixel keeps the colour of entry 0; only its
    // alpha is 0.
    for (int c = 0; c < 3; ++c) rgba.push_back(Expand(palette[3 * index + c]));
    rgba.push_back(index == 0 && !opaque ? 0 : 255);
  }
  return rgba;
}

enum class Reader { kPillow, kImageMagick, kFfmpeg };
const char* ReaderName(Reader reader) {
  switch (reader) {
    case Reader::kPillow:
      return "Pillow";
    case Reader::kImageMagick:
      return "ImageMagick";
    case Reader::kFfmpeg:
      return "ffmpeg";
  }
  // The switch covers the three enumerators, so this is reached only for a value outside them. It
  // also gives the function a result on every path.
  return "?";
}

// Decodes `png` to 8-bit RGBA with another program; empty when it could not.
Bytes DecodeRgba(Reader reader, const std::string& png, const std::string& out) {
  std::vector<std::string> argv;
  switch (reader) {
    case Reader::kPillow:
      // The assertion on mode P makes Python fail when the file is not a palette image. Converted
      // to RGBA, a true-colour PNG could show the same pixels, so without it the comparison would
      // not notice that the indices were lost.
      argv = {"/usr/bin/python3", "-c",
              "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
              "assert im.mode == 'P', im.mode\n"
              "open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())\n",
              png, out};
      break;
    case Reader::kImageMagick:
      // The png: and rgba: prefixes fix both formats, so ImageMagick does not choose them by the
      // file names. A depth of 8 gives one byte a component, as in the expected bytes.
      argv = {"convert", "png:" + png, "-depth", "8", "rgba:" + out};
      break;
    case Reader::kFfmpeg:
      // The -y lets ffmpeg overwrite the output, which is already there when callers decode one
      // picture after another into the same file. Without it ffmpeg would refuse to replace the
      // file.
      argv = {"ffmpeg", "-v", "error", "-y", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", out};
      break;
  }
  const ProcessResult result = pcx_external::RunProcess(argv);
  // A failed decoder must give an empty result before the file is read: out may still hold the
  // picture an earlier reader decoded there, and reading it would make the failure look like a
  // match.
  if (!result.exited || result.exit_code != 0) return {};
  return sprite_fixtures::ReadFile(out);
}

// One way of exporting the same sprite. The flag both adds --opaque to the command line and tells
// the tests what to expect of index 0, so the two cannot drift apart.
struct PngCase {
  const char* name;
  bool opaque;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PngCase. Without it a failing test would print the parameter as raw bytes.
void PrintTo(const PngCase& test, std::ostream* out) {
  *out << test.name;
}

class PngExport : public testing::TestWithParam<PngCase> {};

// Writes `sprite` into `dir` as hero.qrv and exports it as PNG files into dir/out.
ProcessResult ExportHero(const TempDir& dir, const SpriteFixture& sprite, bool opaque) {
  // The output folder is not made here, so the program has to create it. The frames arrive as
  // out/hero_0000.png and onwards, the prefix coming from the input's name. The exit status is
  // left for the caller to check.
  std::vector<std::string> arguments = {"export", dir.Write("hero.qrv", sprite.Build()), "-o",
                                        dir.Path("out")};
  if (opaque) arguments.push_back("--opaque");
  return Qrvtool(arguments);
}

TEST_P(PngExport, EveryReaderSeesTheFramePixelForPixel) {
  const PngCase& test = GetParam();
  TempDir dir;
  const SpriteFixture sprite = TestSprite();
  const ProcessResult run = ExportHero(dir, sprite, test.opaque);
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(0, run.exit_code) << run.err;
  // A run that succeeds is silent on both streams when neither is a terminal, so a stray warning
  // fails the test even with status 0.
  EXPECT_EQ("", run.err);
  EXPECT_EQ("", run.out);

  for (std::size_t i = 0; i < sprite.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const FrameFixture& frame = sprite.frames[i];
    // A frame's own palette replaces the header's whole, not entry by entry. In TestSprite this
    // matters for frame 2 alone.
    const Palette& palette = frame.palette ? *frame.palette : sprite.palette;
    char name[64];
    std::snprintf(name, sizeof name, "out/hero_%04zu.png", i);
    const std::string png = dir.Path(name);
    const Bytes expected = ExpectedRgba(frame, palette, test.opaque);
    // Three independent decoders must agree with the fixture, so an encoder and a test that shared
    // one misreading of PNG would still be caught. They take turns with one scratch file, which is
    // fine because each result is in memory before the next decoder starts.
    for (Reader reader : {Reader::kPillow, Reader::kImageMagick, Reader::kFfmpeg}) {
      const Bytes rgba = DecodeRgba(reader, png, dir.Path("decoded.rgba"));
      EXPECT_EQ("", CompareRgba(expected, rgba, frame.width)) << ReaderName(reader);
    }
    // Decoders often put up with small breaches of the format, so pngcheck looks at the structure
    // by itself. With -q it speaks only of errors, and its exit status carries the verdict.
    const ProcessResult check = pcx_external::RunProcess({"pngcheck", "-q", png});
    EXPECT_TRUE(check.exited && check.exit_code == 0) << check.out << check.err;
  }
}

TEST_P(PngExport, ChunksHoldTheWholePaletteTransparencyAndOrigin) {
  const PngCase& test = GetParam();
  TempDir dir;
  const SpriteFixture sprite = TestSprite();
  ASSERT_EQ(0, ExportHero(dir, sprite, test.opaque).exit_code);

  for (std::size_t i = 0; i < sprite.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const FrameFixture& frame = sprite.frames[i];
    const Palette& palette = frame.palette ? *frame.palette : sprite.palette;
    char name[64];
    std::snprintf(name, sizeof name, "out/hero_%04zu.png", i);
    std::vector<Chunk> chunks;
    std::string error;
    ASSERT_TRUE(WalkChunks(sprite_fixtures::ReadFile(dir.Path(name)), &chunks, &error)) << error;
    // The smallest palette PNG has four chunks: IHDR, PLTE, IDAT and IEND. The test is fatal
    // because front() and back() below need a vector that is not empty.
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ("IHDR", chunks.front().type);
    EXPECT_EQ("IEND", chunks.back().type);
    const Bytes& ihdr = chunks.front().data;
    ASSERT_EQ(13u, ihdr.size());
    EXPECT_EQ(frame.width, BigEndianS32(ihdr, 0));
    EXPECT_EQ(frame.height, BigEndianS32(ihdr, 4));
    EXPECT_EQ(8, ihdr[8]);  // bit depth
    EXPECT_EQ(3, ihdr[9]);  // colour type: palette

    const auto first_idat =
        std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "IDAT"; });
    ASSERT_NE(chunks.end(), first_idat);
    // The search stops at the first IDAT, since PNG wants these chunks ahead of the pixel data;
    // one that comes later counts as missing. The pointer it returns points into chunks, so the
    // vector must not change while it is in use.
    auto find_before_idat = [&](const char* type) {
      const auto found =
          std::find_if(chunks.begin(), first_idat, [&](const Chunk& c) { return c.type == type; });
      return found == first_idat ? nullptr : &*found;
    };
    const Chunk* plte = find_before_idat("PLTE");
    ASSERT_NE(nullptr, plte);
    // 768 is 256 entries of three components. PNG would allow a shorter palette, but the whole of
    // it has to be there even when a frame uses few of its colours.
    ASSERT_EQ(768u, plte->data.size());
    for (int c = 0; c < 768; ++c) {
      ASSERT_EQ(Expand(palette[c]), plte->data[c]) << "component " << c;
      // Reading back with c >> 2 gives the component, clamped to 63.
      ASSERT_EQ(std::min<int>(palette[c], 63), plte->data[c] >> 2);
    }
    const Chunk* trns = find_before_idat("tRNS");
    if (test.opaque) {
      EXPECT_EQ(nullptr, trns);
    } else {
      ASSERT_NE(nullptr, trns);
      // One byte is enough: it is the alpha of entry 0, and PNG takes entries beyond the end of
      // tRNS as opaque.
      EXPECT_EQ(Bytes{0}, trns->data);
    }
    const Chunk* grab = find_before_idat("grAb");
    ASSERT_NE(nullptr, grab);
    ASSERT_EQ(8u, grab->data.size());
    // grAb counts from the picture's corner to the origin, the other way round from the frame's
    // own field, so the sign turns. Frame 0 with its origin at -2, -3 has 2, 3 here, while oFFs
    // below keeps -2, -3.
    EXPECT_EQ(-frame.origin_x, BigEndianS32(grab->data, 0));
    EXPECT_EQ(-frame.origin_y, BigEndianS32(grab->data, 4));
    // PNG's own offset holds the same origin: the image's corner from it, in pixels (unit 0).
    const Chunk* offs = find_before_idat("oFFs");
    ASSERT_NE(nullptr, offs);
    // Two 32-bit numbers and one byte for the unit make nine.
    ASSERT_EQ(9u, offs->data.size());
    EXPECT_EQ(frame.origin_x, BigEndianS32(offs->data, 0));
    EXPECT_EQ(frame.origin_y, BigEndianS32(offs->data, 4));
    EXPECT_EQ(0, offs->data[8]);
  }
}

// ImageMagick takes oFFs as the picture's page offset, as GIMP takes it as the layer's: both
// see the frame's origin.
TEST(Export, EditorsReadTheOriginFromPngsOwnOffset) {
  TempDir dir;
  const SpriteFixture sprite = TestSprite();
  ASSERT_EQ(0, ExportHero(dir, sprite, false).exit_code);
  for (std::size_t i = 0; i < sprite.frames.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "out/hero_%04zu.png", i);
    const ProcessResult page =
        pcx_external::RunProcess({"identify", "-format", "%X %Y", dir.Path(name)});
    ASSERT_TRUE(page.exited && page.exit_code == 0) << page.err;
    // ImageMagick writes these offsets with an explicit sign, zero included, and to_string gives
    // only the minus. Frame 1 is therefore expected as +7 -9 and frame 2 as +0 +0.
    auto sign = [](int v) { return (v < 0 ? "" : "+") + std::to_string(v); };
    EXPECT_EQ(sign(sprite.frames[i].origin_x) + " " + sign(sprite.frames[i].origin_y), page.out)
        << name;
  }
}

// GIMP's batch mode loads every frame and says its layer's offsets: the origins.
TEST(Export, GimpTakesTheOriginAsTheLayersOffset) {
  if (access("/usr/bin/gimp", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/gimp";
  TempDir dir;
  const SpriteFixture sprite = TestSprite();
  ASSERT_EQ(0, ExportHero(dir, sprite, false).exit_code);
  // All frames go into one script, so GIMP starts once. Each let* loads a picture and sends a
  // message of the form offsets x y; the calls return lists, hence the car around them. The
  // expected text is built in the same loop and so has the same order.
  std::string script = "(begin";
  std::string expected;
  for (std::size_t i = 0; i < sprite.frames.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "out/hero_%04zu.png", i);
    const std::string path = dir.Path(name);
    script += " (let* ((image (car (file-png-load 1 \"" + path + "\" \"" + path +
              "\"))) (offsets (gimp-drawable-offsets (car (gimp-image-get-active-layer "
              "image))))) (gimp-message (string-append \"offsets \" (number->string (car "
              "offsets)) \" \" (number->string (cadr offsets)))))";
    expected += "offsets " + std::to_string(sprite.frames[i].origin_x) + " " +
                std::to_string(sprite.frames[i].origin_y) + "\n";
  }
  script += ")";
  // HOME points into the temporary folder, so GIMP reads and writes no settings of the user who
  // runs the tests. The last batch command makes it quit; without that it would stay running after
  // the script and the test would wait for it.
  const ProcessResult run = pcx_external::RunProcess(
      {"/usr/bin/env", "HOME=" + dir.Path("home"), "/usr/bin/gimp", "-i", "-n", "-d", "-f",
       "--batch-interpreter", "plug-in-script-fu-eval", "-b", script, "-b", "(gimp-quit 0)"});
  ASSERT_TRUE(run.exited) << run.err;
  std::string seen;
  // The messages are looked for on both streams and among whatever else GIMP prints. Each match is
  // taken from the word offsets to the end of its line; when the last line has no newline, the
  // count becomes huge and substr stops at the end of the text.
  for (const std::string* stream : {&run.out, &run.err}) {
    for (std::size_t at = stream->find("offsets "); at != std::string::npos;
         at = stream->find("offsets ", at + 1)) {
      seen += stream->substr(at, stream->find('\n', at) - at) + "\n";
    }
  }
  EXPECT_EQ(expected, seen) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Transparency, PngExport,
                         testing::Values(PngCase{"IndexZeroTransparent", false},
                                         PngCase{"Opaque", true}),
                         [](const testing::TestParamInfo<PngCase>& info) {
                           // The name becomes part of the test's full name, so googletest wants it
                           // unique in the suite and made of letters, digits and underscores. The
                           // same holds for the other case tables here.
                           return info.param.name;
                         });

TEST(Export, OriginsAtTheEdgesOfThe32BitRangeReadBack) {
  TempDir dir;
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(1);
  // INT32_MAX and -INT32_MAX are the furthest values whose negation still fits in 32 bits, so both
  // chunks can hold them exactly and the export has to succeed. The second frame, at -1, 1, tests
  // the change of sign around zero.
  sprite.frames.push_back(Frame(2, 2, INT32_MAX, -INT32_MAX, 1));
  sprite.frames.push_back(Frame(2, 2, -1, 1, 2));
  const std::string input = dir.Write("edge.qrv", sprite.Build());
  ASSERT_EQ(0, Qrvtool({"export", input, "-o", dir.Path("out")}).exit_code);
  // These are the grAb values, the negated origins. The oFFs checks negate them again to get back
  // to the origins themselves.
  const std::array<std::array<std::int32_t, 2>, 2> expected = {{{-INT32_MAX, INT32_MAX}, {1, -1}}};
  for (int i = 0; i < 2; ++i) {
    std::vector<Chunk> chunks;
    std::string error;
    ASSERT_TRUE(
        WalkChunks(sprite_fixtures::ReadFile(dir.Path("out/edge_000" + std::to_string(i) + ".png")),
                   &chunks, &error))
        << error;
    const auto grab =
        std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "grAb"; });
    ASSERT_NE(chunks.end(), grab);
    EXPECT_EQ(expected[i][0], BigEndianS32(grab->data, 0));
    EXPECT_EQ(expected[i][1], BigEndianS32(grab->data, 4));
    const auto offs =
        std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "oFFs"; });
    ASSERT_NE(chunks.end(), offs);
    EXPECT_EQ(-expected[i][0], BigEndianS32(offs->data, 0));
    EXPECT_EQ(-expected[i][1], BigEndianS32(offs->data, 4));
  }
}

TEST(Export, AnOriginWithoutNegationIsWrittenNearestAndNamed) {
  TempDir dir;
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(1);
  // INT32_MIN is the one 32-bit value without a negation: 2147483648 is one more than INT32_MAX.
  // The y of 5 is ordinary and has to come through exactly, as -5 in grAb and 5 in oFFs.
  sprite.frames.push_back(Frame(2, 2, INT32_MIN, 5, 1));
  const std::string input = dir.Write("min.qrv", sprite.Build());
  const ProcessResult run = Qrvtool({"export", input, "-o", dir.Path("out")});
  // Status 2 reports that the origin could not be kept exactly, yet the file is written with the
  // nearest value. The checks below read that file, so a failing status does not mean that there
  // is no output.
  EXPECT_EQ(2, run.exit_code);
  EXPECT_EQ(0u, run.err.find("qrvtool: " + input + ": frame 0: origin x -2147483648")) << run.err;
  std::vector<Chunk> chunks;
  std::string error;
  ASSERT_TRUE(WalkChunks(sprite_fixtures::ReadFile(dir.Path("out/min_0000.png")), &chunks, &error))
      << error;
  const auto grab =
      std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "grAb"; });
  ASSERT_NE(chunks.end(), grab);
  EXPECT_EQ(INT32_MAX, BigEndianS32(grab->data, 0));
  EXPECT_EQ(-5, BigEndianS32(grab->data, 4));
  // PNG's signed numbers end at -(2^31 - 1): oFFs holds that, as the line says.
  EXPECT_NE(std::string::npos, run.err.find("oFFs -2147483647")) << run.err;
  const auto offs =
      std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "oFFs"; });
  ASSERT_NE(chunks.end(), offs);
  EXPECT_EQ(-INT32_MAX, BigEndianS32(offs->data, 0));
  EXPECT_EQ(5, BigEndianS32(offs->data, 4));
}

// The file names a run leaves in `folder`, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that is not there gives an empty list instead of an exception, so a test can ask
  // whether a refused run left anything without knowing whether it got as far as making the
  // folder.
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The order of a directory iterator is unspecified, so the names are sorted before they are
  // compared. The order is by bytes, where - comes before . and . before _, so walk-2_0000.png
  // stands ahead of walk_0000.png in the expected lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Options added to a plain export of a sprite with four frames, and the complete list of files it
// should leave, in sorted order. A file too many fails the case just as a missing one does.
struct NamingCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> files;
};

void PrintTo(const NamingCase& test, std::ostream* out) {
  *out << test.name;
}

class ExportNaming : public testing::TestWithParam<NamingCase> {};

TEST_P(ExportNaming, WritesTheFramesAskedForUnderTheirNames) {
  const NamingCase& test = GetParam();
  TempDir dir;
  const std::string input = dir.Write("Walk.Cycle.qrv", sprite_fixtures::MakeSprite(4).Build());
  // None of a, b and out exists yet, so every case also checks that the missing parents of the
  // output folder are made.
  std::vector<std::string> arguments = {"export", input, "-o", dir.Path("a/b/out")};
  arguments.insert(arguments.end(), test.options.begin(), test.options.end());
  const ProcessResult run = Qrvtool(arguments);
  ASSERT_EQ(0, run.exit_code) << run.err;
  EXPECT_EQ(test.files, Names(dir.Path("a/b/out")));
}

// The number in a name is the frame's index in the file, not its place in the selection: --frames
// 3 gives x_0003.png. Lists are merged before writing, so 1,2-,1-2 on four frames names 1, 2 and 3
// once each. A range that begins inside the file and ends beyond it, such as 2-99, is cut to 2-3
// without an error.
INSTANTIATE_TEST_SUITE_P(
    Names, ExportNaming,
    testing::Values(
        NamingCase{"DefaultPrefixIsTheNameWithoutFolderAndExtension",
                   {},
                   {"Walk.Cycle_0000.png", "Walk.Cycle_0001.png", "Walk.Cycle_0002.png",
                    "Walk.Cycle_0003.png"}},
        NamingCase{"Prefix",
                   {"--prefix", "hero"},
                   {"hero_0000.png", "hero_0001.png", "hero_0002.png", "hero_0003.png"}},
        NamingCase{"Range", {"--frames", "1-2"}, {"Walk.Cycle_0001.png", "Walk.Cycle_0002.png"}},
        NamingCase{"OneFrame", {"--frames", "3", "--prefix", "x"}, {"x_0003.png"}},
        NamingCase{"OpenRange", {"--frames", "2-", "--prefix", "x"}, {"x_0002.png", "x_0003.png"}},
        NamingCase{"RangePastTheEndStopsAtTheLastFrame",
                   {"--frames", "2-99", "--prefix", "x"},
                   {"x_0002.png", "x_0003.png"}},
        NamingCase{"Pcx",
                   {"--format", "pcx", "--prefix", "p", "--frames", "0-1"},
                   {"p_0000.pcx", "p_0001.pcx"}},
        NamingCase{"List",
                   {"--frames", "3,0-1", "--prefix", "l"},
                   {"l_0000.png", "l_0001.png", "l_0003.png"}},
        NamingCase{"ListWithOverlapsAndAnOpenEnd",
                   {"--frames", "1,2-,1-2", "--prefix", "o"},
                   {"o_0001.png", "o_0002.png", "o_0003.png"}},
        NamingCase{"FormatInAnyCase",
                   {"--format", "PCX", "--prefix", "p", "--frames", "0"},
                   {"p_0000.pcx"}},
        NamingCase{"OneThread",
                   {"--jobs", "1", "--prefix", "j", "--frames", "0-1"},
                   {"j_0000.png", "j_0001.png"}}),
    [](const testing::TestParamInfo<NamingCase>& info) { return info.param.name; });

// A command line that must be refused. Cases that give no message check only that the line comes
// from the program itself; those that give one fix the wording from the start of stderr.
struct UsageCase {
  const char* name;
  std::vector<std::string> options;
  const char* message = "qrvtool: ";  // the start of the line on stderr
};

void PrintTo(const UsageCase& test, std::ostream* out) {
  *out << test.name;
}

class ExportUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(ExportUsage, RefusedWithStatusOneAndNothingWritten) {
  TempDir dir;
  const std::string input = dir.Write("walk.qrv", sprite_fixtures::MakeSprite(2).Build());
  // Two missing levels are asked for, so a run that made the folder before it checked its options
  // would leave out behind. A prefix of ../escape, were it followed, would land in out and show in
  // the same way.
  std::vector<std::string> arguments = {"export", input, "-o", dir.Path("out/deep")};
  arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
  // The program runs inside the temporary folder, so a file written to a relative path by mistake
  // also turns up in the listing below.
  const ProcessResult run = Qrvtool(arguments, dir.Path(""));
  ASSERT_TRUE(run.exited);
  // Export keeps two failures apart: 1 for a command line it does not accept, before any work, and
  // 2 for trouble with the files or frames themselves.
  EXPECT_EQ(1, run.exit_code) << run.err;
  EXPECT_EQ(0u, run.err.find(GetParam().message)) << run.err;
  EXPECT_EQ((std::vector<std::string>{"walk.qrv"}), Names(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Usage, ExportUsage,
    testing::Values(
        UsageCase{"PrefixWithSlash", {"--prefix", "../escape"}},
        UsageCase{"PrefixIntoSubfolder", {"--prefix", "sub/x"}},
        UsageCase{"PrefixDotDot", {"--prefix", ".."}},
        UsageCase{"AbsolutePrefix", {"--prefix", "/tmp/x"}},
        UsageCase{"UnknownFormat", {"--format", "bmp"}},
        UsageCase{"BackwardsRange",
                  {"--frames", "3-1"},
                  "qrvtool: --frames 3-1: the range 3-1 is "
                  "reversed; give 1-3\n"},
        UsageCase{"BackwardsItem",
                  {"--frames", "0,9-4,12"},
                  "qrvtool: --frames 0,9-4,12: the range 9-4 is "
                  "reversed; give 4-9\n"},
        UsageCase{"NoFrames", {"--frames", ""}, "qrvtool: --frames '': no frames given"},
        UsageCase{"HiddenPrefix",
                  {"--prefix", "."},
                  "qrvtool: --prefix .: names that begin with '.' "
                  "are hidden"},
        UsageCase{"HiddenNamedPrefix",
                  {"--prefix", ".walk"},
                  "qrvtool: --prefix .walk: names that begin"},
        UsageCase{"EmptyPrefix", {"--prefix", ""}, "qrvtool: --prefix '': no prefix given"},
        UsageCase{"MissingOutput", {"-o"}, "qrvtool: export: --output: 1 required TEXT missing"},
        UsageCase{"NotARange", {"--frames", "a-b"}}, UsageCase{"NegativeStart", {"--frames", "-1"}},
        UsageCase{"SpeedOutOfRange", {"--speed", "9"}},
        UsageCase{"SpeedAndFps", {"--speed", "2", "--fps", "10"}},
        UsageCase{"ZeroFps", {"--fps", "0"}}, UsageCase{"SpeedNine", {"--speed", "9"}},
        UsageCase{"EmptyListItem", {"--frames", "1,,2"}},
        UsageCase{"TrailingComma", {"--frames", "1,"}},
        UsageCase{"BadListItem", {"--frames", "0,3-1"}},
        UsageCase{"FpsPastTheLimit", {"--fps", "5000"}},
        UsageCase{"OpaqueGif", {"--format", "gif", "--opaque"}},
        UsageCase{"OpaqueWebp", {"--format", "WebP", "--opaque"}}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

// A frame count, a selection and the outcome, for runs that have nothing to write. The status
// tells a file without frames exported whole, which is 0, from a request for frames that are not
// there, which is 2.
struct RangeCase {
  const char* name;
  int frames;  // frames in the file
  std::vector<std::string> options;
  int status;
  const char* message;  // a piece of stderr, "" for none
};

void PrintTo(const RangeCase& test, std::ostream* out) {
  *out << test.name;
}

class ExportRange : public testing::TestWithParam<RangeCase> {};

TEST_P(ExportRange, FramesOutsideTheFile) {
  const RangeCase& test = GetParam();
  TempDir dir;
  // A file without frames is made by clearing a sprite of one, so MakeSprite is not asked for zero
  // and the header still has its usual contents.
  SpriteFixture sprite = sprite_fixtures::MakeSprite(std::max(test.frames, 1));
  if (test.frames == 0) sprite.frames.clear();
  const std::string input = dir.Write("walk.qrv", sprite.Build());
  std::vector<std::string> arguments = {"export", input, "-o", dir.Path("out")};
  arguments.insert(arguments.end(), test.options.begin(), test.options.end());
  const ProcessResult run = Qrvtool(arguments);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(test.status, run.exit_code) << run.err;
  if (*test.message == '\0') {
    EXPECT_EQ("", run.err);
  } else {
    // The message has to follow the input's name directly, so it is a start and not just a piece
    // found somewhere. Counting the newlines then makes sure that one line is the whole answer,
    // with no second one for each frame.
    EXPECT_EQ(0u, run.err.find("qrvtool: " + input + ": " + test.message)) << run.err;
    EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
  }
  EXPECT_TRUE(Names(dir.Path("out")).empty());
}

// With four frames, the range 4-9 begins just after the last index, 3, so nothing is left once it
// is cut to the file, and it is an error. The open and the overlong ranges in the naming cases
// differ in that at least one of their frames exists.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ExportRange,
    testing::Values(
        // A file without frames: no failure, and one line saying so, in every format.
        RangeCase{"NoFramesAtAll", 0, {}, 0, "no frames, nothing written"},
        RangeCase{"NoFramesAsPcx", 0, {"--format", "pcx"}, 0, "no frames, nothing written"},
        RangeCase{"NoFramesAsSheet", 0, {"--format", "sheet"}, 0, "no frames, nothing written"},
        RangeCase{"NoFramesAsGif", 0, {"--format", "gif"}, 0, "no frames, nothing written"},
        RangeCase{"NoFramesAsWebp", 0, {"--format", "webp"}, 0, "no frames, nothing written"},
        RangeCase{"RangeOfAFileWithoutFrames", 0, {"--frames", "0-1"}, 2, "no frames"},
        RangeCase{"PastTheLastFrame",
                  4,
                  {"--frames", "4-9"},
                  2,
                  "frames 4-9 asked for, but the file has 4 (0-3)"},
        RangeCase{
            "OnePastTheEnd", 4, {"--frames", "7"}, 2, "frames 7-7 asked for, but the file has 4"}),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST(Export, IndicesPastFourDigitsGetMoreDigits) {
  TempDir dir;
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(1);
  // 10001 frames have the indices 0 to 10000, so the last is the first to need five digits. The
  // selection 9999- then takes one frame from each side of that step and spares the test ten
  // thousand files.
  for (int i = 0; i < 10001; ++i)
    sprite.frames.push_back(sprite_fixtures::MakeFrame(1, 1, 0, 0, i));
  const std::string input = dir.Write("long.qrv", sprite.Build());
  const ProcessResult run =
      Qrvtool({"export", input, "-o", dir.Path("out"), "--frames", "9999-", "--prefix", "x"});
  ASSERT_EQ(0, run.exit_code) << run.err;
  // Sorted as text, x_10000.png comes first because 1 is less than 9. The padding to four digits
  // is a minimum and cuts nothing off.
  EXPECT_EQ((std::vector<std::string>{"x_10000.png", "x_9999.png"}), Names(dir.Path("out")));
}

// The progress line shows only on a terminal: util-linux's script gives the program one.
TEST(Export, ProgressLineOnlyOnATerminal) {
  TempDir dir;
  const std::string input = dir.Write("walk.qrv", sprite_fixtures::MakeSprite(3).Build());
  const std::string command = pcx_external::RunProcess({"/bin/sh", "-c", "command -v script"}).out;
  if (command.empty()) GTEST_SKIP() << "no script(1) to give the program a terminal";
  // script takes the command as one string for a shell, so the arguments are joined with spaces
  // and not quoted. The paths must therefore hold no spaces.
  const std::string line =
      std::string(QRV_QRVTOOL_PATH) + " export " + input + " -o " + dir.Path("tty") + " --jobs 1";
  // With -q script adds no lines of its own, and with -e it passes on the program's exit status,
  // which the next check needs. Its typescript goes to /dev/null, and what the program wrote to
  // the terminal comes back on stdout.
  const ProcessResult on_terminal = pcx_external::RunProcess({"script", "-qec", line, "/dev/null"});
  ASSERT_EQ(0, on_terminal.exit_code) << on_terminal.out << on_terminal.err;
  EXPECT_NE(std::string::npos, on_terminal.out.find("3/3 frames")) << on_terminal.out;
  // It is wiped at the end, so that the shell's prompt starts on a clean line.
  const std::string wipe = "3/3 frames\r\033[K";
  // Guards the subtraction below, which would wrap for an output shorter than the text looked for.
  ASSERT_GE(on_terminal.out.size(), wipe.size());
  EXPECT_EQ(wipe, on_terminal.out.substr(on_terminal.out.size() - wipe.size())) << on_terminal.out;

  const ProcessResult piped = Qrvtool({"export", input, "-o", dir.Path("pipe"), "--jobs", "1"});
  ASSERT_EQ(0, piped.exit_code);
  EXPECT_EQ("", piped.err);
  EXPECT_EQ(Names(dir.Path("tty")), Names(dir.Path("pipe")));
}

TEST(Export, NeedsAnOutputFolder) {
  TempDir dir;
  const std::string input = dir.Write("walk.qrv", sprite_fixtures::MakeSprite(1).Build());
  // Running in the temporary folder makes a fallback to the current folder visible: frames written
  // there would appear beside walk.qrv.
  const ProcessResult run = Qrvtool({"export", input}, dir.path());
  EXPECT_EQ(1, run.exit_code);
  EXPECT_EQ((std::vector<std::string>{"walk.qrv"}), Names(dir.path()));
}

TEST(Export, InputsOfTheSameNameNeverOverwriteEachOther) {
  TempDir dir;
  fs::create_directories(dir.Path("a"));
  fs::create_directories(dir.Path("b"));
  SpriteFixture first = sprite_fixtures::MakeSprite(2);
  SpriteFixture second = sprite_fixtures::MakeSprite(1);
  // The second sprite gets a 9 x 2 frame of its own, so the decoded picture tells which input a
  // file came from. With the same frame in both, files written under each other's names would
  // pass.
  second.frames[0] = Frame(9, 2, 0, 0, 5);
  const std::string a = dir.Write("a/walk.qrv", first.Build());
  const std::string b = dir.Write("b/walk.qrv", second.Build());
  const ProcessResult run = Qrvtool({"export", a, b, "-o", dir.Path("out")});
  ASSERT_EQ(0, run.exit_code) << run.err;
  // The second input is told where it went.
  EXPECT_NE(std::string::npos, run.err.find(b)) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("walk-2")) << run.err;
  // The input given first keeps the plain name, and the later one gets -2 after its prefix. Three
  // files in all, two and one, mean that nothing was overwritten.
  EXPECT_EQ((std::vector<std::string>{"walk-2_0000.png", "walk_0000.png", "walk_0001.png"}),
            Names(dir.Path("out")));
  const Bytes rgba =
      DecodeRgba(Reader::kPillow, dir.Path("out/walk-2_0000.png"), dir.Path("decoded.rgba"));
  EXPECT_EQ("", CompareRgba(ExpectedRgba(second.frames[0], second.palette, false), rgba,
                            second.frames[0].width));
}

// The line about a second input of the same name gives the names its files get, in every
// format.
TEST(Export, ARenamedInputIsToldItsRealNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"png", "written as walk-2_NNNN.png, since walk_NNNN.png is another input's"},
      {"pcx", "written as walk-2_NNNN.pcx, since walk_NNNN.pcx is another input's"},
      {"gif", "written as walk-2.gif, since walk.gif is another input's"},
      {"webp", "written as walk-2.webp, since walk.webp is another input's"},
      {"sheet",
       "written as walk-2_NNNN.png with walk-2_NNNN.json, since walk_NNNN.png with "
       "walk_NNNN.json is another input's"},
  };
  for (const auto& [format, line] : cases) {
    SCOPED_TRACE(format);
    TempDir dir;
    fs::create_directories(dir.Path("b"));
    const std::string a = dir.Write("walk.qrv", sprite_fixtures::MakeSprite(2).Build());
    const std::string b = dir.Write("b/walk.qrv", sprite_fixtures::MakeSprite(1).Build());
    const ProcessResult run = Qrvtool({"export", a, b, "-o", dir.Path("out"), "--format", format});
    EXPECT_EQ(0, run.exit_code) << run.err;
    // The whole of stderr is compared, so the first input has to stay without a line. For a sheet
    // the text names the picture and its JSON, since both take the new name.
    EXPECT_EQ("qrvtool: " + b + ": " + line + "\n", run.err);
  }
}

// An option that does nothing for the format asked for gets a line naming it and what it is
// for; the export is done all the same.
TEST(Export, OptionsTheFormatDoesNotUseAreNamed) {
  // The options go to the program in the order given, but unused follows the order in which the
  // program reports them. In the first case --layout comes first on the command line and
  // --max-width first in the output.
  struct Case {
    const char* format;
    std::vector<std::string> options;
    std::vector<std::string> unused;  // the options named, in the order of the lines
  };
  const Case cases[] = {
      {"png", {"--layout", "array", "--max-width", "64"}, {"--max-width", "--layout"}},
      {"png", {"--max-height", "64", "--speed", "3"}, {"--max-height", "--speed"}},
      {"pcx", {"--opaque", "--fps", "10"}, {"--fps", "--opaque"}},
      {"gif", {"--layout", "hash", "--clean"}, {"--layout", "--clean"}},
      {"webp", {"--max-width", "8"}, {"--max-width"}},
      {"sheet", {"--layout", "array", "--max-width", "64", "--speed", "2", "--opaque"}, {}},
      {"png", {"--opaque", "--clean"}, {}},
      {"gif", {"--fps", "12"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.options[0]);
    TempDir dir;
    const std::string input = dir.Write("walk.qrv", sprite_fixtures::MakeSprite(2).Build());
    std::vector<std::string> arguments = {"export",        input,      "-o",
                                          dir.Path("out"), "--format", c.format};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProcessResult run = Qrvtool(arguments);
    EXPECT_EQ(0, run.exit_code) << run.err;
    std::string expected;
    for (const std::string& option : c.unused) {
      expected += "qrvtool: " + option + ": does nothing for --format " + c.format + "; it is for";
    }
    std::string seen;  // each line up to "it is for"
    for (std::size_t at = 0; at < run.err.size();) {
      const std::size_t end = run.err.find('\n', at);
      const std::string line = run.err.substr(at, end - at);
      // Each line is cut after the words it is for, which are 9 characters long, so the test does
      // not fix the list of formats that follows. If the words are missing, npos + 9 wraps round
      // to 8 and only the program's name is left, which does not match.
      seen += line.substr(0, line.find("it is for") + 9);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    EXPECT_EQ(expected, seen) << run.err;
    EXPECT_FALSE(Names(dir.Path("out")).empty());
  }
}

TEST(Export, BadFramesAndInputsAreNamedAndTheRestIsWritten) {
  TempDir dir;
  SpriteFixture sprite = sprite_fixtures::MakeSprite(5);
  // The pixels are cleared along with the width, so the fixture still has as many pixel bytes as
  // its size asks for and the frame is empty rather than malformed.
  sprite.frames[1].width = 0;  // empty
  sprite.frames[1].pixels.clear();
  sprite.frames[3].height = -4;  // refused by the reader
  sprite_fixtures::SpriteLayout layout;
  Bytes bytes = sprite.Build(&layout);
  // The table of frame offsets follows the header with four bytes an entry, so 2 * 4 is the entry
  // of frame 2. An offset of 1 << 30 lies far beyond this small file. It is patched into the built
  // bytes because it is a fault in the file's layout, not in a frame.
  sprite_fixtures::PutS32(bytes, SpriteHeaderLayout::kSize + 2 * 4, 1 << 30);  // frame 2 outside
  const std::string input = dir.Write("bad.qrv", bytes);
  const std::string good = dir.Write("good.qrv", sprite_fixtures::MakeSprite(1).Build());
  const ProcessResult run = Qrvtool(
      {"export", input, dir.Path("missing.qrv"), good, "-o", dir.Path("out"), "--jobs", "3"});
  ASSERT_TRUE(run.exited);
  // One bad frame or input is enough for status 2, even though three files are written and the
  // input after the missing one is still exported.
  EXPECT_EQ(2, run.exit_code);
  EXPECT_EQ((std::vector<std::string>{"bad_0000.png", "bad_0004.png", "good_0000.png"}),
            Names(dir.Path("out")));
  // One line each, in frame order, naming the file and the frame.
  const std::vector<std::string> starts = {
      "qrvtool: " + input + ": frame 1: empty",
      "qrvtool: " + input + ": frame 2: " + FrameLoadReason(FrameLoad::kHeaderOutsideFile),
      "qrvtool: " + input + ": frame 3: " + FrameLoadReason(FrameLoad::kNegativeSize),
      "qrvtool: " + dir.Path("missing.qrv") + ": cannot open"};
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < run.err.size();) {
    const std::size_t end = run.err.find('\n', at);
    lines.push_back(run.err.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  ASSERT_EQ(starts.size(), lines.size()) << run.err;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // rfind with position 0 looks at the start of the line only, so this tests for a prefix. The
    // wording after it is left free.
    EXPECT_EQ(0u, lines[i].rfind(starts[i], 0)) << lines[i];
  }
}

// Whatever the threads, the same files and the same lines in the same order, in every format
// that encodes on them: frames the reader refuses, and a sheet whose save fails part-way (a
// folder stands at its name) while other sheets are being encoded.
TEST(Export, OneThreadAndManyWriteTheSameFilesAndMessages) {
  // A count of 0 in files means that the number is not checked exactly; the sheets have a looser
  // check of their own below.
  struct Case {
    const char* format;
    std::vector<std::string> options;
    std::size_t files;  // written by each run
  };
  const Case cases[] = {
      {"png", {}, 34},
      {"pcx", {}, 34},
      {"sheet", {"--max-width", "48", "--max-height", "12"}, 0},
      {"gif", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    TempDir dir;
    SpriteFixture sprite = sprite_fixtures::MakeSprite(40);
    // Breaks frames 3, 10, 17, 24, 31 and 38, six of the 40, which leaves the 34 files that the
    // table expects for PNG and PCX. The bad frames are also why each run ends with 2.
    for (int i = 3; i < 40; i += 7) sprite.frames[i].height = -1;
    const std::string input = dir.Write("many.qrv", sprite.Build());
    const bool sheet = std::string(c.format) == "sheet";
    // Both runs write into "out", which is then kept under the thread count.
    std::vector<ProcessResult> runs;
    for (const char* jobs : {"1", "8"}) {
      const std::string out = dir.Path("out");
      // A folder cannot be replaced by a file, so the save of sheet 2 fails while the rest of the
      // folder stays writable. It has to be made again for each run, since it is removed and out
      // is renamed at the end of the loop.
      if (sheet) fs::create_directories(out + "/many_0002.png");  // sheet 2 cannot be saved
      std::vector<std::string> arguments = {"export",   input,    "-o",     out,
                                            "--format", c.format, "--jobs", jobs};
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      runs.push_back(Qrvtool(arguments));
      if (sheet) fs::remove(out + "/many_0002.png");
      // Both runs see the same output path and only then is the folder renamed to 1 or 8. With two
      // paths from the start, messages that name a file would differ and the comparison of stderr
      // would fail.
      fs::rename(out, dir.Path(jobs));
    }
    EXPECT_EQ(2, runs[0].exit_code);
    EXPECT_EQ(runs[0].exit_code, runs[1].exit_code);
    EXPECT_EQ(runs[0].err, runs[1].err);
    if (sheet) {
      EXPECT_NE(std::string::npos, runs[0].err.find("many_0002.png")) << runs[0].err;
    }
    const std::vector<std::string> names = Names(dir.Path("1"));
    if (c.files > 0) {
      EXPECT_EQ(c.files, names.size());
    }
    if (sheet) {
      // Sheets 0 and 1 make at most four files, a picture and a JSON each. More than eight
      // therefore means that sheets after the failed one were saved too, so the failure did not
      // end the export.
      EXPECT_GT(names.size(), 8u);
    }
    ASSERT_EQ(names, Names(dir.Path("8")));
    for (const std::string& name : names) {
      EXPECT_EQ(sprite_fixtures::ReadFile(dir.Path("1/" + name)),
                sprite_fixtures::ReadFile(dir.Path("8/" + name)))
          << name;
    }
  }
}

TEST(Export, PcxFilesAreTheConvertersFiles) {
  TempDir dir;
  const SpriteFixture sprite = TestSprite();
  dir.Write("hero.qrv", sprite.Build());
  const ProcessResult converter =
      pcx_external::RunProcess({QRV_QRV2PCX_PATH, "hero.qrv"}, dir.path());
  ASSERT_EQ(0, converter.exit_code);
  const ProcessResult run =
      Qrvtool({"export", "hero.qrv", "-o", "pcx", "--format", "pcx"}, dir.path());
  ASSERT_EQ(0, run.exit_code) << run.err;
  for (std::size_t i = 0; i < sprite.frames.size(); ++i) {
    char ours[64], theirs[64];
    std::snprintf(ours, sizeof ours, "pcx/hero_%04zu.pcx", i);
    std::snprintf(theirs, sizeof theirs, "hero%04zu.pcx", i);
    const Bytes expected = sprite_fixtures::ReadFile(dir.Path(theirs));
    // Two empty reads would compare equal, so the converter's file has to hold something before
    // the comparison means anything.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, sprite_fixtures::ReadFile(dir.Path(ours))) << ours;
  }
}

TEST(Export, AnOutputFolderThatIsAFileIsAFailure) {
  TempDir dir;
  const std::string input = dir.Write("walk.qrv", sprite_fixtures::MakeSprite(1).Build());
  dir.Write("taken", Bytes{1, 2, 3});
  const ProcessResult run = Qrvtool({"export", input, "-o", dir.Path("taken")});
  EXPECT_EQ(2, run.exit_code);
  EXPECT_NE(std::string::npos, run.err.find("output folder")) << run.err;
  // The file that stands where the folder should be must come through untouched, not removed to
  // make room.
  EXPECT_EQ((Bytes{1, 2, 3}), sprite_fixtures::ReadFile(dir.Path("taken")));
}

TEST(Export, ReplacesAnEarlierExportWhole) {
  TempDir dir;
  SpriteFixture sprite = sprite_fixtures::MakeSprite(1);
  const std::string input = dir.Write("walk.qrv", sprite.Build());
  fs::create_directories(dir.Path("out"));
  // The old file is far larger than the PNG of one small frame, so writing over its start without
  // cutting it would leave old bytes at the end. The listing at the end also shows that no
  // temporary file stays behind, hidden ones included.
  dir.Write("out/walk_0000.png", Bytes(100000, 7));
  ASSERT_EQ(0, Qrvtool({"export", input, "-o", dir.Path("out")}).exit_code);
  const Bytes rgba =
      DecodeRgba(Reader::kPillow, dir.Path("out/walk_0000.png"), dir.Path("decoded.rgba"));
  EXPECT_EQ("", CompareRgba(ExpectedRgba(sprite.frames[0], sprite.palette, false), rgba,
                            sprite.frames[0].width));
  EXPECT_EQ((std::vector<std::string>{"walk_0000.png"}), Names(dir.Path("out")));
}

// A FIFO at an output's name, in every format, is refused at once with its reason, even while a
// process reads it (without one, opening it would wait for ever): no byte reaches it.
TEST(Export, AFifoAtAnOutputsNameIsRefusedAtOnce) {
  const std::pair<const char*, const char*> cases[] = {{"png", "walk_0000.png"},
                                                       {"pcx", "walk_0000.pcx"},
                                                       {"gif", "walk.gif"},
                                                       {"webp", "walk.webp"},
                                                       {"sheet", "walk_0000.json"}};
  for (const auto& [format, name] : cases) {
    SCOPED_TRACE(format);
    TempDir dir;
    const std::string input = dir.Write("walk.qrv", sprite_fixtures::MakeSprite(1).Build());
    fs::create_directories(dir.Path("out"));
    const std::string fifo = dir.Path("out/") + name;
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // With O_NONBLOCK the open returns at once although nobody writes yet. Having a reader also
    // means that a program which did open the FIFO for writing would not block, so its bytes would
    // arrive here instead of the test hanging.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ProcessResult run = Qrvtool({"export", input, "-o", dir.Path("out"), "--format", format});
    char byte = 0;
    // read gives 0 when no writer has the FIFO open, and -1 when one has but nothing is there to
    // read. Only a positive count means that bytes came through.
    EXPECT_LE(read(reader, &byte, 1), 0) << "bytes reached the FIFO";
    close(reader);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(2, run.exit_code);
    EXPECT_NE(std::string::npos, run.err.find(fifo + ": not a regular file")) << run.err;
  }
}

// No save of an export replaces the sprite file it reads, in any format, whatever name reaches
// it: the file's own name, or a hard link to it.
TEST(Export, NeverReplacesItsOwnInput) {
  struct Case {
    const char* format;
    const char* input;  // the sprite file's name, in the output folder
    const char* link;   // when given, a hard link to the sprite file: the input named
  };
  const Case cases[] = {
      {"png", "x_0000.png", nullptr},    {"pcx", "x_0000.pcx", nullptr},
      {"gif", "x.gif", nullptr},         {"webp", "x.webp", nullptr},
      {"sheet", "x_0000.json", nullptr}, {"sheet", "x_0000.png", nullptr},
      {"pcx", "x_0000.pcx", "walk.qrv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.input + (c.link ? " by a link" : ""));
    TempDir dir;
    const Bytes sprite = sprite_fixtures::MakeSprite(2).Build();
    // The sprite file itself stands at a name that the export would write under the prefix x. For
    // a sheet both the JSON and the picture are tried, since each is saved by its own name.
    const std::string path = dir.Write(c.input, sprite);
    std::string named = path;
    if (c.link) {
      named = dir.Path(c.link);
      // A hard link is a second name for the same file, so walk.qrv and x_0000.pcx differ as paths
      // but not as files. Comparing the names alone would miss this case.
      ASSERT_EQ(0, link(path.c_str(), named.c_str()));
    }
    const ProcessResult run = Qrvtool(
        {"export", named, "--prefix", "x", "--format", c.format, "-o", dir.path()}, dir.path());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(2, run.exit_code);
    EXPECT_NE(std::string::npos, run.err.find(c.input + std::string(": it is the file being read")))
        << run.err;
    EXPECT_EQ(sprite, sprite_fixtures::ReadFile(path));
  }
}

// Every kept fuzz input and every broken file of the converter's kind: export ends by itself
// with 0 or 2 in every format it writes frame by frame.
TEST(Export, BadSpriteFilesNeverCrashIt) {
  std::vector<fs::path> inputs;
  for (const char* folder : {"/fuzz/corpus/sprite_file"}) {
    // Appending an absolute path to an fs::path replaces what is on the left, so the + 1 skips the
    // leading slash and keeps the folder below the source tree.
    const fs::path path = fs::path(QRV_SOURCE_DIR) / (folder + 1);
    if (fs::is_directory(path)) {
      for (const auto& entry : fs::directory_iterator(path)) inputs.push_back(entry.path());
    }
  }
  const fs::path kept = fs::path(QRV_TEST_DATA_DIR) / "fuzz" / "sprite_file";
  if (fs::is_directory(kept)) {
    for (const auto& entry : fs::directory_iterator(kept)) inputs.push_back(entry.path());
  }
  // Both folders are optional one by one, but with neither the loops below would run no cases and
  // the test would pass without having tested anything.
  ASSERT_FALSE(inputs.empty());
  TempDir dir;
  for (const auto& input : inputs) {
    for (const char* format : {"png", "pcx"}) {
      SCOPED_TRACE(input.string() + " " + format);
      // --clean: each run into the one folder leaves nothing the next could count.
      const ProcessResult run = Qrvtool({"export", input.string(), "-o", dir.Path("out"),
                                         "--format", format, "--prefix", "f", "--clean"});
      // A program killed by a signal has not exited, so a crash stops the test here, before the
      // status is looked at.
      ASSERT_TRUE(run.exited) << run.err;
      EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 2) << run.exit_code << run.err;
      // Silent when all went well; a file without frames says so in one line.
      EXPECT_TRUE(run.exit_code != 0 || run.err.empty() ||
                  run.err == "qrvtool: " + input.string() + ": no frames, nothing written\n")
          << run.err;
      // The other half of the check above: a run that fails has to say why.
      EXPECT_TRUE(run.exit_code == 0 || !run.err.empty());
    }
  }
}

// An empty frame gets the same line in every format, and the rest is written.
TEST(Export, AnEmptyFrameIsNamedInTheSameWordsInEveryFormat) {
  TempDir dir;
  SpriteFixture sprite = sprite_fixtures::MakeSprite(3);
  sprite.frames[1].width = 0;
  sprite.frames[1].pixels.clear();
  const std::string input = dir.Write("gap.qrv", sprite.Build());
  // Only the width was set to 0, so the frame keeps its height and the message should show it, as
  // in 0 x and then that number.
  const std::string height = std::to_string(sprite.frames[1].height);
  for (const char* format : {"png", "pcx", "sheet", "gif", "webp"}) {
    SCOPED_TRACE(format);
    const ProcessResult run =
        Qrvtool({"export", input, "-o", dir.Path(format), "--format", format});
    EXPECT_EQ(2, run.exit_code);
    EXPECT_EQ("qrvtool: " + input + ": frame 1: empty frame (0 x " + height + "), left out\n",
              run.err);
    EXPECT_FALSE(Names(dir.Path(format)).empty());
  }
}

// The limits of --speed and --fps in words and plain numbers, and a warning for rates whose
// delays browsers would stretch (GIF under 2 hundredths, WebP 10 ms or less).
TEST(Export, RatesAreExplainedAndClampedDelaysWarned) {
  TempDir dir;
  const std::string input = dir.Write("walk.qrv", sprite_fixtures::MakeSprite(2).Build());
  const ProcessResult nine = Qrvtool({"export", input, "-o", dir.Path("a"), "--speed", "9"});
  EXPECT_EQ(1, nine.exit_code);
  EXPECT_NE(std::string::npos, nine.err.find("key 9 waits no retrace")) << nine.err;
  // Besides plain values out of range, these are texts that a number parser may accept: 1e400 is
  // too large for a double, and nan compares false with both limits, so a test for below or above
  // would let it through.
  for (const char* fps : {"0", "-3", "1e400", "fast", "nan", "inf", "-inf"}) {
    const ProcessResult run = Qrvtool({"export", input, "-o", dir.Path("a"), "--fps", fps});
    EXPECT_EQ(1, run.exit_code) << fps;
    EXPECT_NE(std::string::npos, run.err.find("from 0.01 to 1000 frames a second")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("0000000")) << run.err;  // no 300-digit number
  }
  struct Case {
    const char* format;
    std::vector<std::string> rate;
    bool warned;
  };
  // At 60 frames a second a GIF delay would be about 1.67 hundredths, so some have to be 1 and are
  // warned of; at 50 it is exactly 2. For WebP, 100 gives 10 ms, which still counts as too short,
  // and 90 gives about 11. A sheet is no animation file, so even 1000 draws no warning.
  const Case cases[] = {{"gif", {"--fps", "60"}, true},    {"gif", {"--fps", "50"}, false},
                        {"gif", {"--speed", "8"}, true},   {"gif", {"--speed", "7"}, false},
                        {"webp", {"--fps", "100"}, true},  {"webp", {"--fps", "90"}, false},
                        {"webp", {"--speed", "8"}, false}, {"sheet", {"--fps", "1000"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.rate[0] + " " + c.rate[1]);
    std::vector<std::string> arguments = {"export",      input,      "-o",
                                          dir.Path("b"), "--format", c.format};
    arguments.insert(arguments.end(), c.rate.begin(), c.rate.end());
    const ProcessResult run = Qrvtool(arguments);
    EXPECT_EQ(0, run.exit_code) << run.err;
    if (c.warned) {
      EXPECT_EQ(0u, run.err.find("qrvtool: " + c.rate[0] + " " + c.rate[1] + ": some ")) << run.err;
      EXPECT_NE(std::string::npos, run.err.find("browsers show for 0.1 s")) << run.err;
    } else {
      EXPECT_EQ("", run.err);
    }
  }
}

// --opaque is refused for the animations with its reason, never silently ignored.
TEST(Export, OpaqueAnimationsAreRefusedWithTheReason) {
  TempDir dir;
  const std::string input = dir.Write("walk.qrv", sprite_fixtures::MakeSprite(2).Build());
  for (const char* format : {"gif", "webp"}) {
    const ProcessResult run =
        Qrvtool({"export", input, "-o", dir.Path("a"), "--format", format, "--opaque"});
    // The refusal has the status of a usage error, not of a failed export, because the options
    // alone decide it.
    EXPECT_EQ(1, run.exit_code);
    EXPECT_NE(std::string::npos, run.err.find("keeps index 0 transparent")) << run.err;
  }
}

// A list in --frames chooses the same frames, each once and in the file's order, in every
// format; an item past the end gets its line and the others are written.
TEST(Export, FrameListsChooseTheSameFramesInEveryFormat) {
  TempDir dir;
  const std::string input = dir.Write("walk.qrv", sprite_fixtures::MakeSprite(6).Build());
  auto frames_of = [](const std::string& file) {
    const ProcessResult run = pcx_external::RunProcess(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).n_frames)", file});
    return run.out;
  };
  for (const char* format : {"gif", "webp", "sheet"}) {
    SCOPED_TRACE(format);
    // On six frames 4,1,5-,1 means frames 1, 4 and 5: the repeated 1 counts once, and 5- holds the
    // last frame only. The animations therefore have three frames, and the sheet names those three
    // in rising order.
    const ProcessResult run = Qrvtool(
        {"export", input, "-o", dir.Path(format), "--format", format, "--frames", "4,1,5-,1"});
    EXPECT_EQ(0, run.exit_code) << run.err;
    if (std::string(format) == "sheet") {
      const Bytes json = sprite_fixtures::ReadFile(dir.Path("sheet/walk_0000.json"));
      const std::string text(json.begin(), json.end());
      std::vector<std::size_t> at;
      for (const char* name : {"walk_0001", "walk_0004", "walk_0005"})
        at.push_back(text.find(name));
      // npos is the largest value of its type, so a rising order whose last place is not npos
      // proves that all three names were found.
      EXPECT_TRUE(at[0] < at[1] && at[1] < at[2] && at[2] != std::string::npos) << text;
      EXPECT_EQ(std::string::npos, text.find("walk_0002")) << text;
    } else {
      EXPECT_EQ("3\n", frames_of(dir.Path(std::string(format) + "/walk." + format)));
    }
  }
  const ProcessResult past = Qrvtool({"export", input, "-o", dir.Path("png"), "--frames", "2,9"});
  // The missing frame 9 sets the status to 2, but frame 2 of the same list is still written.
  EXPECT_EQ(2, past.exit_code);
  EXPECT_EQ("qrvtool: " + input + ": frames 9-9 asked for, but the file has 6 (0-5)\n", past.err);
  EXPECT_EQ((std::vector<std::string>{"walk_0002.png"}), Names(dir.Path("png")));
}

// Files of an earlier export with the same prefix and format that this one does not replace
// are counted in one line; --clean removes them first, and nothing else.
TEST(Export, AnEarlierExportsFilesAreCountedOrCleaned) {
  TempDir dir;
  const std::string input = dir.Write("walk.qrv", sprite_fixtures::MakeSprite(6).Build());
  const std::string out = dir.Path("out");
  ASSERT_EQ(0, Qrvtool({"export", input, "-o", out}).exit_code);
  const ProcessResult again = Qrvtool({"export", input, "-o", out});  // all replaced
  EXPECT_EQ("", again.err);
  // Two of the six files are replaced and the other four stay, which is the 4 in the message.
  // Counting changes nothing in the folder, so six are still there afterwards.
  const ProcessResult fewer = Qrvtool({"export", input, "-o", out, "--frames", "0-1"});
  EXPECT_EQ(0, fewer.exit_code);
  EXPECT_EQ("qrvtool: " + input + ": 4 files of an earlier png export of walk_NNNN stay beside " +
                "the new ones in " + out + " (--clean removes them first)\n",
            fewer.err);
  EXPECT_EQ(6u, Names(out).size());

  // Files of other prefixes and formats, and other names, are not the export's.
  for (const char* name : {"other_0003.png", "walk_12.png", "walk_notes.txt", "walk_0009.pcx",
                           "walk.gif", "walk-2_0004.png"}) {
    dir.Write(std::string("out/") + name, Bytes{1});
  }
  const ProcessResult cleaned = Qrvtool({"export", input, "-o", out, "--frames", "1", "--clean"});
  EXPECT_EQ(0, cleaned.exit_code);
  EXPECT_EQ("", cleaned.err);
  EXPECT_EQ(
      (std::vector<std::string>{"other_0003.png", "walk-2_0004.png", "walk.gif", "walk_0001.png",
                                "walk_0009.pcx", "walk_12.png", "walk_notes.txt"}),
      Names(out));

  // A sheet export's files are counted and cleaned as a sheet export's.
  const std::string sheets = dir.Path("sheets");
  // The small limits spread the frames over several sheets. The later export without limits can
  // then replace only the first pair, walk_0000.png and its JSON, which is where sheet_files - 2
  // comes from.
  ASSERT_EQ(0, Qrvtool({"export", input, "-o", sheets, "--format", "sheet", "--max-width", "8",
                        "--max-height", "6"})
                   .exit_code);
  const std::size_t sheet_files = Names(sheets).size();
  ASSERT_GT(sheet_files, 2u);
  const ProcessResult one_sheet = Qrvtool({"export", input, "-o", sheets, "--format", "sheet"});
  EXPECT_EQ(0, one_sheet.exit_code);
  EXPECT_NE(std::string::npos, one_sheet.err.find(std::to_string(sheet_files - 2) +
                                                  " files of an earlier sheet export of walk"))
      << one_sheet.err;
  EXPECT_EQ("", Qrvtool({"export", input, "-o", sheets, "--format", "sheet", "--clean"}).err);
  EXPECT_EQ((std::vector<std::string>{"walk_0000.json", "walk_0000.png"}), Names(sheets));
}

// A sheet is <prefix>_NNNN.png with its .json, a PNG export's frames are <prefix>_NNNN.png:
// neither export takes the other's names in one folder, in either order; the one there stays
// as it was, and is named. Other prefixes, formats and folders are free.
TEST(Export, SheetsAndFramesNeverTakeEachOthersNames) {
  struct Case {
    const char* name;
    std::vector<std::string> first, second;  // options of the two exports
    const char* named;                       // what the refusal names
  };
  // In the third case the export would write only walk_0002.png, a name the sheet export does not
  // hold, and is refused all the same: what counts is the kind of export in the folder, not a
  // clash of single names. The last case shows that --clean does not clear the other kind away.
  const Case cases[] = {
      {"FramesThenSheet", {}, {"--format", "sheet"}, "holds a png export of walk (3 files"},
      {"SheetThenFrames", {"--format", "sheet"}, {}, "holds a sheet export of walk (2 files"},
      {"SheetThenChosenFrames", {"--format", "sheet"}, {"--frames", "2"}, "a sheet export"},
      {"FramesThenSheetCleaned", {}, {"--format", "sheet", "--clean"}, "a png export"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir.Write("walk.qrv", sprite_fixtures::MakeSprite(3).Build());
    const std::string out = dir.Path("out");
    std::vector<std::string> first = {"export", input, "-o", out};
    first.insert(first.end(), c.first.begin(), c.first.end());
    ASSERT_EQ(0, Qrvtool(first).exit_code);
    const std::vector<std::string> before = Names(out);
    // The contents are kept as well as the names, since a file rewritten in place would leave the
    // listing unchanged.
    std::vector<Bytes> contents;
    for (const std::string& name : before)
      contents.push_back(sprite_fixtures::ReadFile(out + "/" + name));

    std::vector<std::string> second = {"export", input, "-o", out};
    second.insert(second.end(), c.second.begin(), c.second.end());
    const ProcessResult refused = Qrvtool(second);
    EXPECT_EQ(2, refused.exit_code);
    EXPECT_EQ(0u, refused.err.find("qrvtool: " + input + ": " + out + " holds ")) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find(c.named)) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("nothing written")) << refused.err;
    ASSERT_EQ(before, Names(out));
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(contents[i], sprite_fixtures::ReadFile(out + "/" + before[i])) << before[i];
    }
    // Under another prefix, or as GIF and PCX, it is written beside them.
    std::vector<std::string> other_prefix = second;
    // The options that were just refused are used again with only the prefix changed, so success
    // here shows that the prefix was the obstacle.
    other_prefix.insert(other_prefix.end(), {"--prefix", "other"});
    EXPECT_EQ(0, Qrvtool(other_prefix).exit_code);
    for (const char* format : {"gif", "pcx"}) {
      EXPECT_EQ(0, Qrvtool({"export", input, "-o", out, "--format", format}).exit_code) << format;
    }
  }
}

// An export never removes a file it reads: --clean keeps an input whose name is one of the
// earlier export's (the input exported now, and one exported after it), and the first save into
// the folder keeps an old input whose name began like the temporaries' once did.
TEST(Export, CleanAndTheSweepOfLeftoversNeverRemoveAnInput) {
  TempDir dir;
  const Bytes sprite = sprite_fixtures::MakeSprite(5).Build();
  const std::string out = dir.Path("out");
  fs::create_directory(out);
  const std::string first = dir.Write("out/walk_0003.png", sprite);
  const std::string second = dir.Write("out/walk_0004.png", sprite);
  const std::string old_name = dir.Write("out/.qrvsprite", sprite);
  // The two times are those of last access and last change. An hour back makes the file look like
  // a leftover, so a sweep that spares only recent files would not keep it by its age.
  const timespec an_hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old_name.c_str(), an_hour_ago, 0), 0);
  dir.Write("out/walk_0009.png", Bytes{1});  // an earlier export's file, removed

  // The frames 0-1 keep the output away from walk_0003.png and walk_0004.png, so these two can be
  // lost only through --clean. Both match the pattern that it removes, and the second is still to
  // be read when the first is exported.
  const ProcessResult run = Qrvtool(
      {"export", first, second, "-o", out, "--prefix", "walk", "--frames", "0-1", "--clean"});
  EXPECT_EQ(0, run.exit_code) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("--clean: keeps " + first)) << run.err;
  EXPECT_EQ(sprite_fixtures::ReadFile(first), sprite);
  EXPECT_EQ(sprite_fixtures::ReadFile(second), sprite);
  EXPECT_FALSE(fs::exists(dir.Path("out/walk_0009.png")));

  // The hidden file is now the input itself and the prefix w is new to the folder. w_0004.png, the
  // last of five frames, shows that the input was read to its end.
  const ProcessResult hidden = Qrvtool({"export", old_name, "-o", out, "--prefix", "w"});
  EXPECT_EQ(0, hidden.exit_code) << hidden.err;
  EXPECT_EQ(sprite_fixtures::ReadFile(old_name), sprite);
  EXPECT_TRUE(fs::exists(dir.Path("out/w_0004.png")));
}

}  // namespace
