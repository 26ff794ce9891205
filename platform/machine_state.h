// The emulated PC's state, shared by the files of the stand-in: conventional memory, the card
// (video memory, window A, VGA registers), the clock, the keyboard buffer, the trace and the
// captures. Three layers are kept apart: BIOS services (dpmi_host, video_bios, keyboard_bios)
// change this emulated hardware, which the host backend (backend.h) shows. A BIOS call that moves
// the window changes the same state that LinearPointer maps, so there is one truth.
//
// Internal to platform/: neither the library nor the tests include it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/dos.h"
#include "platform/keys.h"
#include "platform/machine.h"

namespace platform::detail {

// ----- memory map ----------------------------------------------------------------------------
inline constexpr std::uint32_t kFirstMegabyte = 0x100000;
inline constexpr std::uint32_t kConventionalEnd = kGraphicsWindow;  // where the card begins

// ----- the card --------------------------------------------------------------------------------
inline constexpr std::size_t kVideoMemoryBytes = 1 << 20;  // 1 MB: 16 blocks of 64 KB
inline constexpr int kMode110 = 0x110;
inline constexpr int kTextMode = 3;
inline constexpr int kModeWidthPx = backend::kPictureWidthPx;
inline constexpr int kModeHeightPx = backend::kPictureHeightPx;
inline constexpr int kModePitchBytes = 2 * kModeWidthPx;

// The monitor: 60 refreshes a second.
inline constexpr std::int64_t kFrameNs = 1'000'000'000 / 60;

inline constexpr std::size_t kKeyBufferSize = 15;
inline constexpr const char* kDefaultWindowTitle = "QRV";

// The machine's state, grouped by the part of the PC that owns it.
struct Machine {
  Settings settings;

  // The DOS extender's conventional memory and what its DPMI host has handed out.
  struct Dos {
    std::vector<std::uint8_t> low_memory = std::vector<std::uint8_t>(kFirstMegabyte);
    std::uint16_t next_free_segment = 0;
    std::uint16_t next_selector = 0;
  } dos;

  // The VBE card: video memory, window A and the VGA registers behind the ports.
  struct Card {
    std::vector<std::uint8_t> video = std::vector<std::uint8_t>(kVideoMemoryBytes);
    std::vector<std::uint8_t> scratch = std::vector<std::uint8_t>(kGraphicsWindowBytes);
    int mode = kTextMode;
    std::uint32_t window_a_bytes = 0;
    std::uint16_t window_a_position = 0;
    std::uint8_t crtc[256] = {};
    std::uint8_t crtc_index = 0;
    std::uint8_t sequencer[8] = {};
    std::uint8_t sequencer_index = 0;
    std::uint8_t misc_output = 0;
    std::uint64_t port_accesses = 0;
  } card;

  // The monitor's clock: a virtual clock's time (a real backend reports its own) and what the
  // last read of Input Status 1 showed.
  struct Clock {
    std::int64_t virtual_ns = 0;
    bool have_last_status = false;
    bool last_status_in_retrace = false;
  } clock;

  // The keyboard BIOS's 15-key buffer and where its keys come from.
  struct Keyboard {
    std::uint16_t keys[kKeyBufferSize] = {};
    std::size_t key_head = 0;
    std::size_t key_count = 0;
    std::vector<ScriptStep> script;
    std::size_t script_next = 0;
    std::vector<std::uint16_t> window_keys;  // typed in the window while the script still runs
  } keyboard;

  // The host side: the backend that shows the card's picture, and its window.
  struct Host {
    const backend::Backend* backend = nullptr;
    bool display_available = false;
    std::string window_title = kDefaultWindowTitle;
    bool window_open = false;
    bool video_dirty = false;
    std::int64_t last_present_refresh = -1;
  } host;

  // The stand-in's own outputs: the trace file and the captures.
  std::FILE* trace = nullptr;
  int capture_number = 0;
  bool capture_failed = false;
};

// The machine, powered on from the environment at the first call.
Machine& M();

// ----- registers -------------------------------------------------------------------------------
// The 16-bit services read and write the low halves of the 32-bit registers.
inline std::uint16_t Low16(std::uint32_t reg) {
  return static_cast<std::uint16_t>(reg);
}
inline void SetLow16(std::uint32_t& reg, std::uint16_t value) {
  reg = (reg & 0xFFFF0000u) | value;
}
inline std::uint8_t High8(std::uint32_t reg) {
  return static_cast<std::uint8_t>(reg >> 8);
}

// ----- machine.cpp: the host link ---------------------------------------------------------------
std::int64_t Now(Machine& m);
// Shows video memory in the window when it may have changed since it was last shown, at most
// once a refresh; `force` (a mode set, an exposed window) shows it at once.
void PresentIfShown(Machine& m, bool force);
// Sleeps until `deadline` (or, when `until_key` is set, until a key is typed), handling what the
// window reports on the way. The window is asked at least once.
void WaitUntil(Machine& m, std::int64_t deadline, bool until_key);

// ----- dpmi_host.cpp -----------------------------------------------------------------------------
void ResetDosMemory(Machine& m);
// ES:DI-style access to conventional memory; nullptr when the range leaves it.
std::uint8_t* RealModeBuffer(Machine& m, std::uint16_t segment, std::uint16_t offset,
                             std::size_t bytes);

// ----- video_bios.cpp ----------------------------------------------------------------------------
void WriteVideoRom(Machine& m);
void VideoBios(Machine& m, Registers& regs);

// ----- vga_ports.cpp -----------------------------------------------------------------------------
void SetTextModeRegisters(Machine& m);
void SetMode110Registers(Machine& m);

// ----- keyboard_bios.cpp -------------------------------------------------------------------------
void LoadKeyScript(Machine& m);
void TypeWindowKey(Machine& m, std::uint16_t key_word);
void KeyboardBios(Machine& m, Registers& regs);

// ----- trace.cpp ---------------------------------------------------------------------------------
void OpenTrace(Machine& m);
void CloseTrace(Machine& m);
void TraceInterrupt(Machine& m, int number, const Registers& regs);
void TraceLine(Machine& m, const char* line);

// ----- capture.cpp -------------------------------------------------------------------------------
// Writes the picture on the display into the capture folder (QRV_CAPTURE), in mode 0x110 only.
void Capture(Machine& m);

}  // namespace platform::detail
