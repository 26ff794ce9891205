#include "pcx/pcx_rle.h"

#include <bit>
#include <cstring>

namespace qrv {
namespace {

constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Non-zero exactly when some byte of v is zero.
std::uint64_t AnyZeroByte(std::uint64_t v) {
  return (v - kLowBits) & ~v & kHighBits;
}

// Index, in memory order, of the first non-zero byte of a word loaded from memory.
int FirstNonZeroByte(std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    return std::countr_zero(v) / 8;
  } else {
    return std::countl_zero(v) / 8;
  }
}

// Number of bytes equal to b from p onwards, stopping at end.
std::size_t CountEqual(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t b) {
  const std::uint8_t* q = p;
  const std::uint64_t pattern = kLowBits * b;
  while (end - q >= 8) {
    const std::uint64_t diff = Load64(q) ^ pattern;
    if (diff != 0) return static_cast<std::size_t>(q - p) + FirstNonZeroByte(diff);
    q += 8;
  }
  while (q < end && *q == b) ++q;
  return static_cast<std::size_t>(q - p);
}

}  // namespace

std::size_t EncodePcxLine(const std::uint8_t* line, std::size_t length, std::uint8_t* out) {
  const std::uint8_t* p = line;
  const std::uint8_t* const end = line + length;
  std::uint8_t* o = out;
  while (p < end) {
    // Eight bytes that are each below 0xC0 and each differ from the byte after them are
    // written as they are. The ninth byte read is the neighbour of the eighth, so the word
    // pair needs nine bytes of line.
    while (end - p >= 9) {
      const std::uint64_t x = Load64(p);
      const std::uint64_t next = Load64(p + 1);
      if ((AnyZeroByte(x ^ next) | (x & (x << 1) & kHighBits)) != 0) break;
      std::memcpy(o, p, 8);
      o += 8;
      p += 8;
    }
    if (p == end) break;

    // One run: the value and every equal byte after it, cut into pairs of at most 63.
    const std::uint8_t b = *p++;
    std::size_t run = 1 + CountEqual(p, end, b);
    p += run - 1;
    while (run >= kPcxMaxRun) {
      *o++ = kPcxRunFlag | kPcxMaxRun;
      *o++ = b;
      run -= kPcxMaxRun;
    }
    if (run >= 2 || (run == 1 && b >= kPcxRunFlag)) {
      *o++ = static_cast<std::uint8_t>(kPcxRunFlag | run);
      *o++ = b;
    } else if (run == 1) {
      *o++ = b;
    }
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace qrv
