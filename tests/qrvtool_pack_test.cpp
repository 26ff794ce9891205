// qrvtool pack, run as a program: frames exported and packed again come back exactly; edited
// PNGs keep their origin when the editor keeps the grAb chunk, and take --anchor or --origin
// when it drops it; broken inputs fail the whole call with one line each and write nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "formats/indexed_png.h"
#include "formats/picture.h"
#include "image/byte_sink.h"
#include "image/sprite_file.h"
#include "pcx/pcx_image.h"
#include "support/pcx_external.h"
#include "support/pcx_tools.h"
#include "support/png_fixtures.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using sprite_fixtures::Bytes;
using sprite_fixtures::TempDir;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& text) {
  return pcx_tools::Quote(text);
}

// Runs `command` (already quoted, shell globs allowed) through the shell, keeping what it
// writes on stdout and stderr.
RunResult RunShell(const TempDir& dir, const std::string& command) {
  const std::string err_path = dir.Path("stderr.txt"), out_path = dir.Path("stdout.txt");
  const std::string line = command + " 2>" + Quote(err_path) + " >" + Quote(out_path);
  const int raw = std::system(line.c_str());
  RunResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const Bytes err = sprite_fixtures::ReadFile(err_path);
  result.err.assign(err.begin(), err.end());
  const Bytes out = sprite_fixtures::ReadFile(out_path);
  result.out.assign(out.begin(), out.end());
  return result;
}

RunResult Qrvtool(const TempDir& dir, const std::string& arguments) {
  return RunShell(dir, Quote(QRV_QRVTOOL_PATH) + " " + arguments);
}

// Runs `pack <options> -o out.qrv <inputs>` in `dir`, each input quoted.
RunResult PackIntoOut(const TempDir& dir, const std::string& options,
                      const std::vector<std::string>& inputs) {
  std::string arguments = "pack " + options + " -o " + Quote(dir.Path("out.qrv"));
  for (const std::string& input : inputs) arguments += " " + Quote(input);
  return Qrvtool(dir, arguments);
}

struct FrameData {
  std::int32_t width = 0, height = 0, origin_x = 0, origin_y = 0;
  Bytes pixels;
  sprite_fixtures::Palette palette{};
  bool operator==(const FrameData&) const = default;
};

// Every frame of a sprite file as the reader gives it; empty when it does not open.
std::vector<FrameData> ReadFrames(const std::string& path) {
  SpriteFile sprite;
  std::vector<FrameData> frames;
  if (!sprite.Open(path.c_str())) return frames;
  for (std::int32_t i = 0; i < sprite.FrameCount(); ++i) {
    EXPECT_EQ(FrameLoad::kLoaded, sprite.LoadFrame(i)) << path << " frame " << i;
    FrameData frame;
    frame.width = sprite.width;
    frame.height = sprite.height;
    frame.origin_x = sprite.origin_x;
    frame.origin_y = sprite.origin_y;
    frame.pixels = sprite_fixtures::PixelsOf(sprite);
    std::copy(sprite.palette, sprite.palette + kPaletteBytes, frame.palette.begin());
    frames.push_back(frame);
  }
  return frames;
}

// A palette with components only at 0 and 63, the ends of the range.
sprite_fixtures::Palette EndsPalette() {
  sprite_fixtures::Palette palette{};
  for (int i = 0; i < kPaletteBytes; ++i) palette[i] = (i * 7 + i / 5) % 2 ? 63 : 0;
  return palette;
}

// A file made by our writer: odd sizes, negative and positive origins, frames with palettes
// of their own, components at 0 and 63.
Bytes WriterMadeFile() {
  const sprite_fixtures::Palette first = EndsPalette();
  std::vector<std::unique_ptr<Image>> images;
  images.push_back(sprite_fixtures::MakeImage(7, 3, -3, -3, first, 1));
  images.push_back(sprite_fixtures::MakeImage(1, 1, 4, 9, first, 2));
  images.push_back(sprite_fixtures::MakeImage(13, 11, -6, 5, sprite_fixtures::MakePalette(5), 3));
  images.push_back(sprite_fixtures::MakeImage(2, 17, 0, -17, first, 4));
  images.push_back(sprite_fixtures::MakeImage(9, 4, -100, 200, sprite_fixtures::MakePalette(6), 5));
  std::vector<Image*> pointers;
  for (auto& image : images) pointers.push_back(image.get());
  Bytes bytes;
  qrv::ByteSink sink(&bytes);
  EXPECT_EQ(1, WriteSpriteFile(sink, pointers.data(), static_cast<std::int32_t>(pointers.size())));
  return bytes;
}

// The colour each pixel shows, 0xFFFFFFFF for index 0 (transparent).
std::vector<std::uint32_t> Look(const FrameData& frame);

struct SpriteCase {
  const char* name;
  Bytes bytes;
};

std::vector<SpriteCase> SpriteCases() {
  return {{"the sample", sprite_fixtures::ReadFile(QRV_SOURCE_DIR "/samples/walk.qrv")},
          {"writer-made file", WriterMadeFile()}};
}

TEST(QrvtoolPackTest, ExportedPngsPackBackIntoTheSameBytes) {
  for (const SpriteCase& c : SpriteCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    TempDir dir;
    const std::string input = dir.Write("in.qrv", c.bytes);
    ASSERT_EQ(0, Qrvtool(dir, "export " + Quote(input) + " -o " + Quote(dir.Path("png"))).status);
    // The shell's glob gives the names in byte order; pack orders them itself too.
    const RunResult run = Qrvtool(
        dir, "pack -o " + Quote(dir.Path("out.qrv")) + " " + Quote(dir.path()) + "/png/*.png");
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ(c.bytes, sprite_fixtures::ReadFile(dir.Path("out.qrv")));
  }
}

TEST(QrvtoolPackTest, SpriteFilesAreCopiedAsTheyAreAndJoined) {
  TempDir dir;
  std::vector<std::string> paths;
  std::vector<FrameData> all;
  for (const SpriteCase& c : SpriteCases()) {
    paths.push_back(
        dir.Write(std::string("part") + std::to_string(paths.size()) + ".qrv", c.bytes));
    // Alone: the same bytes.
    const RunResult run =
        Qrvtool(dir, "pack -o " + Quote(dir.Path("alone.qrv")) + " " + Quote(paths.back()));
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(c.bytes, sprite_fixtures::ReadFile(dir.Path("alone.qrv"))) << c.name;
    const std::vector<FrameData> frames = ReadFrames(paths.back());
    all.insert(all.end(), frames.begin(), frames.end());
  }
  // Joined: the frames of both in order, each with its palette.
  const RunResult run = Qrvtool(dir, "pack -o " + Quote(dir.Path("joined.qrv")) + " " +
                                         Quote(paths[0]) + " " + Quote(paths[1]));
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(all, ReadFrames(dir.Path("joined.qrv")));
}

// A writer-made file whose frames all use one palette: its sheet is indexed.
Bytes OnePaletteFile() {
  const sprite_fixtures::Palette palette = EndsPalette();
  std::vector<std::unique_ptr<Image>> images;
  images.push_back(sprite_fixtures::MakeImage(7, 3, -3, -3, palette, 1));
  images.push_back(sprite_fixtures::MakeImage(1, 1, 4, 9, palette, 2));
  images.push_back(sprite_fixtures::MakeImage(13, 11, -6, 5, palette, 3));
  images.push_back(sprite_fixtures::MakeImage(40, 17, 0, -17, palette, 4));
  std::vector<Image*> pointers;
  for (auto& image : images) pointers.push_back(image.get());
  Bytes bytes;
  qrv::ByteSink sink(&bytes);
  EXPECT_EQ(1, WriteSpriteFile(sink, pointers.data(), static_cast<std::int32_t>(pointers.size())));
  return bytes;
}

TEST(QrvtoolPackTest, ExportedSheetsPackBackIntoTheSameFrames) {
  // One palette: an indexed sheet, so the same bytes come back, from one sheet or from several
  // (a narrow --max-width makes one a frame; the shell gives their JSON files in byte order),
  // in either layout.
  for (const std::string limits : {"", " --max-width 40 --max-height 20", " --layout array",
                                   " --layout array --max-width 40 --max-height 20"}) {
    SCOPED_TRACE(limits);
    TempDir dir;
    const Bytes original = OnePaletteFile();
    const std::string input = dir.Write("one.qrv", original);
    const RunResult exported = Qrvtool(dir, "export --format sheet" + limits + " " + Quote(input) +
                                                " -o " + Quote(dir.Path("sheet")));
    ASSERT_EQ(0, exported.status) << exported.err;
    const RunResult run = Qrvtool(
        dir, "pack -o " + Quote(dir.Path("out.qrv")) + " " + Quote(dir.path()) + "/sheet/*.json");
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(original, sprite_fixtures::ReadFile(dir.Path("out.qrv")));
  }
  // Frames with palettes of their own make an RGBA sheet: the frames come back with their
  // sizes, origins and every pixel's colour and transparency, on one palette.
  for (const SpriteCase& c : SpriteCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir.Write("in.qrv", c.bytes);
    ASSERT_EQ(
        0, Qrvtool(dir, "export --format sheet " + Quote(input) + " -o " + Quote(dir.Path("sheet")))
               .status);
    const RunResult run = Qrvtool(
        dir, "pack -o " + Quote(dir.Path("out.qrv")) + " " + Quote(dir.path()) + "/sheet/*.json");
    ASSERT_EQ(0, run.status) << run.err;
    const std::vector<FrameData> original = ReadFrames(input),
                                 packed = ReadFrames(dir.Path("out.qrv"));
    ASSERT_EQ(original.size(), packed.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(original[i].width, packed[i].width);
      EXPECT_EQ(original[i].height, packed[i].height);
      EXPECT_EQ(original[i].origin_x, packed[i].origin_x);
      EXPECT_EQ(original[i].origin_y, packed[i].origin_y);
      EXPECT_EQ(Look(original[i]), Look(packed[i]));
    }
  }
}

