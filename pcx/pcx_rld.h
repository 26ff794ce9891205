// PCX run-length decoding of a whole encoded stream.
//
// A byte b >= 0xC0 is a count byte: the next byte is written (b & 0x3F) times, so 0xC0 consumes
// its value byte and writes nothing. Any other byte is written once. The stream is one whole:
// runs continue across the ends of lines and planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pcx_run_bytes.h"

namespace qrv {

// Decodes `size` bytes from `data` into `out` until `capacity` bytes are written or the input
// is used up, whichever comes first; a run that would go past `capacity` is cut there, and a
// count byte without its value byte writes nothing. Bytes of `out` that the data does not reach
// are set to 0, so all `capacity` bytes are filled. Returns the number of decoded bytes. Nothing
// outside [data, data + size) is read and nothing outside [out, out + capacity) is written.
inline std::size_t DecodePcxRle(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                                std::size_t capacity) {
  std::size_t in = 0;
  std::size_t written = 0;
  while (in < size && written < capacity) {
    const std::uint8_t b = data[in];
    if (b < kPcxRunFlag) {
      out[written++] = b;
      ++in;
      continue;
    }
    if (size - in < 2) break;  // the stream ends in the middle of a run
    const std::size_t count = b & kPcxCountMask;
    const std::size_t room = capacity - written;
    if (room >= 64) {
      // A fill of fixed size compiles to a few wide stores, much faster than a call for each
      // short run. The bytes past the run are overwritten by what follows, or cleared below.
      std::memset(out + written, data[in + 1], 64);
      written += count;
    } else {
      const std::size_t cut = count < room ? count : room;
      std::memset(out + written, data[in + 1], cut);
      written += cut;
    }
    in += 2;
  }
  std::memset(out + written, 0, capacity - written);
  return written;
}

}  // namespace qrv
