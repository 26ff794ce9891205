// The VESA display driver: detects the VBE BIOS through DPMI real-mode calls, sets mode 0x110
// (640x480, 1:5:5:5, 1280 bytes a line), prepares bank switching for the 64 KB window at
// 0xA0000, and returns to text mode 3. Two helpers program CRT controller registers directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"

namespace qrv {

// The parts of the VBE blocks the driver reads: byte offsets into the blocks as the BIOS
// writes them (little-endian fields).
inline constexpr std::size_t kVbeInfoCopyBytes = 252;         // of the VbeInfoBlock, copied out
inline constexpr std::size_t kVbeInfoSignature = 0;           // 4 bytes, "VESA"
inline constexpr std::size_t kVbeInfoTotalMemory = 18;        // s16, 64 KB blocks
inline constexpr std::size_t kModeInfoBytes = 256;            // the ModeInfoBlock
inline constexpr std::size_t kModeInfoAttributes = 0;         // u16; bit 0: supported by hardware
inline constexpr std::size_t kModeInfoWinAAttributes = 2;     // u8; bits 0..2: there, read, write
inline constexpr std::size_t kModeInfoWinGranularity = 4;     // s16, KB
inline constexpr std::size_t kModeInfoBytesPerScanLine = 16;  // s16

inline constexpr int kVesaMode640x480x15 = 0x110;
inline constexpr int kTransferBlockParagraphs = 32;  // 512 bytes
inline constexpr int kRowOffsetEntries = 1025;
inline constexpr std::uint16_t kVbeSuccess = 0x004F;  // AL = 4Fh supported, AH = 0 success

using BankSelect = void (*)(int bank);

// The driver's state: one static set of values, as at program start after ResetVesaDriver.
struct VesaDriverState {
  std::uint16_t transfer_segment = 0;
  std::uint16_t transfer_selector = 0;  // kept, never used
  std::uint32_t transfer_address = 0;   // linear address of the transfer block
  platform::RealModeCallStructure call;
  int detected = 0;
  int total_memory_kb = 0;
  std::uint8_t controller_info[kVbeInfoCopyBytes] = {};
  std::uint8_t mode_info[kModeInfoBytes] = {};
  int granularity_shift = 0;
  int bytes_per_scan_line = 0;
  std::int32_t row_offset[kRowOffsetEntries] = {};
  BankSelect write_bank_select = nullptr;
  BankSelect read_bank_select = nullptr;
  int current_bank_a = -1;
  int current_bank_b = -1;
};

int AllocTransferBlock();
int VbeCall(std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx, std::uint32_t edx);
int DetectVesa();
void InitVesa();
void SetBankA(int bank);
void SetBankB(int bank);  // Library interface only: no program of ours calls it (window B)
void SetWriteBank(int bank);
void SetReadBank(int bank);  // Library interface only: no program of ours calls it
void RestoreTextMode();
void SetBiosMode(int ax);
// The two CRT controller helpers. Library interface only: no program of ours calls them.
void SetCrtcOffset(int width);
void LoadCrtcList(const std::uint16_t* list);

// Whether InitVesa has succeeded: the bank selects are set and presentation may run.
bool VesaReady();
// The number s with 64 >> s equal to `granularity_kb` (64 gives 0 ... 1 gives 6); -1 for a
// granularity that is not 64 KB divided by a power of two, which the driver refuses.
int GranularityShift(int granularity_kb);

// Read access to the driver's state, and its return to the program-start state (for tests
// that run several start-ups in one process).
const VesaDriverState& VesaState();
void ResetVesaDriver();

// One row's copy into the 64 KB window: `first_bytes` fit from `window_offset_bytes` up to the
// window's end; when the row reaches that end (also when it ends exactly on it) the bank moves
// on and `rest_bytes` go to the start of the next bank. `next_offset_bytes` is where the next
// row starts in the window.
struct WindowSplit {
  int first_bytes;
  bool next_bank;
  int rest_bytes;
  int next_offset_bytes;
};
WindowSplit SplitAtWindowEnd(int window_offset_bytes, int row_bytes);

}  // namespace qrv
