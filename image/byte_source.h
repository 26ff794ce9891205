// Where the readers take their bytes from: an open file or a buffer in memory. Reads name
// their offset; nothing outside the source is read, and a read that reaches past its end is
// short. The source borrows what it reads from: the caller keeps the file open (and closes it)
// and the memory alive while the source is in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qrv {

class ByteSource {
 public:
  // A source with no bytes; every read is empty.
  ByteSource() = default;
  // The bytes of a stream open for binary reading. Its size is taken now, by seeking to its
  // end (where the stream is left: reads name their offset and never move it); a stream that cannot
  // seek (a pipe, a terminal) gives a source that is not valid.
  static ByteSource File(std::FILE* file);
  // `size` bytes at `data`.
  static ByteSource Memory(const std::uint8_t* data, std::size_t size);

  // Whether the source has a file or memory behind it.
  bool valid() const { return file_ != nullptr || memory_ != nullptr; }
  std::int64_t size() const { return size_; }
  // The stream behind a file source, else null.
  std::FILE* file() const { return file_; }
  // The bytes [offset, offset + count) when the source is memory and holds them all, else null:
  // a reader may use them in place instead of copying them.
  const std::uint8_t* Span(std::int64_t offset, std::int64_t count) const;

  // Copies up to `count` bytes from `offset` on into `destination` and returns how many were
  // copied: fewer when the source ends first (or a file read comes up short), 0 for an offset
  // outside it.
  std::int64_t Read(std::int64_t offset, std::uint8_t* destination, std::int64_t count) const;
  // Fills all `count` bytes at `destination` from `offset` on; whatever lies outside the source
  // (before its start, past its end, or missing from a short read) becomes 0.
  void ReadZeroFilled(std::int64_t offset, std::uint8_t* destination, std::int64_t count) const;

 private:
  std::FILE* file_ = nullptr;
  const std::uint8_t* memory_ = nullptr;
  std::int64_t size_ = 0;
};

}  // namespace qrv