// An indexed PNG of MakePixels(width, height, seed), with a grAb when `grab`.
std::string WritePng(const TempDir& dir, const std::string& name, std::int32_t width,
                     std::int32_t height, int seed, bool grab, std::int32_t gx = 0,
                     std::int32_t gy = 0) {
  const Bytes pixels = sprite_fixtures::MakePixels(width, height, seed);
  const sprite_fixtures::Palette palette = sprite_fixtures::MakePalette(seed);
  qrv::formats::IndexedPngOptions options;
  if (grab) options.grab = qrv::formats::GrabOffset{gx, gy};
  Bytes png;
  EXPECT_TRUE(
      qrv::formats::EncodeIndexedPng(pixels.data(), width, height, palette.data(), options, &png));
  return dir.Write(name, png);
}

TEST(QrvtoolPackTest, FramesWithoutAnOriginTakeTheAnchorOrTheOrigin) {
  TempDir dir;
  // A reference of one frame, at (5, 6): --like gives it to the first frame only.
  {
    std::unique_ptr<Image> image =
        sprite_fixtures::MakeImage(2, 2, 5, 6, sprite_fixtures::MakePalette(1), 1);
    Image* pointer = image.get();
    Bytes bytes;
    qrv::ByteSink sink(&bytes);
    ASSERT_EQ(1, WriteSpriteFile(sink, &pointer, 1));
    dir.Write("ref.qrv", bytes);
  }
  const std::string like = "--like " + Quote(dir.Path("ref.qrv"));
  // What the user is told of frames anchored by a rule they did not choose.
  const std::string two =
      "qrvtool: 2 of 3 frames carry no origin: placed by --anchor bottom-centre";
  const std::string one =
      "qrvtool: 1 of 3 frames carry no origin: placed by --anchor bottom-centre";
  const struct {
    std::string options;
    // expected origin of a 7 x 5 and an 8 x 4 frame
    std::int32_t x7, y5, x8, y4;
    std::string line;  // the line on stderr that counts the anchored frames, if any
  } cases[] = {
      {"", -3, -5, -4, -4, two},
      {"--anchor bottom-centre", -3, -5, -4, -4, ""},
      {"--anchor bottom-center", -3, -5, -4, -4, ""},
      {"--anchor centre", -3, -2, -4, -2, ""},
      {"--anchor center", -3, -2, -4, -2, ""},
      {"--anchor top-left", 0, 0, 0, 0, ""},
      {"--origin 3,-4", 3, -4, 3, -4, ""},
      {"--origin -2147483648,2147483647", -2147483647 - 1, 2147483647, -2147483647 - 1, 2147483647,
       ""},
      {like, 5, 6, -4, -4, one},
      {like + " --anchor top-left", 5, 6, 0, 0, ""},
  };
  const std::string a = WritePng(dir, "a.png", 7, 5, 1, false);
  const std::string b = WritePng(dir, "b.png", 8, 4, 2, false);
  // A frame whose file gives its origin keeps it whatever the options say.
  const std::string c = WritePng(dir, "c.png", 3, 3, 3, true, 1, -2);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.options);
    const RunResult run = PackIntoOut(dir, test.options, {a, b, c});
    ASSERT_EQ(0, run.status) << run.err;
    const std::vector<FrameData> frames = ReadFrames(dir.Path("out.qrv"));
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(test.x7, frames[0].origin_x);
    EXPECT_EQ(test.y5, frames[0].origin_y);
    EXPECT_EQ(test.x8, frames[1].origin_x);
    EXPECT_EQ(test.y4, frames[1].origin_y);
    EXPECT_EQ(-1, frames[2].origin_x);
    EXPECT_EQ(2, frames[2].origin_y);
    if (test.line.empty()) {
      EXPECT_EQ(std::string::npos, run.err.find("carry no origin")) << run.err;
    } else {
      EXPECT_NE(std::string::npos, run.err.find(test.line + " ")) << run.err;
    }
  }
}

TEST(QrvtoolPackTest, InputsAreTakenInNaturalOrderUnlessAskedOtherwise) {
  TempDir dir;
  // Widths tell the frames apart: walk_N.png is N + 1 pixels wide.
  const std::vector<std::string> names = {"walk_10.png", "walk_1.png", "walk_2.png",
                                          "walk_010b.png", "walk_9.png"};
  const std::vector<int> widths = {11, 2, 3, 12, 10};
  std::string arguments;
  for (std::size_t i = 0; i < names.size(); ++i) {
    arguments += " " + Quote(WritePng(dir, names[i], widths[i], 2, int(i), true));
  }
  const struct {
    const char* option;
    std::vector<int> widths;
  } cases[] = {{"", {2, 3, 10, 11, 12}}, {"--in-order", {11, 2, 3, 12, 10}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const RunResult run = Qrvtool(
        dir, std::string("pack ") + c.option + " -o " + Quote(dir.Path("out.qrv")) + arguments);
    ASSERT_EQ(0, run.status) << run.err;
    std::vector<int> got;
    for (const FrameData& frame : ReadFrames(dir.Path("out.qrv"))) got.push_back(frame.width);
    EXPECT_EQ(c.widths, got);
  }
}

// Runs a Python script with Pillow on the file `path`.
int Pillow(const TempDir& dir, const std::string& script, const std::string& in,
           const std::string& out) {
  const std::string script_path = dir.Path("script.py");
  sprite_fixtures::WriteFile(script_path, Bytes(script.begin(), script.end()));
  return RunShell(dir, std::string(pcx_tools::kPython) + " " + Quote(script_path) + " " +
                           Quote(in) + " " + Quote(out))
      .status;
}

std::vector<std::uint32_t> Look(const FrameData& frame) {
  std::vector<std::uint32_t> look;
  for (std::uint8_t index : frame.pixels) {
    look.push_back(index == 0 ? 0xFFFFFFFFu
                              : (std::uint32_t(frame.palette[3 * index]) << 16) |
                                    (std::uint32_t(frame.palette[3 * index + 1]) << 8) |
                                    frame.palette[3 * index + 2]);
  }
  return look;
}

TEST(QrvtoolPackTest, EditedPngsKeepTheirOriginOnlyWhenTheEditorKeepsTheChunk) {
  TempDir dir;
  const std::string input = dir.Write("in.qrv", WriterMadeFile());
  ASSERT_EQ(0, Qrvtool(dir, "export " + Quote(input) + " -o " + Quote(dir.Path("png"))).status);
  const std::vector<FrameData> original = ReadFrames(input);
  const std::string exported = dir.Path("png/in_0002.png");  // 13 x 11 at (-6, 5)
  const FrameData& frame = original[2];

  // Pillow copying the grAb chunk over as it re-saves: same frame, same origin.
  const char* keep = R"(import sys, struct
from PIL import Image, PngImagePlugin
data = open(sys.argv[1], 'rb').read()
info = PngImagePlugin.PngInfo()
at = 8
while at < len(data):
    n, name = struct.unpack('>I4s', data[at:at + 8])
    if name == b'grAb':
        info.add(b'grAb', data[at + 8:at + 8 + n])
    at += 12 + n
image = Image.open(sys.argv[1])
image.save(sys.argv[2], pnginfo=info, transparency=0)
)";
  // Pillow re-saving plainly, and ImageMagick rewriting: both drop the chunk.
  const char* drop = R"(import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2], transparency=0)
)";
  ASSERT_EQ(0, Pillow(dir, keep, exported, dir.Path("kept.png")));
  ASSERT_EQ(0, Pillow(dir, drop, exported, dir.Path("dropped.png")));
  ASSERT_EQ(
      0, RunShell(dir, "convert " + Quote(exported) + " " + Quote(dir.Path("magick.png"))).status);

  const struct {
    const char* file;
    const char* options;
    bool same_indices;  // ImageMagick reorders the palette; the picture stays
    std::int32_t origin_x, origin_y;
  } cases[] = {
      {"kept.png", "", true, frame.origin_x, frame.origin_y},
      {"kept.png", "--anchor top-left", true, frame.origin_x, frame.origin_y},
      {"dropped.png", "", true, -(13 / 2), -11},
      {"dropped.png", "--origin -6,5", true, -6, 5},
      {"magick.png", "--anchor centre", false, -(13 / 2), -(11 / 2)},
      {"magick.png", "--origin -6,5", false, -6, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.options);
    const RunResult run = PackIntoOut(dir, c.options, {dir.Path(c.file)});
    ASSERT_EQ(0, run.status) << run.err;
    const std::vector<FrameData> packed = ReadFrames(dir.Path("out.qrv"));
    ASSERT_EQ(1u, packed.size());
    EXPECT_EQ(frame.width, packed[0].width);
    EXPECT_EQ(frame.height, packed[0].height);
    EXPECT_EQ(c.origin_x, packed[0].origin_x);
    EXPECT_EQ(c.origin_y, packed[0].origin_y);
    if (c.same_indices) {
      EXPECT_EQ(frame.pixels, packed[0].pixels);
      EXPECT_EQ(frame.palette, packed[0].palette);
    }
    EXPECT_EQ(Look(frame), Look(packed[0]));
    // info shows the origin the frame got.
    const RunResult info = Qrvtool(dir, "info --json " + Quote(dir.Path("out.qrv")));
    ASSERT_EQ(0, info.status) << info.err;
    const nlohmann::json document = nlohmann::json::parse(info.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << info.out;
    const nlohmann::json& shown = document["files"][0]["frames"][0];
    EXPECT_EQ(c.origin_x, shown.value("origin_x", 0x7FFFFFFF));
    EXPECT_EQ(c.origin_y, shown.value("origin_y", 0x7FFFFFFF));
  }
}

