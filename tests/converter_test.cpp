// QRV2PCX end to end: the program runs as a process in a fresh directory; its standard output,
// exit status, the files it leaves and what other PCX readers see in them are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "pcx/pcx_image.h"
#include "support/pcx_external.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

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

// Each way the sprite file can fail to open: the usage line on standard output as always, one
// line with the reason on standard error, nothing written. A FIFO is refused without waiting
// for a writer (the test holds one open all the same, so that a converter that opened it
// blocking would still end, and fail the check of its reason).
TEST(Converter, UsageLine) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Bytes contents;  // written as "file.qrv" when not empty
    std::string err;
  };
  SpriteFixture outside = sprite_fixtures::MakeSprite(2);
  outside.frame_count = 1 << 20;  // a table far longer than the file
  const Case cases[] = {
      {"no argument", {}, {}, "QRV2PCX: no sprite file given\n"},
      {"missing file",
       {"nothere.qrv"},
       {},
       "QRV2PCX: cannot open nothere.qrv: No such file or directory\n"},
      {"wrong magic",
       {"file.qrv"},
       sprite_fixtures::MakeSprite(2).Build(),
       "QRV2PCX: cannot load file.qrv: not a sprite file (its first three bytes are not "
       "\"QRV\")\n"},
      {"header cut short",
       {"file.qrv"},
       Bytes{'Q', 'R', 'V', 0, 1},
       "QRV2PCX: cannot load file.qrv: not a sprite file (it ends inside its 872-byte header)\n"},
      {"tables outside the file",
       {"file.qrv"},
       outside.Build(),
       "QRV2PCX: cannot load file.qrv: its frame table or extra records lie outside it\n"},
      {"empty argument", {""}, {}, "QRV2PCX: cannot open : No such file or directory\n"},
      {"a directory", {"."}, {}, "QRV2PCX: cannot open .: Is a directory\n"},
      {"a FIFO",
       {"fifo.qrv"},
       {},
       "QRV2PCX: cannot open fifo.qrv: not a regular file (a sprite file must be seekable)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> before;
    if (!c.contents.empty()) {
      Bytes contents = c.contents;
      if (std::string(c.name) == "wrong magic") contents[2] = 'W';
      dir.Write("file.qrv", contents);
      before = {"file.qrv"};
    }
    int fifo_holder = -1;
    if (std::string(c.name) == "a FIFO") {
      ASSERT_EQ(mkfifo(dir.Path("fifo.qrv").c_str(), 0600), 0);
      fifo_holder = open(dir.Path("fifo.qrv").c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(fifo_holder, 0);
      before = {"fifo.qrv"};
    }
    const ProcessResult run = Convert(dir, c.arguments);
    if (fifo_holder >= 0) close(fifo_holder);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(dir.List(), before);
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

// Every frame that is not written gets one line with its reason, frame 0 as much as the others:
// refused by the reader, empty, larger than PCX holds, or a save that fails.
TEST(Converter, EveryFrameNotWrittenGetsItsReason) {
  TempDir dir;
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(2);
  sprite.frames.push_back(Frame(4, 4, Figure(4, 4, 1)));   // 0: its header is moved away
  sprite.frames.push_back(Frame(0, 5, {}));                // 1: empty
  sprite.frames.push_back(Frame(9, 0, {}));                // 2: empty
  sprite.frames.push_back(Frame(70000, 1, Bytes(70000)));  // 3: too wide for PCX
  sprite.frames.push_back(Frame(6, 6, Figure(6, 6, 2)));   // 4: a directory in the way
  sprite.frames.push_back(Frame(5, 5, Figure(5, 5, 3)));   // 5: written
  sprite_fixtures::SpriteLayout layout;
  sprite.Build(&layout);
  std::vector<std::int32_t> offsets(layout.frame_offsets.begin(), layout.frame_offsets.end());
  offsets[0] = 0x7FFFFFF0;
  sprite.frame_offsets = offsets;
  dir.Write("WALK.QRV", sprite.Build());
  ASSERT_EQ(mkdir(dir.Path("WALK0004.pcx").c_str(), 0755), 0);
  const ProcessResult run = Convert(dir, {"WALK.QRV"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, Progress(6));
  EXPECT_EQ(run.err,
            "QRV2PCX: frame 0 cannot be read (frame header lies outside the file), WALK0000.pcx "
            "not written\n"
            "QRV2PCX: frame 1 is empty (0 x 5), WALK0001.pcx not written: a PCX file cannot hold "
            "an image of no pixels\n"
            "QRV2PCX: frame 2 is empty (9 x 0), WALK0002.pcx not written: a PCX file cannot hold "
            "an image of no pixels\n"
            "QRV2PCX: frame 3 is 70000 x 1, WALK0003.pcx not written: a PCX file holds at most "
            "65535 x 65535 pixels\n"
            "QRV2PCX: cannot write WALK0004.pcx: Is a directory\n");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"WALK.QRV", "WALK0004.pcx", "WALK0005.pcx"}));
}

// A FIFO at a frame's name is refused at once with its reason, even while a process reads it
// (without one, opening it would wait for ever): no byte reaches it, the other frames are written.
TEST(Converter, AFifoAtAFramesNameIsRefusedAtOnce) {
  TempDir dir;
  dir.Write("WALK.QRV", sprite_fixtures::MakeSprite(3).Build());
  ASSERT_EQ(mkfifo(dir.Path("WALK0001.pcx").c_str(), 0600), 0);
  const int reader = open(dir.Path("WALK0001.pcx").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const ProcessResult run = Convert(dir, {"WALK.QRV"});
  char byte = 0;
  const ssize_t got = read(reader, &byte, 1);
  close(reader);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, Progress(3));
  EXPECT_EQ(run.err, "QRV2PCX: cannot write WALK0001.pcx: not a regular file\n");
  EXPECT_LE(got, 0) << "bytes reached the FIFO";
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"WALK.QRV", "WALK0000.pcx", "WALK0001.pcx", "WALK0002.pcx"}));
}

