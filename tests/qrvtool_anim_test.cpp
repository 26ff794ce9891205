// qrvtool export --format gif and webp end to end: the program runs as a process, and what it
// leaves is read back by programs no one here wrote: Pillow decodes every frame onto the
// canvas, ImageMagick's identify and gifsicle report the GIF's frames, places and delays,
// webpmux the WebP's. The expected pictures are built from the fixture's own pixels and
// palettes, and one case is checked against the viewer's own picture of each frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/pcx_external.h"
#include "support/png_reader.h"
#include "support/qrvtool_run.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using namespace qrvtool_run;

ProcessResult Exec(const std::vector<std::string>& argv) {
  return pcx_external::RunProcess(argv);
}

// A figure of every other index on a border and a lattice of 0.
FrameFixture Frame(int width, int height, int origin_x, int origin_y, int seed) {
  return sprite_fixtures::MakeFrameWithHoles(
      width, height, origin_x, origin_y, seed,
      [seed](int x, int y) { return x == 0 || y == 0 || (x * 3 + y + seed) % 7 == 0; });
}

// Odd sizes, origins of both signs, two frames with palettes of their own.
SpriteFixture TestSprite() {
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(3);
  sprite.frames.push_back(Frame(5, 3, -2, -3, 1));
  sprite.frames.push_back(Frame(13, 7, 4, -9, 2));
  sprite.frames.push_back(Frame(17, 4, 0, 0, 3));
  sprite.frames.back().palette = sprite_fixtures::MakePalette(8);
  sprite.frames.push_back(Frame(33, 9, -16, -9, 4));
  sprite.frames.push_back(Frame(8, 21, -7, 3, 5));
  sprite.frames.back().palette = sprite_fixtures::MakePalette(11);
  return sprite;
}

struct Canvas {
  int min_x = 0, min_y = 0, width = 0, height = 0;
};

Canvas CanvasOf(const SpriteFixture& sprite) {
  int min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
  for (const FrameFixture& f : sprite.frames) {
    min_x = std::min(min_x, f.origin_x);
    min_y = std::min(min_y, f.origin_y);
    max_x = std::max(max_x, f.origin_x + f.width);
    max_y = std::max(max_y, f.origin_y + f.height);
  }
  return Canvas{min_x, min_y, max_x - min_x, max_y - min_y};
}

// The frame alone on a transparent canvas, RGBA.
Bytes ExpectedPicture(const SpriteFixture& sprite, const FrameFixture& f, const Canvas& canvas) {
  Bytes rgba(static_cast<std::size_t>(canvas.width) * canvas.height * 4, 0);
  const Palette& palette = f.palette ? *f.palette : sprite.palette;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const std::uint8_t index = f.pixels[y * f.width + x];
      if (index == 0) continue;
      const int cx = f.origin_x - canvas.min_x + x, cy = f.origin_y - canvas.min_y + y;
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(cy) * canvas.width + cx) * 4];
      for (int c = 0; c < 3; ++c) out[c] = Expand(palette[3 * index + c]);
      out[3] = 255;
    }
  }
  return rgba;
}

// The box of a frame's pixels that are not 0, on the canvas: x, y, w, h.
std::array<int, 4> OpaqueBoxOnCanvas(const FrameFixture& f, const Canvas& canvas) {
  int left = f.width, top = f.height, right = -1, bottom = -1;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      if (f.pixels[y * f.width + x] == 0) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  return {f.origin_x - canvas.min_x + left, f.origin_y - canvas.min_y + top, right - left + 1,
          bottom - top + 1};
}

// Pillow's view of an animation: canvas size, frame count, durations (ms) and every frame
// composed on the canvas as RGBA.
struct PillowView {
  int width = 0, height = 0, frames = 0;
  bool loops_for_ever = false;
  std::vector<int> durations;
  std::vector<Bytes> pictures;
};

