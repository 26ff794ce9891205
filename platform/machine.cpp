// The emulated PC: conventional memory, the DPMI host, a VBE 2.0 video BIOS with its card
// (video memory, window A, VGA registers, the retrace clock), and the keyboard BIOS.
//
// Three layers, kept apart: BIOS services (VideoBios, KeyboardBios, Dpmi) change the emulated
// hardware (Card, KeyBuffer), which the host backend shows. A BIOS call that moves the window
// changes the same Card state that LinearPointer maps, so there is one truth.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/png_writer.h"
#include "platform/vbe_blocks.h"

namespace platform {
namespace {

// ----- memory map ----------------------------------------------------------------------------
constexpr std::uint32_t kFirstMegabyte = 0x100000;
constexpr std::uint32_t kConventionalEnd = 0xA0000;
constexpr std::uint32_t kWindowEnd = kGraphicsWindow + kGraphicsWindowBytes;
// DOS memory the DPMI host hands out: from segment 0x1000 (below it: vectors, BIOS data, DOS
// and the program's real-mode stub) to the end of conventional memory.
constexpr std::uint16_t kFirstFreeSegment = 0x1000;
constexpr std::uint16_t kConventionalEndSegment = 0xA000;
constexpr std::uint16_t kProgramSelector = 0x0168;
constexpr std::uint16_t kFirstDosSelector = 0x0200;

// Video BIOS ROM: the VBE OEM string and mode list live here.
constexpr std::uint16_t kRomSegment = 0xC000;
constexpr std::uint16_t kRomOemStringOffset = 0x0100;
constexpr std::uint16_t kRomVendorOffset = 0x0120;
constexpr std::uint16_t kRomProductOffset = 0x0140;
constexpr std::uint16_t kRomRevisionOffset = 0x0160;
constexpr std::uint16_t kRomModeListOffset = 0x0180;
constexpr char kOemString[] = "QRV stand-in VBE 2.0";
constexpr char kVendorName[] = "QRV";
constexpr char kProductName[] = "Stand-in SVGA";
constexpr char kProductRevision[] = "1.0";

// ----- the card --------------------------------------------------------------------------------
constexpr std::size_t kVideoMemoryBytes = 1 << 20;  // 1 MB: 16 blocks of 64 KB
constexpr int kMode110 = 0x110;
constexpr int kTextMode = 3;
constexpr int kModeWidthPx = 640;
constexpr int kModeHeightPx = 480;
constexpr int kModePitchBytes = 1280;

// VGA ports and bits.
constexpr std::uint16_t kMiscOutputWrite = 0x3C2;
constexpr std::uint16_t kSequencerIndex = 0x3C4;
constexpr std::uint16_t kSequencerData = 0x3C5;
constexpr std::uint16_t kMiscOutputRead = 0x3CC;
constexpr std::uint16_t kCrtcIndex = 0x3D4;
constexpr std::uint16_t kCrtcData = 0x3D5;
constexpr std::uint16_t kInputStatus1 = 0x3DA;
constexpr std::uint8_t kVerticalRetrace = 0x08;
constexpr std::uint8_t kDisplayDisabled = 0x01;
constexpr int kCrtcVerticalRetraceEnd = 0x11;
constexpr std::uint8_t kCrtcProtect = 0x80;
constexpr int kCrtcOffset = 0x13;

// Register values of text mode 3 (80x25 colour, 400 lines).
constexpr std::uint8_t kMode3Crtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                         0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                         0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
constexpr std::uint8_t kMode3Sequencer[5] = {0x03, 0x00, 0x03, 0x00, 0x02};
constexpr std::uint8_t kMode3Misc = 0x67;
constexpr std::uint8_t kMode110Misc = 0xE3;

// The monitor: 60 refreshes a second; the vertical retrace is the last 2 of 525 lines.
constexpr std::int64_t kFrameNs = 1'000'000'000 / 60;
constexpr std::int64_t kRetraceNs = kFrameNs * 2 / 525;
// Headless: the virtual time one read of Input Status 1 takes.
constexpr std::int64_t kStatusReadNs = kRetraceNs / 4;

bool InRetrace(std::int64_t t) {
  return t % kFrameNs >= kFrameNs - kRetraceNs;
}
// The first time after `t` at which the retrace bit changes.
std::int64_t NextRetraceEdge(std::int64_t t) {
  const std::int64_t frame_start = t - t % kFrameNs;
  const std::int64_t retrace_start = frame_start + kFrameNs - kRetraceNs;
  return t < retrace_start ? retrace_start : frame_start + kFrameNs;
}

constexpr std::size_t kKeyBufferSize = 15;

struct Machine {
  Settings settings;
  const host::Backend* backend = nullptr;
  bool display_available = false;

