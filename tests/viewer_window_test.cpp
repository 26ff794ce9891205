// QRVVIEW in a real SDL2 window on an X server of the test's own (Xvfb): keys typed into the
// window with xdotool, screenshots of the window taken with ImageMagick's import and compared
// with the picture computed from the font's bits and the frames; the window's close button
// ends the program like Esc.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/png_reader.h"
#include "support/sprite_fixtures.h"
#include "support/viewer_expect.h"
#include "support/viewer_frames.h"
#include "support/viewer_run.h"
#include "support/viewer_x11.h"
#include "viewer/title_lines.h"

using namespace qrv;

namespace {

namespace fs = std::filesystem;
using viewer_expect::Rgb;

// How long a step may take on a loaded machine before the test gives up on it. Nothing is
// measured against it.
constexpr auto kPatience = std::chrono::seconds(30);

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Runs a tool to its end; its standard output, or nullopt when it failed.
std::optional<std::string> Tool(const std::string& display, const std::vector<std::string>& args) {
  viewer_run::Run run;
  run.program = args.front();
  run.args.assign(args.begin() + 1, args.end());
  run.env = {{"DISPLAY", display}};
  run.search_path = true;
  const viewer_run::Result result = viewer_run::RunProgram(run);
  if (!result.exited || result.exit_code != 0) return std::nullopt;
  return result.out;
}

class ViewerWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new viewer_x11::Xvfb("800x600x24"); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    const auto font = viewer_expect::ReadFontFile(
        fs::path(QRV_QRVVIEW_PATH).parent_path().string() + "/default.fnt");
    ASSERT_TRUE(font.has_value());
    font_ = *font;

