// FrameBudget: which frames of a sprite file a reader refuses so that no file makes a reader
// that holds its frames hold much more than the file.
//
// Each frame is no larger than the file, but n frame headers back to back, each claiming about
// the file's size in pixels, describe n times the file: their pixels run over the headers after
// them and past the end of the file. Pixels that a frame takes from outside the file (read as 0)
// or from bytes that the file's own structures (the SpriteHeader, the frame table, the extra
// records, every frame's header and palette) or another frame's pixels already use are borrowed.
// Frames are taken in the order of their table entries; a frame that borrows nothing is always
// accepted, one that borrows is accepted while the pixels borrowed by the frames accepted before
// it and by itself stay within the file's size plus the frame's own pixels. Whoever holds every
// frame accepted holds at most the file's bytes once, plus the file's size, plus one frame.
// Entries that share an offset are one frame: counted once, accepted or refused together.
//
// An ordinary file (frames apart from each other and from the tables, a frame cut by the end of
// the file) borrows at most one frame's pixels and has every frame accepted.
#pragma once

#include <cstdint>

#include "byte_source.h"

namespace qrv {

class FrameBudget {
 public:
  FrameBudget() = default;
  ~FrameBudget() { delete[] refused_; }
  FrameBudget(const FrameBudget&) = delete;
  FrameBudget& operator=(const FrameBudget&) = delete;

  // Measures the frames of the file in `source` whose frame offset table is `offsets` (`count`
  // entries, right behind the SpriteHeader) and whose extra records are the `extra_bytes` at
  // `extra_offset`. Reads every distinct frame's header once, in the order of the file; holds
  // about 40 bytes an entry while it runs, and a bit an entry after it when a frame is refused.
  // False, with the budget as it was, when memory for it cannot be had.
  bool Measure(const ByteSource& source, const std::int32_t* offsets, std::int32_t count,
               std::int64_t extra_offset, std::int64_t extra_bytes);
  // Whether the frame of table entry `index` is refused (false outside the table measured).
  bool Refuses(std::int32_t index) const {
    return refused_ && index >= 0 && index < entries_ &&
           (refused_[index >> 3] >> (index & 7) & 1) != 0;
  }
  // The entries refused, and the pixels the frames accepted borrow.
  std::int32_t RefusedFrames() const { return refused_count_; }
  std::int64_t BorrowedPixels() const { return borrowed_; }
  // Takes over what `other` measured, leaving it empty.
  void Take(FrameBudget& other);
  void Clear();

 private:
  std::uint8_t* refused_ = nullptr;  // a bit an entry; null while nothing is refused
  std::int32_t entries_ = 0;
  std::int32_t refused_count_ = 0;
  std::int64_t borrowed_ = 0;
};

}  // namespace qrv
