// Work done on several threads while its results are taken back in the order it was handed
// out: the caller pushes items (say, frames it loaded from a file, which only one thread can
// read), worker threads do the work on each, and PopOldest gives back the items in push order
// once theirs is done, so files and messages come out as with one thread. With one worker the
// items are also worked on one after the other, in push order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qrv {

// Threads for `jobs` (0: one per core).
inline int WorkerThreads(int jobs) {
  if (jobs > 0) return jobs;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

template <class Item>
class OrderedWork {
 public:
  // The work on one item; `worker` (0 to threads() - 1) tells which thread does it, for state
  // that each thread keeps of its own.
  using Work = std::function<void(Item& item, std::size_t worker)>;

  // Starts `threads` workers (at least one). When the system gives fewer, the ones it gave do
  // the work; when it gives none, Push does each item's work on the calling thread.
  OrderedWork(int threads, Work work) : work_(std::move(work)) {
    if (threads < 1) threads = 1;
    try {
      for (int i = 0; i < threads; ++i) {
        const std::size_t worker = workers_.size();
        workers_.emplace_back([this, worker] { Run(worker); });
      }
    } catch (const std::system_error&) {
      // No more threads: the ones started do the work.
    }
  }
  OrderedWork(int threads, std::function<void(Item&)> work)
      : OrderedWork(threads, [work = std::move(work)](Item& item, std::size_t) { work(item); }) {}
  // Every item pushed is worked on before the workers end.
  ~OrderedWork() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_workers_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // Items pushed and not yet popped: keep it to a few per thread to bound the memory.
  std::size_t in_flight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.size();
  }
  std::size_t threads() const { return workers_.empty() ? 1 : workers_.size(); }

  void Push(std::unique_ptr<Item> item) {
    if (workers_.empty()) {
      work_(*item, 0);
      slots_.push_back(Slot{std::move(item), true});
      ++taken_;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots_.push_back(Slot{std::move(item), false});
    }
    wake_workers_.notify_one();
  }

  // The oldest item when its work is done already; null otherwise. Never waits.
  std::unique_ptr<Item> PopOldestIfDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slots_.empty() || !slots_.front().done) return nullptr;
    std::unique_ptr<Item> item = std::move(slots_.front().item);
    slots_.pop_front();
    --taken_;
    return item;
  }

  // The oldest item, once its work is done; null when none is in flight.
  std::unique_ptr<Item> PopOldest() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (slots_.empty()) return nullptr;
    done_.wait(lock, [this] { return slots_.front().done; });
    std::unique_ptr<Item> item = std::move(slots_.front().item);
    slots_.pop_front();
    --taken_;  // the front was taken: it is done
    return item;
  }

 private:
  struct Slot {
    std::unique_ptr<Item> item;
    bool done;
  };

  // Workers take the items in push order, so the taken ones are the first `taken_` slots and
  // the next to take is found without looking through the queue.
  void Run(std::size_t worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_workers_.wait(lock, [&] { return taken_ < slots_.size() || stopping_; });
      if (taken_ == slots_.size()) return;
      Slot* slot = &slots_[taken_];
      ++taken_;
      Item* item = slot->item.get();
      lock.unlock();
      work_(*item, worker);
      lock.lock();
      slot->done = true;  // a deque keeps its elements in place while only its ends change
      done_.notify_all();
    }
  }

  Work work_;
  mutable std::mutex mutex_;
  std::condition_variable wake_workers_;
  std::condition_variable done_;
  std::deque<Slot> slots_;
  std::size_t taken_ = 0;  // slots at the front a worker is on or has done
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace qrv
