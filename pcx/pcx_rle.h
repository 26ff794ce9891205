// PCX run-length coding of one line of bytes.
//
// A count byte 0xC0 | n (n = 1..63) is followed by the value repeated n times; any byte below
// 0xC0 stands for itself. The encoder covers at most 63 bytes with one pair, writes a pair for
// every run of two or more and for every single byte >= 0xC0, and writes other single bytes
// bare, so 05 05 05 C8 07 becomes C3 05 C1 C8 07.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcx_run_bytes.h"

namespace qrv {

// Output bytes an encoded line of `length` bytes can take at most: one pair per input byte,
// plus one byte of slack.
inline constexpr std::size_t PcxEncodedLineCapacity(std::size_t length) {
  return 2 * length + 1;
}

// Encodes `length` bytes from `line` into `out`, which must hold at least
// PcxEncodedLineCapacity(length) bytes (it is never checked for room). Returns the number of
// bytes written. Runs never reach outside [line, line + length).
std::size_t EncodePcxLine(const std::uint8_t* line, std::size_t length, std::uint8_t* out);

}  // namespace qrv