bool DecodeWithPillow(const std::string& path, const std::string& raw, PillowView* view) {
  const ProcessResult result =
      Exec({"/usr/bin/python3", "-c",
            "import sys, json\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
            "out = open(sys.argv[2], 'wb')\ndurations = []\n"
            "for i in range(im.n_frames):\n"
            "    im.seek(i)\n    out.write(im.convert('RGBA').tobytes())\n"
            "    durations.append(im.info.get('duration', -1))\n"
            "print(json.dumps({'w': im.size[0], 'h': im.size[1], 'n': im.n_frames,\n"
            "                  'loop': im.info.get('loop', -1), 'durations': durations}))\n",
            path, raw});
  if (!result.exited || result.exit_code != 0) {
    ADD_FAILURE() << "Pillow: " << result.err;
    return false;
  }
  const nlohmann::json info = nlohmann::json::parse(result.out);
  view->width = info["w"];
  view->height = info["h"];
  view->frames = info["n"];
  view->loops_for_ever = info["loop"] == 0;
  view->durations = info["durations"].get<std::vector<int>>();
  const Bytes all = sprite_fixtures::ReadFile(raw);
  const std::size_t size = static_cast<std::size_t>(view->width) * view->height * 4;
  if (all.size() != size * view->frames) {
    ADD_FAILURE() << "Pillow wrote " << all.size() << " bytes";
    return false;
  }
  for (int i = 0; i < view->frames; ++i) {
    view->pictures.emplace_back(all.begin() + i * size, all.begin() + (i + 1) * size);
  }
  return true;
}

// Frame durations in ms as the export must give them: frame n starts at floor(n * T).
std::vector<int> ExpectedDurationsMs(int frames, long numerator, long denominator) {
  std::vector<int> durations;
  for (long n = 0; n < frames; ++n) {
    durations.push_back(static_cast<int>((n + 1) * 1000 * numerator / denominator -
                                         n * 1000 * numerator / denominator));
  }
  return durations;
}

struct FormatCase {
  const char* format;
  const char* ext;
};

class AnimationExport : public testing::TestWithParam<FormatCase> {};

