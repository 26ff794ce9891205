// The DOS extender's side: software interrupts from protected mode handed to the BIOS
// services, the DPMI host (INT 31h: 0100h allocate DOS memory, 0300h simulate a real-mode
// interrupt), the program's selectors and the linear address space of the first megabyte.
#include "image/byte_order.h"
#include "platform/machine_state.h"
#include "platform/vbe_blocks.h"

namespace platform {
namespace detail {
namespace {

constexpr std::uint32_t kWindowEnd = kGraphicsWindow + kGraphicsWindowBytes;
// DOS memory the DPMI host hands out: from segment 0x1000 (below it: vectors, BIOS data, DOS
// and the program's real-mode stub) to the end of conventional memory.
constexpr std::uint16_t kFirstFreeSegment = 0x1000;
constexpr std::uint16_t kConventionalEndSegment = kConventionalEnd / 16;
constexpr std::uint16_t kProgramSelector = 0x0168;
constexpr std::uint16_t kFirstDosSelector = 0x0200;

constexpr std::uint16_t kDpmiAllocateDosMemory = 0x0100;
constexpr std::uint16_t kDpmiSimulateRealModeInterrupt = 0x0300;
constexpr std::uint16_t kDpmiInsufficientMemory = 0x0008;
constexpr std::uint16_t kDpmiInvalidValue = 0x8021;

void AllocateDosMemory(Machine& m, Registers& regs) {
  const std::uint32_t paragraphs = Low16(regs.ebx);
  const std::uint32_t available = kConventionalEndSegment - m.dos.next_free_segment;
  if (m.settings.refuse_dos_memory || paragraphs == 0 || paragraphs > available) {
    regs.eflags |= kCarryFlag;
    SetLow16(regs.eax, kDpmiInsufficientMemory);
    SetLow16(regs.ebx, static_cast<std::uint16_t>(m.settings.refuse_dos_memory ? 0 : available));
    return;
  }
  const std::uint16_t segment = m.dos.next_free_segment;
  m.dos.next_free_segment = static_cast<std::uint16_t>(m.dos.next_free_segment + paragraphs);
  SetLow16(regs.eax, segment);
  SetLow16(regs.edx, m.dos.next_selector);
  m.dos.next_selector = static_cast<std::uint16_t>(m.dos.next_selector + 8);
  regs.eflags &= ~kCarryFlag;
}

// Hands interrupt `number` to the BIOS service that answers it; an interrupt nobody answers
// leaves the registers as they were.
void RunBiosInterrupt(Machine& m, int number, Registers& regs) {
  TraceInterrupt(m, number, regs);
  if (number == kVideoBios) {
    VideoBios(m, regs);
  } else if (number == kKeyboardBios) {
    KeyboardBios(m, regs);
  }
}

// DPMI 0300h: the interrupt runs in real mode with the registers of the call structure, and
// its results are written back into it. Real mode sees the low halves; the upper halves of
// the structure's 32-bit fields come back as they went in.
void SimulateRealModeInterrupt(Machine& m, int number, RealModeCallStructure& call) {
  std::uint8_t* b = call.bytes;
  Registers regs;
  regs.eax = qrv::LoadU32(b + kRmEax);
  regs.ebx = qrv::LoadU32(b + kRmEbx);
  regs.ecx = qrv::LoadU32(b + kRmEcx);
  regs.edx = qrv::LoadU32(b + kRmEdx);
  regs.esi = qrv::LoadU32(b + kRmEsi);
  regs.edi = qrv::LoadU32(b + kRmEdi);
  regs.es = qrv::LoadU16(b + kRmEs);
  regs.ds = qrv::LoadU16(b + kRmDs);
  regs.eflags = qrv::LoadU16(b + kRmFlags);
  RunBiosInterrupt(m, number, regs);
  qrv::StoreU32(b + kRmEax, regs.eax);
  qrv::StoreU32(b + kRmEbx, regs.ebx);
  qrv::StoreU32(b + kRmEcx, regs.ecx);
  qrv::StoreU32(b + kRmEdx, regs.edx);
  qrv::StoreU32(b + kRmEsi, regs.esi);
  qrv::StoreU32(b + kRmEdi, regs.edi);
  qrv::StoreU16(b + kRmEs, regs.es);
  qrv::StoreU16(b + kRmDs, regs.ds);
  qrv::StoreU16(b + kRmFlags, static_cast<std::uint16_t>(regs.eflags));
}

void Dpmi(Machine& m, Registers& regs, RealModeCallStructure* call) {
  TraceInterrupt(m, kDpmi, regs);
  const std::uint16_t function = Low16(regs.eax);
  if (function == kDpmiAllocateDosMemory) {
    AllocateDosMemory(m, regs);
    return;
  }
  if (function == kDpmiSimulateRealModeInterrupt && call != nullptr && Low16(regs.ecx) == 0) {
    SimulateRealModeInterrupt(m, regs.ebx & 0xFF, *call);
    regs.eflags &= ~kCarryFlag;
    return;
  }
  regs.eflags |= kCarryFlag;
  SetLow16(regs.eax, kDpmiInvalidValue);
}

}  // namespace

void ResetDosMemory(Machine& m) {
  m.dos.next_free_segment = kFirstFreeSegment;
  m.dos.next_selector = kFirstDosSelector;
}

std::uint8_t* RealModeBuffer(Machine& m, std::uint16_t segment, std::uint16_t offset,
                             std::size_t bytes) {
  const std::uint32_t linear = static_cast<std::uint32_t>(segment) * 16 + offset;
  if (linear + bytes > kConventionalEnd) return nullptr;
  return m.dos.low_memory.data() + linear;
}

}  // namespace detail

using detail::M;
using detail::Machine;

void Int386(int number, Registers& regs) {
  Machine& m = M();
  if (number == kDpmi) {
    detail::Dpmi(m, regs, nullptr);
  } else if (number == kVideoBios || number == kKeyboardBios) {
    detail::RunBiosInterrupt(m, number, regs);
  }
}

void Int386WithCall(int number, Registers& regs, RealModeCallStructure& call) {
  Machine& m = M();
  if (number == kDpmi) {
    detail::Dpmi(m, regs, &call);
  } else {
    Int386(number, regs);
  }
}

void SegRead(Registers& regs) {
  regs.es = regs.ds = regs.fs = regs.gs = detail::kProgramSelector;
}

std::uint8_t* LinearPointer(std::uint32_t linear, std::size_t bytes) {
  Machine& m = M();
  if (linear >= detail::kFirstMegabyte || bytes > detail::kFirstMegabyte - linear) return nullptr;
  const std::uint32_t end = linear + static_cast<std::uint32_t>(bytes);
  if (linear >= kGraphicsWindow && linear < detail::kWindowEnd) {
    if (end > detail::kWindowEnd) return nullptr;
    m.host.video_dirty = true;
    const std::size_t offset = linear - kGraphicsWindow;
    const std::size_t at = static_cast<std::size_t>(m.card.window_a_bytes) + offset;
    if (at <= m.card.video.size() && bytes <= m.card.video.size() - at)
      return m.card.video.data() + at;
    return m.card.scratch.data() + offset;  // past the end of video memory: nothing is kept
  }
  if (linear < kGraphicsWindow && end > kGraphicsWindow) return nullptr;
  return m.dos.low_memory.data() + linear;
}

}  // namespace platform
