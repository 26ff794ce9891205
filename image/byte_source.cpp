#include "image/byte_source.h"

#include <cstring>

#include "host/files.h"

namespace qrv {

ByteSource ByteSource::File(std::FILE* file) {
  ByteSource source;
  if (!file || std::fseek(file, 0, SEEK_END) != 0) return source;
  // Every read seeks to its own offset, so the stream may stay at its end.
  const long length = std::ftell(file);
  if (length < 0) return source;
  source.file_ = file;
  source.size_ = length;
  return source;
}

ByteSource ByteSource::Memory(const std::uint8_t* data, std::size_t size) {
  ByteSource source;
  static const std::uint8_t kNothing = 0;
  source.memory_ = data ? data : &kNothing;
  source.size_ = data ? static_cast<std::int64_t>(size) : 0;
  return source;
}

const std::uint8_t* ByteSource::Span(std::int64_t offset, std::int64_t count) const {
  if (!memory_ || offset < 0 || count < 0 || offset > size_ || count > size_ - offset) {
    return nullptr;
  }
  return memory_ + offset;
}

std::int64_t ByteSource::Read(std::int64_t offset, std::uint8_t* destination,
                              std::int64_t count) const {
  if (count <= 0 || offset < 0 || offset >= size_) return 0;
  if (count > size_ - offset) count = size_ - offset;
  if (memory_) {
    std::memcpy(destination, memory_ + offset, static_cast<std::size_t>(count));
    return count;
  }
  // Straight from the file at the offset: one system call, no copy through the stream's
  // buffer, and the stream's position stays where it is.
  return file_ ? host::ReadAt(file_, offset, destination, count) : 0;
}

void ByteSource::ReadZeroFilled(std::int64_t offset, std::uint8_t* destination,
                                std::int64_t count) const {
  if (count <= 0) return;
  // The part of [offset, offset + count) that lies inside the source.
  const std::int64_t first = offset < 0 ? 0 : offset;
  const std::int64_t end = (offset > size_ - count) ? size_ : offset + count;
  std::int64_t copied = 0;
  if (first < end) copied = Read(first, destination + (first - offset), end - first);
  // Zero what lies before the part read and what the read did not reach.
  std::memset(destination, 0, static_cast<std::size_t>(first < end ? first - offset : count));
  if (first < end) {
    const std::int64_t done = (first - offset) + copied;
    std::memset(destination + done, 0, static_cast<std::size_t>(count - done));
  }
}

}  // namespace qrv