// The frames of a sprite file and the facts of its header as qrvtool info --json gives them.
nlohmann::json Info(const TempDir& dir, const std::string& path) {
  const RunResult info = Qrvtool(dir, "info --json " + Quote(path));
  EXPECT_EQ(0, info.status) << info.err;
  const nlohmann::json document = nlohmann::json::parse(info.out, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << info.out;
  return document.is_discarded() ? nlohmann::json() : document["files"][0];
}

// Whether the 6-bit colour (r, g, b) is one of the entries 1..255 of `palette`.
bool InPalette(const sprite_fixtures::Palette& palette, const std::uint8_t* rgb) {
  for (int i = 1; i < kPaletteEntries; ++i) {
    if (std::equal(rgb, rgb + 3, &palette[3 * i])) return true;
  }
  return false;
}

// The sample through ImageMagick, as a user edits it: exported, every frame re-saved by
// convert, which writes a palette of only the colours used, in its own order, and drops the
// grAb chunk. --like the exported file brings it all back; --palette maps to that palette.
TEST(QrvtoolPackTest, ImageMagickEditsComeBackWithTheGamesPaletteAndOrigins) {
  TempDir dir;
  // The sample with a version word, description and extra records of its own, such as a file
  // made by another program has.
  Bytes reference = sprite_fixtures::ReadFile(QRV_SOURCE_DIR "/samples/walk.qrv");
  ASSERT_FALSE(reference.empty());
  const auto store = [&](std::size_t at, std::int32_t value) {
    for (int k = 0; k < 4; ++k) reference[at + k] = std::uint8_t(std::uint32_t(value) >> (8 * k));
  };
  store(SpriteHeaderLayout::kVersion, 3);
  std::memcpy(&reference[SpriteHeaderLayout::kDescription], "Made for a game!", 16);
  store(SpriteHeaderLayout::kExtraRecordCount, 2);
  store(SpriteHeaderLayout::kExtraRecordOffset, std::int32_t(reference.size()));
  for (int i = 0; i < 2 * kExtraRecordBytes; ++i) reference.push_back(std::uint8_t(i * 3 + 1));
  const std::string original = dir.Write("walk.qrv", reference);
  const std::vector<FrameData> frames = ReadFrames(original);
  ASSERT_EQ(10u, frames.size());
  ASSERT_EQ(0, Qrvtool(dir, "export " + Quote(original) + " -o " + Quote(dir.Path("png"))).status);

  // Frame 0's most common colour painted magenta, a colour the palette lacks.
  std::map<int, int> uses;
  for (std::uint8_t index : frames[0].pixels) uses[index] += index != 0 ? 1 : 0;
  const int painted = std::max_element(uses.begin(), uses.end(), [](auto x, auto y) {
                        return x.second < y.second;
                      })->first;
  const std::uint8_t magenta[3] = {63, 0, 63};
  ASSERT_FALSE(InPalette(frames[0].palette, magenta));
  char colour[64];
  std::snprintf(colour, sizeof colour, "rgb(%d,%d,%d)",
                qrv::formats::To8Bit(frames[0].palette[3 * painted]),
                qrv::formats::To8Bit(frames[0].palette[3 * painted + 1]),
                qrv::formats::To8Bit(frames[0].palette[3 * painted + 2]));
  const std::string convert =
      "cd " + Quote(dir.path()) + " && mkdir strip && for f in png/*.png; do convert \"$f\" " +
      "-strip strip/${f#png/} || exit 1; done && cp -r strip paint && convert png/walk_0000.png " +
      "-fill magenta -opaque '" + colour + "' paint/walk_0000.png";
  ASSERT_EQ(0, RunShell(dir, convert).status);
  // ImageMagick wrote compacted palettes without grAb chunks: what the round trip must mend.
  const RunResult plain = Qrvtool(
      dir, "pack -o " + Quote(dir.Path("plain.qrv")) + " " + Quote(dir.path()) + "/strip/*.png");
  ASSERT_EQ(0, plain.status) << plain.err;
  EXPECT_NE(std::string::npos,
            plain.err.find("10 of 10 frames carry no origin: placed by --anchor bottom-centre"))
      << plain.err;

  // --like: the very bytes of the file, extra records and all, and nothing to say.
  const RunResult like =
      Qrvtool(dir, "pack --like " + Quote(original) + " -o " + Quote(dir.Path("like.qrv")) + " " +
                       Quote(dir.path()) + "/strip/*.png");
  ASSERT_EQ(0, like.status) << like.err;
  EXPECT_EQ("", like.err);
  EXPECT_EQ(reference, sprite_fixtures::ReadFile(dir.Path("like.qrv")));

  // --palette: every frame on the header palette, so no frame keeps a palette of its own; the
  // frames whose own colours the header palette lacks are counted on one line.
  const RunResult mapped =
      Qrvtool(dir, "pack --palette " + Quote(original) + " --anchor centre -o " +
                       Quote(dir.Path("mapped.qrv")) + " " + Quote(dir.path()) + "/strip/*.png");
  ASSERT_EQ(0, mapped.status) << mapped.err;
  std::int64_t missing = 0;
  std::size_t missing_frames = 0;
  for (const FrameData& frame : frames) {
    std::int64_t here = 0;
    for (std::uint8_t index : frame.pixels) {
      here += index != 0 && !InPalette(frames[0].palette, &frame.palette[3 * index]) ? 1 : 0;
    }
    missing += here;
    missing_frames += here > 0 ? 1 : 0;
  }
  ASSERT_GT(missing, 0);  // frames 8 and 9 have colours of their own
  EXPECT_EQ("qrvtool: " + original + ": " + std::to_string(missing) + " pixels of " +
                std::to_string(missing_frames) +
                " frames had colours not in the palette: each took the nearest\n",
            mapped.err);
  const nlohmann::json info = Info(dir, dir.Path("mapped.qrv"));
  ASSERT_EQ(10u, info["frames"].size());
  for (const nlohmann::json& frame : info["frames"]) EXPECT_EQ("header", frame["palette"]);
  EXPECT_LE(sprite_fixtures::ReadFile(dir.Path("mapped.qrv")).size(), reference.size());
  const std::vector<FrameData> packed = ReadFrames(dir.Path("mapped.qrv"));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[0].palette, packed[i].palette);
    if (frames[i].palette == frames[0].palette) {
      EXPECT_EQ(frames[i].pixels, packed[i].pixels);
    }
  }

  // A colour edit: the painted pixels take the nearest entry, the rest keep their bytes.
  const RunResult paint =
      Qrvtool(dir, "pack --like " + Quote(original) + " -o " + Quote(dir.Path("paint.qrv")) + " " +
                       Quote(dir.path()) + "/paint/*.png");
  ASSERT_EQ(0, paint.status) << paint.err;
  EXPECT_EQ("qrvtool: " + original + ": " + std::to_string(uses[painted]) +
                " pixels of 1 frame had colours not in the palette: each took the nearest\n",
            paint.err);
  const std::vector<FrameData> edited = ReadFrames(dir.Path("paint.qrv"));
  ASSERT_EQ(frames.size(), edited.size());
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == edited[i]) << i;
  for (std::size_t p = 0; p < frames[0].pixels.size(); ++p) {
    if (frames[0].pixels[p] == painted) {
      ASSERT_NE(painted, edited[0].pixels[p]) << p;
    } else {
      ASSERT_EQ(frames[0].pixels[p], edited[0].pixels[p]) << p;
    }
  }
}