  std::vector<std::uint8_t> low_memory = std::vector<std::uint8_t>(kFirstMegabyte);
  std::uint16_t next_free_segment = kFirstFreeSegment;
  std::uint16_t next_selector = kFirstDosSelector;

  // Card.
  std::vector<std::uint8_t> video = std::vector<std::uint8_t>(kVideoMemoryBytes);
  std::vector<std::uint8_t> scratch = std::vector<std::uint8_t>(kGraphicsWindowBytes);
  int mode = kTextMode;
  std::uint32_t window_a_bytes = 0;
  std::uint16_t window_a_position = 0;
  std::uint8_t crtc[256] = {};
  std::uint8_t crtc_index = 0;
  std::uint8_t sequencer[8] = {};
  std::uint8_t sequencer_index = 0;
  std::uint8_t misc_output = kMode3Misc;
  std::uint64_t port_accesses = 0;
  bool window_open = false;
  bool video_dirty = false;
  std::int64_t last_present_refresh = -1;

  // Clock: headless time is virtual; the sdl backend reports real time.
  std::int64_t virtual_ns = 0;
  bool have_last_status = false;
  bool last_status_in_retrace = false;

  // Keyboard.
  std::uint16_t keys[kKeyBufferSize] = {};
  std::size_t key_head = 0;
  std::size_t key_count = 0;
  std::vector<ScriptStep> script;
  std::size_t script_next = 0;
  std::vector<std::uint16_t> window_keys;  // typed in the window while the script still runs

