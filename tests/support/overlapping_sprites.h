// Sprite files whose frames describe far more pixels than the files hold, made in code: the
// inputs that a reader holding every frame must not let grow with the square of their size.
#pragma once

#include <cstdint>
#include <vector>

#include "image/byte_order.h"

namespace overlapping_sprites {

using Bytes = std::vector<std::uint8_t>;

inline void PutS32(Bytes& bytes, std::size_t at, std::int32_t value) {
  qrv::StoreS32(bytes.data() + at, value);
}

// A SpriteHeader and a table of `entries` entries, the rest zero up to `size` bytes.
inline Bytes HeaderAndTable(std::int32_t entries, std::size_t size) {
  Bytes bytes(size, 0);
  bytes[0] = 'Q';
  bytes[1] = 'R';
  bytes[2] = 'V';
  PutS32(bytes, 4, 1);
  PutS32(bytes, 24, entries);
  return bytes;
}

// `frames` frame headers back to back behind the table, each frame `width` x 1 with width the
// whole file's size unless given: every frame's pixels run over the headers after it and past
// the end of the file, so the frames describe about `frames` times the file.
inline Bytes HeadersBackToBack(std::int32_t frames, std::int32_t width = 0) {
  const std::size_t first = 872 + 4 * static_cast<std::size_t>(frames);
  const std::size_t size = first + 80 * static_cast<std::size_t>(frames);
  Bytes bytes = HeaderAndTable(frames, size);
  if (width == 0) width = static_cast<std::int32_t>(size);
  for (std::int32_t i = 0; i < frames; ++i) {
    const std::size_t at = first + 80 * static_cast<std::size_t>(i);
    PutS32(bytes, 872 + 4 * static_cast<std::size_t>(i), static_cast<std::int32_t>(at));
    PutS32(bytes, at, width);
    PutS32(bytes, at + 4, 1);
    PutS32(bytes, at + 8, i);  // origin x: the frames differ
  }
  return bytes;
}

// One 1 x 1 frame that every one of `entries` table entries names: one frame, however many
// entries share it.
inline Bytes OneFrameEveryEntry(std::int32_t entries) {
  const std::size_t at = 872 + 4 * static_cast<std::size_t>(entries);
  Bytes bytes = HeaderAndTable(entries, at + 81);
  for (std::int32_t i = 0; i < entries; ++i) {
    PutS32(bytes, 872 + 4 * static_cast<std::size_t>(i), static_cast<std::int32_t>(at));
  }
  PutS32(bytes, at, 1);
  PutS32(bytes, at + 4, 1);
  bytes[at + 80] = 9;
  return bytes;
}

}  // namespace overlapping_sprites
