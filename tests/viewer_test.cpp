// QRVVIEW end to end, headless: the built program runs as a process on sprite files made here,
// with keys from QRV_KEYS, a picture captured at every keyboard BIOS call (QRV_CAPTURE) and the
// BIOS calls and retraces in QRV_TRACE. Every captured picture is compared pixel for pixel with
// the picture computed from the font file's bits and the frames' pixels and palettes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/png_reader.h"
#include "support/sprite_fixtures.h"
#include "support/viewer_expect.h"
#include "support/viewer_frames.h"
#include "support/viewer_run.h"
#include "viewer/title_lines.h"

using namespace qrv;

namespace {

namespace fs = std::filesystem;
using sprite_fixtures::FrameFixture;
using sprite_fixtures::SpriteFixture;
using sprite_fixtures::TempDir;
using viewer_expect::Rgb;

constexpr const char* kFontMissing = "Default English Font (DEFAULT.FNT) not found !\n";
constexpr const char* kCannotLoad = " Cannot Load file \n";

std::string ViewerPath() {
  return QRV_QRVVIEW_PATH;
}
std::string ViewerDir() {
  return fs::path(ViewerPath()).parent_path().string();
}

// A frame with every fifth pixel transparent (index 0), so the crosshair shows through it.
FrameFixture HoledFrame(int width, int height, int origin_x, int origin_y, int seed) {
  FrameFixture frame = sprite_fixtures::MakeFrame(width, height, origin_x, origin_y, seed);
  for (std::size_t i = 0; i < frame.pixels.size(); i += 5) frame.pixels[i] = 0;
  return frame;
}

// Frames standing on the crosshair, one with a palette of its own.
SpriteFixture ThreeFrames() {
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(1);
  sprite.frames.push_back(HoledFrame(40, 30, -20, -30, 3));
  sprite.frames.push_back(HoledFrame(25, 60, 5, -10, 4));
  sprite.frames.back().palette = sprite_fixtures::MakePalette(2);
  sprite.frames.push_back(HoledFrame(64, 16, -32, 4, 5));
  return sprite;
}

SpriteFixture ManyFrames(int count) {
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(6);
  for (int i = 0; i < count; ++i) {
    sprite.frames.push_back(HoledFrame(10 + 3 * i, 12 + 2 * i, -5 - i, -20 + i, 20 + i));
  }
  return sprite;
}

// What one picture shows.
struct View {
  int frame = 0;
  bool zoom = false;
  int zoom_x = 160;
  int zoom_y = 120;
};

std::string Describe(const View& view) {
  return "frame " + std::to_string(view.frame) + (view.zoom ? " zoomed at (" : " window at (") +
         std::to_string(view.zoom_x) + ", " + std::to_string(view.zoom_y) + ")";
}

struct Session {
  viewer_run::Result result;
  std::vector<Rgb> captures;
  std::vector<std::string> trace;
};

class ViewerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    font_ = viewer_expect::ReadFontFile(ViewerDir() + "/default.fnt");
  }

  void SetUp() override { ASSERT_TRUE(font_.has_value()) << "default.fnt beside the viewer"; }

  std::string WriteSprite(const SpriteFixture& sprite, const std::string& name = "test.qrv") {
    return dir_.Write(name, sprite.Build());
  }

  // Runs the viewer headless; captures and trace go to fresh places in the test's directory.
  Session RunHeadless(const std::vector<std::string>& args, const std::string& keys,
                      std::vector<std::pair<std::string, std::string>> env = {},
                      viewer_run::Run run = {}) {
    const std::string capture_dir = dir_.Path("capture" + std::to_string(runs_));
    const std::string trace_path = dir_.Path("trace" + std::to_string(runs_) + ".txt");
    ++runs_;
    fs::create_directory(capture_dir);
    if (run.program.empty()) run.program = ViewerPath();
    run.args = args;
    run.env = {{"QRV_DISPLAY", "headless"}, {"QRV_KEYS", keys},  {"QRV_CAPTURE", capture_dir},
               {"QRV_TRACE", trace_path},   {"QRV_VESA", "yes"}, {"QRV_VESA_GRANULARITY", "64"}};
    for (const auto& [name, value] : env) {
      auto same = [&](const auto& entry) { return entry.first == name; };
      run.env.erase(std::remove_if(run.env.begin(), run.env.end(), same), run.env.end());
      run.env.emplace_back(name, value);
    }
    Session session;
    session.result = viewer_run::RunProgram(run);
    for (const std::string& name : viewer_run::ListFiles(capture_dir, ".png")) {
      session.captures.push_back(qrv_test::ReadPng640x480(capture_dir + "/" + name));
    }
    session.trace = viewer_run::ReadLines(trace_path);
    return session;
  }

  Rgb Expected(const std::vector<viewer_expect::Frame>& frames, const View& view) const {
    viewer_expect::ViewerView expected;
    expected.frame = frames.empty() ? nullptr : &frames[view.frame];
    expected.frame_index = view.frame;
    expected.frame_count = static_cast<int>(frames.size());
    expected.zoom = view.zoom;
    expected.zoom_x = view.zoom_x;
    expected.zoom_y = view.zoom_y;
    return viewer_expect::ViewerPicture(expected, {kTitleLineText, kCreditLineText}, *font_);
  }

  // Every capture shows the view at its place in `views`.
  void ExpectPictures(const Session& session, const std::vector<viewer_expect::Frame>& frames,
                      const std::vector<View>& views) {
    ASSERT_EQ(views.size(), session.captures.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
      EXPECT_EQ("", viewer_expect::Compare(Expected(frames, views[i]), session.captures[i]))
          << "capture " << i << ": " << Describe(views[i]);
    }
  }

  static void ExpectNormalEnd(const Session& session) {
    EXPECT_TRUE(session.result.exited) << "signal " << session.result.signal;
    EXPECT_EQ(0, session.result.exit_code) << session.result.err;
    EXPECT_EQ("", session.result.out);
    ASSERT_FALSE(session.trace.empty());
    EXPECT_EQ(0u, session.trace.back().rfind("INT 10 AX=0003", 0))
        << "the last BIOS call restores text mode, not " << session.trace.back();
  }

  static inline std::optional<viewer_expect::Font> font_;
  TempDir dir_;
  int runs_ = 0;
};

