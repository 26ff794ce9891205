// The DOS-facing side of the stand-in for the 32-bit DOS extender and the PC underneath it.
//
// Library code talks to the machine only through this header, the way a DOS program talks to
// its extender: software interrupts with registers (video BIOS INT 10h, keyboard BIOS INT 16h,
// DPMI INT 31h), port in/out, and linear addresses (conventional memory, the graphics window
// at 0xA0000). What sits behind the calls (an emulated VBE 2.0 card, VGA ports, a keyboard
// BIOS, a window or a headless virtual clock) is platform/'s business; platform/machine.h sets it
// up.
//
// Adaptations to a 64-bit host, kept to these three:
//   1. A pointer does not fit a 32-bit register, so the DPMI call that simulates a real-mode
//      interrupt (0300h) takes the real-mode call structure by reference (Int386WithCall)
//      instead of in ES:EDI.
//   2. A linear address is turned into a pointer by LinearPointer, which also bounds the
//      access; a pointer into the graphics window is valid until the next window move.
//   3. DOS gives argv[0] as the program's full path; host::ProgramPath (host/program_path.h)
//      gives the same here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Registers of a software interrupt. The 16-bit BIOS services use the low halves.
struct Registers {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
  std::uint32_t esi = 0;
  std::uint32_t edi = 0;
  std::uint16_t es = 0;
  std::uint16_t ds = 0;
  std::uint16_t fs = 0;
  std::uint16_t gs = 0;
  std::uint32_t eflags = 0;  // on return: kCarryFlag, kZeroFlag as the service leaves them
};

inline constexpr std::uint32_t kCarryFlag = 0x0001;
inline constexpr std::uint32_t kZeroFlag = 0x0040;

inline bool CarryFlag(const Registers& regs) {
  return (regs.eflags & kCarryFlag) != 0;
}
inline bool ZeroFlag(const Registers& regs) {
  return (regs.eflags & kZeroFlag) != 0;
}

// Interrupt numbers the machine answers.
inline constexpr int kVideoBios = 0x10;
inline constexpr int kKeyboardBios = 0x16;
inline constexpr int kDpmi = 0x31;

// Issues software interrupt `number` from protected mode with `regs`, as the extender hands it
// to the real-mode BIOS (INT 10h, INT 16h) or to its DPMI host (INT 31h: 0100h allocate DOS
// memory). Results come back in `regs`. An interrupt nobody answers leaves `regs` as they were.
void Int386(int number, Registers& regs);

// The DPMI real-mode call structure: 50 bytes, little-endian fields at these offsets.
inline constexpr std::size_t kRealModeCallSize = 50;
inline constexpr std::size_t kRmEdi = 0;
inline constexpr std::size_t kRmEsi = 4;
inline constexpr std::size_t kRmEbp = 8;
inline constexpr std::size_t kRmReserved = 12;
inline constexpr std::size_t kRmEbx = 16;
inline constexpr std::size_t kRmEdx = 20;
inline constexpr std::size_t kRmEcx = 24;
inline constexpr std::size_t kRmEax = 28;
inline constexpr std::size_t kRmFlags = 32;
inline constexpr std::size_t kRmEs = 34;
inline constexpr std::size_t kRmDs = 36;
inline constexpr std::size_t kRmFs = 38;
inline constexpr std::size_t kRmGs = 40;
inline constexpr std::size_t kRmIp = 42;
inline constexpr std::size_t kRmCs = 44;
inline constexpr std::size_t kRmSp = 46;
inline constexpr std::size_t kRmSs = 48;

struct RealModeCallStructure {
  std::uint8_t bytes[kRealModeCallSize] = {};
};
static_assert(sizeof(RealModeCallStructure) == kRealModeCallSize);

// Issues INT `number` (the DPMI host, 31h) with `regs`, where ES:EDI would address `call`.
// DPMI 0300h (simulate real-mode interrupt, BL = the interrupt) runs that interrupt with the
// registers of `call` and writes the results back into it.
void Int386WithCall(int number, Registers& regs, RealModeCallStructure& call);

// Fills the segment registers of `regs` with the running program's selectors.
void SegRead(Registers& regs);

// ---------------------------------------------------------------------------------------------
// Port in/out. A 16-bit output writes the low byte to `port` and the high byte to `port` + 1.
// Unknown ports read 0xFF and ignore writes. The VGA ports, registers and bits that the driver
// uses and the card answers:
inline constexpr std::uint16_t kMiscOutputWrite = 0x3C2;
inline constexpr std::uint16_t kSequencerIndex = 0x3C4;
inline constexpr std::uint16_t kSequencerData = 0x3C5;
inline constexpr std::uint16_t kMiscOutputRead = 0x3CC;
inline constexpr std::uint16_t kCrtcIndex = 0x3D4;
inline constexpr std::uint16_t kCrtcData = 0x3D5;
inline constexpr std::uint16_t kInputStatus1 = 0x3DA;
inline constexpr std::uint8_t kVerticalRetrace = 0x08;         // Input Status 1, bit 3
inline constexpr std::uint8_t kCrtcVerticalRetraceEnd = 0x11;  // its bit 7 protects registers 0..7
inline constexpr std::uint8_t kCrtcProtect = 0x80;
inline constexpr std::uint8_t kCrtcOffset = 0x13;  // the line length in units of 8 bytes
std::uint8_t Inp(std::uint16_t port);
void Outp(std::uint16_t port, std::uint8_t value);
void Outpw(std::uint16_t port, std::uint16_t value);

// ---------------------------------------------------------------------------------------------
// Linear addresses: the first megabyte. 0x00000..0x9FFFF is conventional memory,
// 0xA0000..0xAFFFF the graphics window (window A of the video card, at the bank it was moved
// to), the rest BIOS area. Returns a pointer through which `bytes` bytes from `linear` may be
// read and written, or nullptr when the range is not inside one of those regions. A window
// range that lies beyond the end of video memory gets a scratch area: accesses never leave the
// emulated memory. A pointer into the window is valid until the next window move or mode set.
inline constexpr std::uint32_t kGraphicsWindow = 0xA0000;
inline constexpr std::uint32_t kGraphicsWindowBytes = 0x10000;
std::uint8_t* LinearPointer(std::uint32_t linear, std::size_t bytes);

}  // namespace platform
