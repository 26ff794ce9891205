#include "image/byte_sink.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace qrv {

ByteSink::ByteSink(std::vector<std::uint8_t>* buffer) : memory_(buffer) {
  memory_->clear();
}

ByteSink::ByteSink() = default;

ByteSink::~ByteSink() {
  Discard();
}

bool ByteSink::OpenFile(const char* name) {
  Discard();
  memory_ = nullptr;
  ok_ = true;
  final_name_ = name;
  // Nothing stands there to protect: write under the final name, created exclusively so that a
  // file appearing meanwhile is not clobbered, and removed again if the save fails. Trying this
  // first spares a new file the rename and the look-up, which the converter's many small files
  // notice.
  file_ = std::fopen(name, "wbx");
  if (file_) {
    created_final_ = true;
    Unbuffer();
    return true;
  }
  if (errno != EEXIST) return false;
  std::error_code error;
  const auto status = std::filesystem::status(final_name_, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    // A device or pipe: there is nothing to replace, so write to it as it is.
    file_ = std::fopen(name, "wb");
    Unbuffer();
    return file_ != nullptr;
  }
  // A file stands there: write a temporary beside it and rename it over the old one at the end.
  for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
    temporary_name_ = final_name_ + ".part" + std::to_string(attempt);
    file_ = std::fopen(temporary_name_.c_str(), "wbx");
    if (!file_ && errno != EEXIST) break;
  }
  if (!file_) {
    temporary_name_.clear();
    return false;
  }
  Unbuffer();
  return true;
}

// The sink gathers a file's bytes itself and hands them over in one write, so the stream
// keeps no buffer of its own: a frame of the converter costs one write instead of three, and
// no look-up of the file for a buffer size.
void ByteSink::Unbuffer() {
  if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
}

void ByteSink::Write(const void* data, std::size_t count) {
  if (!ok_ || count == 0) return;
  if (memory_) {
    if (memory_->size() < memory_position_ + count) {
      try {
        memory_->resize(memory_position_ + count);
      } catch (const std::bad_alloc&) {
        ok_ = false;
        return;
      }
    }
    std::memcpy(memory_->data() + memory_position_, data, count);
    memory_position_ += count;
    return;
  }
  if (!file_) {
    ok_ = false;
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  try {
    pending_.insert(pending_.end(), bytes, bytes + count);
  } catch (const std::bad_alloc&) {
    ok_ = false;  // no memory to gather the bytes in: the save fails, nothing throws
    return;
  }
  if (pending_.size() >= kPendingLimit) FlushPending();
}

void ByteSink::FlushPending() {
  if (ok_ && !pending_.empty() &&
      std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size()) {
    ok_ = false;
  }
  pending_.clear();
}

void ByteSink::Seek(std::int64_t offset) {
  if (!ok_) return;
  if (memory_) {
    memory_position_ = static_cast<std::size_t>(offset);
    return;
  }
  FlushPending();
  if (!file_ || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) ok_ = false;
}

bool ByteSink::Commit() {
  if (memory_) return ok_;
  if (!file_) return false;
  FlushPending();
  if (std::fflush(file_) != 0 || std::ferror(file_)) ok_ = false;
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  if (ok_ && !temporary_name_.empty()) {
    if (std::rename(temporary_name_.c_str(), final_name_.c_str()) != 0) ok_ = false;
  }
  if (!ok_ && !temporary_name_.empty()) std::remove(temporary_name_.c_str());
  if (!ok_ && created_final_) std::remove(final_name_.c_str());
  temporary_name_.clear();
  created_final_ = false;
  return ok_;
}

void ByteSink::Discard() {
  pending_.clear();
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
    if (!temporary_name_.empty()) std::remove(temporary_name_.c_str());
    if (created_final_) std::remove(final_name_.c_str());
  }
  temporary_name_.clear();
  created_final_ = false;
}

}  // namespace qrv