// Step mode: one picture per key, each showing the view before that key acts on it.
TEST_F(ViewerTest, StepModeKeysActAsTheKeyTableSays) {
  const SpriteFixture sprite = ThreeFrames();
  const std::string path = WriteSprite(sprite);
  struct Step {
    const char* key;
    View after;
  };
  const std::vector<Step> steps = {
      {"Backspace", {2, false, 160, 120}},  // frame 0 back to the last frame
      {"Space", {0, false, 160, 120}},      // past the last frame to frame 0
      {"Enter", {1, false, 160, 120}},      // every other key advances
      {"a", {2, false, 160, 120}},
      {"F1", {0, false, 160, 120}},
      {"0", {0, false, 160, 120}},   // speed keys leave the frame
      {"Up", {0, false, 160, 112}},  // the window moves while zoom is off
      {"Left", {0, false, 152, 112}},
      {"F4", {0, true, 152, 112}},  // and shows at the moved place
      {"Down", {0, true, 152, 120}},
      {"Right", {0, true, 160, 120}},
      {"Backspace", {2, true, 160, 120}},
      {"Tab", {2, false, 160, 120}},
      {"Backspace", {1, false, 160, 120}},
      {"Tab", {1, true, 160, 120}},
      {"z", {2, true, 160, 120}},
  };
  std::string keys;
  std::vector<View> views = {View{}};
  for (const Step& step : steps) {
    keys += std::string(step.key) + ",";
    views.push_back(step.after);
  }
  keys += "Esc";

  const Session session = RunHeadless({path}, keys);
  ExpectNormalEnd(session);
  ExpectPictures(session, ModelFrames(sprite), views);
}