// The first colour of a colour list becomes transparent index 0: a warning when it is lost.
TEST(QrvtoolPackTest, AColourListWarnsWhenItsFirstColourIsGivenUpForTransparency) {
  TempDir dir;
  const std::string frame = WritePng(dir, "frame.png", 5, 4, 1, true);
  const std::string warning = "its first colour, 255 0 255, becomes transparent index 0";
  const struct {
    const char* name;
    std::string text;
    bool warned;
  } cases[] = {
      {"magenta.gpl", "GIMP Palette\nName: game\n255 0 255 Key\n10 20 30\n200 100 0\n", true},
      {"repeated.gpl", "GIMP Palette\n255 0 255\n10 20 30\n255 0 255\n", false},
      {"magenta.pal", "JASC-PAL\n0100\n3\n255 0 255\n10 20 30\n200 100 0\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string palette = dir.Write(c.name, Bytes(c.text.begin(), c.text.end()));
    const RunResult run = PackIntoOut(dir, "--palette " + Quote(palette), {frame});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(c.warned, run.err.find(warning) != std::string::npos) << run.err;
    // Whatever the list, no pixel but the transparent ones takes index 0.
    const std::vector<FrameData> frames = ReadFrames(dir.Path("out.qrv"));
    ASSERT_EQ(1u, frames.size());
    const Bytes input = sprite_fixtures::MakePixels(5, 4, 1);
    for (std::size_t p = 0; p < input.size(); ++p) {
      EXPECT_EQ(input[p] == 0, frames[0].pixels[p] == 0) << p;
    }
  }
  // A sprite file's palette has its transparent entry 0 already: nothing is given up.
  const std::string sprite =
      dir.Write("walk.qrv", sprite_fixtures::ReadFile(QRV_SOURCE_DIR "/samples/walk.qrv"));
  const RunResult run = PackIntoOut(dir, "--palette " + Quote(sprite), {frame});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(std::string::npos, run.err.find("becomes transparent")) << run.err;
  // The help says which entry becomes transparent.
  const RunResult help = Qrvtool(dir, "pack --help");
  EXPECT_NE(std::string::npos, help.out.find("first colour becomes transparent index 0"))
      << help.out;
}

TEST(QrvtoolPackTest, TrueColourFramesShareOnePaletteWithZeroForTransparency) {
  TempDir dir;
  // Two RGBA frames of colours a palette can hold exactly, transparent where alpha < 128.
  auto colour = [](int x, int y, int frame) {
    return std::array<std::uint8_t, 4>{qrv::formats::To8Bit(std::uint8_t((x * 5 + frame) % 64)),
                                       qrv::formats::To8Bit(std::uint8_t((y * 9) % 64)),
                                       qrv::formats::To8Bit(std::uint8_t(frame * 20)),
                                       std::uint8_t((x + y) % 4 == 0 ? 100 : 200)};
  };
  std::vector<std::string> inputs;
  for (int f = 0; f < 2; ++f) {
    png_fixtures::PngLayout layout;
    layout.width = 6 + f;
    layout.height = 5;
    layout.colour_type = PNG_COLOR_TYPE_RGBA;
    for (int y = 0; y < layout.height; ++y) {
      Bytes row;
      for (int x = 0; x < layout.width; ++x) {
        const auto c = colour(x, y, f);
        row.insert(row.end(), c.begin(), c.end());
      }
      layout.rows.push_back(row);
    }
    inputs.push_back(dir.Write("rgba" + std::to_string(f) + ".png", png_fixtures::Encode(layout)));
  }
  // A 24-bit PCX (netpbm) of an indexed picture's colours, and a GIMP palette of those colours.
  const pcx_tools::Picture picture = pcx_tools::MakePicture(9, 4, 30);
  ASSERT_TRUE(pcx_tools::WritePpm(dir.Path("rgb.ppm"), picture));
  ASSERT_EQ(0, pcx_tools::Run("ppmtopcx -24bit " + Quote(dir.Path("rgb.ppm")) + " > " +
                              Quote(dir.Path("rgb.pcx"))));
  for (const char* options : {"", "--dither"}) {
    SCOPED_TRACE(options);
    const RunResult run = PackIntoOut(dir, options, {inputs[0], inputs[1]});
    ASSERT_EQ(0, run.status) << run.err;
    const std::vector<FrameData> frames = ReadFrames(dir.Path("out.qrv"));
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(frames[0].palette, frames[1].palette);  // one palette for the call
    for (int f = 0; f < 2; ++f) {
      for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6 + f; ++x) {
          const auto c = colour(x, y, f);
          const int index = frames[f].pixels[y * (6 + f) + x];
          if (c[3] < 128) {
            ASSERT_EQ(0, index);
            continue;
          }
          ASSERT_NE(0, index);
          // Few colours, each one a palette can hold: every pixel keeps its colour exactly.
          for (int k = 0; k < 3; ++k) ASSERT_EQ(c[k] >> 2, frames[f].palette[3 * index + k]);
        }
      }
    }
  }

  // The PCX mapped to a GIMP palette of its own colours, after an entry 0 that is never used.
  std::string gpl = "GIMP Palette\n0 0 0\n";
  for (int i = 0; i < 30; ++i) {
    gpl += std::to_string(picture.palette[3 * i]) + " " +
           std::to_string(picture.palette[3 * i + 1]) + " " +
           std::to_string(picture.palette[3 * i + 2]) + "\n";
  }
  const std::string gpl_path = dir.Write("colours.gpl", Bytes(gpl.begin(), gpl.end()));
  const RunResult run =
      Qrvtool(dir, "pack --palette " + Quote(gpl_path) + " -o " + Quote(dir.Path("pcx.qrv")) + " " +
                       Quote(dir.Path("rgb.pcx")));
  ASSERT_EQ(0, run.status) << run.err;
  const std::vector<FrameData> frames = ReadFrames(dir.Path("pcx.qrv"));
  ASSERT_EQ(1u, frames.size());
  ASSERT_EQ(9, frames[0].width);
  ASSERT_EQ(4, frames[0].height);
  EXPECT_EQ(-4, frames[0].origin_x);
  EXPECT_EQ(-4, frames[0].origin_y);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 9; ++x) {
      // MakePicture's colours are distinct: each pixel takes its own entry, index + 1.
      EXPECT_EQ(picture.indices[y * 9 + x] + 1, frames[0].pixels[y * 9 + x]) << x << "," << y;
    }
  }
}

// Runs qrvtool with `arguments` with its stderr on a terminal (a pseudo-terminal whose other
// end we read) and its stdout on /dev/null; what it wrote there, or "" when it did not run.
std::string StderrOnATerminal(const std::vector<std::string>& arguments) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
  const std::string slave_name = ptsname(master);
  std::vector<std::string> argv_text = {QRV_QRVTOOL_PATH};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    const int null = open("/dev/null", O_WRONLY);
    if (slave < 0 || null < 0 || dup2(slave, STDERR_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0) {
      _exit(127);
    }
    close(master);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string text;
  char buffer[4096];
  // Reading ends with EIO once the child, the last holder of the terminal's other end, is gone.
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
  }
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

TEST(QrvtoolPackTest, ProgressIsShownOnATerminalAndClearedBeforeAnyMessage) {
  TempDir dir;
  std::vector<std::string> inputs = {WritePng(dir, "a_0.png", 5, 4, 1, true),
                                     WritePng(dir, "a_1.png", 6, 3, 2, true)};
  png_fixtures::PngLayout layout;
  layout.width = 3;
  layout.height = 2;
  layout.colour_type = PNG_COLOR_TYPE_RGBA;
  layout.rows = {Bytes(12, 200), Bytes(12, 90)};
  inputs.push_back(dir.Write("a_2.png", png_fixtures::Encode(layout)));
  const std::string out = dir.Path("out.qrv");
  std::vector<std::string> arguments = {"pack", "-o", out};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());

  const std::string shown = StderrOnATerminal(arguments);
  const std::string clear = "\r\033[K";
  // The last state of each phase is drawn, then cleared before the next line.
  EXPECT_NE(std::string::npos, shown.find(clear + "qrvtool: " + out + ": 3/3 inputs read" + clear))
      << shown;
  EXPECT_NE(std::string::npos,
            shown.find(clear + "qrvtool: " + out + ": 1/1 frames mapped" + clear))
      << shown;
  // The true-colour frame has no origin: its line stands on a cleared line of its own.
  EXPECT_NE(std::string::npos,
            shown.find(clear + "qrvtool: 1 of 3 frames carry no origin: placed by --anchor"))
      << shown;
  EXPECT_EQ(3u, ReadFrames(out).size());

  // Not on a terminal: the line alone.
  const RunResult run = PackIntoOut(dir, "", inputs);
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(std::string::npos, run.err.find("inputs read")) << run.err;
  EXPECT_EQ(0u, std::count(run.err.begin(), run.err.end(), '\r')) << run.err;
}

// A true-colour file input is read again to be mapped; standard input, read once, keeps its
// pixels: both ways give the same file, alone and with a palette given.
TEST(QrvtoolPackTest, TrueColourFramesComeOutTheSameFromStandardInputAndFromFiles) {
  TempDir dir;
  std::vector<std::string> inputs;
  for (int f = 0; f < 2; ++f) {
    png_fixtures::PngLayout layout;
    layout.width = 5 + f;
    layout.height = 4;
    layout.colour_type = PNG_COLOR_TYPE_RGBA;
    for (int y = 0; y < layout.height; ++y) {
      Bytes row;
      for (int x = 0; x < layout.width; ++x) {
        row.insert(row.end(), {std::uint8_t(40 * x + f), std::uint8_t(60 * y), std::uint8_t(90 * f),
                               std::uint8_t((x + y) % 3 ? 255 : 0)});
      }
      layout.rows.push_back(row);
    }
    inputs.push_back(dir.Write("t" + std::to_string(f) + ".png", png_fixtures::Encode(layout)));
  }
  const std::string palette =
      dir.Write("walk.qrv", sprite_fixtures::ReadFile(QRV_SOURCE_DIR "/samples/walk.qrv"));
  for (const std::string& options : {std::string(), "--palette " + Quote(palette)}) {
    SCOPED_TRACE(options);
    const RunResult files = Qrvtool(dir, "pack " + options + " -o " + Quote(dir.Path("files.qrv")) +
                                             " " + Quote(inputs[0]) + " " + Quote(inputs[1]));
    ASSERT_EQ(0, files.status) << files.err;
    const RunResult piped =
        Qrvtool(dir, "pack --in-order " + options + " -o " + Quote(dir.Path("piped.qrv")) + " - " +
                         Quote(inputs[1]) + " < " + Quote(inputs[0]));
    ASSERT_EQ(0, piped.status) << piped.err;
    const Bytes expected = sprite_fixtures::ReadFile(dir.Path("files.qrv"));
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, sprite_fixtures::ReadFile(dir.Path("piped.qrv")));
  }
}

