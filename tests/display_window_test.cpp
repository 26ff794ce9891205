// The SDL window under a private Xvfb: the window shows what video memory holds, scales by
// whole numbers, turns keys into BIOS key words, types Esc when closed, and goes away at
// text mode. Each scenario runs in a child process that drives the machine like a program.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "display/screen.h"
#include "display/vesa.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "support/display_fixtures.h"
#include "support/png_reader.h"
#include "support/viewer_x11.h"

using namespace qrv;

namespace {

using display_fixtures::DescribeDifference;
using display_fixtures::TempDir;

// Runs a shell command; returns its standard output, or nullopt when it fails.
std::optional<std::string> RunCommand(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// Reads one line from `fd`, giving up after `seconds` without data (a guard against a hung
// child, not a measurement).
std::optional<std::string> ReadLine(int fd, int seconds = 30) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) <= 0) return std::nullopt;
    char c;
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

void WriteLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
}

std::uint16_t ReadKeyWord() {
  platform::Registers regs;
  regs.eax = 0x0000;
  platform::Int386(platform::kKeyboardBios, regs);
  return static_cast<std::uint16_t>(regs.eax);
}

// The program side: sets mode 0x110, presents the pattern (whole, or zoomed at (x, y)),
// reports "ready", then reports every key word until Esc, and finally whether the window is
// still open after text mode.
[[noreturn]] void ChildProgram(int fd, bool zoomed, int x, int y) {
  platform::Settings settings;  // sdl, from DISPLAY
  ResetVesaDriver();
  platform::ResetMachine(settings);
  InitVesa();
  if (!VesaReady()) {
    WriteLine(fd, "no display");
    _exit(2);
  }
  display_fixtures::FillStorage(7);
  if (zoomed) {
    ShowZoomed(x, y);
  } else {
    ShowScreen();
  }
  platform::Registers status;
  status.eax = 0x0100;
  platform::Int386(platform::kKeyboardBios, status);  // the program waits for a key: shown
  WriteLine(fd, "ready");
  for (;;) {
    char word[8];
    const std::uint16_t key = ReadKeyWord();
    std::snprintf(word, sizeof word, "%04X", key);
    WriteLine(fd, word);
    if (key == 0x011B) break;
  }
  RestoreTextMode();
  WriteLine(fd, platform::GetVideoState().window_open ? "window open" : "window gone");
  _exit(0);
}

class DisplayWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new viewer_x11::Xvfb("1280x1024x24");
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start (is it installed?)";
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
    unsetenv("DISPLAY");
  }

  void StartChild(bool zoomed, int x = 0, int y = 0) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      close(fds[0]);
      ChildProgram(fds[1], zoomed, x, y);
    }
    close(fds[1]);
    from_child_ = fds[0];
    ASSERT_EQ(ReadLine(from_child_), "ready");
    const auto id = RunCommand("xdotool search --name '^QRV$'");
    ASSERT_TRUE(id.has_value()) << "no window found (is xdotool installed?)";
    window_ = id->substr(0, id->find('\n'));
  }

  void TearDown() override {
    if (from_child_ >= 0) close(from_child_);
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }

  // The 5-bit channels behind 8-bit ones. The host widens 5 bits to 8 its own way (OpenGL
  // gives v * 255 / 31 truncated, captures (v << 3) | (v >> 2)); the 5-bit values must match.
  static std::vector<std::uint8_t> To5Bit(std::vector<std::uint8_t> rgb) {
    for (std::uint8_t& c : rgb) c = static_cast<std::uint8_t>((c * 31 + 127) / 255);
    return rgb;
  }

  // Takes screenshots of the window until one equals `expected` (the server may still be
  // drawing the first), and returns the difference of the last one.
  std::string CompareWindow(const std::vector<std::uint8_t>& expected, int width, int height) {
    std::string difference = "no screenshot";
    for (int attempt = 0; attempt < 20; ++attempt) {
      const std::string file = dir_.Path("shot.png");
      if (!RunCommand("import -window " + window_ + " png:" + file)) return "import failed";
      qrv_test::RgbPicture shot;
      if (!qrv_test::ReadPngRgb(file, shot)) return "screenshot unreadable";
      if (shot.width != width || shot.height != height) {
        difference = "window is " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
      } else {
        difference = DescribeDifference(To5Bit(expected), To5Bit(shot.rgb));
        if (difference.empty()) return difference;
      }
      usleep(100 * 1000);
    }
    return difference;
  }

  // Reads key words from the child until Esc.
  std::vector<std::string> KeyWords() {
    std::vector<std::string> words;
    while (auto line = ReadLine(from_child_)) {
      words.push_back(*line);
      if (*line == "011B") break;
    }
    return words;
  }

  void ExpectWindowGoneAndChildDone() {
    const std::optional<std::string> line = ReadLine(from_child_);
    EXPECT_EQ(line, "window gone");
    if (!line) kill(child_, SIGKILL);  // a child still waiting for a key must not hang the suite
    int status = 0;
    ASSERT_EQ(waitpid(child_, &status, 0), child_);
    child_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(RunCommand("xdotool search --name '^QRV$'").has_value());
  }

  static std::vector<std::uint8_t> Doubled(const std::vector<std::uint8_t>& picture) {
    std::vector<std::uint8_t> doubled(1280 * 960 * 3);
    for (int y = 0; y < 960; ++y) {
      for (int x = 0; x < 1280; ++x) {
        for (int c = 0; c < 3; ++c) {
          doubled[(y * 1280 + x) * 3 + c] = picture[((y / 2) * 640 + x / 2) * 3 + c];
        }
      }
    }
    return doubled;
  }

  static inline viewer_x11::Xvfb* xvfb_ = nullptr;
  pid_t child_ = -1;
  int from_child_ = -1;
  std::string window_;
  TempDir dir_;
};

