/*
 * Finds the VBE BIOS, sets the 15-bit mode and moves the 64 KB window, keeping what it learns in
 * the one static `vesa`. Queries go through VbeCall: the BIOS fills a block in real-mode memory,
 * which the caller zeroes beforehand and copies out afterwards. InitVesa runs DetectVesa itself
 * and installs the bank selects last, so until it succeeds SetWriteBank and SetReadBank do nothing
 * and VesaReady answers false.
 */
#include "display/vesa.h"

#include <cstring>

#include "image/byte_order.h"

namespace qrv {

namespace {

using platform::Registers;

using platform::kCrtcData;
using platform::kCrtcIndex;
using platform::kCrtcProtect;
using platform::kCrtcVerticalRetraceEnd;

constexpr int kWindowBytes = static_cast<int>(platform::kGraphicsWindowBytes);
constexpr std::uint16_t kSequencerResetRunning = 0x0300;  // register 0 = 3

VesaDriverState vesa;

// INT 10h AX=4F05 BH=0 (set window position), BL = window, DX = position in granularity units.
void SetWindowPosition(int window, int bank) {
  Registers regs;
  regs.eax = 0x4F05;
  regs.ebx = static_cast<std::uint32_t>(window);
  // A bank is a 64 KB step, so with 16 KB granularity (shift 2) bank 3 becomes position 12. DX
  // holds 16 bits, hence the mask.
  regs.edx = (static_cast<std::uint32_t>(bank) << vesa.granularity_shift) & 0xFFFF;
  platform::Int386(platform::kVideoBios, regs);
}

// Address 0 stands for "no block", as AllocTransferBlock returns it on failure; callers must check
// for null before writing.
std::uint8_t* TransferBlock(std::size_t bytes) {
  if (vesa.transfer_address == 0) return nullptr;
  return platform::LinearPointer(vesa.transfer_address, bytes);
}

}  // namespace

// DPMI function 0100h returns the real-mode segment in AX and its selector in DX. Segment times 16
// is the linear address: 0x2000 gives 0x20000.
int AllocTransferBlock() {
  Registers regs;
  platform::SegRead(regs);
  regs.eax = 0x0100;
  regs.ebx = kTransferBlockParagraphs;
  platform::Int386(platform::kDpmi, regs);
  if (platform::CarryFlag(regs)) {
    // No block: nothing recorded, and 0 tells the caller there is none to use.
    vesa.transfer_segment = 0;
    vesa.transfer_selector = 0;
    return 0;
  }
  vesa.transfer_segment = static_cast<std::uint16_t>(regs.eax);
  vesa.transfer_selector = static_cast<std::uint16_t>(regs.edx);
  return static_cast<int>(static_cast<std::uint32_t>(vesa.transfer_segment) * 16);
}

// ES:DI is the start of the transfer block, so a call that returns data overwrites the previous
// result there; callers copy out what they need first.
int VbeCall(std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx, std::uint32_t edx) {
  std::uint8_t* call = vesa.call.bytes;
  std::memset(call, 0, platform::kRealModeCallSize);
  qrv::StoreU32(call + platform::kRmEax, eax);
  qrv::StoreU32(call + platform::kRmEbx, ebx);
  qrv::StoreU32(call + platform::kRmEcx, ecx);
  qrv::StoreU32(call + platform::kRmEdx, edx);
  qrv::StoreU16(call + platform::kRmEs, vesa.transfer_segment);
  qrv::StoreU32(call + platform::kRmEdi, 0);

  Registers regs;
  platform::SegRead(regs);
  regs.eax = 0x0300;
  regs.ebx = 0x0010;  // BL = interrupt 10h, BH = 0
  regs.ecx = 0;       // no words from the protected-mode stack
  regs.edi = 0;       // the call structure goes by reference (platform.h)
  platform::Int386WithCall(platform::kDpmi, regs, vesa.call);
  // The whole of EAX is compared. The field starts out holding the request, such as 0x4F00, so a
  // structure left untouched counts as failure.
  return qrv::LoadU32(call + platform::kRmEax) == kVbeSuccess ? 1 : 0;
}

int DetectVesa() {
  // Only success is remembered; after a failure the next call goes through the whole detection
  // again.
  if (vesa.detected) return 1;
  vesa.transfer_address = static_cast<std::uint32_t>(AllocTransferBlock());
  std::uint8_t* block = TransferBlock(kVbeInfoCopyBytes);
  if (block == nullptr) return 0;
  // Zeroed so that leftover bytes cannot pass for the "VESA" signature checked below.
  std::memset(block, 0, kVbeInfoCopyBytes);
  if (!VbeCall(0x4F00, 0, 0, 0)) return 0;
  std::memcpy(vesa.controller_info, block, kVbeInfoCopyBytes);
  if (std::memcmp(vesa.controller_info + kVbeInfoSignature, "VESA", 4) != 0) return 0;
  vesa.total_memory_kb = qrv::LoadS16(vesa.controller_info + kVbeInfoTotalMemory) * 64;
  vesa.detected = 1;
  return 1;
}

int GranularityShift(int granularity_kb) {
  for (int shift = 0; shift <= 6; ++shift) {
    if ((64 >> shift) == granularity_kb) return shift;
  }
  return -1;
}

void InitVesa() {
  if (!DetectVesa()) return;
  std::uint8_t* block = TransferBlock(kModeInfoBytes);
  if (block == nullptr) return;
  std::memset(block, 0, kModeInfoBytes);
  // The mode is queried and checked before it is set, so a refusal up to here leaves the display
  // as it was.
  if (!VbeCall(0x4F01, 0, kVesaMode640x480x15, 0)) return;
  std::memcpy(vesa.mode_info, block, kModeInfoBytes);
  if ((qrv::LoadU16(vesa.mode_info + kModeInfoAttributes) & 1) == 0) return;
  // A granularity the bank arithmetic cannot express would put every bank in the wrong place,
  // so such a mode is not set at all.
  const int shift = GranularityShift(qrv::LoadS16(vesa.mode_info + kModeInfoWinGranularity));
  if (shift < 0) return;
  if (!VbeCall(0x4F02, kVesaMode640x480x15, 0, 0)) return;
  vesa.granularity_shift = shift;
  vesa.bytes_per_scan_line = qrv::LoadS16(vesa.mode_info + kModeInfoBytesPerScanLine);
  // Byte offset of each row start: with 1280 bytes a line, row 3 starts at 3840.
  for (int i = 0; i < kRowOffsetEntries; ++i) vesa.row_offset[i] = i * vesa.bytes_per_scan_line;
  vesa.write_bank_select = SetBankA;
  vesa.read_bank_select = SetBankB;
  // When window A exists and can be both read and written, it serves both ways; reads and writes
  // then share one current bank, and selecting either moves both.
  if ((vesa.mode_info[kModeInfoWinAAttributes] & 7) == 7) vesa.read_bank_select = SetBankA;
}

// Skips the BIOS call when the bank is already in place. The remembered bank starts at -1, so the
// first request, even for bank 0, reaches the BIOS.
void SetBankA(int bank) {
  if (bank == vesa.current_bank_a) return;
  vesa.current_bank_a = bank;
  SetWindowPosition(0, bank);
}

void SetBankB(int bank) {
  if (bank == vesa.current_bank_b) return;
  vesa.current_bank_b = bank;
  SetWindowPosition(1, bank);
}

void SetWriteBank(int bank) {
  if (vesa.write_bank_select != nullptr) vesa.write_bank_select(bank);
}

void SetReadBank(int bank) {
  if (vesa.read_bank_select != nullptr) vesa.read_bank_select(bank);
}

void RestoreTextMode() {
  SetBiosMode(0x0003);
}

void SetBiosMode(int ax) {
  Registers regs;
  regs.eax = static_cast<std::uint32_t>(ax);
  platform::Int386(platform::kVideoBios, regs);
}

void SetCrtcOffset(int width) {
  platform::Outp(kCrtcIndex, platform::kCrtcOffset);
  // The register counts in units of 8 of `width`: 640 gives 80. It is 8 bits wide, so `width` must
  // stay below 2048.
  platform::Outp(kCrtcData, static_cast<std::uint8_t>(width >> 3));
}

// The list ends at the first zero word. Each word carries the register index in its low byte and
// the value in its high byte, which the 16-bit write sends to the index and data ports together.
void LoadCrtcList(const std::uint16_t* list) {
  if (list == nullptr || list[0] == 0) return;
  platform::Outpw(platform::kSequencerIndex, kSequencerResetRunning);
  platform::Outp(kCrtcIndex, kCrtcVerticalRetraceEnd);
  const std::uint8_t retrace_end = platform::Inp(kCrtcData);
  // CRTC registers 0 to 7 ignore writes while the protect bit is set, so it is cleared before the
  // list goes out.
  platform::Outp(kCrtcData, static_cast<std::uint8_t>(retrace_end & ~kCrtcProtect));
  platform::Outp(platform::kMiscOutputWrite, static_cast<std::uint8_t>(list[0]));
  for (const std::uint16_t* word = list; *word != 0; ++word) platform::Outpw(kCrtcIndex, *word);
}

bool VesaReady() {
  return vesa.write_bank_select != nullptr;
}

const VesaDriverState& VesaState() {
  return vesa;
}

void ResetVesaDriver() {
  vesa = VesaDriverState();
}

// Expects an offset inside the window and a row no longer than it, so at most one boundary is
// crossed. Offset 65280 with 1280 bytes gives 256 bytes now, 1024 in the next bank, and the next
// row at 1024. Offset 64256 ends exactly on the boundary: all 1280 bytes now, 0 left, bank moved,
// next row at 0.
WindowSplit SplitAtWindowEnd(int window_offset_bytes, int row_bytes) {
  WindowSplit split{row_bytes, false, 0, (window_offset_bytes + row_bytes) % kWindowBytes};
  if (window_offset_bytes + row_bytes > kWindowBytes - 1) {
    split.first_bytes = kWindowBytes - window_offset_bytes;
    split.next_bank = true;
    split.rest_bytes = row_bytes - split.first_bytes;
  }
  return split;
}

}  // namespace qrv