// Small frames are read and encoded ahead of the writing, large ones are written straight from
// the frame loaded; mixed with frames that are refused, empty or cannot be written, every file
// holds the bytes that ExportPcx writes for its frame, and the messages come frame by frame.
TEST(Converter, FramesSmallAndLargeComeOutAsTheyWouldOneByOne) {
  TempDir dir;
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(4);
  FrameFixture own = Frame(40, 30, Figure(40, 30, 5));
  own.palette = sprite_fixtures::MakePalette(9);
  FrameFixture large_own = Frame(700, 400, Figure(700, 400, 6));  // more than is read ahead
  large_own.palette = sprite_fixtures::MakePalette(10);
  sprite.frames = {
      Frame(16, 8, Figure(16, 8, 1)),                             // 0
      Frame(600, 500, Figure(600, 500, 2)),                       // 1: large
      Frame(4, 4, Figure(4, 4, 3)),                               // 2: refused
      own,                                                        // 3
      large_own,                                                  // 4: large
      Frame(0, 3, {}),                                            // 5: empty
      Frame(12, 12, Figure(12, 12, 4)),                           // 6: cannot be written
      Frame(1, 1, {0xC7}),                                        // 7
      Frame(512, 512, sprite_fixtures::MakePixels(512, 512, 8)),  // 8: just read ahead
      Frame(513, 512, sprite_fixtures::MakePixels(513, 512, 9)),  // 9: just not
  };
  sprite_fixtures::SpriteLayout layout;
  sprite.Build(&layout);
  std::vector<std::int32_t> offsets(layout.frame_offsets.begin(), layout.frame_offsets.end());
  offsets[2] = 0x7FFFFFF0;
  sprite.frame_offsets = offsets;
  dir.Write("WALK.QRV", sprite.Build());
  ASSERT_EQ(mkdir(dir.Path("WALK0006.pcx").c_str(), 0755), 0);
  const ProcessResult run = Convert(dir, {"WALK.QRV"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, Progress(10));
  EXPECT_EQ(run.err,
            "QRV2PCX: frame 2 cannot be read (frame header lies outside the file), WALK0002.pcx "
            "not written\n"
            "QRV2PCX: frame 5 is empty (0 x 3), WALK0005.pcx not written: a PCX file cannot hold "
            "an image of no pixels\n"
            "QRV2PCX: cannot write WALK0006.pcx: Is a directory\n");
  TempDir reference;
  for (int i : {0, 1, 3, 4, 7, 8, 9}) {
    SCOPED_TRACE(i);
    const FrameFixture& frame = sprite.frames[static_cast<std::size_t>(i)];
    const auto& palette = frame.palette ? *frame.palette : sprite.palette;
    const std::string expected = reference.Path("expected.pcx");
    ASSERT_EQ(ExportPcx(frame.pixels.data(), palette.data(), frame.width, frame.height, 256,
                        expected.c_str()),
              1);
    char name[32];
    std::snprintf(name, sizeof name, "WALK%04d.pcx", i);
    EXPECT_EQ(sprite_fixtures::ReadFile(dir.Path(name)), sprite_fixtures::ReadFile(expected));
  }
  EXPECT_EQ(dir.List().size(), 9u);  // the sprite file, seven frames and the directory
}

// Under a file-size limit every write fails like one on a full disk: a line naming the file
// with the reason, the next frame, exit status 2, and no file left, neither whole nor part.
TEST(Converter, FileSizeLimitIsReportedForEveryFrame) {
  TempDir dir;
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(4);
  for (int i = 0; i < 3; ++i) sprite.frames.push_back(Frame(120, 80, Figure(120, 80, i + 2)));
  dir.Write("WALK.QRV", sprite.Build());
  // One block of 512 bytes (sh counts ulimit -f in blocks); every PCX file here is larger.
  const ProcessResult run = pcx_external::RunProcess(
      {"/bin/sh", "-c", std::string("ulimit -f 1 && exec ") + QRV_QRV2PCX_PATH + " WALK.QRV"},
      dir.path());
  ASSERT_TRUE(run.exited) << "ended by a signal";
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, Progress(3));
  EXPECT_EQ(run.err,
            "QRV2PCX: cannot write WALK0000.pcx: File too large\n"
            "QRV2PCX: cannot write WALK0001.pcx: File too large\n"
            "QRV2PCX: cannot write WALK0002.pcx: File too large\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"WALK.QRV"});
}

// The sprite file itself is never replaced by a frame, by whatever name the frame's file

// Frame names that are symbolic links to other frames' names: each frame's file replaces what
// the link reaches in frame order, so the last frame to reach a file is what it holds, and the
// links stay.
TEST(Converter, FramesReachingOneFileThroughLinksAreSavedInOrder) {
  constexpr int kFrames = 24;
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> links;  // frame whose name is a link, frame it names
  };
  const Case cases[] = {
      {"later frames link to earlier names", {{2, 1}, {5, 1}, {17, 1}, {23, 0}}},
      {"earlier frames link to later names", {{0, 1}, {2, 21}, {3, 21}}},
      {"a chain", {{4, 9}, {9, 15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SpriteFixture sprite;
    sprite.palette = sprite_fixtures::MakePalette(2);
    for (int i = 0; i < kFrames; ++i) sprite.frames.push_back(Frame(30, 20, Figure(30, 20, i + 1)));
    dir.Write("WALK.QRV", sprite.Build());
    auto name_of = [](int frame) {
      char name[32];
      std::snprintf(name, sizeof name, "WALK%04d.pcx", frame);
      return std::string(name);
    };
    for (const auto& [from, to] : c.links) {
      ASSERT_EQ(symlink(name_of(to).c_str(), dir.Path(name_of(from)).c_str()), 0);
    }
    // Which frame's file each name ends up showing: the last frame in order that reaches it.
    auto reached = [&c](int frame) {
      for (bool moved = true; moved;) {
        moved = false;
        for (const auto& [from, to] : c.links) {
          if (from == frame) {
            frame = to;
            moved = true;
          }
        }
      }
      return frame;
    };
    std::vector<int> holds(kFrames, -1);  // per real file: the frame written last
    for (int i = 0; i < kFrames; ++i) holds[static_cast<std::size_t>(reached(i))] = i;
    const ProcessResult run = Convert(dir, {"WALK.QRV"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, Progress(kFrames));
    EXPECT_EQ(run.err, "");
    TempDir reference;
    for (int i = 0; i < kFrames; ++i) {
      const int file = reached(i);
      if (file != i) {
        EXPECT_TRUE(std::filesystem::is_symlink(dir.Path(name_of(i)))) << i;
        continue;
      }
      const int frame = holds[static_cast<std::size_t>(file)];
      SCOPED_TRACE(testing::Message() << "file of frame " << i << " holds frame " << frame);
      const std::string expected = reference.Path("expected.pcx");
      const FrameFixture& f = sprite.frames[static_cast<std::size_t>(frame)];
      ASSERT_EQ(ExportPcx(f.pixels.data(), sprite.palette.data(), f.width, f.height, 256,
                          expected.c_str()),
                1);
      EXPECT_EQ(sprite_fixtures::ReadFile(dir.Path(name_of(i))),
                sprite_fixtures::ReadFile(expected));
    }
  }
}
// reaches it: the frame is refused with a line, the others are written.
TEST(Converter, SpriteFileBeingReadIsNeverOverwritten) {
  struct Case {
    const char* name;
    std::string sprite_name;  // the sprite file's own name, given on the command line
    std::string link;         // "hard" or "soft": WALK0001.pcx is a link to it
  };
  const Case cases[] = {
      {"the sprite file has the frame's name", "WALK0001.pcx", ""},
      {"a hard link under the frame's name", "WALK.QRV", "hard"},
      {"a symbolic link under the frame's name", "WALK.QRV", "soft"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Bytes input = sprite_fixtures::MakeSprite(3).Build();
    const std::string path = dir.Write(c.sprite_name, input);
    if (c.link == "hard") {
      ASSERT_EQ(link(path.c_str(), dir.Path("WALK0001.pcx").c_str()), 0);
    }
    if (c.link == "soft") {
      ASSERT_EQ(symlink("WALK.QRV", dir.Path("WALK0001.pcx").c_str()), 0);
    }
    const ProcessResult run = Convert(dir, {c.sprite_name});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, Progress(3));
    EXPECT_EQ(run.err, "QRV2PCX: cannot write WALK0001.pcx: it is the file being read\n");
    EXPECT_EQ(sprite_fixtures::ReadFile(path), input);
    EXPECT_EQ(sprite_fixtures::ReadFile(dir.Path("WALK0001.pcx")), input);
    for (const char* name : {"WALK0000.pcx", "WALK0002.pcx"}) {
      EXPECT_TRUE(sprite_fixtures::FileExists(dir.Path(name))) << name;
    }
  }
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