  std::FILE* trace = nullptr;
  int capture_number = 0;
  bool capture_failed = false;
};

Machine* machine = nullptr;

void CloseHost() {
  if (machine == nullptr) return;
  if (machine->backend != nullptr) machine->backend->close();
  if (machine->trace != nullptr) {
    std::fclose(machine->trace);
    machine->trace = nullptr;
  }
}

void AtExit() {
  CloseHost();
}

Machine& M() {
  if (machine == nullptr) ResetMachine();
  return *machine;
}

// ----- trace ---------------------------------------------------------------------------------
void TraceInterrupt(Machine& m, int number, std::uint32_t ax, std::uint32_t bx, std::uint32_t cx,
                    std::uint32_t dx) {
  if (m.trace == nullptr) return;
  std::fprintf(m.trace, "INT %02X AX=%04X BX=%04X CX=%04X DX=%04X\n", number & 0xFF, ax & 0xFFFF,
               bx & 0xFFFF, cx & 0xFFFF, dx & 0xFFFF);
}

void TraceLine(Machine& m, const char* line) {
  if (m.trace != nullptr) std::fprintf(m.trace, "%s\n", line);
}

// ----- clock and presentation ----------------------------------------------------------------
std::int64_t Now(Machine& m) {
  return m.backend->now(m.virtual_ns);
}

// Shows video memory in the window when it may have changed since it was last shown. The
// monitor refreshes 60 times a second, so showing it more often than once a refresh is work
// nobody sees (a program at full speed calls the keyboard thousands of times a second);
// `force` (a mode set, an exposed window) shows it at once.
void PresentIfShown(Machine& m, bool force) {
  if (!m.window_open || m.mode != kMode110) return;
  if (!m.video_dirty && !force) return;
  const std::int64_t refresh = Now(m) / kFrameNs;
  if (!force && refresh == m.last_present_refresh) return;
  m.last_present_refresh = refresh;
  m.video_dirty = false;
  m.backend->present(m.video.data(), kModePitchBytes);
}

void TypeWindowKey(Machine& m, std::uint16_t key_word);

// Sleeps until `deadline` (or, when `until_key` is set, until a key is typed), handling what
// the window reports on the way. The window is asked at least once, also when the deadline
// has passed, so that a program that never waits still gets its keys.
void WaitUntil(Machine& m, std::int64_t deadline, bool until_key) {
  std::vector<host::Event> events;
  for (;;) {
    const std::int64_t now = Now(m);
    events.clear();
    m.virtual_ns = std::max(m.virtual_ns, m.backend->wait(now, std::max(now, deadline), events));
    bool got_key = false;
    for (const host::Event& event : events) {
      switch (event.kind) {
        case host::Event::kKey:
          TypeWindowKey(m, event.key_word);
          got_key = true;
          break;
        case host::Event::kClose:
          // Closing the window types Esc; the window stays gone until the next mode set.
          if (m.window_open) m.backend->hide_window();
          m.window_open = false;
          TypeWindowKey(m, kKeyEsc);
          got_key = true;
          break;
        case host::Event::kExposed:
          PresentIfShown(m, true);
          break;
      }
    }
    if (until_key && got_key) return;
    if (Now(m) >= deadline) return;
  }
}

void PumpEvents(Machine& m) {
  WaitUntil(m, Now(m), false);
}

// ----- the card ------------------------------------------------------------------------------
void SetTextModeRegisters(Machine& m) {
  std::memset(m.crtc, 0, sizeof m.crtc);
  std::memcpy(m.crtc, kMode3Crtc, sizeof kMode3Crtc);
  std::memset(m.sequencer, 0, sizeof m.sequencer);
  std::memcpy(m.sequencer, kMode3Sequencer, sizeof kMode3Sequencer);
  m.misc_output = kMode3Misc;
}

void EnterTextMode(Machine& m) {
  m.mode = kTextMode;
  SetTextModeRegisters(m);
  if (m.window_open) {
    m.backend->hide_window();
    m.window_open = false;
  }
}

bool EnterMode110(Machine& m, bool clear_memory) {
  if (m.settings.display == Display::kSdl && !m.window_open) {
    if (!m.backend->show_window()) return false;
    m.window_open = true;
  }
  m.mode = kMode110;
  if (clear_memory) std::fill(m.video.begin(), m.video.end(), 0);
  m.crtc[kCrtcOffset] = kModePitchBytes / 8;
  m.misc_output = kMode110Misc;
  m.window_a_bytes = 0;
  m.window_a_position = 0;
  m.video_dirty = true;
  PresentIfShown(m, true);
  return true;
}

std::uint32_t GranularityBytes(const Machine& m) {
  return static_cast<std::uint32_t>(m.settings.granularity_kb) * 1024;
}

std::uint8_t ReadInputStatus1(Machine& m) {
  std::int64_t now = Now(m);
  bool in_retrace = InRetrace(now);
  if (m.settings.display == Display::kHeadless) {
    // Each read takes a little virtual time, so a polling loop runs the clock on: a retrace
    // lasts a few reads and a refresh about a thousand, with no real time spent.
    m.virtual_ns += kStatusReadNs;
  } else if (m.have_last_status && in_retrace == m.last_status_in_retrace) {
    // A read that would give the same retrace bit as the read before it is a program polling
    // for the bit to change: it sleeps until it does, so polling never spins a core. The read
    // gives the value just after the edge, even when the sleep overshot a retrace that is
    // shorter than a host sleep can be exact.
    WaitUntil(m, NextRetraceEdge(now), false);
    in_retrace = !in_retrace;
  }
  if (in_retrace && (!m.have_last_status || !m.last_status_in_retrace)) {
    TraceLine(m, "RETRACE");
    PresentIfShown(m, false);
  }
  m.have_last_status = true;
  m.last_status_in_retrace = in_retrace;
  return in_retrace ? (kVerticalRetrace | kDisplayDisabled) : 0;
}

// ----- conventional memory helpers -------------------------------------------------------------
std::uint8_t* RealModeBuffer(Machine& m, std::uint16_t segment, std::uint16_t offset,
                             std::size_t bytes) {
  const std::uint32_t linear = static_cast<std::uint32_t>(segment) * 16 + offset;
  if (linear + bytes > kConventionalEnd) return nullptr;
  return m.low_memory.data() + linear;
}

void WriteRom(Machine& m) {
  std::uint8_t* rom = m.low_memory.data() + static_cast<std::uint32_t>(kRomSegment) * 16;
  std::memcpy(rom + kRomOemStringOffset, kOemString, sizeof kOemString);
  std::memcpy(rom + kRomVendorOffset, kVendorName, sizeof kVendorName);
  std::memcpy(rom + kRomProductOffset, kProductName, sizeof kProductName);
  std::memcpy(rom + kRomRevisionOffset, kProductRevision, sizeof kProductRevision);
  std::uint8_t* modes = rom + kRomModeListOffset;
  std::size_t n = 0;
  if (m.settings.vesa == Vesa::kYes) StoreLe16(modes + 2 * n++, kMode110);
  StoreLe16(modes + 2 * n, 0xFFFF);
}

// ----- video BIOS (INT 10h) --------------------------------------------------------------------
// The 16-bit register view a real-mode service sees.
struct RealRegs {
  std::uint16_t ax, bx, cx, dx, si, di, es, ds;
  std::uint16_t flags;
};

constexpr std::uint16_t kVbeOk = 0x004F;
constexpr std::uint16_t kVbeFailed = 0x014F;

std::uint32_t FarPointer(std::uint16_t segment, std::uint16_t offset) {
  return (static_cast<std::uint32_t>(segment) << 16) | offset;
}

void VbeControllerInfo(Machine& m, RealRegs& r) {
  // Without "VBE2" in the block a VBE 2.0 BIOS answers with the 256-byte block and leaves its
  // strings and mode list in ROM; with it, the 512-byte block with them in its OEM data area.
  std::uint8_t* probe = RealModeBuffer(m, r.es, r.di, 4);
  const bool vbe2 = probe != nullptr && std::memcmp(probe, "VBE2", 4) == 0;
  const std::size_t size = vbe2 ? kVbeInfoBlockSize : kVbeInfoBlockSize / 2;
  std::uint8_t* block = RealModeBuffer(m, r.es, r.di, size);
  if (block == nullptr) {
    r.ax = kVbeFailed;
    return;
  }
  std::memset(block, 0, size);
  std::memcpy(block + kVbeSignature, "VESA", 4);
  StoreLe16(block + kVbeVersion, 0x0200);
  StoreLe32(block + kVbeCapabilities, 0);
  StoreLe16(block + kVbeTotalMemory, static_cast<std::uint16_t>(kVideoMemoryBytes >> 16));
  StoreLe16(block + kVbeOemSoftwareRev, 0x0100);
  const std::uint8_t* rom = m.low_memory.data() + static_cast<std::uint32_t>(kRomSegment) * 16;
  if (!vbe2) {
    StoreLe32(block + kVbeOemStringPtr, FarPointer(kRomSegment, kRomOemStringOffset));
    StoreLe32(block + kVbeVideoModePtr, FarPointer(kRomSegment, kRomModeListOffset));
    StoreLe32(block + kVbeOemVendorNamePtr, FarPointer(kRomSegment, kRomVendorOffset));
    StoreLe32(block + kVbeOemProductNamePtr, FarPointer(kRomSegment, kRomProductOffset));
    StoreLe32(block + kVbeOemProductRevPtr, FarPointer(kRomSegment, kRomRevisionOffset));
  } else {
    // Mode list, then the strings, in the OEM data area at offset 256.
    std::uint16_t at = kVbeOemData;
    const auto place = [&](std::uint16_t rom_offset, std::size_t bytes, std::size_t field) {
      std::memcpy(block + at, rom + rom_offset, bytes);
      StoreLe32(block + field, FarPointer(r.es, static_cast<std::uint16_t>(r.di + at)));
      at = static_cast<std::uint16_t>(at + bytes);
    };
    std::size_t mode_bytes = 2;
    while (LoadLe16(rom + kRomModeListOffset + mode_bytes - 2) != 0xFFFF) mode_bytes += 2;
    place(kRomModeListOffset, mode_bytes, kVbeVideoModePtr);
    place(kRomOemStringOffset, sizeof kOemString, kVbeOemStringPtr);
    place(kRomVendorOffset, sizeof kVendorName, kVbeOemVendorNamePtr);
    place(kRomProductOffset, sizeof kProductName, kVbeOemProductNamePtr);
    place(kRomRevisionOffset, sizeof kProductRevision, kVbeOemProductRevPtr);
  }
  r.ax = kVbeOk;
}

void VbeModeInfo(Machine& m, RealRegs& r) {
  if ((r.cx & 0x1FF) != kMode110) {
    r.ax = kVbeFailed;
    return;
  }
  std::uint8_t* block = RealModeBuffer(m, r.es, r.di, kModeInfoBlockSize);
  if (block == nullptr) {
    r.ax = kVbeFailed;
    return;
  }
  std::memset(block, 0, kModeInfoBlockSize);
  // Supported, optional information present, BIOS output, colour, graphics; windowed only.
  std::uint16_t attributes = 0x001F;
  if (m.settings.vesa == Vesa::kNo110) attributes &= static_cast<std::uint16_t>(~1u);
  StoreLe16(block + kModeAttributes, attributes);
  block[kModeWinAAttributes] = m.settings.window_a_attributes;  // 7: there, readable, writable
  block[kModeWinBAttributes] = 0x00;                            // no window B
  StoreLe16(block + kModeWinGranularity, static_cast<std::uint16_t>(m.settings.granularity_kb));
  StoreLe16(block + kModeWinSize, 64);
  StoreLe16(block + kModeWinASegment, 0xA000);
  StoreLe16(block + kModeWinBSegment, 0);
  StoreLe32(block + kModeWinFuncPtr, 0);
  StoreLe16(block + kModeBytesPerScanLine, kModePitchBytes);
  StoreLe16(block + kModeXResolution, kModeWidthPx);
  StoreLe16(block + kModeYResolution, kModeHeightPx);
  block[kModeXCharSize] = 8;
  block[kModeYCharSize] = 16;
  block[kModeNumberOfPlanes] = 1;
  block[kModeBitsPerPixel] = 15;
  block[kModeNumberOfBanks] = 1;
  block[kModeMemoryModel] = 6;  // direct colour
  block[kModeBankSize] = 0;
  block[kModeNumberOfImagePages] = 0;
  block[kModeReserved0] = 1;
  block[kModeRedMaskSize] = 5;
  block[kModeRedFieldPosition] = 10;
  block[kModeGreenMaskSize] = 5;
  block[kModeGreenFieldPosition] = 5;
  block[kModeBlueMaskSize] = 5;
  block[kModeBlueFieldPosition] = 0;
  block[kModeRsvdMaskSize] = 1;
  block[kModeRsvdFieldPosition] = 15;
  r.ax = kVbeOk;
}

void VbeSetMode(Machine& m, RealRegs& r) {
  const int mode = r.bx & 0x1FF;
  const bool linear = (r.bx & 0x4000) != 0;
  const bool keep_memory = (r.bx & 0x8000) != 0;
  if (mode == kTextMode && !linear) {
    EnterTextMode(m);
    r.ax = kVbeOk;
    return;
  }
  if (mode != kMode110 || linear || m.settings.vesa != Vesa::kYes || m.settings.refuse_mode_set ||
      !EnterMode110(m, !keep_memory)) {
    r.ax = kVbeFailed;
    return;
  }
  r.ax = kVbeOk;
}

void VbeWindowControl(Machine& m, RealRegs& r) {
  const int window = r.bx & 0xFF;
  const int function = r.bx >> 8;
  if (window != 0) {  // the card has window A only
    r.ax = kVbeFailed;
    return;
  }
  if (function == 0) {
    m.window_a_position = r.dx;
    m.window_a_bytes = static_cast<std::uint32_t>(r.dx) * GranularityBytes(m);
    r.ax = kVbeOk;
  } else if (function == 1) {
    r.dx = m.window_a_position;
    r.ax = kVbeOk;
  } else {
    r.ax = kVbeFailed;
  }
}

void VideoBios(Machine& m, RealRegs& r) {
  const int ah = r.ax >> 8;
  if (ah == 0x4F) {
    // A BIOS without VBE does not know function 4Fh and leaves AX as it was.
    if (m.settings.vesa == Vesa::kNone || !m.display_available) return;
    switch (r.ax & 0xFF) {
      case 0x00:
        VbeControllerInfo(m, r);
        break;
      case 0x01:
        VbeModeInfo(m, r);
        break;
      case 0x02:
        VbeSetMode(m, r);
        break;
      case 0x03:
        r.bx = static_cast<std::uint16_t>(m.mode);
        r.ax = kVbeOk;
        break;
      case 0x05:
        VbeWindowControl(m, r);
        break;
      default:
        r.ax = kVbeFailed;
        break;
    }
    return;
  }
  if (ah == 0x00) {
    // Standard mode set: the card answers text mode 3 only.
    if ((r.ax & 0x7F) == kTextMode) EnterTextMode(m);
    return;
  }
  if (ah == 0x0F) {
    r.ax = static_cast<std::uint16_t>((80 << 8) | (m.mode == kTextMode ? kTextMode : 0x7F));
    r.bx &= 0x00FF;
  }
}

// ----- keyboard BIOS (INT 16h) -----------------------------------------------------------------
bool ScriptUsedUp(const Machine& m) {
  return m.script_next >= m.script.size();
}

void PushKey(Machine& m, std::uint16_t key_word) {
  if (m.key_count == kKeyBufferSize) return;  // a full buffer drops the key (the PC beeps)
  m.keys[(m.key_head + m.key_count) % kKeyBufferSize] = key_word;
  ++m.key_count;
}

std::uint16_t PopKey(Machine& m) {
  const std::uint16_t key_word = m.keys[m.key_head];
  m.key_head = (m.key_head + 1) % kKeyBufferSize;
  --m.key_count;
  return key_word;
}

void TypeWindowKey(Machine& m, std::uint16_t key_word) {
  // Window keys come after the script's.
  if (!ScriptUsedUp(m)) {
    if (m.window_keys.size() < kKeyBufferSize) m.window_keys.push_back(key_word);
    return;
  }
  PushKey(m, key_word);
}

// Types the script's keys up to the next `idle` into the buffer, then any window keys held
// back behind the script.
void FeedKeys(Machine& m) {
  while (!ScriptUsedUp(m) && !m.script[m.script_next].idle && m.key_count < kKeyBufferSize) {
    PushKey(m, m.script[m.script_next++].key_word);
  }
  if (ScriptUsedUp(m) && !m.window_keys.empty()) {
    for (std::uint16_t key_word : m.window_keys) PushKey(m, key_word);
    m.window_keys.clear();
  }
}

// With the script used up and no window to type in (headless, text mode, a closed window),
// the keyboard types Esc, so that a program waiting for a key ends.
bool NoKeySource(const Machine& m) {
  return ScriptUsedUp(m) && !m.window_open;
}

void Capture(Machine& m) {
  if (m.settings.capture_dir.empty() || m.mode != kMode110) return;
  if (m.capture_number == 0) {
    // A capture folder that does not exist yet is made, as a user asking for one expects.
    std::error_code error;
    std::filesystem::create_directories(m.settings.capture_dir, error);
  }
  char name[32];
  std::snprintf(name, sizeof name, "/%04d.png", m.capture_number++);
  const std::string path = m.settings.capture_dir + name;
  if (!WritePngRgb(path, DisplayedPictureRgb(), kModeWidthPx, kModeHeightPx) && !m.capture_failed) {
    std::fprintf(stderr, "QRV_CAPTURE: cannot write %s\n", path.c_str());
    m.capture_failed = true;  // one line, not one per picture
  }
}

void KeyboardBios(Machine& m, Registers& regs) {
  const int ah = (regs.eax >> 8) & 0xFF;
  if (ah != 0x00 && ah != 0x01) return;
  Capture(m);
  PumpEvents(m);
  PresentIfShown(m, false);
  FeedKeys(m);
  if (ah == 0x01) {
    if (m.key_count == 0 && !ScriptUsedUp(m) && m.script[m.script_next].idle) {
      ++m.script_next;  // `idle`: this status call finds no key
    } else if (m.key_count == 0 && NoKeySource(m)) {
      PushKey(m, kKeyEsc);
    }
    if (m.key_count == 0) {
      regs.eflags |= kZeroFlag;
      regs.eax &= 0xFFFF0000u;
    } else {
      regs.eflags &= ~kZeroFlag;
      regs.eax = (regs.eax & 0xFFFF0000u) | m.keys[m.key_head];
    }
    return;
  }
  for (;;) {
    FeedKeys(m);
    if (m.key_count > 0) break;
    if (!ScriptUsedUp(m) && m.script[m.script_next].idle) {
      ++m.script_next;  // a read waits past an `idle`
      continue;
    }
    if (NoKeySource(m)) {
      PushKey(m, kKeyEsc);
      break;
    }
    // Sleep until the next 1/60 s tick or a key, showing the picture meanwhile.
    const std::int64_t now = Now(m);
    WaitUntil(m, now - now % kFrameNs + kFrameNs, true);
    PresentIfShown(m, false);
  }
  regs.eax = (regs.eax & 0xFFFF0000u) | PopKey(m);
}

// ----- DPMI host (INT 31h) ---------------------------------------------------------------------
void DpmiAllocateDosMemory(Machine& m, Registers& regs) {
  const std::uint32_t paragraphs = regs.ebx & 0xFFFF;
  const std::uint32_t available = kConventionalEndSegment - m.next_free_segment;
  if (m.settings.refuse_dos_memory || paragraphs == 0 || paragraphs > available) {
    regs.eflags |= kCarryFlag;
    regs.eax = (regs.eax & 0xFFFF0000u) | 0x0008;  // insufficient memory
    regs.ebx = (regs.ebx & 0xFFFF0000u) | (m.settings.refuse_dos_memory ? 0 : available);
    return;
  }
  const std::uint16_t segment = m.next_free_segment;
  m.next_free_segment = static_cast<std::uint16_t>(m.next_free_segment + paragraphs);
  regs.eax = (regs.eax & 0xFFFF0000u) | segment;
  regs.edx = (regs.edx & 0xFFFF0000u) | m.next_selector;
  m.next_selector = static_cast<std::uint16_t>(m.next_selector + 8);
  regs.eflags &= ~kCarryFlag;
}

void RunRealModeInterrupt(Machine& m, int number, RealModeCallStructure& call) {
  std::uint8_t* b = call.bytes;
  RealRegs r{LoadLe16(b + kRmEax), LoadLe16(b + kRmEbx), LoadLe16(b + kRmEcx),
             LoadLe16(b + kRmEdx), LoadLe16(b + kRmEsi), LoadLe16(b + kRmEdi),
             LoadLe16(b + kRmEs),  LoadLe16(b + kRmDs),  LoadLe16(b + kRmFlags)};
  TraceInterrupt(m, number, r.ax, r.bx, r.cx, r.dx);
  if (number == kVideoBios) {
    VideoBios(m, r);
  } else if (number == kKeyboardBios) {
    Registers regs;
    regs.eax = r.ax;
    regs.eflags = r.flags;
    KeyboardBios(m, regs);
    r.ax = static_cast<std::uint16_t>(regs.eax);
    r.flags = static_cast<std::uint16_t>(regs.eflags);
  }
  StoreLe16(b + kRmEax, r.ax);
  StoreLe16(b + kRmEbx, r.bx);
  StoreLe16(b + kRmEcx, r.cx);
  StoreLe16(b + kRmEdx, r.dx);
  StoreLe16(b + kRmEsi, r.si);
  StoreLe16(b + kRmEdi, r.di);
  StoreLe16(b + kRmEs, r.es);
  StoreLe16(b + kRmDs, r.ds);
  StoreLe16(b + kRmFlags, r.flags);
}

void Dpmi(Machine& m, Registers& regs, RealModeCallStructure* call) {
  TraceInterrupt(m, kDpmi, regs.eax, regs.ebx, regs.ecx, regs.edx);
  const std::uint16_t function = static_cast<std::uint16_t>(regs.eax);
  if (function == 0x0100) {
    DpmiAllocateDosMemory(m, regs);
    return;
  }
  if (function == 0x0300 && call != nullptr && (regs.ecx & 0xFFFF) == 0) {
    RunRealModeInterrupt(m, regs.ebx & 0xFF, *call);
    regs.eflags &= ~kCarryFlag;
    return;
  }
  regs.eflags |= kCarryFlag;
  regs.eax = (regs.eax & 0xFFFF0000u) | 0x8021;  // invalid value
}

}  // namespace

// ===== public interface ========================================================================

Settings SettingsFromEnvironment() {
  Settings s;
  const auto get = [](const char* name) -> const char* {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
  };
  const auto complain = [](const char* name, const char* value) {
    std::fprintf(stderr, "%s=%s not understood, default kept\n", name, value);
  };
  if (const char* v = get("QRV_DISPLAY")) {
    if (std::strcmp(v, "headless") == 0) {
      s.display = Display::kHeadless;
    } else if (std::strcmp(v, "sdl") != 0) {
      complain("QRV_DISPLAY", v);
    }
  }
  if (const char* v = get("QRV_KEYS")) s.keys = v;
  if (const char* v = get("QRV_CAPTURE")) s.capture_dir = v;
  if (const char* v = get("QRV_TRACE")) s.trace_path = v;
  if (const char* v = get("QRV_VESA")) {
    if (std::strcmp(v, "none") == 0) {
      s.vesa = Vesa::kNone;
    } else if (std::strcmp(v, "no110") == 0) {
      s.vesa = Vesa::kNo110;
    } else if (std::strcmp(v, "yes") != 0) {
      complain("QRV_VESA", v);
    }
  }
  if (const char* v = get("QRV_VESA_GRANULARITY")) {
    static constexpr const char* kAllowed[] = {"64", "32", "16", "8", "4", "2", "1"};
    bool known = false;
    for (const char* allowed : kAllowed) {
      if (std::strcmp(v, allowed) == 0) {
        s.granularity_kb = std::atoi(v);
        known = true;
      }
    }
    if (!known) complain("QRV_VESA_GRANULARITY", v);
  }
  return s;
}

void ResetMachine() {
  ResetMachine(SettingsFromEnvironment());
}

void ResetMachine(const Settings& settings) {
  static bool exit_hook = false;
  if (!exit_hook) {
    std::atexit(AtExit);
    exit_hook = true;
  }
  CloseHost();
  delete machine;
  machine = new Machine;
  Machine& m = *machine;
  m.settings = settings;
  switch (m.settings.granularity_kb) {
    case 64:
    case 32:
    case 16:
    case 8:
    case 4:
    case 2:
    case 1:
      break;
    default:
      m.settings.granularity_kb = 64;
  }
  std::string_view bad;
  if (auto script = ParseKeyScript(m.settings.keys, &bad)) {
    m.script = std::move(*script);
  } else {
    std::fprintf(stderr, "QRV_KEYS: key \"%.*s\" not understood, script ignored\n",
                 static_cast<int>(bad.size()), bad.data());
  }
  m.backend =
      settings.display == Display::kHeadless ? &host::HeadlessBackend() : &host::SdlBackend();
  m.display_available = m.backend->open();
  SetTextModeRegisters(m);
  WriteRom(m);
  if (!settings.trace_path.empty()) {
    m.trace = std::fopen(settings.trace_path.c_str(), "w");
    if (m.trace != nullptr) {
      std::setvbuf(m.trace, nullptr, _IOLBF, 0);
    } else {
      std::fprintf(stderr, "QRV_TRACE: cannot write %s\n", settings.trace_path.c_str());
    }
  }
}

void Int386(int number, Registers& regs) {
  Machine& m = M();
  if (number == kDpmi) {
    Dpmi(m, regs, nullptr);
    return;
  }
  if (number == kVideoBios) {
    TraceInterrupt(m, number, regs.eax, regs.ebx, regs.ecx, regs.edx);
    RealRegs r{static_cast<std::uint16_t>(regs.eax),
               static_cast<std::uint16_t>(regs.ebx),
               static_cast<std::uint16_t>(regs.ecx),
               static_cast<std::uint16_t>(regs.edx),
               static_cast<std::uint16_t>(regs.esi),
               static_cast<std::uint16_t>(regs.edi),
               regs.es,
               regs.ds,
               static_cast<std::uint16_t>(regs.eflags)};
    VideoBios(m, r);
    const auto set16 = [](std::uint32_t& reg, std::uint16_t v) { reg = (reg & 0xFFFF0000u) | v; };
    set16(regs.eax, r.ax);
    set16(regs.ebx, r.bx);
    set16(regs.ecx, r.cx);
    set16(regs.edx, r.dx);
    set16(regs.esi, r.si);
    set16(regs.edi, r.di);
    return;
  }
  if (number == kKeyboardBios) {
    TraceInterrupt(m, number, regs.eax, regs.ebx, regs.ecx, regs.edx);
    KeyboardBios(m, regs);
  }
}

void Int386WithCall(int number, Registers& regs, RealModeCallStructure& call) {
  Machine& m = M();
  if (number == kDpmi) {
    Dpmi(m, regs, &call);
  } else {
    Int386(number, regs);
  }
}

void SegRead(Registers& regs) {
  regs.es = regs.ds = regs.fs = regs.gs = kProgramSelector;
}

std::uint8_t Inp(std::uint16_t port) {
  Machine& m = M();
  ++m.port_accesses;
  switch (port) {
    case kInputStatus1:
      return ReadInputStatus1(m);
    case kCrtcIndex:
      return m.crtc_index;
    case kCrtcData:
      return m.crtc[m.crtc_index];
    case kSequencerIndex:
      return m.sequencer_index;
    case kSequencerData:
      return m.sequencer[m.sequencer_index & 7];
    case kMiscOutputRead:
      return m.misc_output;
    default:
      return 0xFF;
  }
}

namespace {

void WritePort(Machine& m, std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case kCrtcIndex:
      m.crtc_index = value;
      break;
    case kCrtcData:
      // Registers 0..7 are write-protected while bit 7 of register 0x11 is set.
      if (m.crtc_index <= 7 && (m.crtc[kCrtcVerticalRetraceEnd] & kCrtcProtect) != 0) break;
      m.crtc[m.crtc_index] = value;
      break;
    case kSequencerIndex:
      m.sequencer_index = value;
      break;
    case kSequencerData:
      m.sequencer[m.sequencer_index & 7] = value;
      break;
    case kMiscOutputWrite:
      m.misc_output = value;
      break;
    default:
      break;
  }
}

}  // namespace