    sprite_.palette = sprite_fixtures::MakePalette(8);
    for (int i = 0; i < 3; ++i) {
      sprite_.frames.push_back(sprite_fixtures::MakeFrame(30 + 10 * i, 40, -15, -40 + 5 * i, i));
      for (std::size_t p = 0; p < sprite_.frames.back().pixels.size(); p += 4) {
        sprite_.frames.back().pixels[p] = 0;
      }
    }
    sprite_.frames[1].palette = sprite_fixtures::MakePalette(9);
    frames_ = ModelFrames(sprite_);
    sprite_path_ = dir_.Write("window.qrv", sprite_.Build());
    capture_dir_ = dir_.Path("capture");
    fs::create_directory(capture_dir_);
  }

  void TearDown() override {
    if (viewer_.pid > 0) {
      // A viewer still running after a failure: close its window, then collect it.
      if (window_ != 0) viewer_x11::SendCloseRequest(xvfb_->display(), window_);
      if (WaitFor([&] { return viewer_run::ProgramEnded(viewer_); })) {
        viewer_run::WaitProgram(viewer_);
      } else {
        kill(viewer_.pid, SIGKILL);
        viewer_run::WaitProgram(viewer_);
      }
    }
  }

  // Starts the viewer on `display` (the suite's X server when empty) and focuses its window.
  void StartViewer(std::string display = "") {
    if (display.empty()) display = xvfb_->display();
    viewer_run::Run run;
    run.program = QRV_QRVVIEW_PATH;
    run.args = {sprite_path_};
    run.env = {{"DISPLAY", display},
               {"QRV_DISPLAY", "sdl"},
               {"QRV_CAPTURE", capture_dir_},
               {"SDL_VIDEODRIVER", "x11"}};
    // Under AddressSanitizer: SDL's video and D-Bus libraries keep allocations until exit,
    // which LeakSanitizer reports as leaks of theirs; the viewer's own code is checked for
    // leaks by the headless suite, which runs the same code without those libraries.
    const char* asan = std::getenv("ASAN_OPTIONS");
    run.env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
    run.unset_env = {"QRV_KEYS", "QRV_TRACE", "QRV_VESA", "QRV_VESA_GRANULARITY"};
    viewer_ = viewer_run::StartProgram(run);
    ASSERT_GT(viewer_.pid, 0);
    std::string found;
    ASSERT_TRUE(WaitFor([&] {
      // The window is found by its title, which names the file shown.
      const auto out = Tool(display, {"xdotool", "search", "--name", "^QRVVIEW - window\\.qrv$"});
      if (!out || out->empty()) return false;
      found = *out;
      return true;
    })) << "no window";
    window_ = std::stoul(found);
    ASSERT_TRUE(Tool(display, {"xdotool", "windowfocus", "--sync", found}));
  }

  std::size_t Captures() const { return viewer_run::ListFiles(capture_dir_, ".png").size(); }

  // Types keys into the focused window and waits until the viewer has asked for a key
  // `reads` more times.
  void Type(const std::vector<std::string>& keys, std::size_t reads) {
    const std::size_t before = Captures();
    std::vector<std::string> args = {"xdotool", "key", "--delay", "30"};
    args.insert(args.end(), keys.begin(), keys.end());
    ASSERT_TRUE(Tool(xvfb_->display(), args));
    ASSERT_TRUE(WaitFor([&] { return Captures() >= before + reads; }));
  }

  Rgb Screenshot() {
    const std::string path = dir_.Path("shot.png");
    fs::remove(path);
    if (!Tool(xvfb_->display(), {"import", "-window", std::to_string(window_), "png:" + path})) {
      return {};
    }
    qrv_test::RgbPicture picture;
    if (!qrv_test::ReadPngRgb(path, picture) || picture.width != 640 || picture.height != 480) {
      return {};
    }
    return picture.rgb;
  }

  // The window shows `expected` (it is presented while the viewer waits for a key, so a
  // screenshot taken just after the read may still show the picture before).
  void ExpectWindowShows(const Rgb& expected) {
    std::string difference;
    const bool shown = WaitFor([&] {
      difference = viewer_expect::Compare5Bit(expected, Screenshot());
      return difference.empty();
    });
    EXPECT_TRUE(shown) << difference;
  }

  Rgb Expected(int frame, bool zoom, int zoom_x, int zoom_y) const {
    viewer_expect::ViewerView view;
    view.frame = &frames_[frame];
    view.frame_index = frame;
    view.frame_count = static_cast<int>(frames_.size());
    view.zoom = zoom;
    view.zoom_x = zoom_x;
    view.zoom_y = zoom_y;
    return viewer_expect::ViewerPicture(view, {kTitleLineText, kCreditLineText}, font_);
  }

  static inline viewer_x11::Xvfb* xvfb_ = nullptr;
  sprite_fixtures::TempDir dir_;
  sprite_fixtures::SpriteFixture sprite_;
  std::vector<viewer_expect::Frame> frames_;
  viewer_expect::Font font_{};
  std::string sprite_path_;
  std::string capture_dir_;
  viewer_run::Process viewer_;
  unsigned long window_ = 0;
};

