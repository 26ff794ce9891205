// The VBE 2.0 information blocks as the video BIOS writes them: byte layouts with named
// offsets, filled with the explicit little-endian stores of image/byte_order.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// VbeInfoBlock (function 4F00h): 512 bytes with a "VBE2" request, 256 without.
inline constexpr std::size_t kVbeInfoBlockSize = 512;
inline constexpr std::size_t kVbeSignature = 0;          // 4 bytes "VESA"
inline constexpr std::size_t kVbeVersion = 4;            // u16, BCD
inline constexpr std::size_t kVbeOemStringPtr = 6;       // far pointer
inline constexpr std::size_t kVbeCapabilities = 10;      // u32
inline constexpr std::size_t kVbeVideoModePtr = 14;      // far pointer to a 0xFFFF-ended list
inline constexpr std::size_t kVbeTotalMemory = 18;       // u16, 64 KB blocks
inline constexpr std::size_t kVbeOemSoftwareRev = 20;    // u16
inline constexpr std::size_t kVbeOemVendorNamePtr = 22;  // far pointer
inline constexpr std::size_t kVbeOemProductNamePtr = 26;
inline constexpr std::size_t kVbeOemProductRevPtr = 30;
inline constexpr std::size_t kVbeReserved = 34;  // 222 bytes
inline constexpr std::size_t kVbeOemData = 256;  // 256 bytes
static_assert(kVbeReserved + 222 == kVbeOemData && kVbeOemData + 256 == kVbeInfoBlockSize);

// ModeInfoBlock (function 4F01h): 256 bytes.
inline constexpr std::size_t kModeInfoBlockSize = 256;
inline constexpr std::size_t kModeAttributes = 0;  // u16
inline constexpr std::size_t kModeWinAAttributes = 2;
inline constexpr std::size_t kModeWinBAttributes = 3;
inline constexpr std::size_t kModeWinGranularity = 4;  // u16, KB
inline constexpr std::size_t kModeWinSize = 6;         // u16, KB
inline constexpr std::size_t kModeWinASegment = 8;
inline constexpr std::size_t kModeWinBSegment = 10;
inline constexpr std::size_t kModeWinFuncPtr = 12;  // far pointer
inline constexpr std::size_t kModeBytesPerScanLine = 16;
inline constexpr std::size_t kModeXResolution = 18;
inline constexpr std::size_t kModeYResolution = 20;
inline constexpr std::size_t kModeXCharSize = 22;
inline constexpr std::size_t kModeYCharSize = 23;
inline constexpr std::size_t kModeNumberOfPlanes = 24;
inline constexpr std::size_t kModeBitsPerPixel = 25;
inline constexpr std::size_t kModeNumberOfBanks = 26;
inline constexpr std::size_t kModeMemoryModel = 27;
inline constexpr std::size_t kModeBankSize = 28;
inline constexpr std::size_t kModeNumberOfImagePages = 29;
inline constexpr std::size_t kModeReserved0 = 30;
inline constexpr std::size_t kModeRedMaskSize = 31;
inline constexpr std::size_t kModeRedFieldPosition = 32;
inline constexpr std::size_t kModeGreenMaskSize = 33;
inline constexpr std::size_t kModeGreenFieldPosition = 34;
inline constexpr std::size_t kModeBlueMaskSize = 35;
inline constexpr std::size_t kModeBlueFieldPosition = 36;
inline constexpr std::size_t kModeRsvdMaskSize = 37;
inline constexpr std::size_t kModeRsvdFieldPosition = 38;
inline constexpr std::size_t kModeDirectColorModeInfo = 39;
inline constexpr std::size_t kModePhysBasePtr = 40;  // u32
inline constexpr std::size_t kModeReserved1 = 50;    // to the end
static_assert(kModeReserved1 < kModeInfoBlockSize);

}  // namespace platform