// The zoom window from its start at (160, 120), moved by 8 a press and kept in 0..320, 0..240.
TEST_F(ViewerTest, ZoomWindowIsShownWhereTheArrowsAndClampsLeaveIt) {
  const SpriteFixture sprite = ManyFrames(10);
  const std::string path = WriteSprite(sprite);
  const std::vector<viewer_expect::Frame> frames = ModelFrames(sprite);
  auto repeat = [](const std::string& key, int times) {
    std::string keys;
    for (int i = 0; i < times; ++i) keys += key + ",";
    return keys;
  };
  struct Case {
    std::string moves;
    int zoom_x;
    int zoom_y;
  };
  const std::vector<Case> cases = {
      {"", 160, 120},
      {repeat("Right", 20), 320, 120},
      {repeat("Right", 21), 320, 120},
      {repeat("Left", 20), 0, 120},
      {repeat("Left", 21) + "Right,", 8, 120},
      {repeat("Up", 15), 160, 0},
      {repeat("Up", 16), 160, 0},
      {repeat("Down", 15), 160, 240},
      {repeat("Down", 16), 160, 240},
      {repeat("Down", 17) + repeat("Right", 25), 320, 240},
      {repeat("Up", 1) + repeat("Left", 3), 136, 112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("window at (" + std::to_string(c.zoom_x) + ", " + std::to_string(c.zoom_y) + ")");
    // The moves happen with zoom off; F4 then shows the window where they left it, and the
    // window moves on while zoom is on.
    const Session session = RunHeadless({path}, c.moves + "F4,Right,Esc");
    ExpectNormalEnd(session);
    ASSERT_GE(session.captures.size(), 3u);
    const std::size_t shown = session.captures.size() - 2;
    const View zoomed{0, true, c.zoom_x, c.zoom_y};
    EXPECT_EQ("", viewer_expect::Compare(Expected(frames, zoomed), session.captures[shown]));
    const View moved{0, true, std::min(c.zoom_x + 8, 320), c.zoom_y};
    EXPECT_EQ("", viewer_expect::Compare(Expected(frames, moved), session.captures.back()));
    const View unzoomed{0, false, 160, 120};
    EXPECT_EQ("", viewer_expect::Compare(Expected(frames, unzoomed), session.captures[0]));
  }
}

// The counter of a 10-frame file: "  0/9  " at (0, 0), "  0//  9" at the window's corner.
TEST_F(ViewerTest, CounterShowsIndexAndHighestIndex) {
  const SpriteFixture sprite = ManyFrames(10);
  const std::vector<viewer_expect::Frame> frames = ModelFrames(sprite);
  const Session session = RunHeadless({WriteSprite(sprite)}, "Backspace,Tab,Tab,Space,Esc");
  ExpectNormalEnd(session);
  ExpectPictures(session, frames,
                 {{0, false, 160, 120},
                  {9, false, 160, 120},
                  {9, true, 160, 120},
                  {9, false, 160, 120},
                  {0, false, 160, 120}});
}

// Play mode: speed n = 57 - key waits n retraces, then polls once; an empty poll advances, any
// listed key shows the same frame again, and 0 stops on the frame shown.
TEST_F(ViewerTest, PlayModeWaitsRetracesAndPollsTheKeyboard) {
  const SpriteFixture sprite = ManyFrames(5);
  const std::string path = WriteSprite(sprite);
  const std::vector<viewer_expect::Frame> frames = ModelFrames(sprite);
  for (char speed_key = '1'; speed_key <= '9'; ++speed_key) {
    SCOPED_TRACE(std::string("key ") + speed_key);
    const int retraces = '9' - speed_key;
    const Session session = RunHeadless(
        {path}, std::string(1, speed_key) + ",idle,idle,Right,idle,idle,idle,idle,0,Space,Esc");
    ExpectNormalEnd(session);

    // Before every status call (INT 16h 01h) the retraces of the speed; none before a read.
    int status_calls = 0;
    int since_last_call = 0;
    for (const std::string& line : session.trace) {
      if (line == "RETRACE") {
        ++since_last_call;
      } else if (line.rfind("INT 16 AX=01", 0) == 0) {
        ++status_calls;
        EXPECT_EQ(retraces, since_last_call) << "before status call " << status_calls;
        since_last_call = 0;
      } else if (line.rfind("INT 16 AX=00", 0) == 0) {
        EXPECT_EQ(0, since_last_call) << "before a read";
        since_last_call = 0;
      }
    }
    EXPECT_EQ(8, status_calls);

    auto at = [&](int frame) { return View{frame, false, 168, 120}; };
    ExpectPictures(session, frames,
                   {
                       {0, false, 160, 120},  // read: the speed key
                       {0, false, 160, 120},  // status: nothing, advance
                       {1, false, 160, 120},  // status: nothing, advance
                       {2, false, 160, 120},  // status: Right waits
                       {2, false, 160, 120},  // read: Right, the same frame again
                       at(2),                 // status: nothing
                       at(3),                 // status: nothing
                       at(4),                 // status: nothing, past the last frame
                       at(0),                 // status: nothing
                       at(1),                 // status: 0 waits
                       at(1),                 // read: 0, step mode on the frame shown
                       at(1),                 // read: Space
                       at(2),                 // read: Esc
                   });
  }
}

// A file of no frames: crosshair, title lines and counter; stepping changes nothing.
TEST_F(ViewerTest, FileWithoutFramesShowsNoFrame) {
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(3);
  const Session session =
      RunHeadless({WriteSprite(sprite)}, "Space,Backspace,9,idle,idle,0,Tab,Enter,Esc");
  ExpectNormalEnd(session);
  const View plain{0, false, 160, 120};
  const View zoomed{0, true, 160, 120};
  ExpectPictures(session, {},
                 {plain, plain, plain, plain, plain, plain, plain, plain, zoomed, zoomed});
}

// A FIFO at QRV_TRACE's name, or at the name a capture is written under before it takes its
// own, is refused at once with one line, even while a process reads it (without one, opening it
// would wait for ever); the viewer runs and writes its other pictures.
TEST_F(ViewerTest, TraceOrCaptureToAFifoIsRefusedAtOnce) {
  const std::string fifo = dir_.Path("trace.fifo");
  const std::string shots = dir_.Path("shots");
  fs::create_directory(shots);
  const std::string capture_fifo = shots + "/0000.png.part";
  int readers[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    const std::string& name = i == 0 ? fifo : capture_fifo;
    ASSERT_EQ(0, mkfifo(name.c_str(), 0600));
    readers[i] = open(name.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readers[i], 0);
  }
  const Session session = RunHeadless({WriteSprite(ThreeFrames())}, "Space,Esc",
                                      {{"QRV_TRACE", fifo}, {"QRV_CAPTURE", shots}});
  for (int reader : readers) {
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0) << "bytes reached a FIFO";
    close(reader);
  }
  EXPECT_TRUE(session.result.exited) << "signal " << session.result.signal;
  EXPECT_EQ(0, session.result.exit_code);
  EXPECT_EQ("QRV_TRACE: cannot write " + fifo + ": not a regular file\nQRV_CAPTURE: cannot write " +
                shots + "/0000.png\n",
            session.result.err);
  EXPECT_EQ((std::vector<std::string>{"0001.png"}), viewer_run::ListFiles(shots, ".png"));
  EXPECT_TRUE(fs::is_fifo(capture_fifo));
}