TEST_F(ViewerWindowTest, StepsZoomsPlaysAndEndsByEscOrTheCloseButton) {
  for (const bool close_button : {false, true}) {
    SCOPED_TRACE(close_button ? "closed by the window's button" : "ended by Esc");
    fs::remove_all(capture_dir_);
    fs::create_directory(capture_dir_);
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_TRUE(WaitFor([&] { return Captures() >= 1; }));
    ExpectWindowShows(Expected(0, false, 160, 120));

    ASSERT_NO_FATAL_FAILURE(Type({"space"}, 1));
    ExpectWindowShows(Expected(1, false, 160, 120));
    ASSERT_NO_FATAL_FAILURE(Type({"Tab", "Right", "Down"}, 3));
    ExpectWindowShows(Expected(1, true, 168, 128));
    ASSERT_NO_FATAL_FAILURE(Type({"BackSpace", "F4"}, 2));
    ExpectWindowShows(Expected(0, false, 168, 128));

    // Play at key 1 (a frame every 8 retraces), then stop with 0 on whatever frame is shown.
    ASSERT_NO_FATAL_FAILURE(Type({"1"}, 8));
    // In step mode again the viewer shows the frame of the status call that found 0 once
    // more while it reads 0 and once more while it waits: three pictures alike in a row,
    // which play mode, advancing at every empty poll, never makes.
    ASSERT_NO_FATAL_FAILURE(Type({"0"}, 0));
    Rgb last;
    ASSERT_TRUE(WaitFor([&] {
      const auto names = viewer_run::ListFiles(capture_dir_, ".png");
      if (names.size() < 3) return false;
      std::vector<Rgb> ends;
      for (std::size_t i = names.size() - 3; i < names.size(); ++i) {
        ends.push_back(qrv_test::ReadPng640x480(capture_dir_ + "/" + names[i]));
      }
      last = ends[2];
      return !last.empty() && ends[0] == last && ends[1] == last;
    })) << "playback stopped";
    bool one_of_the_frames = false;
    for (int frame = 0; frame < 3; ++frame) {
      one_of_the_frames = one_of_the_frames ||
                          viewer_expect::Compare(Expected(frame, false, 168, 128), last).empty();
    }
    EXPECT_TRUE(one_of_the_frames) << "the picture after 0 shows a frame of the file";
    ExpectWindowShows(last);

    if (close_button) {
      // Sent again when the viewer goes on: under heavy load an X client message was seen to
      // go astray about once in twenty runs, and a person whose click went unanswered clicks
      // again. What is tested is how the viewer ends once the request arrives.
      bool ended = false;
      for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
        ASSERT_TRUE(viewer_x11::SendCloseRequest(xvfb_->display(), window_));
        ended = WaitFor([&] { return viewer_run::ProgramEnded(viewer_); });
      }
      ASSERT_TRUE(ended);
    } else {
      ASSERT_TRUE(Tool(xvfb_->display(), {"xdotool", "key", "Escape"}));
    }
    ASSERT_TRUE(WaitFor([&] { return viewer_run::ProgramEnded(viewer_); }));
    const viewer_run::Result result = viewer_run::WaitProgram(viewer_);
    window_ = 0;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(0, result.exit_code) << result.err;
    EXPECT_EQ("", result.out);
  }
}

}  // namespace

namespace {

// A window destroyed from outside ends the viewer as its close button does: status 0, nothing
// on standard output or standard error.
TEST_F(ViewerWindowTest, WindowDestroyedFromOutsideEndsTheViewerNormally) {
  ASSERT_NO_FATAL_FAILURE(StartViewer());
  ASSERT_TRUE(WaitFor([&] { return Captures() >= 1; }));
  ASSERT_TRUE(Tool(xvfb_->display(), {"xdotool", "windowclose", std::to_string(window_)}));
  ASSERT_TRUE(WaitFor([&] { return viewer_run::ProgramEnded(viewer_); }));
  const viewer_run::Result result = viewer_run::WaitProgram(viewer_);
  window_ = 0;
  EXPECT_TRUE(result.exited) << "signal " << result.signal;
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_EQ("", result.out);
  EXPECT_EQ("", result.err);
}

// The X connection lost under the viewer (its X server ends, or the client is killed with
// XKillClient) ends it with one line on standard error and a status that says it failed,
// instead of Xlib's exit, whose exit handlers tore the window down over the dead connection.
TEST_F(ViewerWindowTest, LostXConnectionEndsTheViewerWithOneLine) {
  for (const bool server_ends : {true, false}) {
    SCOPED_TRACE(server_ends ? "the X server ends" : "the client is killed");
    fs::remove_all(capture_dir_);
    fs::create_directory(capture_dir_);
    viewer_x11::Xvfb own("800x600x24");
    ASSERT_FALSE(own.display().empty()) << "Xvfb did not start";
    ASSERT_NO_FATAL_FAILURE(StartViewer(own.display()));
    ASSERT_TRUE(WaitFor([&] { return Captures() >= 1; }));
    if (server_ends) {
      own.Stop();
    } else {
      ASSERT_TRUE(viewer_x11::KillClient(own.display(), window_));
    }
    window_ = 0;  // gone with its connection
    const bool ended = WaitFor([&] { return viewer_run::ProgramEnded(viewer_); });
    if (!ended) kill(viewer_.pid, SIGKILL);
    const viewer_run::Result result = viewer_run::WaitProgram(viewer_);
    ASSERT_TRUE(ended) << "the viewer went on without its X connection";
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_NE(0, result.exit_code);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("QRVVIEW: the connection to the X display was lost\n", result.err);
  }
}

}  // namespace
