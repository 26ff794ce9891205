// QRV2PCX end to end: the program runs as a process in a fresh directory; its standard output,
// exit status, the files it leaves and what other PCX readers see in them are checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "support/pcx_external.h"
#include "support/sprite_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using pcx_external::ProcessResult;
using sprite_fixtures::FrameFixture;
using sprite_fixtures::SpriteFixture;
using sprite_fixtures::TempDir;

const char kUsage[] = " Usage : QRV2PCX <qrvfile> \n";

ProcessResult Convert(const TempDir& dir, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {QRV_QRV2PCX_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return pcx_external::RunProcess(argv, dir.path());
}

std::string Progress(int count) {
  std::string out;
  char line[64];
  for (int i = 1; i <= count; ++i) {
    std::snprintf(line, sizeof line, " Converting : %3d/%3d  \r", i, count);
    out += line;
  }
  return out;
}

FrameFixture Frame(int width, int height, Bytes pixels) {
  FrameFixture frame;
  frame.width = width;
  frame.height = height;
  frame.pixels = std::move(pixels);
  return frame;
}

// A figure on a background of 0, as sprites are.
Bytes Figure(int width, int height, int seed) {
  Bytes pixels(static_cast<std::size_t>(width) * height, 0);
  for (int y = height / 4; y < height - height / 4; ++y) {
    for (int x = width / 3; x < width - width / 3; ++x) {
      pixels[y * width + x] = static_cast<std::uint8_t>(1 + (x / 3 + y * seed) % 254);
    }
  }
  return pixels;
}

// Frames that stress the encoder and the readers: odd widths, width 1, a single pixel, runs of
// 63 and 64 in a row, values of 192 and above alone and in runs, a frame with its own palette.
SpriteFixture AwkwardSprite() {
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(3);
  sprite.palette[0] = 63;
  sprite.frames.push_back(Frame(7, 5, sprite_fixtures::MakePixels(7, 5, 1)));
  sprite.frames.push_back(Frame(1, 9, sprite_fixtures::MakePixels(1, 9, 2)));
  sprite.frames.push_back(Frame(1, 1, {0xC4}));
  Bytes runs;
  for (int row = 0; row < 3; ++row) {
    runs.insert(runs.end(), 63, static_cast<std::uint8_t>(0xC0 + row));
    runs.insert(runs.end(), 64, static_cast<std::uint8_t>(row));
    runs.insert(runs.end(), {0xFF, 0x01, 0xC0, 0xC0, 0x05});
  }
  sprite.frames.push_back(Frame(132, 3, runs));
  FrameFixture own = Frame(33, 17, Figure(33, 17, 7));
  own.palette = sprite_fixtures::MakePalette(11);
  sprite.frames.push_back(own);
  sprite.frames.push_back(Frame(320, 200, Figure(320, 200, 3)));
  return sprite;
}

void ExpectPicture(const pcx_external::RgbPicture& picture, const FrameFixture& frame,
                   const sprite_fixtures::Palette& palette) {
  ASSERT_EQ(picture.width, frame.width);
  ASSERT_EQ(picture.height, frame.height);
  for (int i = 0; i < frame.width * frame.height; ++i) {
    const int entry = frame.pixels[i];
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(picture.rgb[3 * i + k], palette[3 * entry + k] << 2)
          << "pixel " << i << " (index " << entry << ") component " << k;
    }
  }
}

TEST(Converter, FramesReadBackByOtherPrograms) {
  TempDir dir;
  const SpriteFixture sprite = AwkwardSprite();
  dir.Write("WALK.QRV", sprite.Build());
  const ProcessResult run = Convert(dir, {"WALK.QRV"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, Progress(static_cast<int>(sprite.frames.size())));
  EXPECT_EQ(run.err, "");

  std::vector<std::string> names;
  for (std::size_t i = 0; i < sprite.frames.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "WALK%04zu.pcx", i);
    names.push_back(name);
  }
  std::vector<std::string> listing = names;
  listing.push_back("WALK.QRV");
  std::sort(listing.begin(), listing.end());
  ASSERT_EQ(dir.List(), listing);

  for (std::size_t i = 0; i < sprite.frames.size(); ++i) {
    const FrameFixture& frame = sprite.frames[i];
    const sprite_fixtures::Palette& palette = frame.palette ? *frame.palette : sprite.palette;
    const std::string path = dir.Path(names[i]);
    // The palette at the end of the file is the one the frame uses.
    const Bytes file = sprite_fixtures::ReadFile(path);
    ASSERT_GT(file.size(), 128u + 769u);
    EXPECT_EQ(file[file.size() - 769], 0x0C);
    for (int b = 0; b < kPaletteBytes; ++b) {
      ASSERT_EQ(file[file.size() - 768 + b], palette[b] << 2) << names[i] << " " << b;
    }
    for (pcx_external::Decoder decoder : pcx_external::kAllDecoders) {
      SCOPED_TRACE(testing::Message()
                   << pcx_external::DecoderName(decoder) << " reading " << names[i]);
      pcx_external::RgbPicture picture;
      std::string error;
      ASSERT_TRUE(pcx_external::Decode(decoder, path, dir.path(), &picture, &error)) << error;
      ExpectPicture(picture, frame, palette);
    }
  }
}

struct NamingCase {
  const char* name;
  std::string sprite_path;  // where the sprite file is written, relative to the directory
  std::string argument;
  std::vector<std::string> top_level;  // what the directory holds afterwards
  std::vector<std::string> in_sub;     // what its subdirectory "sub" holds afterwards
};

