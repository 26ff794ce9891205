// The count byte of PCX run-length coding: the two high bits set, the low six bits the count.
#pragma once

#include <cstdint>

namespace qrv {

inline constexpr std::uint8_t kPcxRunFlag = 0xC0;  // a byte >= this is a count byte
inline constexpr std::uint8_t kPcxCountMask = 0x3F;
inline constexpr int kPcxMaxRun = kPcxCountMask;

}  // namespace qrv
