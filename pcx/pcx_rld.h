// PCX run-length decoding of a whole encoded stream.
//
// A byte b >= 0xC0 is a count byte: the next byte is written (b & 0x3F) times, so 0xC0 consumes
// its value byte and writes nothing. Any other byte is written once. The stream is one whole:
// runs continue across the ends of lines and planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qrv {

// Decodes `size` bytes from `data` into `out` until `capacity` bytes are written or the input
// is used up, whichever comes first; a run that would go past `capacity` is cut there, and a
// count byte without its value byte writes nothing. Returns the number of bytes written.
// Nothing outside [data, data + size) is read and nothing outside [out, out + capacity) is
// written.
inline std::size_t DecodePcxRle(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                                std::size_t capacity) {
  std::size_t in = 0;
  std::size_t written = 0;
  while (in < size && written < capacity) {
    const std::uint8_t b = data[in];
    if (b >= 0xC0) {
      if (size - in < 2) break;  // the stream ends in the middle of a run
      std::size_t count = b & 0x3F;
      if (count > capacity - written) count = capacity - written;
      std::memset(out + written, data[in + 1], count);
      written += count;
      in += 2;
    } else {
      // A stretch of literal bytes is copied in one go.
      const std::size_t room = capacity - written;
      const std::size_t left = size - in;
      const std::size_t limit = room < left ? room : left;
      std::size_t stretch = 1;
      while (stretch < limit && data[in + stretch] < 0xC0) ++stretch;
      std::memcpy(out + written, data + in, stretch);
      written += stretch;
      in += stretch;
    }
  }
  return written;
}

}  // namespace qrv