TEST(QrvtoolPackTest, IndexedPcxKeepsItsIndicesAndPalette) {
  TempDir dir;
  const Bytes pixels = sprite_fixtures::MakePixels(5, 3, 4);
  const sprite_fixtures::Palette palette = sprite_fixtures::MakePalette(4);
  ASSERT_EQ(1, ExportPcx(pixels.data(), palette.data(), 5, 3, 256, dir.Path("f.pcx").c_str()));
  const RunResult run = Qrvtool(dir, "pack --anchor top-left -o " + Quote(dir.Path("out.qrv")) +
                                         " " + Quote(dir.Path("f.pcx")));
  ASSERT_EQ(0, run.status) << run.err;
  const std::vector<FrameData> frames = ReadFrames(dir.Path("out.qrv"));
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(pixels, frames[0].pixels);
  EXPECT_EQ(palette, frames[0].palette);
}

TEST(QrvtoolPackTest, SheetFramesComeWithTheirOrigins) {
  TempDir dir;
  const Bytes pixels = sprite_fixtures::MakePixels(10, 6, 3);
  const sprite_fixtures::Palette palette = sprite_fixtures::MakePalette(3);
  Bytes png;
  ASSERT_TRUE(qrv::formats::EncodeIndexedPng(pixels.data(), 10, 6, palette.data(), {}, &png));
  dir.Write("sheet.png", png);
  const std::string json = R"({"frames": [
    {"filename": "a", "frame": {"x": 0, "y": 0, "w": 4, "h": 6}, "rotated": false, "trimmed": false,
     "spriteSourceSize": {"x": 0, "y": 0, "w": 4, "h": 6}, "sourceSize": {"w": 4, "h": 6},
     "duration": 133, "origin": {"x": -2, "y": -6}, "pivot": {"x": 0.5, "y": 1}},
    {"filename": "b", "frame": {"x": 5, "y": 1, "w": 5, "h": 3}, "rotated": false, "trimmed": false,
     "spriteSourceSize": {"x": 0, "y": 0, "w": 5, "h": 3}, "sourceSize": {"w": 5, "h": 3},
     "duration": 133, "origin": {"x": 3, "y": 1}, "pivot": {"x": -0.6, "y": -0.333333}}],
    "meta": {"app": "qrvtool", "version": "1", "image": "sheet.png", "format": "I8",
             "size": {"w": 10, "h": 6}, "scale": "1"}})";
  const std::string path = dir.Write("sheet.json", Bytes(json.begin(), json.end()));
  const RunResult run = Qrvtool(dir, "pack -o " + Quote(dir.Path("out.qrv")) + " " + Quote(path));
  ASSERT_EQ(0, run.status) << run.err;
  const std::vector<FrameData> frames = ReadFrames(dir.Path("out.qrv"));
  ASSERT_EQ(2u, frames.size());
  const struct {
    int x, y, w, h, origin_x, origin_y;
  } expected[] = {{0, 0, 4, 6, -2, -6}, {5, 1, 5, 3, 3, 1}};
  for (int i = 0; i < 2; ++i) {
    const auto& e = expected[i];
    EXPECT_EQ(e.w, frames[i].width);
    EXPECT_EQ(e.h, frames[i].height);
    EXPECT_EQ(e.origin_x, frames[i].origin_x);
    EXPECT_EQ(e.origin_y, frames[i].origin_y);
    EXPECT_EQ(palette, frames[i].palette);
    for (int y = 0; y < e.h; ++y) {
      for (int x = 0; x < e.w; ++x) {
        ASSERT_EQ(pixels[(e.y + y) * 10 + e.x + x], frames[i].pixels[y * e.w + x]);
      }
    }
  }
}

TEST(QrvtoolPackTest, AnyBrokenInputFailsTheCallAndWritesNothing) {
  TempDir dir;
  const std::string good = WritePng(dir, "good.png", 4, 4, 1, true, 2, 4);
  const Bytes whole = sprite_fixtures::ReadFile(good);
  dir.Write("text.png", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  dir.Write("cut.png", Bytes(whole.begin(), whole.begin() + whole.size() - 30));
  Bytes wide = png_fixtures::SignatureAndHeader(70000, 2, 8, PNG_COLOR_TYPE_GRAY);
  png_fixtures::AppendChunk(wide, "IDAT", png_fixtures::Deflate(Bytes(200, 0)));
  dir.Write("wide.png", wide);
  dir.Write("sheet.png", whole);
  const std::string outside = R"({"frames": [{"frame": {"x": 2, "y": 2, "w": 3, "h": 2}}],
                                  "meta": {"image": "sheet.png"}})";
  dir.Write("outside.json", Bytes(outside.begin(), outside.end()));
  dir.Write("broken.json", Bytes{'{', '"', 'f'});
  dir.Write("empty.gpl", Bytes{'G', 'I', 'M', 'P', ' ', 'P', 'a', 'l', 'e', 't', 't', 'e', '\n'});
  dir.Write("short.qrv", Bytes{'Q', 'R', 'V', 0, 1});
  sprite_fixtures::SpriteFixture refused = sprite_fixtures::MakeSprite(2);
  refused.frames[1].width = -3;
  dir.Write("refused.qrv", refused.Build());
  dir.Write("nothing.txt", Bytes{'h', 'i'});
  dir.Write("broken.pcx", Bytes{0x0A, 5, 1, 8});
  std::filesystem::create_directory(dir.Path("folder"));

  const struct {
    std::string arguments;  // besides -o
    std::string named;      // the file the line names
    std::string reason;
  } cases[] = {
      {"text.png", "text.png", "not a PNG"},
      {"cut.png", "cut.png", "truncated"},
      {"wide.png", "wide.png", "wider or taller than 65535"},
      {"outside.json", "outside.json",
       "frame 0: its rectangle 3 x 2 at (2, 2) lies outside the 4 x 4 image"},
      {"broken.json", "broken.json", "broken JSON"},
      {"--palette empty.gpl good.png", "empty.gpl", "holds no colours"},
      {"--palette missing.gpl good.png", "missing.gpl", "cannot be opened"},
      {"short.qrv", "short.qrv", "not a readable sprite file"},
      {"refused.qrv", "refused.qrv",
       std::string("frame 1: ") + FrameLoadReason(FrameLoad::kNegativeSize)},
      {"nothing.txt", "nothing.txt", "not a PNG, PCX, sprite file or sheet JSON"},
      {"broken.pcx", "broken.pcx", "not a readable PCX file"},
      {"missing.png", "missing.png", "cannot be opened: No such file or directory"},
      {"folder", "folder", "is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The broken input comes between good ones, so the failure is not the last thing read.
    std::string arguments;
    for (const std::string& word :
         {std::string("good.png"), c.arguments, std::string("good.png")}) {
      std::size_t at = 0;
      while (at < word.size()) {
        std::size_t end = word.find(' ', at);
        if (end == std::string::npos) end = word.size();
        const std::string part = word.substr(at, end - at);
        arguments += " " + (part.starts_with("--") ? part : Quote(dir.Path(part)));
        at = end + 1;
      }
    }
    const RunResult run = Qrvtool(dir, "pack -o " + Quote(dir.Path("out.qrv")) + arguments);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("qrvtool: " + dir.Path(c.named) + ": ",
              run.err.substr(0, dir.Path(c.named).size() + 11))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.reason)) << run.err;
    EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
    EXPECT_FALSE(sprite_fixtures::FileExists(dir.Path("out.qrv")));
  }

  // An existing output stays as it was when an input fails.
  const Bytes old = {'o', 'l', 'd'};
  dir.Write("out.qrv", old);
  EXPECT_EQ(2, Qrvtool(dir, "pack -o " + Quote(dir.Path("out.qrv")) + " " + Quote(good) + " " +
                                Quote(dir.Path("cut.png")))
                   .status);
  EXPECT_EQ(old, sprite_fixtures::ReadFile(dir.Path("out.qrv")));
  // Every failing input gets its line.
  const RunResult run =
      Qrvtool(dir, "pack -o " + Quote(dir.Path("out.qrv")) + " " + Quote(dir.Path("cut.png")) +
                       " " + Quote(dir.Path("text.png")));
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(2, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
  EXPECT_EQ(old, sprite_fixtures::ReadFile(dir.Path("out.qrv")));
}