void Outp(std::uint16_t port, std::uint8_t value) {
  Machine& m = M();
  ++m.port_accesses;
  WritePort(m, port, value);
}

void Outpw(std::uint16_t port, std::uint16_t value) {
  Machine& m = M();
  ++m.port_accesses;
  WritePort(m, port, static_cast<std::uint8_t>(value));
  WritePort(m, static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

std::uint8_t* LinearPointer(std::uint32_t linear, std::size_t bytes) {
  Machine& m = M();
  if (linear >= kFirstMegabyte || bytes > kFirstMegabyte - linear) return nullptr;
  const std::uint32_t end = linear + static_cast<std::uint32_t>(bytes);
  if (linear >= kGraphicsWindow && linear < kWindowEnd) {
    if (end > kWindowEnd) return nullptr;
    m.video_dirty = true;
    const std::size_t offset = linear - kGraphicsWindow;
    const std::size_t at = static_cast<std::size_t>(m.window_a_bytes) + offset;
    if (at <= m.video.size() && bytes <= m.video.size() - at) return m.video.data() + at;
    return m.scratch.data() + offset;  // past the end of video memory: nothing is kept
  }
  if (linear < kGraphicsWindow && end > kGraphicsWindow) return nullptr;
  return m.low_memory.data() + linear;
}

VideoState GetVideoState() {
  Machine& m = M();
  VideoState state;
  state.mode = m.mode;
  state.memory = m.video.data();
  state.memory_bytes = m.video.size();
  state.window_a_bytes = m.window_a_bytes;
  state.window_open = m.window_open;
  return state;
}

std::uint8_t CrtcRegister(int index) {
  return M().crtc[index & 0xFF];
}
std::uint8_t SequencerRegister(int index) {
  return M().sequencer[index & 7];
}
std::uint8_t MiscOutputRegister() {
  return M().misc_output;
}
std::uint64_t PortAccessCount() {
  return M().port_accesses;
}

std::vector<std::uint8_t> DisplayedPictureRgb() {
  Machine& m = M();
  std::vector<std::uint8_t> rgb;
  if (m.mode != kMode110) return rgb;
  rgb.resize(static_cast<std::size_t>(kModeWidthPx) * kModeHeightPx * 3);
  std::uint8_t* out = rgb.data();
  for (int y = 0; y < kModeHeightPx; ++y) {
    const std::uint8_t* line = m.video.data() + static_cast<std::size_t>(y) * kModePitchBytes;
    for (int x = 0; x < kModeWidthPx; ++x) {
      const unsigned pixel = LoadLe16(line + 2 * x);
      const unsigned channels[3] = {(pixel >> 10) & 31, (pixel >> 5) & 31, pixel & 31};
      for (unsigned v : channels) *out++ = static_cast<std::uint8_t>((v << 3) | (v >> 2));
    }
  }
  return rgb;
}

}  // namespace platform
