// Memory shared by inputs decoded on several threads at once. Each input takes what it is about
// to decode from one budget through a share of its own and gives it back when the input is
// done; an input starts decoding only when the others leave room for it (or when none is
// decoding, so that a frame larger than the whole budget is still read, alone). A few files
// that each describe a large frame in a few bytes are then read one after the other instead of
// all at once on every core.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qrv::formats {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::int64_t bytes) : limit_(bytes) {}

  std::int64_t in_use() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_use_;
  }

 private:
  friend class MemoryBudgetShare;

  void Take(std::int64_t bytes, bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait) room_.wait(lock, [&] { return in_use_ == 0 || in_use_ + bytes <= limit_; });
    in_use_ += bytes;
  }
  void Give(std::int64_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      in_use_ -= bytes;
    }
    room_.notify_all();
  }

  const std::int64_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::int64_t in_use_ = 0;
};

// One input's part of a budget; what it took goes back when it ends.
class MemoryBudgetShare {
 public:
  explicit MemoryBudgetShare(MemoryBudget* budget) : budget_(budget) {}
  ~MemoryBudgetShare() {
    if (budget_ && held_ > 0) budget_->Give(held_);
  }
  MemoryBudgetShare(const MemoryBudgetShare&) = delete;
  MemoryBudgetShare& operator=(const MemoryBudgetShare&) = delete;

  // Takes `bytes` before they are allocated. The first take of a share waits for room; later
  // ones never wait (the input is half read, and waiting on the others while holding memory
  // could wait for ever).
  void Take(std::int64_t bytes) {
    if (!budget_ || bytes <= 0) return;
    budget_->Take(bytes, held_ == 0);
    held_ += bytes;
  }
  std::int64_t held() const { return held_; }

 private:
  MemoryBudget* budget_;
  std::int64_t held_ = 0;
};

}  // namespace qrv::formats