// A frame of more pixels than --max-pixels is refused from its header with a line naming the
// option; the default refuses what a few kilobytes of PNG can describe.
TEST(QrvtoolPackTest, FramesPastMaxPixelsAreRefusedNamingTheOption) {
  TempDir dir;
  Bytes bomb = png_fixtures::SignatureAndHeader(65535, 2731, 1, PNG_COLOR_TYPE_PALETTE);
  png_fixtures::AppendChunk(bomb, "PLTE", {0, 0, 0, 255, 255, 255});
  png_fixtures::AppendChunk(bomb, "IDAT", png_fixtures::Deflate(Bytes(8193 * 2731, 0)));
  png_fixtures::AppendChunk(bomb, "IEND", {});
  dir.Write("bomb.png", bomb);
  const std::string good = WritePng(dir, "good.png", 6, 4, 1, true, 2, 4);
  const struct {
    std::string options;
    std::string input;
    int status;
    std::string reason;
  } cases[] = {
      {"", "bomb.png", 2, "65535 x 2731 pixels (178976085), more than --max-pixels 178956970"},
      {"--max-pixels 23", "good.png", 2, "6 x 4 pixels (24), more than --max-pixels 23"},
      {"--max-pixels 24", "good.png", 0, ""},
      {"--max-pixels 0", "good.png", 0, ""},
      {"--max-pixels -1", "good.png", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options + " " + c.input);
    std::filesystem::remove(dir.Path("out.qrv"));
    const RunResult run = PackIntoOut(dir, c.options, {dir.Path(c.input)});
    EXPECT_EQ(c.status, run.status) << run.err;
    EXPECT_EQ(c.status == 0, sprite_fixtures::FileExists(dir.Path("out.qrv")));
    if (!c.reason.empty()) {
      EXPECT_NE(std::string::npos, run.err.find(c.reason)) << run.err;
    }
  }
}

// Entries that share one offset come out as one frame each, as the viewer shows them.
TEST(QrvtoolPackTest, FramesThatShareAnOffsetAreWrittenForEveryEntry) {
  TempDir dir;
  sprite_fixtures::SpriteFixture sprite;
  sprite.frames.push_back(sprite_fixtures::MakeFrame(5, 3, -2, -3, 1));
  sprite.frames.push_back(sprite_fixtures::MakeFrame(2, 7, 4, 1, 2));
  const std::int32_t first = SpriteHeaderLayout::kSize + kFrameOffsetEntryBytes * 5;
  const std::int32_t second = first + FrameHeaderLayout::kSize + 5 * 3;
  sprite.frame_offsets = std::vector<std::int32_t>{second, first, second, second, first};
  sprite.frame_count = 5;
  const std::string input = dir.Write("shared.qrv", sprite.Build());
  const RunResult run = PackIntoOut(dir, "", {input});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(ReadFrames(input), ReadFrames(dir.Path("out.qrv")));
  EXPECT_EQ(5u, ReadFrames(dir.Path("out.qrv")).size());
}

// The packed file never replaces a file the call reads (an input, the palette, a sheet's image),
// whatever name reaches it, and a FIFO at its name is refused at once, even while a process
// reads it; each with a line naming the output and the reason, and the file left as it was.
TEST(QrvtoolPackTest, AnOutputThatIsAnInputOrAFifoIsRefused) {
  TempDir dir;
  const std::string a = WritePng(dir, "a.png", 4, 4, 1, true, 2, 4);
  WritePng(dir, "b.png", 3, 2, 2, true, 1, 2);
  dir.Write("walk.qrv", sprite_fixtures::MakeSprite(2).Build());
  ASSERT_EQ(0, link(a.c_str(), dir.Path("hard.png").c_str()));
  ASSERT_EQ(0, Qrvtool(dir, "export --format sheet " + Quote(dir.Path("walk.qrv")) + " -o " +
                                Quote(dir.Path("sheet")))
                   .status);
  ASSERT_EQ(0, mkfifo(dir.Path("fifo.qrv").c_str(), 0600));
  const int reader = open(dir.Path("fifo.qrv").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const struct {
    const char* output;
    const char* inputs;
    const char* reason;
  } cases[] = {
      {"a.png", "a.png b.png", "it is the file being read"},
      {"hard.png", "b.png a.png", "it is the file being read"},
      {"walk.qrv", "walk.qrv b.png", "it is the file being read"},
      {"a.png", "--palette a.png walk.qrv", "it is the file being read"},
      {"sheet/walk_0000.png", "sheet/walk_0000.json", "it is the file being read"},
      {"fifo.qrv", "b.png", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " from " + c.inputs);
    const bool fifo = std::string(c.output) == "fifo.qrv";  // never opened here: it would wait
    const Bytes before = fifo ? Bytes() : sprite_fixtures::ReadFile(dir.Path(c.output));
    std::string arguments = "pack -o " + Quote(dir.Path(c.output));
    std::istringstream words(c.inputs);
    for (std::string word; words >> word;) {
      arguments += " " + (word.starts_with("--") ? word : Quote(dir.Path(word)));
    }
    const RunResult run = Qrvtool(dir, arguments);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("qrvtool: " + dir.Path(c.output) + ": cannot be created: " + c.reason + "\n",
              run.err);
    if (!fifo) {
      EXPECT_EQ(before, sprite_fixtures::ReadFile(dir.Path(c.output)));
    }
  }
  char byte = 0;
  EXPECT_LE(read(reader, &byte, 1), 0) << "bytes reached the FIFO";
  close(reader);
}

TEST(QrvtoolPackTest, UsageErrorsExitWithOne) {
  TempDir dir;
  const std::string good = WritePng(dir, "good.png", 2, 2, 1, false);
  const std::string out = " -o " + Quote(dir.Path("out.qrv")) + " ";
  for (const std::string& arguments :
       {"pack " + Quote(good), "pack" + out,
        "pack --origin 1,2 --anchor centre" + out + Quote(good),
        "pack --origin 1" + out + Quote(good), "pack --origin 1,2,3" + out + Quote(good),
        "pack --origin 4294967296,0" + out + Quote(good),
        "pack --anchor middle" + out + Quote(good)}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(1, Qrvtool(dir, arguments).status);
    EXPECT_FALSE(sprite_fixtures::FileExists(dir.Path("out.qrv")));
  }
}

// The header palette of a sprite file, as its reader holds it.
sprite_fixtures::Palette HeaderPaletteOf(const std::string& path) {
  SpriteFile sprite;
  sprite_fixtures::Palette palette{};
  if (sprite.Open(path.c_str())) {
    std::copy(sprite.header + SpriteHeaderLayout::kPalette,
              sprite.header + SpriteHeaderLayout::kPalette + kPaletteBytes, palette.begin());
  }
  return palette;
}

// The sample and its frames exported as PNG files into dir/png.
struct ExportedSample {
  std::string file;
  std::vector<FrameData> frames;
  sprite_fixtures::Palette header{};
};

ExportedSample ExportSample(const TempDir& dir) {
  ExportedSample sample;
  sample.file =
      dir.Write("walk.qrv", sprite_fixtures::ReadFile(QRV_SOURCE_DIR "/samples/walk.qrv"));
  sample.frames = ReadFrames(sample.file);
  sample.header = HeaderPaletteOf(sample.file);
  EXPECT_EQ(0,
            Qrvtool(dir, "export " + Quote(sample.file) + " -o " + Quote(dir.Path("png"))).status);
  return sample;
}

// Pixels of `frame` whose colour no entry 1..255 of `palette` holds.
std::int64_t PixelsNotIn(const FrameData& frame, const sprite_fixtures::Palette& palette) {
  std::int64_t count = 0;
  for (std::uint8_t index : frame.pixels) {
    count += index != 0 && !InPalette(palette, &frame.palette[3 * index]) ? 1 : 0;
  }
  return count;
}

// Every path that maps colours to a palette counts, on one line, the pixels whose colour is not
// in it: an indexed frame and the same frame in true colour through ImageMagick (PNG32), mapped
// by --palette of a sprite file, of a GIMP .gpl and of a JASC .pal of the same colours, and by
// --like.
TEST(QrvtoolPackTest, EveryInexactMappingIsCountedOnOneLine) {
  TempDir dir;
  const ExportedSample sample = ExportSample(dir);
  ASSERT_EQ(10u, sample.frames.size());
  const std::int64_t missing = PixelsNotIn(sample.frames[8], sample.header);
  ASSERT_GT(missing, 0);  // frame 8 has colours of its own
  // Names without a frame number: --like takes the reference's frame 0, on the header palette.
  ASSERT_EQ(0, RunShell(dir, "cd " + Quote(dir.path()) +
                                 " && cp png/walk_0008.png indexed.png && convert "
                                 "png/walk_0008.png PNG32:rgba.png")
                   .status);
  ASSERT_EQ(sample.frames[0].palette, sample.header);
  std::string gpl = "GIMP Palette\n", pal = "JASC-PAL\n0100\n256\n";
  for (int i = 0; i < kPaletteEntries; ++i) {
    std::string line;
    for (int c = 0; c < 3; ++c) {
      line += (c ? " " : "") + std::to_string(qrv::formats::To8Bit(sample.header[3 * i + c]));
    }
    gpl += line + "\n";
    pal += line + "\n";
  }
  dir.Write("walk.gpl", Bytes(gpl.begin(), gpl.end()));
  dir.Write("walk.pal", Bytes(pal.begin(), pal.end()));
  for (const char* input : {"indexed.png", "rgba.png"}) {
    for (const char* option : {"--palette", "--like"}) {
      for (const char* target : {"walk.qrv", "walk.gpl", "walk.pal"}) {
        if (std::string(option) == "--like" && std::string(target) != "walk.qrv") continue;
        SCOPED_TRACE(std::string(input) + " " + option + " " + target);
        const RunResult run = PackIntoOut(dir, std::string(option) + " " + Quote(dir.Path(target)),
                                          {dir.Path(input)});
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_NE(std::string::npos,
                  run.err.find("qrvtool: " + dir.Path(target) + ": " + std::to_string(missing) +
                               " pixels of 1 frame had colours not in the palette: each took "
                               "the nearest\n"))
            << run.err;
        const std::vector<FrameData> packed = ReadFrames(dir.Path("out.qrv"));
        ASSERT_EQ(1u, packed.size());
        EXPECT_EQ(sample.header, packed[0].palette);
      }
    }
  }

  // Quantising counts too: more colours than a palette holds, each one a palette could hold.
  png_fixtures::PngLayout layout;
  layout.width = 32;
  layout.height = 24;
  layout.colour_type = PNG_COLOR_TYPE_RGBA;
  for (int y = 0; y < layout.height; ++y) {
    Bytes row;
    for (int x = 0; x < layout.width; ++x) {
      const int i = y * layout.width + x;
      row.insert(row.end(), {qrv::formats::To8Bit(std::uint8_t(i % 64)),
                             qrv::formats::To8Bit(std::uint8_t((i / 64) * 5 % 64)),
                             qrv::formats::To8Bit(std::uint8_t(i * 7 % 64)), 255});
    }
    layout.rows.push_back(row);
  }
  const std::string many = dir.Write("many.png", png_fixtures::Encode(layout));
  const RunResult run = PackIntoOut(dir, "", {many});
  ASSERT_EQ(0, run.status) << run.err;
  const std::vector<FrameData> packed = ReadFrames(dir.Path("out.qrv"));
  ASSERT_EQ(1u, packed.size());
  std::int64_t changed = 0;
  for (int y = 0; y < layout.height; ++y) {
    for (int x = 0; x < layout.width; ++x) {
      const std::uint8_t* entry = &packed[0].palette[3 * packed[0].pixels[y * layout.width + x]];
      for (int c = 0; c < 3; ++c) {
        if (entry[c] != (layout.rows[y][4 * x + c] >> 2)) {
          ++changed;
          break;
        }
      }
    }
  }
  ASSERT_GT(changed, 0);
  EXPECT_NE(std::string::npos,
            run.err.find("qrvtool: " + dir.Path("out.qrv") + ": " + std::to_string(changed) +
                         " pixels of 1 frame had colours not in the palette chosen for them: "
                         "each took the nearest\n"))
      << run.err;
}

// A pixel that is neither transparent nor opaque becomes one of them, and one line counts them,
// however the frame is mapped.
TEST(QrvtoolPackTest, PartlyTransparentPixelsAreCounted) {
  TempDir dir;
  png_fixtures::PngLayout layout;
  layout.width = 7;
  layout.height = 2;
  layout.colour_type = PNG_COLOR_TYPE_RGBA;
  layout.rows.push_back({});
  for (const std::uint8_t alpha : {0, 1, 127, 128, 254, 255, 255}) {
    layout.rows[0].insert(layout.rows[0].end(), {252, 0, 252, alpha});
  }
  layout.rows.push_back(Bytes(4 * 7, 255));
  const std::string input = dir.Write("partly.png", png_fixtures::Encode(layout));
  const std::string palette =
      dir.Write("walk.qrv", sprite_fixtures::ReadFile(QRV_SOURCE_DIR "/samples/walk.qrv"));
  for (const std::string& options :
       {std::string(), std::string("--dither"), "--palette " + Quote(palette)}) {
    SCOPED_TRACE(options);
    const RunResult run = PackIntoOut(dir, options, {input});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos,
              run.err.find("qrvtool: " + dir.Path("out.qrv") +
                           ": 4 pixels of 1 frame were partly transparent: 2 became transparent "
                           "(alpha below 128), 2 opaque\n"))
        << run.err;
    const std::vector<FrameData> packed = ReadFrames(dir.Path("out.qrv"));
    ASSERT_EQ(1u, packed.size());
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(layout.rows[0][4 * x + 3] < 128, packed[0].pixels[x] == 0) << x;
    }
  }
  // An indexed frame whose palette has partly transparent entries (tRNS alpha 100 and 200).
  png_fixtures::PngLayout indexed;
  indexed.width = 5;
  indexed.rows = {Bytes{0, 1, 2, 3, 2}};
  indexed.palette = {{0, 0, 0}, {252, 0, 0}, {0, 252, 0}, {0, 0, 252}};
  indexed.trans_alpha = {0, 100, 200};
  const RunResult run =
      PackIntoOut(dir, "", {dir.Write("indexed.png", png_fixtures::Encode(indexed))});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("qrvtool: " + dir.Path("out.qrv") +
                         ": 3 pixels of 1 frame were partly transparent: 1 became transparent "
                         "(alpha below 128), 2 opaque\n"))
      << run.err;
  EXPECT_EQ((Bytes{0, 0, 2, 3, 2}), ReadFrames(dir.Path("out.qrv"))[0].pixels);
  // Nothing partly transparent, nothing said.
  const RunResult plain = PackIntoOut(dir, "", {dir.Write("opaque.png", [] {
                                        png_fixtures::PngLayout opaque;
                                        opaque.colour_type = PNG_COLOR_TYPE_RGBA;
                                        opaque.rows = {Bytes{10, 20, 30, 255}};
                                        return png_fixtures::Encode(opaque);
                                      }())});
  ASSERT_EQ(0, plain.status);
  EXPECT_EQ(std::string::npos, plain.err.find("partly transparent")) << plain.err;
}

