/*
 * Collects file output in pending_ and passes it to file_ once a mebibyte has gathered, before a
 * seek and at Commit; with a caller's vector, bytes are copied straight in. A file sink needs a
 * successful OpenFile before Write. The first failure clears ok_, after which Write and Seek do
 * nothing and Commit returns false.
 */
#include "image/byte_sink.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace qrv {

ByteSink::ByteSink(std::vector<std::uint8_t>* buffer) : memory_(buffer) {
  memory_->clear();
}

ByteSink::ByteSink() = default;

ByteSink::~ByteSink() = default;

void ByteSink::Fail(int error) {
  if (ok_) error_ = error;
  ok_ = false;
}

bool ByteSink::OpenFile(const char* name, Durability durability) {
  file_.Abandon();
  pending_.clear();
  // Write, Seek and Commit test memory_ first, so a sink built on a buffer must drop it to reach
  // the file.
  memory_ = nullptr;
  ok_ = true;
  error_ = 0;
  const auto sync = durability == Durability::kPowerCut ? host::SaveFile::Sync::kBeforeRename
                                                        : host::SaveFile::Sync::kNone;
  if (!file_.Begin(name, sync)) {
    Fail(file_.error());
    errno = error_;
    return false;
  }
  return true;
}

// The sink gathers a file's bytes and hands them over in one write: a frame of the converter
// costs one system write, whatever pieces the encoder delivers it in.
void ByteSink::Write(const void* data, std::size_t count) {
  if (!ok_ || count == 0) return;
  if (memory_) {
    // Writing after a backward Seek overwrites in place; a gap is zero-filled: size 10, position
    // 12 and count 4 resize to 16.
    if (memory_->size() < memory_position_ + count) {
      try {
        memory_->resize(memory_position_ + count);
      } catch (const std::bad_alloc&) {
        Fail(ENOMEM);
        return;
      }
    }
    std::memcpy(memory_->data() + memory_position_, data, count);
    memory_position_ += count;
    return;
  }
  if (!file_.active()) {
    Fail(EBADF);
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  try {
    pending_.insert(pending_.end(), bytes, bytes + count);
  } catch (const std::bad_alloc&) {
    Fail(ENOMEM);  // no memory to gather the bytes in: the save fails, nothing throws
    return;
  }
  if (pending_.size() >= kPendingLimit) FlushPending();
}

void ByteSink::FlushPending() {
  if (ok_ && !pending_.empty() && !file_.Write(pending_.data(), pending_.size())) {
    Fail(file_.error());
  }
  pending_.clear();
}

void ByteSink::Seek(std::int64_t offset) {
  if (!ok_) return;
  if (offset < 0) {
    Fail(EINVAL);
    return;
  }
  if (memory_) {
    memory_position_ = static_cast<std::size_t>(offset);
    return;
  }
  // Gathered bytes belong at the old position, so they go out before it moves.
  FlushPending();
  if (ok_ && !file_.Seek(offset)) Fail(file_.error());
}

bool ByteSink::Commit() {
  if (memory_) return ok_;
  if (!file_.active()) {
    // An earlier failure, such as OpenFile's, keeps its own code instead of EBADF.
    if (ok_) Fail(EBADF);
    errno = error_;
    return false;
  }
  FlushPending();
  if (!ok_) {
    file_.Abandon();
  } else if (!file_.Finish()) {
    Fail(file_.error());
  }
  if (!ok_) errno = error_;
  return ok_;
}

}  // namespace qrv