TEST_F(DisplayWindowTest, ShowsThePictureScalesAndTypesKeyWords) {
  StartChild(/*zoomed=*/false);
  display_fixtures::FillStorage(7);  // the child's pattern, for the expectation
  const std::vector<std::uint8_t> expected = display_fixtures::ExpectedScreenRgb();
  EXPECT_EQ(CompareWindow(expected, 640, 480), "");
  // Twice the size (moved to the corner first, so that the screen holds it all).
  ASSERT_TRUE(RunCommand("xdotool windowmove --sync " + window_ + " 0 0"));
  ASSERT_TRUE(RunCommand("xdotool windowsize --sync " + window_ + " 1280 960"));
  EXPECT_EQ(CompareWindow(Doubled(expected), 1280, 960), "");

  ASSERT_TRUE(RunCommand("xdotool windowfocus --sync " + window_));
  ASSERT_TRUE(
      RunCommand("xdotool key --delay 30 Right a shift+b 1 0 F1 F4 F10 BackSpace Tab Return "
                 "space Up Left Down Escape"));
  const std::vector<std::string> expected_words = {"4D00", "1E61", "3042", "0231", "0B30", "3B00",
                                                   "3E00", "4400", "0E08", "0F09", "1C0D", "3920",
                                                   "4800", "4B00", "5000", "011B"};
  EXPECT_EQ(KeyWords(), expected_words);
  ExpectWindowGoneAndChildDone();
}

// Keys beyond the ones the viewer acts on type what a PC's keyboard BIOS gives for them, with
// Shift, Ctrl and Alt combined as the BIOS combines them (Num Lock is off under Xvfb).
TEST_F(DisplayWindowTest, EveryKeyTypesItsBiosKeyWord) {
  StartChild(/*zoomed=*/false);
  struct Case {
    const char* key;  // as xdotool names it
    const char* word;
  };
  const Case cases[] = {
      {"Home", "4700"},        {"End", "4F00"},         {"Prior", "4900"},
      {"Next", "5100"},        {"Insert", "5200"},      {"Delete", "5300"},
      {"F11", "8500"},         {"F12", "8600"},         {"shift+F1", "5400"},
      {"ctrl+F1", "5E00"},     {"alt+F1", "6800"},      {"minus", "0C2D"},
      {"comma", "332C"},       {"period", "342E"},      {"shift+minus", "0C5F"},
      {"KP_Home", "4700"},     {"KP_Up", "4800"},       {"KP_Prior", "4900"},
      {"KP_Subtract", "4A2D"}, {"KP_Add", "4E2B"},      {"KP_Enter", "1C0D"},
      {"KP_Divide", "352F"},   {"KP_Multiply", "372A"}, {"KP_Insert", "5200"},
      {"alt+a", "1E00"},       {"ctrl+a", "1E01"},      {"ctrl+z", "2C1A"},
      {"shift+Tab", "0F00"},   {"ctrl+Left", "7300"},   {"bracketleft", "1A5B"},
      {"slash", "352F"},       {"grave", "2960"},
  };
  std::string keys;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    keys += std::string(" ") + c.key;
    expected.push_back(c.word);
  }
  expected.push_back("011B");
  ASSERT_TRUE(RunCommand("xdotool windowfocus --sync " + window_));
  ASSERT_TRUE(RunCommand("xdotool key --delay 30" + keys + " Escape"));
  EXPECT_EQ(KeyWords(), expected);
  ExpectWindowGoneAndChildDone();
}

// A window destroyed from outside (xdotool windowclose, a window manager killing it) is closed
// as by its close button: Esc, and the program ends normally.
TEST_F(DisplayWindowTest, WindowDestroyedFromOutsideTypesEsc) {
  StartChild(/*zoomed=*/false);
  ASSERT_TRUE(RunCommand("xdotool windowclose " + window_));
  EXPECT_EQ(ReadLine(from_child_), "011B");
  ExpectWindowGoneAndChildDone();
}

TEST_F(DisplayWindowTest, ShowsTheZoomedPicture) {
  StartChild(/*zoomed=*/true, 100, 56);
  display_fixtures::FillStorage(7);
  EXPECT_EQ(CompareWindow(display_fixtures::ExpectedZoomedRgb(100, 56), 640, 480), "");
  ASSERT_TRUE(RunCommand("xdotool windowfocus --sync " + window_ + " key Escape"));
  EXPECT_EQ(KeyWords(), std::vector<std::string>{"011B"});
  ExpectWindowGoneAndChildDone();
}

TEST_F(DisplayWindowTest, ClosingTheWindowTypesEsc) {
  StartChild(/*zoomed=*/false);
  // The request is sent again when no key comes: under heavy load an X client message was
  // seen to go astray about once in twenty runs, with the old and the new wait alike, and a
  // person whose click went unanswered clicks again. What is tested is that the request,
  // once it arrives, types Esc and nothing else.
  std::optional<std::string> word;
  for (int attempt = 0; attempt < 3 && !word; ++attempt) {
    // As a window manager's close button does: WM_DELETE_WINDOW.
    ASSERT_TRUE(viewer_x11::SendCloseRequest(xvfb_->display(), std::stoul(window_)));
    word = ReadLine(from_child_, 10);
  }
  EXPECT_EQ(word, "011B");
  ExpectWindowGoneAndChildDone();
}

}  // namespace
