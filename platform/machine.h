// Setting the stand-in machine up and looking at it: what the programs' start-up and the tests
// use, never the library. The DOS-facing interface is platform/dos.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

namespace backend {
struct Backend;  // platform/backend.h
}  // namespace backend

// ---------------------------------------------------------------------------------------------
// Machine control.
//
// Settings of the stand-in (read from the environment: QRV_DISPLAY, QRV_KEYS, QRV_CAPTURE,
// QRV_TRACE, QRV_VESA, QRV_VESA_GRANULARITY). The last three fields have no variable; tests
// use them to reach failure paths of the BIOS and the DPMI host and other card layouts.
enum class Display { kSdl, kHeadless };
enum class Vesa { kYes, kNone, kNo110 };

struct Settings {
  Display display = Display::kSdl;
  std::string keys;         // the key script
  std::string capture_dir;  // empty: no captures
  std::string trace_path;   // empty: no trace
  Vesa vesa = Vesa::kYes;
  int granularity_kb = 64;                  // 64, 32, 16, 8, 4, 2 or 1
  bool refuse_mode_set = false;             // 4F02 fails
  std::uint8_t window_a_attributes = 0x07;  // ModeInfoBlock WinAAttributes of mode 0x110
  bool refuse_dos_memory = false;           // DPMI 0100h fails
};

// The settings as the environment gives them; a value that is not understood keeps the default
// and gets one line on stderr.
Settings SettingsFromEnvironment();

// Powers the machine on afresh with `settings`: memory cleared, text mode 3, no window, an
// empty keyboard buffer, the clock at 0, the trace file and the capture numbering restarted.
// The first machine call of a program does this with SettingsFromEnvironment().
void ResetMachine(const Settings& settings);
void ResetMachine();  // with SettingsFromEnvironment()
// The same on `backend` instead of the one `settings.display` names: a test's own host.
void ResetMachine(const Settings& settings, const backend::Backend& backend);

// The title of the program's window, from the next mode set that opens it on (a program calls
// this at start-up). ResetMachine puts back the default, "QRV".
void SetWindowTitle(const std::string& title);

// What to do about a display that could not be opened, for the program's message when the
// video BIOS turned out to have no VBE: e.g. "no display to open a window on: set DISPLAY, or
// QRV_DISPLAY=headless for scripts". Empty when the display was opened.
std::string DisplayAdvice();

// ---------------------------------------------------------------------------------------------
// Looking at the hardware, for tests and the host side. None of these is a machine access.
struct VideoState {
  int mode = 3;                          // current BIOS mode: 3 or 0x110
  const std::uint8_t* memory = nullptr;  // video memory
  std::size_t memory_bytes = 0;
  std::uint32_t window_a_bytes = 0;  // start of window A in video memory, in bytes
  bool window_open = false;          // sdl: the host window is shown
};
VideoState GetVideoState();

std::uint8_t CrtcRegister(int index);       // 0..255
std::uint8_t SequencerRegister(int index);  // 0..7
std::uint8_t MiscOutputRegister();
std::uint64_t PortAccessCount();  // every Inp/Outp/Outpw so far (Outpw counts one)

// The picture the display shows now as 640x480 RGB, 3 bytes a pixel, each 5-bit channel v as
// (v << 3) | (v >> 2); empty in text mode.
std::vector<std::uint8_t> DisplayedPictureRgb();

}  // namespace platform
