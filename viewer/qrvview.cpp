// QRVVIEW: shows the frames of a QRV sprite file one at a time over a crosshair at the screen
// centre, steps through them, plays them paced by the vertical retrace, and magnifies a
// 320x240 window of the screen two times.
//
//   QRVVIEW <qrvfile>
//
// The English font default.fnt is loaded from the program's own directory.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "display/blitters.h"
#include "display/primitives.h"
#include "display/screen.h"
#include "display/vesa.h"
#include "host/files.h"
#include "host/program_path.h"
#include "image/sprite_file.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "text/font.h"
#include "viewer/keyboard.h"
#include "viewer/title_lines.h"

using namespace qrv;

namespace {

// The platform's path limit: argv[0] and the font path are held whole up to this length.
constexpr std::size_t kPathLimit = 4096;

constexpr const char* kFontFileName = "default.fnt";
constexpr const char* kFontMissingMessage = "Default English Font (DEFAULT.FNT) not found !\n";
constexpr const char* kCannotLoadMessage = " Cannot Load file \n";

constexpr std::uint16_t kCrosshairColour = 10580;  // (10,10,20)
constexpr int kCentreX = 320;
constexpr int kCentreY = 240;

constexpr int kStepMode = 255;  // speed: each iteration waits for a key
constexpr int kZoomStartX = 160;
constexpr int kZoomStartY = 120;
constexpr int kZoomMaxX = 320;  // keeps the 320x240 window inside the visible 640x480
constexpr int kZoomMaxY = 240;
constexpr int kZoomStep = 8;

// Key codes as ReadKey gives them.
constexpr int kKeyBackspace = 8;
constexpr int kKeyTab = 9;
constexpr int kKeyEsc = 27;
constexpr int kKeyDigit0 = '0';
constexpr int kKeyDigit1 = '1';
constexpr int kKeyDigit9 = '9';
constexpr int kKeyF4 = kKeyCodeScanBase + 62;
constexpr int kKeyUp = kKeyCodeScanBase + 72;
constexpr int kKeyLeft = kKeyCodeScanBase + 75;
constexpr int kKeyRight = kKeyCodeScanBase + 77;
constexpr int kKeyDown = kKeyCodeScanBase + 80;

// The directory the program was started from, with its trailing separator.
char program_directory[kPathLimit];

// Copies the program's full path into `program_directory` and ends it after the last
// separator, so the separator stays. DOS separates with '\'; '/' is accepted as well. A path
// without a separator stays whole. False when the path does not fit.
bool TakeProgramDirectory(const std::string& program_path) {
  if (program_path.size() >= sizeof program_directory) return false;
  std::memcpy(program_directory, program_path.c_str(), program_path.size() + 1);
  for (std::size_t i = program_path.size(); i > 0; --i) {
    const char c = program_directory[i - 1];
    if (c == '\\' || c == '/') {
      program_directory[i] = '\0';
      break;
    }
  }
  return true;
}

// Loads default.fnt from the program directory. False when the path does not fit or the font
// cannot be loaded, after a line on standard error saying why.
bool LoadEnglishFont() {
  std::unique_ptr<char[]> font_path(new char[kPathLimit]);
  const int length =
      std::snprintf(font_path.get(), kPathLimit, "%s%s", program_directory, kFontFileName);
  if (length < 0 || static_cast<std::size_t>(length) >= kPathLimit) {
    std::fprintf(stderr, "QRVVIEW: cannot load %s%s: %s\n", program_directory, kFontFileName,
                 host::FileErrorText(ENAMETOOLONG));
    return false;
  }
  const std::int16_t status = LoadFont(font_path.get(), 0);
  if (status == kFontNoMemory) {
    std::fprintf(stderr, "QRVVIEW: cannot load %s: out of memory\n", font_path.get());
  } else if (status != 0) {
    // The loader tells only that the file could not be opened; opening it again finds why.
    int error = 0;
    if (std::FILE* file = host::OpenInputFile(font_path.get(), &error)) std::fclose(file);
    std::fprintf(stderr, "QRVVIEW: cannot open %s: %s\n", font_path.get(),
                 error != 0 ? host::FileErrorText(error) : "it cannot be read");
  }
  return status == 0;
}

// Why the sprite file was not opened, on standard error beside " Cannot Load file ".
void ReportOpenFailure(int argc, char** argv, const SpriteFile& sprite) {
  if (argc < 2) {
    std::fprintf(stderr, "QRVVIEW: no sprite file given\n");
  } else if (sprite.open_failure() == OpenFailure::kCannotOpen) {
    const int error = sprite.open_error();
    std::fprintf(stderr, "QRVVIEW: cannot open %s: %s%s\n", argv[1], host::FileErrorText(error),
                 error == host::kNotRegularFile ? " (a sprite file must be seekable)" : "");
  } else {
    std::fprintf(stderr, "QRVVIEW: cannot load %s: %s\n", argv[1],
                 OpenFailureReason(sprite.open_failure()));
  }
}

// "QRVVIEW - walk.qrv": the program and the base name of the file it shows.
std::string WindowTitle(const char* sprite_path) {
  const std::string path = sprite_path;
  const std::size_t slash = path.find_last_of("/\\");
  return "QRVVIEW - " + (slash == std::string::npos ? path : path.substr(slash + 1));
}

struct ViewState {
  int frame_index = 0;
  int speed = kStepMode;
  bool zoom = false;
  int zoom_x = kZoomStartX;
  int zoom_y = kZoomStartY;
  bool quit = false;
};

// Loads the frame into the sprite file's Image part. False when there is none to load, or
// when the reader refused it (a frame header or size that reaches outside the file): the
// Image part then still holds the frame before, which must not be shown under this number.
bool SelectShownFrame(SpriteFile& sprite, int frame_index, int frame_count) {
  if (frame_count <= 0) return false;
  return sprite.LoadFrame(frame_index) == FrameLoad::kLoaded;
}

void DrawPicture(SpriteFile& sprite, const ViewState& state, int frame_count) {
  ClearScreen();
  // Without a frame (a file of none, or one the reader refused) the picture shows the
  // crosshair, the title lines and the counter alone.
  const bool loaded = SelectShownFrame(sprite, state.frame_index, frame_count);
  HLine(0, kCentreY, kScreenWidth - 1, kCrosshairColour);
  VLine(kCentreX, 0, kScreenHeight - 1, kCrosshairColour);
  if (loaded) DrawAtOrigin(sprite, kCentreX, kCentreY);
  DrawTitleLines();
  if (state.zoom) {
    DrawTextF(state.zoom_x, state.zoom_y, "%3d//%3d", state.frame_index, frame_count - 1);
    ShowZoomed(state.zoom_x, state.zoom_y);
  } else {
    DrawTextF(0, 0, "%3d/%-3d", state.frame_index, frame_count - 1);
    ShowScreen();
  }
}

int GetKey(int speed) {
  if (speed == kStepMode) return ReadKey();
  for (int i = 0; i < speed; ++i) WaitRetrace();
  return KeyPressed() ? ReadKey() : 0;
}

void ActOnKey(int key, int frame_count, ViewState& state) {
  if (key == kKeyBackspace) {
    if (frame_count > 0) {
      state.frame_index = state.frame_index > 0 ? state.frame_index - 1 : frame_count - 1;
    }
  } else if (key == kKeyTab || key == kKeyF4) {
    state.zoom = !state.zoom;
  } else if (key == kKeyEsc) {
    state.quit = true;
  } else if (key == kKeyDigit0) {
    state.speed = kStepMode;
  } else if (key >= kKeyDigit1 && key <= kKeyDigit9) {
    state.speed = kKeyDigit9 - key;  // 1 waits 8 retraces, 9 none
  } else if (key == kKeyUp) {
    state.zoom_y -= kZoomStep;
  } else if (key == kKeyLeft) {
    state.zoom_x -= kZoomStep;
  } else if (key == kKeyRight) {
    state.zoom_x += kZoomStep;
  } else if (key == kKeyDown) {
    state.zoom_y += kZoomStep;
  } else if (frame_count > 0) {
    state.frame_index = (state.frame_index + 1) % frame_count;
  }

  if (state.zoom_x < 0) state.zoom_x = 0;
  if (state.zoom_x > kZoomMaxX) state.zoom_x = kZoomMaxX;
  if (state.zoom_y > kZoomMaxY) state.zoom_y = kZoomMaxY;
  if (state.zoom_y < 0) state.zoom_y = 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The font comes first: a missing font ends the program before the sprite file is looked at.
  host::IgnoreFileSizeSignal();  // a capture past a file-size limit fails, reported
  const std::string program_path = host::ProgramPath(argc > 0 ? argv[0] : "");
  const bool directory_fits = TakeProgramDirectory(program_path);
  if (!directory_fits) {
    std::fprintf(stderr, "QRVVIEW: cannot look for %s beside %s: %s\n", kFontFileName,
                 program_path.c_str(), host::FileErrorText(ENAMETOOLONG));
  }
  if (!directory_fits || !LoadEnglishFont()) {
    std::printf("%s", kFontMissingMessage);
    return 1;
  }

  std::unique_ptr<SpriteFile> sprite(new SpriteFile);
  if (argc < 2 || sprite->Open(argv[1]) == 0) {
    std::printf("%s", kCannotLoadMessage);
    std::fflush(stdout);
    ReportOpenFailure(argc, argv, *sprite);
    return 1;
  }

  platform::SetWindowTitle(WindowTitle(argv[1]));
  InitVesa();
  if (!VesaReady()) {
    // Still in text mode: nothing may be presented without the mode and its bank selects.
    const std::string advice = platform::DisplayAdvice();
    std::fprintf(stderr, "QRVVIEW: the 640x480 32768-colour display could not be set%s%s\n",
                 advice.empty() ? "" : ": ", advice.c_str());
    return 2;
  }

  const int frame_count = sprite->FrameCount();
  ViewState state;
  while (!state.quit) {
    DrawPicture(*sprite, state, frame_count);
    ActOnKey(GetKey(state.speed), frame_count, state);
  }

  RestoreTextMode();
  sprite.reset();
  return 0;
}