TEST_P(AnimationExport, DecodedFramesAreEachFrameAloneOnTheCommonCanvas) {
  const FormatCase& c = GetParam();
  TempDir dir;
  const SpriteFixture sprite = TestSprite();
  const std::string input = dir.Write("walk.qrv", sprite.Build());
  const ProcessResult result =
      Qrvtool({"export", input, "-o", dir.Path("out"), "--format", c.format});
  ASSERT_TRUE(result.exited);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string output = dir.Path(std::string("out/walk.") + c.ext);
  ASSERT_TRUE(sprite_fixtures::FileExists(output));

  PillowView view;
  ASSERT_TRUE(DecodeWithPillow(output, dir.Path("frames.raw"), &view));
  const Canvas canvas = CanvasOf(sprite);
  EXPECT_EQ(view.width, canvas.width);
  EXPECT_EQ(view.height, canvas.height);
  ASSERT_EQ(view.frames, static_cast<int>(sprite.frames.size()));
  EXPECT_TRUE(view.loops_for_ever);
  for (std::size_t i = 0; i < sprite.frames.size(); ++i) {
    EXPECT_EQ(CompareRgba(ExpectedPicture(sprite, sprite.frames[i], canvas), view.pictures[i],
                          canvas.width),
              "")
        << c.format << " frame " << i;
  }
  // The default speed is the viewer's key 1: a frame every 8 retraces, 8/60 s.
  const std::vector<int> expected_ms = ExpectedDurationsMs(view.frames, 8, 60);
  if (std::string(c.format) == "gif") {
    // Hundredths: 13, 13, 14, 13, 13 (Pillow reports ten times that).
    EXPECT_EQ(view.durations, (std::vector<int>{130, 130, 140, 130, 130}));
  } else {
    EXPECT_EQ(view.durations, expected_ms);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, AnimationExport,
                         testing::Values(FormatCase{"gif", "gif"}, FormatCase{"webp", "webp"}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.format);
                         });

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(GifExport, IdentifyAndGifsicleReportFramesPlacesDelaysAndTheLoop) {
  TempDir dir;
  const SpriteFixture sprite = TestSprite();
  const std::string input = dir.Write("walk.qrv", sprite.Build());
  // A table of speeds: --speed K is a frame every 9 - K retraces, --fps N one every 1/N s;
  // each as the exact frame time in hundredths (numerator / denominator).
  struct Speed {
    std::vector<std::string> args;
    long numerator, denominator;
  };
  const Speed speeds[] = {{{}, 800, 60},
                          {{"--speed", "1"}, 800, 60},
                          {{"--speed", "6"}, 300, 60},
                          {{"--speed", "8"}, 100, 60},
                          {{"--fps", "7.5"}, 40, 3},
                          {{"--fps", "30"}, 100, 30}};
  const Canvas canvas = CanvasOf(sprite);
  for (const Speed& speed : speeds) {
    std::vector<std::string> args = {"export", input, "-o", dir.Path("out"), "--format", "gif"};
    args.insert(args.end(), speed.args.begin(), speed.args.end());
    const ProcessResult result = Qrvtool(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string gif = dir.Path("out/walk.gif");

    const ProcessResult identify = Exec({"identify", "-format", "%W %H %w %h %X %Y %T\n", gif});
    ASSERT_EQ(identify.exit_code, 0) << identify.err;
    const std::vector<std::string> lines = Lines(identify.out);
    ASSERT_EQ(lines.size(), sprite.frames.size()) << identify.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      int canvas_w, canvas_h, w, h, x, y, delay;
      ASSERT_EQ(std::sscanf(lines[i].c_str(), "%d %d %d %d %d %d %d", &canvas_w, &canvas_h, &w, &h,
                            &x, &y, &delay),
                7)
          << lines[i];
      EXPECT_EQ(canvas_w, canvas.width);
      EXPECT_EQ(canvas_h, canvas.height);
      // Each frame is the rectangle of its pixels that show, at its place on the canvas.
      const std::array<int, 4> box = OpaqueBoxOnCanvas(sprite.frames[i], canvas);
      EXPECT_EQ(x, box[0]) << "frame " << i;
      EXPECT_EQ(y, box[1]) << "frame " << i;
      EXPECT_EQ(w, box[2]) << "frame " << i;
      EXPECT_EQ(h, box[3]) << "frame " << i;
      const long n = static_cast<long>(i);
      const long expected =
          (n + 1) * speed.numerator / speed.denominator - n * speed.numerator / speed.denominator;
      EXPECT_EQ(delay, expected) << "frame " << i << " "
                                 << (speed.args.empty() ? "" : speed.args[1]);
    }

    const ProcessResult info = Exec({"gifsicle", "--info", gif});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find(std::to_string(sprite.frames.size()) + " images"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("logical screen " + std::to_string(canvas.width) + "x" +
                            std::to_string(canvas.height)),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("loop forever"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("global color table [256]"), std::string::npos) << info.out;
    auto count = [&](const std::string& what) {
      std::size_t n = 0;
      for (std::size_t at = info.out.find(what); at != std::string::npos;
           at = info.out.find(what, at + 1)) {
        ++n;
      }
      return n;
    };
    EXPECT_EQ(count("transparent 0"), sprite.frames.size()) << info.out;
    EXPECT_EQ(count("disposal background"), sprite.frames.size()) << info.out;
    // Local colour tables exactly for the frames with palettes of their own.
    std::vector<int> with_local;
    std::istringstream stream(info.out);
    int current = -1;
    for (std::string line; std::getline(stream, line);) {
      int number;
      if (std::sscanf(line.c_str(), "  + image #%d", &number) == 1) current = number;
      if (line.find("local color table") != std::string::npos) with_local.push_back(current);
    }
    EXPECT_EQ(with_local, (std::vector<int>{2, 4})) << info.out;
  }
}

TEST(WebpExport, WebpmuxReportsCanvasFramesPlacesAndDurations) {
  TempDir dir;
  const SpriteFixture sprite = TestSprite();
  const std::string input = dir.Write("walk.qrv", sprite.Build());
  const ProcessResult result =
      Qrvtool({"export", input, "-o", dir.Path("out"), "--format", "webp", "--fps", "30"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const ProcessResult info = Exec({"webpmux", "-info", dir.Path("out/walk.webp")});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  const Canvas canvas = CanvasOf(sprite);
  EXPECT_NE(info.out.find("Canvas size: " + std::to_string(canvas.width) + " x " +
                          std::to_string(canvas.height)),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("Loop Count : 0"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Number of frames: " + std::to_string(sprite.frames.size())),
            std::string::npos)
      << info.out;
  const std::vector<int> durations =
      ExpectedDurationsMs(static_cast<int>(sprite.frames.size()), 1, 30);
  int frames = 0;
  for (const std::string& line : Lines(info.out)) {
    int number, w, h, x, y, duration;
    char alpha[8], dispose[16], blend[8];
    if (std::sscanf(line.c_str(), " %d: %d %d %7s %d %d %d %15s %7s", &number, &w, &h, alpha, &x,
                    &y, &duration, dispose, blend) != 9) {
      continue;
    }
    const std::size_t i = static_cast<std::size_t>(number - 1);
    ASSERT_LT(i, sprite.frames.size()) << line;
    ++frames;
    // The frame covers the pixels that show, from an even corner (all WebP can place).
    const std::array<int, 4> box = OpaqueBoxOnCanvas(sprite.frames[i], canvas);
    EXPECT_EQ(x, box[0] & ~1) << line;
    EXPECT_EQ(y, box[1] & ~1) << line;
    EXPECT_EQ(x + w, box[0] + box[2]) << line;
    EXPECT_EQ(y + h, box[1] + box[3]) << line;
    EXPECT_EQ(duration, durations[i]) << line;
    EXPECT_STREQ(dispose, "background") << line;
    EXPECT_STREQ(blend, "no") << line;
  }
  EXPECT_EQ(frames, static_cast<int>(sprite.frames.size())) << info.out;
}

// The viewer's own picture of each frame, captured headless, against the decoded GIF: every
// pixel of the frame that the viewer draws (index not 0) sits at the same place relative to
// the crosshair and has the same colour at the viewer's 5 bits a channel.
TEST(GifExport, FramesMatchTheViewersPictureOfThem) {
  TempDir dir;
  const SpriteFixture sprite = TestSprite();
  const std::string input = dir.Write("walk.qrv", sprite.Build());
  ASSERT_EQ(Qrvtool({"export", input, "-o", dir.Path("out"), "--format", "gif"}).exit_code, 0);
  PillowView view;
  ASSERT_TRUE(DecodeWithPillow(dir.Path("out/walk.gif"), dir.Path("frames.raw"), &view));
  ASSERT_EQ(view.frames, static_cast<int>(sprite.frames.size()));

  std::string keys;
  for (std::size_t i = 1; i < sprite.frames.size(); ++i) keys += "Space,";
  keys += "Esc";
  const std::string shots = dir.Path("shots");
  pcx_external::ProcessResult viewer =
      pcx_external::RunProcess({"/usr/bin/env", "QRV_DISPLAY=headless", "QRV_KEYS=" + keys,
                                "QRV_CAPTURE=" + shots, QRV_QRVVIEW_PATH, input});
  ASSERT_TRUE(viewer.exited);
  ASSERT_EQ(viewer.exit_code, 0) << viewer.err;

  const Canvas canvas = CanvasOf(sprite);
  for (std::size_t i = 0; i < sprite.frames.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%04zu.png", i);
    const Bytes capture = qrv_test::ReadPng640x480(shots + name);
    ASSERT_FALSE(capture.empty()) << name;
    const FrameFixture& f = sprite.frames[i];
    int compared = 0;
    for (int y = 0; y < f.height; ++y) {
      for (int x = 0; x < f.width; ++x) {
        if (f.pixels[y * f.width + x] == 0) continue;
        const std::size_t screen =
            (static_cast<std::size_t>(240 + f.origin_y + y) * 640 + (320 + f.origin_x + x)) * 3;
        const std::size_t decoded =
            (static_cast<std::size_t>(f.origin_y - canvas.min_y + y) * canvas.width +
             (f.origin_x - canvas.min_x + x)) *
            4;
        const Bytes& picture = view.pictures[i];
        ASSERT_EQ(picture[decoded + 3], 255) << "frame " << i << " (" << x << ", " << y << ")";
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(picture[decoded + c] >> 3, capture[screen + c] >> 3)
              << "frame " << i << " (" << x << ", " << y << ") channel " << c;
        }
        ++compared;
      }
    }
    EXPECT_GT(compared, 0) << "frame " << i;
  }
}

TEST(AnimationExport, BadFramesAreNamedLeftOutAndTheRestWritten) {
  for (const char* format : {"gif", "webp"}) {
    TempDir dir;
    SpriteFixture sprite = TestSprite();
    sprite.frames[1].width = 0;  // empty
    sprite.frames[1].pixels.clear();
    sprite_fixtures::SpriteLayout layout;
    Bytes bytes = sprite.Build(&layout);
    // Frame 3's header outside the file.
    sprite_fixtures::PutS32(bytes, 872 + 4 * 3, static_cast<std::int32_t>(bytes.size() + 10));
    const std::string input = dir.Write("bad.qrv", bytes);
    const ProcessResult result =
        Qrvtool({"export", input, "-o", dir.Path("out"), "--format", format});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 2) << format;
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_EQ(lines[0].rfind("qrvtool: " + input + ": frame 1: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("qrvtool: " + input + ": frame 3: ", 0), 0u) << lines[1];
    PillowView view;
    ASSERT_TRUE(
        DecodeWithPillow(dir.Path(std::string("out/bad.") + format), dir.Path("f.raw"), &view));
    EXPECT_EQ(view.frames, 3) << format;
  }
}

TEST(AnimationExport, CanvasesTooLargeForTheFormatFailWithoutAFile) {
  struct Case {
    const char* format;
    int far_origin;  // the second frame's origin x; the first is at 0
  };
  for (const Case& c : {Case{"gif", 65535}, Case{"webp", 16383}, Case{"gif", 2147483000}}) {
    TempDir dir;
    SpriteFixture sprite;
    sprite.palette = sprite_fixtures::MakePalette(1);
    sprite.frames.push_back(Frame(2, 2, 0, 0, 1));
    sprite.frames.push_back(Frame(2, 2, c.far_origin, 0, 2));
    const std::string input = dir.Write("far.qrv", sprite.Build());
    const ProcessResult result =
        Qrvtool({"export", input, "-o", dir.Path("out"), "--format", c.format});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 2) << c.format << " " << c.far_origin;
    EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find("qrvtool: " + input + ": "), std::string::npos) << result.err;
    // Nothing is left in the output folder, not even a temporary.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path("out"))) << c.format << " " << c.far_origin;
  }
}

// A save that fails part-way, after a first part of the file went out (a file-size limit):
// the line names the file and the system's reason, and nothing is left.
TEST(AnimationExport, AWriteFailingPartWayNamesTheFileAndTheReason) {
  TempDir dir;
  // Frames of noise, which neither format can code smaller than about a byte a pixel: the file
  // passes the sink's first megabyte before its end.
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(2);
  std::uint32_t state = 12345;
  for (int f = 0; f < 24; ++f) {
    FrameFixture frame;
    frame.width = frame.height = 256;
    frame.pixels.resize(256 * 256);
    for (std::uint8_t& pixel : frame.pixels) {
      state = state * 1664525u + 1013904223u;
      pixel = static_cast<std::uint8_t>(1 + (state >> 24) % 255);
    }
    sprite.frames.push_back(frame);
  }
  const std::string input = dir.Write("noise.qrv", sprite.Build());
  for (const char* format : {"gif", "webp"}) {
    SCOPED_TRACE(format);
    const std::string out = dir.Path(std::string("out-") + format);
    const ProcessResult run = pcx_external::RunProcess(
        {"sh", "-c", "ulimit -f 1024 && exec \"$0\" \"$@\"", QRV_QRVTOOL_PATH, "export", input,
         "-o", out, "--format", format, "--jobs", "2"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(2, run.exit_code);
    EXPECT_NE(std::string::npos, run.err.find(": File too large")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(out + "/noise." + format + " not written"))
        << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(out));
  }
}

TEST(AnimationExport, AnOutputThatCannotBeWrittenIsReported) {
  TempDir dir;
  const std::string input = dir.Write("walk.qrv", TestSprite().Build());
  // A folder stands where the file should go.
  std::filesystem::create_directories(dir.Path("out/walk.gif/inside"));
  const ProcessResult result = Qrvtool({"export", input, "-o", dir.Path("out"), "--format", "gif"});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("out/walk.gif"), std::string::npos) << result.err;
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("out/walk.gif/inside")));
}

}  // namespace