TEST(Converter, NamesOutputFilesAfterTheFirstFourCharacters) {
  const NamingCase cases[] = {
      {"four letters and more",
       "WALK.QRV",
       "WALK.QRV",
       {"WALK.QRV", "WALK0000.pcx", "WALK0001.pcx", "sub"},
       {}},
      {"exactly four", "RUNS", "RUNS", {"RUNS", "RUNS0000.pcx", "RUNS0001.pcx", "sub"}, {}},
      {"two characters", "ab", "ab", {"ab", "ab0000.pcx", "ab0001.pcx", "sub"}, {}},
      {"directory part",
       "sub/walk.qrv",
       "sub/walk.qrv",
       {"sub"},
       {"0000.pcx", "0001.pcx", "walk.qrv"}},
      {"dot and slash count",
       "WALK.QRV",
       "./WALK.QRV",
       {"WA0000.pcx", "WA0001.pcx", "WALK.QRV", "sub"},
       {}},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    dir.Write(c.sprite_path, sprite_fixtures::MakeSprite(2).Build());
    const ProcessResult run = Convert(dir, {c.argument, "ignored", "arguments"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, Progress(2));
    EXPECT_EQ(dir.List(), c.top_level);
    std::vector<std::string> in_sub;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path("sub"))) {
      in_sub.push_back(entry.path().filename().string());
    }
    std::sort(in_sub.begin(), in_sub.end());
    EXPECT_EQ(in_sub, c.in_sub);
  }
}

TEST(Converter, UsageLine) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Bytes contents;  // written as "file.qrv" when not empty
  } cases[] = {
      {"no argument", {}, {}},
      {"missing file", {"nothere.qrv"}, {}},
      {"wrong magic", {"file.qrv"}, Bytes{'Q', 'R', 'W', 0}},
      {"empty argument", {""}, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.contents.empty()) {
      SpriteFixture sprite = sprite_fixtures::MakeSprite(2);
      sprite.magic = {c.contents[0], c.contents[1], c.contents[2], c.contents[3]};
      dir.Write("file.qrv", sprite.Build());
    }
    const ProcessResult run = Convert(dir, c.arguments);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_EQ(dir.List(), c.contents.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{"file.qrv"});
  }
}

TEST(Converter, NoFramesPrintsNothing) {
  TempDir dir;
  SpriteFixture sprite;
  dir.Write("NONE.QRV", sprite.Build());
  const ProcessResult run = Convert(dir, {"NONE.QRV"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"NONE.QRV"});
}

TEST(Converter, FrameThatCannotBeWrittenIsReportedAndSkipped) {
  TempDir dir;
  dir.Write("WALK.QRV", sprite_fixtures::MakeSprite(3).Build());
  // A directory where frame 1's file would go, and an old file where frame 2's goes.
  ASSERT_EQ(mkdir(dir.Path("WALK0001.pcx").c_str(), 0755), 0);
  dir.Write("WALK0002.pcx", Bytes(10, 0x77));
  const ProcessResult run = Convert(dir, {"WALK.QRV"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, Progress(3));  // standard output keeps only the progress lines
  // One line on standard error, naming the file.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("WALK0001.pcx"), std::string::npos) << run.err;
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"WALK.QRV", "WALK0000.pcx", "WALK0001.pcx", "WALK0002.pcx"}));
  // The conversion went on: frame 2 replaced the old file.
  const Bytes frame2 = sprite_fixtures::ReadFile(dir.Path("WALK0002.pcx"));
  ASSERT_GT(frame2.size(), 128u);
  EXPECT_EQ(qrv::LoadU16(frame2.data() + 66), sprite_fixtures::MakeSprite(3).frames[2].width);
}

TEST(Converter, FrameThatCannotBeReadIsNotWrittenUnderItsName) {
  TempDir dir;
  SpriteFixture sprite = sprite_fixtures::MakeSprite(3);
  sprite_fixtures::SpriteLayout layout;
  sprite.Build(&layout);
  sprite.frame_offsets =
      std::vector<std::int32_t>{static_cast<std::int32_t>(layout.frame_offsets[0]),
                                0x7FFFFFF0,  // far past the end of the file
                                static_cast<std::int32_t>(layout.frame_offsets[2])};
  dir.Write("WALK.QRV", sprite.Build());
  const ProcessResult run = Convert(dir, {"WALK.QRV"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, Progress(3));
  EXPECT_NE(run.err.find("WALK0001.pcx"), std::string::npos) << run.err;
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"WALK.QRV", "WALK0000.pcx", "WALK0002.pcx"}));
}

TEST(Converter, FrameNumbersPastFourDigits) {
  // 10001 table entries all pointing at one small frame.
  constexpr int kFrames = 10001;
  TempDir dir;
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(5);
  sprite.frames.push_back(Frame(2, 1, {0x01, 0xC9}));
  const std::int32_t frame_offset = 872 + 4 * kFrames;
  sprite.frame_offsets = std::vector<std::int32_t>(kFrames, frame_offset);
  sprite.frame_count = kFrames;
  dir.Write("MANY.QRV", sprite.Build());
  const ProcessResult run = Convert(dir, {"MANY.QRV"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, Progress(kFrames));
  const std::vector<std::string> files = dir.List();
  EXPECT_EQ(files.size(), kFrames + 1u);
  for (const char* name : {"MANY0000.pcx", "MANY9999.pcx", "MANY10000.pcx"}) {
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), name)) << name;
  }
  EXPECT_FALSE(std::binary_search(files.begin(), files.end(), "MANY10001.pcx"));
}

}  // namespace