// Frames edited in true colour beside untouched indexed ones: the indexed frames' palette stays
// the header palette and they keep their bytes, and a line says which frames took a palette
// chosen for them, of their own.
TEST(QrvtoolPackTest, IndexedFramesKeepTheHeaderPaletteBesideTrueColourOnes) {
  TempDir dir;
  const ExportedSample sample = ExportSample(dir);
  ASSERT_EQ(0, RunShell(dir, "cd " + Quote(dir.path()) +
                                 " && convert png/walk_0000.png PNG32:png/walk_0000.png && "
                                 "convert png/walk_0004.png PNG32:png/walk_0004.png")
                   .status);
  const RunResult run = Qrvtool(
      dir, "pack -o " + Quote(dir.Path("out.qrv")) + " " + Quote(dir.path()) + "/png/*.png");
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(sample.header, HeaderPaletteOf(dir.Path("out.qrv")));
  const std::vector<FrameData> packed = ReadFrames(dir.Path("out.qrv"));
  ASSERT_EQ(sample.frames.size(), packed.size());
  for (std::size_t i = 0; i < packed.size(); ++i) {
    SCOPED_TRACE(i);
    // ImageMagick's PNG32 keeps no origin: those two frames are anchored.
    if (i != 0 && i != 4) {
      EXPECT_TRUE(sample.frames[i] == packed[i]);
    }
    EXPECT_EQ(Look(sample.frames[i]), Look(packed[i]));  // every colour kept
  }
  EXPECT_NE(packed[0].palette, sample.header);
  EXPECT_NE(std::string::npos,
            run.err.find("qrvtool: " + dir.Path("out.qrv") +
                         ": 2 true-colour frames were mapped to a palette chosen for them, "
                         "stored as a palette of their own beside the header palette (frame 1's): "
                         "frames 0, 4 (--like or --palette map them to a sprite file's)\n"))
      << run.err;

  // True colour alone: the palette chosen is the header palette, and the line says so.
  const RunResult alone = PackIntoOut(dir, "", {dir.Path("png/walk_0000.png")});
  ASSERT_EQ(0, alone.status) << alone.err;
  EXPECT_NE(std::string::npos,
            alone.err.find(": 1 true-colour frame was mapped to a palette chosen for them, now the "
                           "header palette"))
      << alone.err;
  // Indexed frames alone say nothing of palettes.
  const RunResult indexed = PackIntoOut(dir, "", {dir.Path("png/walk_0001.png")});
  ASSERT_EQ(0, indexed.status);
  EXPECT_EQ("", indexed.err);
}

