#include "pcx/pcx_rle.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrv {
namespace {

constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kLow7Bits = 0x7F7F7F7F7F7F7F7Full;

// Eight bytes as a little-endian word: lane k (bits 8k..8k+7) is p[k] on every host.
std::uint64_t LoadLanes(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native != std::endian::little) {
    std::uint64_t swapped = 0;
    for (int k = 0; k < 8; ++k) swapped = (swapped << 8) | ((v >> (8 * k)) & 0xFF);
    v = swapped;
  }
  return v;
}

// The high bit of every lane of v that is zero, and nothing else: no carry crosses a lane.
std::uint64_t ZeroLanes(std::uint64_t v) {
  return ~(((v & kLow7Bits) + kLow7Bits) | v | kLow7Bits);
}

// Index of the lowest non-zero lane; v must not be 0.
int LowestLane(std::uint64_t v) {
  return std::countr_zero(v) / 8;
}

// Number of bytes equal to b from p onwards, stopping at end.
std::size_t CountEqual(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t b) {
  const std::uint8_t* q = p;
  const std::uint64_t pattern = kLowBits * b;
  while (end - q >= 8) {
    const std::uint64_t diff = LoadLanes(q) ^ pattern;
    if (diff != 0) return static_cast<std::size_t>(q - p) + LowestLane(diff);
    q += 8;
  }
  while (q < end && *q == b) ++q;
  return static_cast<std::size_t>(q - p);
}

// Emits `run` bytes of b: pairs of 63, then a pair for what is left, or the byte alone when
// one byte below 0xC0 is left.
std::uint8_t* EmitRun(std::uint8_t* o, std::uint8_t b, std::size_t run) {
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
  return o;
}

}  // namespace

std::size_t EncodePcxLine(const std::uint8_t* line, std::size_t length, std::uint8_t* out) {
  const std::uint8_t* p = line;  // always at the start of a run
  const std::uint8_t* const end = line + length;
  std::uint8_t* o = out;
  // Eight lanes at a time, with the word of the bytes after them, so nine bytes of line. A
  // lane where the byte differs from its successor ends a run; the runs that end inside the
  // word are emitted from the word itself, and the next word starts at the run still open.
  // The output never runs out: what is used is at most twice the input consumed, and a step
  // stores one byte past its tokens at most (a bare copy stores what it consumes) while a whole
  // block of input and its successor byte remain.
#if defined(__SSE2__)
  // The same with sixteen lanes where the processor has SSE2 (every x86-64): half as many
  // loop exits whose count depends on the data, which is where the time goes on a figure.
  const __m128i high_threshold = _mm_set1_epi8(static_cast<char>(kPcxRunFlag));
  while (end - p >= 17) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    unsigned ends = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, next))) & 0xFFFFu;
    const unsigned high = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, high_threshold), x)));
    if (ends == 0xFFFFu && high == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x);
      o += 16;
      p += 16;
      continue;
    }
    if (ends == 0) {
      const std::uint8_t b = p[0];
      const std::size_t run = 17 + CountEqual(p + 17, end, b);
      o = EmitRun(o, b, run);
      p += run;
      continue;
    }
    unsigned start = 0;
    do {
      const unsigned last = static_cast<unsigned>(std::countr_zero(ends));
      ends &= ends - 1;
      const unsigned run = last - start + 1;  // at most 16
      const std::uint8_t b = p[start];
      const bool pair = run > 1 || b >= kPcxRunFlag;
      o[0] = pair ? static_cast<std::uint8_t>(kPcxRunFlag | run) : b;
      o[1] = b;
      o += pair ? 2 : 1;
      start = last + 1;
    } while (ends != 0);
    p += start;
  }
#endif
  while (end - p >= 9) {
    const std::uint64_t x = LoadLanes(p);
    const std::uint64_t next = LoadLanes(p + 1);
    std::uint64_t ends = ~ZeroLanes(x ^ next) & kHighBits;
    const std::uint64_t high = x & (x << 1) & kHighBits;  // lanes >= 0xC0
    if (ends == kHighBits && high == 0) {
      // Eight single bytes below 0xC0: they go out as they are.
      std::memcpy(o, p, 8);
      o += 8;
      p += 8;
      continue;
    }
    if (ends == 0) {
      // Nine or more equal bytes: a long run, counted on from the ninth.
      const std::uint8_t b = p[0];
      const std::size_t run = 9 + CountEqual(p + 9, end, b);
      o = EmitRun(o, b, run);
      p += run;
      continue;
    }
    int start = 0;
    do {
      const int last = LowestLane(ends);
      ends &= ends - 1;
      const int run = last - start + 1;  // at most 8
      const std::uint8_t b = static_cast<std::uint8_t>(x >> (8 * start));
      const bool pair = run > 1 || b >= kPcxRunFlag;
      o[0] = pair ? static_cast<std::uint8_t>(kPcxRunFlag | run) : b;
      o[1] = b;
      o += pair ? 2 : 1;
      start = last + 1;
    } while (ends != 0);
    p += start;
  }
  while (p < end) {
    const std::uint8_t b = *p;
    const std::size_t run = 1 + CountEqual(p + 1, end, b);
    o = EmitRun(o, b, run);
    p += run;
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace qrv
