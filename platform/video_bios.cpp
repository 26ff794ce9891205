// The video BIOS (INT 10h): VBE 2.0 functions 4F00h controller information, 4F01h mode
// information, 4F02h set mode, 4F03h current mode, 4F05h window control, and the standard mode
// set and query for text mode 3. Mode sets open and close the host window through the backend.
#include <algorithm>
#include <cstring>

#include "image/byte_order.h"
#include "platform/machine_state.h"
#include "platform/vbe_blocks.h"

namespace platform::detail {
namespace {

// Video BIOS ROM: the VBE OEM string and mode list live here.
constexpr std::uint16_t kRomSegment = 0xC000;
// The strings lie 0x20 bytes apart, so each has room for 31 characters and its NUL; a longer one
// would run into the next. The OEM string takes 21 bytes.
constexpr std::uint16_t kRomOemStringOffset = 0x0100;
constexpr std::uint16_t kRomVendorOffset = 0x0120;
constexpr std::uint16_t kRomProductOffset = 0x0140;
constexpr std::uint16_t kRomRevisionOffset = 0x0160;
constexpr std::uint16_t kRomModeListOffset = 0x0180;
constexpr char kOemString[] = "QRV stand-in VBE 2.0";
constexpr char kVendorName[] = "QRV";
constexpr char kProductName[] = "Stand-in SVGA";
constexpr char kProductRevision[] = "1.0";

// AH of the services answered, and AL of the VBE functions (AH = 4Fh).
constexpr int kSetMode = 0x00;
constexpr int kGetMode = 0x0F;
constexpr int kVbe = 0x4F;
constexpr int kVbeControllerInfo = 0x00;
constexpr int kVbeModeInfo = 0x01;
constexpr int kVbeSetMode = 0x02;
constexpr int kVbeGetMode = 0x03;
constexpr int kVbeWindowControl = 0x05;

// AL = 4Fh says that the VBE function is known; AH is 0 for success and 1 for failure.
constexpr std::uint16_t kVbeOk = 0x004F;
constexpr std::uint16_t kVbeFailed = 0x014F;

// A backend may leave hide_window null, as the page's does. window_open is cleared all the same,
// so the next graphics mode calls show_window again.
void EnterTextMode(Machine& m) {
  m.card.mode = kTextMode;
  SetTextModeRegisters(m);
  if (m.host.window_open) {
    if (m.host.backend->hide_window != nullptr) m.host.backend->hide_window();
    m.host.window_open = false;
  }
}

// The window comes first because it is the step that can fail: on false the card still has its old
// mode, registers and memory. A backend without a window skips it, and a window already open is
// reused.
bool EnterMode110(Machine& m, bool clear_memory) {
  if (m.host.backend->has_window && !m.host.window_open) {
    if (!m.host.backend->show_window(m.host.window_title.c_str())) return false;
    m.host.window_open = true;
  }
  m.card.mode = kMode110;
  if (clear_memory) std::fill(m.card.video.begin(), m.card.video.end(), 0);
  SetMode110Registers(m);
  // Both forms of the window position go back to the start of video memory together, so a bank
  // left from before the mode set does not carry over.
  m.card.window_a_bytes = 0;
  m.card.window_a_position = 0;
  m.host.video_dirty = true;
  PresentIfShown(m, true);
  return true;
}

std::uint32_t GranularityBytes(const Machine& m) {
  return static_cast<std::uint32_t>(m.settings.granularity_kb) * 1024;
}

// Stored little-endian, the offset comes first in memory and the segment second, as real mode
// expects: C000:0180 is 0xC0000180.
std::uint32_t FarPointer(std::uint16_t segment, std::uint16_t offset) {
  return (static_cast<std::uint32_t>(segment) << 16) | offset;
}

void VbeControllerInfo(Machine& m, Registers& r) {
  // Without "VBE2" in the block a VBE 2.0 BIOS answers with the 256-byte block and leaves its
  // strings and mode list in ROM; with it, the 512-byte block with them in its OEM data area.
  std::uint8_t* probe = RealModeBuffer(m, r.es, Low16(r.edi), 4);
  // The request must be read before the memset below wipes it. A null probe counts as a request
  // without "VBE2".
  const bool vbe2 = probe != nullptr && std::memcmp(probe, "VBE2", 4) == 0;
  const std::size_t size = vbe2 ? kVbeInfoBlockSize : kVbeInfoBlockSize / 2;
  // The probe covered only 4 bytes, so the buffer is asked for again at the full size that will be
  // written.
  std::uint8_t* block = RealModeBuffer(m, r.es, Low16(r.edi), size);
  if (block == nullptr) {
    SetLow16(r.eax, kVbeFailed);
    return;
  }
  std::memset(block, 0, size);
  std::memcpy(block + kVbeSignature, "VESA", 4);
  qrv::StoreU16(block + kVbeVersion, 0x0200);
  qrv::StoreU32(block + kVbeCapabilities, 0);
  qrv::StoreU16(block + kVbeTotalMemory, static_cast<std::uint16_t>(kVideoMemoryBytes >> 16));
  qrv::StoreU16(block + kVbeOemSoftwareRev, 0x0100);
  const std::uint8_t* rom = m.dos.low_memory.data() + static_cast<std::uint32_t>(kRomSegment) * 16;
  if (!vbe2) {
    qrv::StoreU32(block + kVbeOemStringPtr, FarPointer(kRomSegment, kRomOemStringOffset));
    qrv::StoreU32(block + kVbeVideoModePtr, FarPointer(kRomSegment, kRomModeListOffset));
    qrv::StoreU32(block + kVbeOemVendorNamePtr, FarPointer(kRomSegment, kRomVendorOffset));
    qrv::StoreU32(block + kVbeOemProductNamePtr, FarPointer(kRomSegment, kRomProductOffset));
    qrv::StoreU32(block + kVbeOemProductRevPtr, FarPointer(kRomSegment, kRomRevisionOffset));
  } else {
    // Mode list, then the strings, in the OEM data area at offset 256.
    std::uint16_t at = kVbeOemData;
    // Copies one item from ROM, stores its far pointer in the caller's own segment and moves on.
    // With the block at 2000:0010, the item at offset 256 gets the pointer 2000:0110.
    const auto place = [&](std::uint16_t rom_offset, std::size_t bytes, std::size_t field) {
      std::memcpy(block + at, rom + rom_offset, bytes);
      qrv::StoreU32(block + field, FarPointer(r.es, static_cast<std::uint16_t>(Low16(r.edi) + at)));
      at = static_cast<std::uint16_t>(at + bytes);
    };
    // The count starts at 2 to include the end mark: a list with one mode takes 4 bytes, an empty
    // one 2. The loop relies on WriteVideoRom having written 0xFFFF.
    std::size_t mode_bytes = 2;
    while (qrv::LoadU16(rom + kRomModeListOffset + mode_bytes - 2) != 0xFFFF) mode_bytes += 2;
    // Each sizeof includes the NUL. With one mode listed, the items start at 256, 260, 281, 285
    // and 299 and end at 303, well inside the 512 bytes.
    place(kRomModeListOffset, mode_bytes, kVbeVideoModePtr);
    place(kRomOemStringOffset, sizeof kOemString, kVbeOemStringPtr);
    place(kRomVendorOffset, sizeof kVendorName, kVbeOemVendorNamePtr);
    place(kRomProductOffset, sizeof kProductName, kVbeOemProductNamePtr);
    place(kRomRevisionOffset, sizeof kProductRevision, kVbeOemProductRevPtr);
  }
  SetLow16(r.eax, kVbeOk);
}

// The mode is the low nine bits of CX. A failure for another mode leaves the caller's block
// untouched.
void VbeModeInfo(Machine& m, Registers& r) {
  if ((Low16(r.ecx) & 0x1FF) != kMode110) {
    SetLow16(r.eax, kVbeFailed);
    return;
  }
  std::uint8_t* block = RealModeBuffer(m, r.es, Low16(r.edi), kModeInfoBlockSize);
  if (block == nullptr) {
    SetLow16(r.eax, kVbeFailed);
    return;
  }
  std::memset(block, 0, kModeInfoBlockSize);
  // Supported, optional information present, BIOS output, colour, graphics; windowed only.
  std::uint16_t attributes = 0x001F;
  // Clearing bit 0 turns 0x1F into 0x1E: the call still succeeds and describes the mode, but marks
  // it as not supported.
  if (m.settings.vesa == Vesa::kNo110) attributes &= static_cast<std::uint16_t>(~1u);
  qrv::StoreU16(block + kModeAttributes, attributes);
  block[kModeWinAAttributes] = m.settings.window_a_attributes;  // 7: there, readable, writable
  block[kModeWinBAttributes] = 0x00;                            // no window B
  qrv::StoreU16(block + kModeWinGranularity, static_cast<std::uint16_t>(m.settings.granularity_kb));
  qrv::StoreU16(block + kModeWinSize, 64);
  qrv::StoreU16(block + kModeWinASegment, 0xA000);
  qrv::StoreU16(block + kModeWinBSegment, 0);
  qrv::StoreU32(block + kModeWinFuncPtr, 0);
  qrv::StoreU16(block + kModeBytesPerScanLine, kModePitchBytes);
  qrv::StoreU16(block + kModeXResolution, kModeWidthPx);
  qrv::StoreU16(block + kModeYResolution, kModeHeightPx);
  block[kModeXCharSize] = 8;
  block[kModeYCharSize] = 16;
  block[kModeNumberOfPlanes] = 1;
  // Three 5-bit channels make 15 bits, and the reserved bit fills the 16-bit pixel: red in bits 10
  // to 14, green in 5 to 9, blue in 0 to 4. Pure red is 0x7C00.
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
  SetLow16(r.eax, kVbeOk);
}

// BX holds the mode in bits 0 to 8, the linear frame buffer request in bit 14 and "keep memory" in
// bit 15. So 0x8110 asks for mode 0x110 with its picture kept.
void VbeSetMode(Machine& m, Registers& r) {
  const int mode = Low16(r.ebx) & 0x1FF;
  const bool linear = (Low16(r.ebx) & 0x4000) != 0;
  const bool keep_memory = (Low16(r.ebx) & 0x8000) != 0;
  if (mode == kTextMode && !linear) {
    EnterTextMode(m);
    SetLow16(r.eax, kVbeOk);
    return;
  }
  // EnterMode110 stands last because it changes the card and the window: the short circuit runs it
  // only once every other condition for refusal has been ruled out.
  if (mode != kMode110 || linear || m.settings.vesa != Vesa::kYes || m.settings.refuse_mode_set ||
      !EnterMode110(m, !keep_memory)) {
    SetLow16(r.eax, kVbeFailed);
    return;
  }
  SetLow16(r.eax, kVbeOk);
}

// BL picks the window and BH the function, 0 to set and 1 to read. DX counts in granularity units,
// not bytes: at 4 KB, DX = 16 puts the window at byte 65536.
void VbeWindowControl(Machine& m, Registers& r) {
  const int window = Low16(r.ebx) & 0xFF;
  const int function = High8(r.ebx);
  if (window != 0) {  // the card has window A only
    SetLow16(r.eax, kVbeFailed);
    return;
  }
  if (function == 0) {
    // The position is kept in the caller's units as well, so that function 1 gives back exactly
    // the DX that was set.
    m.card.window_a_position = Low16(r.edx);
    m.card.window_a_bytes = static_cast<std::uint32_t>(Low16(r.edx)) * GranularityBytes(m);
    SetLow16(r.eax, kVbeOk);
  } else if (function == 1) {
    SetLow16(r.edx, m.card.window_a_position);
    SetLow16(r.eax, kVbeOk);
  } else {
    SetLow16(r.eax, kVbeFailed);
  }
}

}  // namespace

// Results go back through the registers in r. A service that is not answered here returns with
// them unchanged, while an unknown VBE function gets the failure code.
void VideoBios(Machine& m, Registers& r) {
  const int ah = High8(r.eax);
  if (ah == kVbe) {
    // A BIOS without VBE does not know function 4Fh and leaves AX as it was.
    if (m.settings.vesa == Vesa::kNone || !m.host.display_available) return;
    switch (r.eax & 0xFF) {
      case kVbeControllerInfo:
        VbeControllerInfo(m, r);
        break;
      case kVbeModeInfo:
        VbeModeInfo(m, r);
        break;
      case kVbeSetMode:
        VbeSetMode(m, r);
        break;
      case kVbeGetMode:
        SetLow16(r.ebx, static_cast<std::uint16_t>(m.card.mode));
        SetLow16(r.eax, kVbeOk);
        break;
      case kVbeWindowControl:
        VbeWindowControl(m, r);
        break;
      default:
        SetLow16(r.eax, kVbeFailed);
        break;
    }
    return;
  }
  // Bit 7 of AL is the BIOS flag for keeping the memory, so the mask drops it: AL = 83h selects
  // text mode just as 03h does. Other modes are ignored.
  if (ah == kSetMode) {
    // Standard mode set: the card answers text mode 3 only.
    if ((r.eax & 0x7F) == kTextMode) EnterTextMode(m);
    return;
  }
  if (ah == kGetMode) {
    // AH is the number of columns, AL the mode: 0x5003 in text mode. Mode 0x110 does not fit in
    // AL, so 0x7F stands for it.
    SetLow16(r.eax,
             static_cast<std::uint16_t>((80 << 8) | (m.card.mode == kTextMode ? kTextMode : 0x7F)));
    // BH is the active page, always 0 here; BL and the upper half of EBX keep their values.
    r.ebx &= 0xFFFF00FFu;
  }
}

// Has to run before function 4F00h is answered, which copies or points to this data. The mode list
// follows the vesa setting as it is at this call.
void WriteVideoRom(Machine& m) {
  std::uint8_t* rom = m.dos.low_memory.data() + static_cast<std::uint32_t>(kRomSegment) * 16;
  std::memcpy(rom + kRomOemStringOffset, kOemString, sizeof kOemString);
  std::memcpy(rom + kRomVendorOffset, kVendorName, sizeof kVendorName);
  std::memcpy(rom + kRomProductOffset, kProductName, sizeof kProductName);
  std::memcpy(rom + kRomRevisionOffset, kProductRevision, sizeof kProductRevision);
  std::uint8_t* modes = rom + kRomModeListOffset;
  std::size_t n = 0;
  // With kYes the list is 0x110, 0xFFFF. With the other settings n stays 0 and the end mark is the
  // whole list.
  if (m.settings.vesa == Vesa::kYes) qrv::StoreU16(modes + 2 * n++, kMode110);
  qrv::StoreU16(modes + 2 * n, 0xFFFF);
}

}  // namespace platform::detail