// --like matches each frame to the reference's frame of the number in its name, as export names
// them, so a frame taken out or put in moves no other frame's origin and palette; a line says
// when the counts differ, and one when a frame's size is not that of its reference frame.
TEST(QrvtoolPackTest, LikeMatchesFramesByTheNumberInTheirNames) {
  TempDir dir;
  const ExportedSample sample = ExportSample(dir);
  // ImageMagick with the origins dropped (-strip, +repage: no grAb, no oFFs); frame 3 deleted.
  ASSERT_EQ(0,
            RunShell(dir, "cd " + Quote(dir.path()) +
                              " && mkdir strip && for f in png/*.png; do convert \"$f\" -strip "
                              "+repage strip/${f#png/} || exit 1; done && rm strip/walk_0003.png")
                .status);
  const std::string inputs = " " + Quote(dir.path()) + "/strip/*.png";
  const RunResult run = Qrvtool(
      dir, "pack --like " + Quote(sample.file) + " -o " + Quote(dir.Path("out.qrv")) + inputs);
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("qrvtool: " + sample.file +
                ": it holds 10 frames, the inputs 9: each frame takes the origin and palette of "
                "the frame of the number in its name in it\n",
            run.err);
  const std::vector<FrameData> packed = ReadFrames(dir.Path("out.qrv"));
  ASSERT_EQ(9u, packed.size());
  for (std::size_t i = 0; i < packed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(sample.frames[i < 3 ? i : i + 1] == packed[i]);
  }

  // A frame of another size than its reference frame is named.
  ASSERT_EQ(0, RunShell(dir, "cd " + Quote(dir.path()) +
                                 " && convert strip/walk_0005.png -background black -extent "
                                 "60x90 +repage strip/walk_0005.png")
                   .status);
  const RunResult sized = Qrvtool(
      dir, "pack --like " + Quote(sample.file) + " -o " + Quote(dir.Path("out.qrv")) + inputs);
  ASSERT_EQ(0, sized.status) << sized.err;
  EXPECT_NE(std::string::npos,
            sized.err.find("qrvtool: " + sample.file +
                           ": 1 frame differs in size from the frame of it matched to (the frame "
                           "of the number in its name): frame 4 is 60 x 90, its frame 5 " +
                           std::to_string(sample.frames[5].width) + " x " +
                           std::to_string(sample.frames[5].height) + "\n"))
      << sized.err;

  // Names without numbers are matched by position.
  ASSERT_EQ(0, RunShell(dir, "cd " + Quote(dir.path()) +
                                 " && mkdir named && cp strip/walk_0000.png "
                                 "named/a.png && cp strip/walk_0001.png named/b.png")
                   .status);
  const RunResult named =
      Qrvtool(dir, "pack --like " + Quote(sample.file) + " -o " + Quote(dir.Path("out.qrv")) + " " +
                       Quote(dir.path()) + "/named/*.png");
  ASSERT_EQ(0, named.status) << named.err;
  EXPECT_NE(std::string::npos, named.err.find("the frame at its position in it")) << named.err;
  const std::vector<FrameData> two = ReadFrames(dir.Path("out.qrv"));
  ASSERT_EQ(2u, two.size());
  EXPECT_TRUE(sample.frames[0] == two[0]);
  EXPECT_TRUE(sample.frames[1] == two[1]);
}

// The bytes of a packed file depend on the inputs and options alone: packed again and again on
// 1 to 15 threads, true-colour frames of noise, whose colours the threads count in an order of
// their timing, give the same file every time.
TEST(QrvtoolPackTest, TheSameInputsGiveTheSameBytesOnAnyNumberOfThreads) {
  TempDir dir;
  std::vector<std::string> inputs;
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  for (int f = 0; f < 16; ++f) {
    png_fixtures::PngLayout layout;
    layout.width = 40 + f;
    layout.height = 32;
    layout.colour_type = PNG_COLOR_TYPE_RGBA;
    for (int y = 0; y < layout.height; ++y) {
      Bytes row;
      for (int x = 0; x < layout.width; ++x) {
        const std::uint8_t alpha = (x + y + f) % 7 == 0 ? 0 : 255;
        row.insert(row.end(), {next(), next(), next(), alpha});
      }
      layout.rows.push_back(row);
    }
    char name[32];
    std::snprintf(name, sizeof name, "noise_%02d.png", f);
    inputs.push_back(dir.Write(name, png_fixtures::Encode(layout)));
  }
  for (const char* dither : {"", "--dither"}) {
    SCOPED_TRACE(dither);
    Bytes first;
    for (const char* jobs : {"1", "2", "15", "0", "2"}) {
      SCOPED_TRACE(jobs);
      const RunResult run = PackIntoOut(dir, std::string(dither) + " --jobs " + jobs, inputs);
      ASSERT_EQ(0, run.status) << run.err;
      const Bytes bytes = sprite_fixtures::ReadFile(dir.Path("out.qrv"));
      ASSERT_FALSE(bytes.empty());
      if (first.empty()) {
        first = bytes;
      } else {
        EXPECT_TRUE(first == bytes);
      }
    }
  }
}

// PNG's own offset chunk gives the origin when grAb is gone: Pillow re-saving the frames with
// only an oFFs chunk, and GIMP loading a frame, painting a pixel and saving it with the layer's
// offset. Where grAb and oFFs disagree, grAb is taken and a line says so.
TEST(QrvtoolPackTest, OriginsComeFromOffsWhenEditorsDropGrab) {
  TempDir dir;
  const ExportedSample sample = ExportSample(dir);
  // Pillow writes only the chunks it knows and private ones (PngInfo.add of oFFs, a public
  // chunk it does not know, writes nothing): the script puts oFFs after IHDR itself.
  const std::string script = R"(
import io, struct, sys, zlib
from PIL import Image
from PIL.PngImagePlugin import PngInfo
origins, grab = sys.argv[1], sys.argv[2] == "grab"
for i, line in enumerate(open(origins)):
    x, y = (int(v) for v in line.split())
    image = Image.open("png/walk_%04d.png" % i)
    info = PngInfo()
    if grab:
        info.add(b"grAb", struct.pack(">ii", 1 - x, -y))
    out = io.BytesIO()
    image.save(out, "PNG", pnginfo=info, transparency=0)
    data = out.getvalue()
    body = b"oFFs" + struct.pack(">iiB", x, y, 0)
    offs = struct.pack(">I", 9) + body + struct.pack(">I", zlib.crc32(body))
    open("pil/walk_%04d.png" % i, "wb").write(data[:33] + offs + data[33:])
)";
  dir.Write("offs.py", Bytes(script.begin(), script.end()));
  std::string origins;
  for (const FrameData& frame : sample.frames) {
    origins += std::to_string(frame.origin_x) + " " + std::to_string(frame.origin_y) + "\n";
  }
  dir.Write("origins.txt", Bytes(origins.begin(), origins.end()));
  for (const char* grab : {"offs", "grab"}) {
    SCOPED_TRACE(grab);
    ASSERT_EQ(
        0,
        RunShell(dir, "cd " + Quote(dir.path()) +
                          " && rm -rf pil && mkdir pil && /usr/bin/python3 offs.py origins.txt " +
                          grab)
            .status);
    const RunResult run = Qrvtool(
        dir, "pack -o " + Quote(dir.Path("out.qrv")) + " " + Quote(dir.path()) + "/pil/*.png");
    ASSERT_EQ(0, run.status) << run.err;
    const std::vector<FrameData> packed = ReadFrames(dir.Path("out.qrv"));
    ASSERT_EQ(sample.frames.size(), packed.size());
    const bool both = std::string(grab) == "grab";
    std::string lines;
    for (std::size_t i = 0; i < packed.size(); ++i) {
      const std::int32_t x = sample.frames[i].origin_x, y = sample.frames[i].origin_y;
      EXPECT_EQ(both ? x - 1 : x, packed[i].origin_x) << i;
      EXPECT_EQ(y, packed[i].origin_y) << i;
      EXPECT_EQ(Look(sample.frames[i]), Look(packed[i])) << i;
      char name[32];
      std::snprintf(name, sizeof name, "/pil/walk_%04zu.png", i);
      lines += "qrvtool: " + dir.path() + name + ": its grAb chunk puts the origin at (" +
               std::to_string(x - 1) + ", " + std::to_string(y) + "), its oFFs chunk at (" +
               std::to_string(x) + ", " + std::to_string(y) + "): grAb's is taken\n";
    }
    EXPECT_EQ(both ? lines : "", run.err);
  }

  // GIMP's batch mode: frame 2 loaded, one pixel painted, saved with the layer's offset.
  const std::string in = dir.Path("png/walk_0002.png"), out = dir.Path("walk_0002.png");
  const std::string gimp =
      "(let* ((image (car (file-png-load 1 \"" + in + "\" \"" + in +
      "\"))) (layer (car (gimp-image-get-active-layer image)))) (gimp-drawable-set-pixel layer "
      "20 40 2 (vector 5 255)) (file-png-save2 1 image layer \"" +
      out + "\" \"" + out + "\" 0 9 0 0 1 0 0 0 0))";
  ASSERT_EQ(0, access("/usr/bin/gimp", X_OK)) << "gimp (scripts/packages.txt) is not installed";
  const pcx_external::ProcessResult edited = pcx_external::RunProcess(
      {"/usr/bin/env", "HOME=" + dir.Path("home"), "/usr/bin/gimp", "-i", "-n", "-d", "-f",
       "--batch-interpreter", "plug-in-script-fu-eval", "-b", gimp, "-b", "(gimp-quit 0)"});
  ASSERT_TRUE(edited.exited) << edited.err;
  const RunResult run = PackIntoOut(dir, "", {out});
  ASSERT_EQ(0, run.status) << run.err << edited.out << edited.err;
  EXPECT_EQ("", run.err);
  const std::vector<FrameData> packed = ReadFrames(dir.Path("out.qrv"));
  ASSERT_EQ(1u, packed.size());
  EXPECT_EQ(sample.frames[2].origin_x, packed[0].origin_x);
  EXPECT_EQ(sample.frames[2].origin_y, packed[0].origin_y);
  const std::size_t painted = 40 * std::size_t(packed[0].width) + 20;
  EXPECT_EQ(5, packed[0].pixels[painted]);
  Bytes expected = sample.frames[2].pixels;
  expected[painted] = 5;
  EXPECT_EQ(expected, packed[0].pixels);
}

}  // namespace