// A frame the reader refuses (its header or its pixels reaching outside the file) shows as
// no frame, never as the frame shown before it under its number.
TEST_F(ViewerTest, FramesTheReaderRefusesShowNoFrame) {
  struct Case {
    const char* name;
    int broken;  // the frame made unreadable
    void (*spoil)(sprite_fixtures::Bytes& bytes, const sprite_fixtures::SpriteLayout& layout,
                  int frame);
  };
  const std::vector<Case> cases = {
      {"a negative width", 1,
       [](sprite_fixtures::Bytes& bytes, const sprite_fixtures::SpriteLayout& layout, int frame) {
         sprite_fixtures::PutS32(bytes, layout.frame_offsets[frame], -1);
       }},
      {"a frame header past the end", 1,
       [](sprite_fixtures::Bytes& bytes, const sprite_fixtures::SpriteLayout&, int frame) {
         sprite_fixtures::PutS32(bytes, 872 + 4 * frame, 0x7FFFFF00);
       }},
      {"more pixels than the file has bytes", 0,
       [](sprite_fixtures::Bytes& bytes, const sprite_fixtures::SpriteLayout& layout, int frame) {
         sprite_fixtures::PutS32(bytes, layout.frame_offsets[frame] + 4, 0x7FFFFFFF);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpriteFixture sprite = ThreeFrames();
    sprite_fixtures::SpriteLayout layout;
    sprite_fixtures::Bytes bytes = sprite.Build(&layout);
    c.spoil(bytes, layout, c.broken);
    const std::string path = dir_.Write("spoilt.qrv", bytes);
    std::vector<viewer_expect::Frame> frames = ModelFrames(sprite);
    frames[c.broken] = viewer_expect::Frame{};  // nothing to draw
    const Session session = RunHeadless({path}, "Space,Space,Space,Backspace,Esc");
    ExpectNormalEnd(session);
    ExpectPictures(session, frames, {{0}, {1}, {2}, {0}, {2}});
  }
}

// Frames that reach into the hidden columns, the guard rows or beyond the screen storage are
// drawn as far as the storage goes; what lands in the visible area shows, nothing else does.
TEST_F(ViewerTest, FramesReachingOutsideTheStorageAreCutThere) {
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(4);
  const std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> frames = {
      {{900, 3}, {-320, -2}},          // rows wrap through the hidden columns into the next row
      {{60, 40}, {-400, -355}},        // above the top guard rows
      {{30, 500}, {100, -100}},        // rows from 480 on are left out
      {{90000, 1}, {-320, 239}},       // from row 479 through the guard rows and beyond
      {{90500, 1}, {-90320, -240}},    // from before the storage into row 0
      {{20, 20}, {INT_MAX, INT_MAX}},  // far outside
      {{20, 20}, {INT_MIN, -240}},
  };
  for (const auto& [size, origin] : frames) {
    sprite.frames.push_back(
        HoledFrame(size.first, size.second, origin.first, origin.second, size.first));
  }
  const std::vector<viewer_expect::Frame> model = ModelFrames(sprite);
  std::vector<View> views;
  std::string keys;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    views.push_back({static_cast<int>(i), false, 160, 120});
    keys += "Space,";
  }
  const Session session = RunHeadless({WriteSprite(sprite)}, keys + "Esc");
  ExpectNormalEnd(session);
  views.push_back({0, false, 160, 120});
  ExpectPictures(session, model, views);
}

// The program's folder and the font path are held up to the platform's path limit (4096 with
// the terminating NUL): a program deep in the file system still finds its font, and one whose
// font path cannot be held reports the font as missing.
TEST_F(ViewerTest, LongProgramPathsAreHeldUpToThePathLimit) {
  const std::string path = WriteSprite(ThreeFrames());
  struct Case {
    std::size_t folder_length;  // of the program's folder, without the final '/'
    bool font_found;
  };
  // 4000 + "/default.fnt" fits; 4086 + "/QRVVIEW" still does, but not 4086 + "/default.fnt".
  for (const Case& c : {Case{4000, true}, Case{4086, false}}) {
    SCOPED_TRACE("folder of " + std::to_string(c.folder_length) + " characters");
    std::string folder = dir_.Path("deep");
    while (folder.size() < c.folder_length) {
      const std::size_t left = c.folder_length - folder.size();
      // Components of at most 200 characters, the last one at least 2 long.
      const std::size_t part = left <= 201 ? left - 1 : (left - 1 <= 202 ? 100 : 200);
      folder += "/" + std::string(part, 'd');
    }
    ASSERT_EQ(c.folder_length, folder.size());
    fs::create_directories(folder);
    fs::copy_file(ViewerPath(), folder + "/QRVVIEW");
    if (c.font_found) fs::copy_file(ViewerDir() + "/default.fnt", folder + "/default.fnt");
    viewer_run::Run run;
    run.program = folder + "/QRVVIEW";
    const Session session = RunHeadless({path}, "Esc", {}, run);
    if (c.font_found) {
      ExpectNormalEnd(session);
      EXPECT_EQ(1u, session.captures.size());
    } else {
      EXPECT_TRUE(session.result.exited);
      EXPECT_NE(0, session.result.exit_code);
      EXPECT_EQ(kFontMissing, session.result.out);
    }
  }
}

// Start-up failures: the message, a non-zero status, and the display left in text mode.
// Every start-up failure ends in text mode with its message on standard output and one line
// on standard error saying why. FIFOs in the sprite file's or the font's place are refused
// without waiting for a writer; the test holds each one open for writing as well (with a whole
// font waiting in the font's), so that a program that opened them blocking would still end, and
// fail the check of its reason.
// A key script with a word that is not understood runs nothing: one line, no picture, no BIOS
// call, exit status 2 (not the 0 of a run that the script did not ask for).
TEST_F(ViewerTest, AKeyScriptNotUnderstoodRunsNothing) {
  const std::string sprite = WriteSprite(ThreeFrames());
  const Session refused = RunHeadless({sprite}, "Space,Spcae");
  ASSERT_TRUE(refused.result.exited);
  EXPECT_EQ(2, refused.result.exit_code);
  EXPECT_EQ("QRV_KEYS: key \"Spcae\" not understood, nothing run\n", refused.result.err);
  EXPECT_EQ("", refused.result.out);
  EXPECT_TRUE(refused.captures.empty());
  EXPECT_TRUE(refused.trace.empty());
  // The same file with the script spelt right runs and ends with 0.
  const Session run = RunHeadless({sprite}, "Space,Space,Esc");
  EXPECT_EQ(0, run.result.exit_code) << run.result.err;
  EXPECT_EQ(3u, run.captures.size());
}

TEST_F(ViewerTest, StartUpFailuresEndInTextModeWithTheirMessages) {
  const std::string good = WriteSprite(ThreeFrames(), "good.qrv");
  SpriteFixture bad_magic = ThreeFrames();
  bad_magic.magic = {'Q', 'R', 'W', 0};
  const std::string wrong = WriteSprite(bad_magic, "wrong.qrv");
  SpriteFixture bad_table = ThreeFrames();
  bad_table.frame_count = 1 << 20;  // a table far longer than the file
  const std::string outside = WriteSprite(bad_table, "outside.qrv");
  const std::string short_header = dir_.Write("short.qrv", {'Q', 'R', 'V', 0, 1, 0, 0, 0});
  const std::string missing = dir_.Path("missing.qrv");
  const std::string fifo = dir_.Path("fifo.qrv");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

  // A copy of the program in a folder without default.fnt, and one with a FIFO in its place.
  const std::string lonely_dir = dir_.Path("nofont");
  fs::create_directory(lonely_dir);
  const std::string lonely = lonely_dir + "/QRVVIEW";
  fs::copy_file(ViewerPath(), lonely);
  const std::string piped_dir = dir_.Path("fifofont");
  fs::create_directory(piped_dir);
  const std::string piped = piped_dir + "/QRVVIEW";
  fs::copy_file(ViewerPath(), piped);
  const std::string fifo_font = piped_dir + "/default.fnt";
  ASSERT_EQ(0, mkfifo(fifo_font.c_str(), 0600));
  const int fifo_holders[] = {open(fifo.c_str(), O_RDWR | O_NONBLOCK),
                              open(fifo_font.c_str(), O_RDWR | O_NONBLOCK)};
  for (int fd : fifo_holders) ASSERT_GE(fd, 0);
  // A whole font waits in the font's FIFO, so that a viewer reading it would not wait either.
  const std::vector<char> font_bytes(4096, 0);
  ASSERT_EQ(static_cast<ssize_t>(font_bytes.size()),
            write(fifo_holders[1], font_bytes.data(), font_bytes.size()));

  const std::string no_font_line =
      "QRVVIEW: cannot open " + lonely_dir + "/default.fnt: No such file or directory\n";
  const std::string no_display_line =
      "QRVVIEW: the 640x480 32768-colour display could not be set\n";
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    const char* vesa;
    const char* out;
    std::string err;  // the one line on standard error
  };
  const std::vector<Case> cases = {
      {"no font", lonely, {good}, "yes", kFontMissing, no_font_line},
      {"no font, no file", lonely, {missing}, "yes", kFontMissing, no_font_line},
      {"no font, no argument", lonely, {}, "yes", kFontMissing, no_font_line},
      {"a FIFO for the font",
       piped,
       {good},
       "yes",
       kFontMissing,
       "QRVVIEW: cannot open " + fifo_font + ": not a regular file\n"},
      {"no argument", ViewerPath(), {}, "yes", kCannotLoad, "QRVVIEW: no sprite file given\n"},
      {"missing file",
       ViewerPath(),
       {missing},
       "yes",
       kCannotLoad,
       "QRVVIEW: cannot open " + missing + ": No such file or directory\n"},
      {"not a sprite file",
       ViewerPath(),
       {wrong},
       "yes",
       kCannotLoad,
       "QRVVIEW: cannot load " + wrong +
           ": not a sprite file (its first three bytes are not \"QRV\")\n"},
      {"a header cut short",
       ViewerPath(),
       {short_header},
       "yes",
       kCannotLoad,
       "QRVVIEW: cannot load " + short_header +
           ": not a sprite file (it ends inside its 872-byte header)\n"},
      {"tables outside the file",
       ViewerPath(),
       {outside},
       "yes",
       kCannotLoad,
       "QRVVIEW: cannot load " + outside + ": its frame table or extra records lie outside it\n"},
      {"a folder",
       ViewerPath(),
       {dir_.path()},
       "yes",
       kCannotLoad,
       "QRVVIEW: cannot open " + dir_.path() + ": Is a directory\n"},
      {"a FIFO",
       ViewerPath(),
       {fifo},
       "yes",
       kCannotLoad,
       "QRVVIEW: cannot open " + fifo + ": not a regular file (a sprite file must be seekable)\n"},
      {"no VESA BIOS", ViewerPath(), {good}, "none", "", no_display_line},
      {"no mode 0x110", ViewerPath(), {good}, "no110", "", no_display_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    viewer_run::Run run;
    run.program = c.program;
    const Session session = RunHeadless(c.args, "Space,Esc", {{"QRV_VESA", c.vesa}}, run);
    EXPECT_TRUE(session.result.exited) << "signal " << session.result.signal;
    EXPECT_NE(0, session.result.exit_code);
    EXPECT_EQ(c.out, session.result.out);
    EXPECT_EQ(c.err, session.result.err);
    EXPECT_TRUE(session.captures.empty());
    for (const std::string& line : session.trace) {
      EXPECT_NE(0u, line.rfind("INT 16", 0)) << "no key is read: " << line;
      EXPECT_NE(0u, line.rfind("INT 10 AX=4F05", 0)) << "nothing is presented: " << line;
      EXPECT_NE(0u, line.rfind("INT 10 AX=0003", 0)) << "the mode never changed: " << line;
    }
  }
  for (int fd : fifo_holders) close(fd);
}

// default.fnt is found beside the program however it was started.
TEST_F(ViewerTest, FontIsFoundBesideTheProgramHoweverItWasStarted) {
  const SpriteFixture sprite = ThreeFrames();
  const std::string path = WriteSprite(sprite);
  const std::string link_dir = dir_.Path("links");
  fs::create_directory(link_dir);
  fs::create_symlink(ViewerPath(), link_dir + "/qrvview");
  const std::string copy_dir = dir_.Path("copy");
  fs::create_directory(copy_dir);
  fs::copy_file(ViewerPath(), copy_dir + "/QRVVIEW");
  fs::copy_file(ViewerDir() + "/default.fnt", copy_dir + "/default.fnt");

  struct Case {
    const char* name;
    std::string program;
    std::string argv0;  // empty: the program as given
    std::string cwd;
    bool search_path;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const std::vector<Case> cases = {
      {"by its path", ViewerPath(), "", "", false, {}},
      {"through a symlink elsewhere", link_dir + "/qrvview", "", "", false, {}},
      {"from PATH", "QRVVIEW", "", link_dir, true, {{"PATH", ViewerDir()}}},
      {"relative to the working folder", "./QRVVIEW", "", ViewerDir(), false, {}},
      {"with an argv[0] of no folder", ViewerPath(), "QRVVIEW", "", false, {}},
      {"with a DOS-like argv[0]", ViewerPath(), "C:\\TOOLS\\QRVVIEW.EXE", "", false, {}},
      {"as a copy with its own font", copy_dir + "/QRVVIEW", "", link_dir, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    viewer_run::Run run;
    run.program = c.program;
    run.argv0 = c.argv0;
    run.cwd = c.cwd;
    run.search_path = c.search_path;
    const Session session = RunHeadless({path}, "Esc", c.env, run);
    ExpectNormalEnd(session);
    ExpectPictures(session, ModelFrames(sprite), {View{}});
  }
}

}  // namespace

namespace {

// With no display to open a window on, or one that cannot be reached, the viewer's line on
// standard error also says what to do about it.
TEST(ViewerWithoutDisplay, SaysWhatToDo) {
  const SpriteFixture sprite = ThreeFrames();
  sprite_fixtures::TempDir dir;
  const std::string path = dir.Write("three.qrv", sprite.Build());
  constexpr const char* kCannotSet = "QRVVIEW: the 640x480 32768-colour display could not be set: ";
  struct Case {
    const char* name;
    const char* display;  // nullptr: unset
    std::string line;
  } cases[] = {
      {"no display", nullptr,
       std::string(kCannotSet) +
           "no display to open a window on: set DISPLAY, or QRV_DISPLAY=headless for scripts\n"},
      {"a display without a server", ":9999",
       std::string(kCannotSet) +
           "no window can be opened on DISPLAY=:9999: check it, or use QRV_DISPLAY=headless "
           "for scripts\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    viewer_run::Run run;
    run.program = QRV_QRVVIEW_PATH;
    run.args = {path};
    run.env = {{"QRV_DISPLAY", "sdl"}};
    // Under AddressSanitizer: SDL's probe of the display leaves D-Bus's allocations until exit,
    // which LeakSanitizer reports as leaks of theirs (the window suite does the same).
    const char* asan = std::getenv("ASAN_OPTIONS");
    run.env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
    run.unset_env = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "QRV_KEYS", "QRV_VESA"};
    if (c.display != nullptr) {
      run.env.emplace_back("DISPLAY", c.display);
    } else {
      run.unset_env.push_back("DISPLAY");
    }
    const viewer_run::Result result = viewer_run::RunProgram(run);
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(2, result.exit_code);
    EXPECT_EQ("", result.out);
    // SDL's own probes may add a line of theirs; the viewer's is there once.
    const std::size_t at = result.err.find(c.line);
    EXPECT_NE(at, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("QRVVIEW:"), at) << result.err;
    EXPECT_EQ(result.err.rfind("QRVVIEW:"), at) << result.err;
  }
}

}  // namespace
