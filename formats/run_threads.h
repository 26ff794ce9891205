// Runs one piece of work on several threads at once: the calling thread is one of them.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace qrv::formats {

// Calls `work` on `threads` threads (this one included) and returns when all have finished.
// When the system gives fewer threads, the ones it gave and this one share the work, so
// `work` must take its parts from a common counter rather than count on a fixed share.
template <typename Work>
void RunOnThreads(std::size_t threads, const Work& work) {
  std::vector<std::thread> pool;
  try {
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads: the ones started and this one do the rest.
  }
  work();
  for (std::thread& thread : pool) thread.join();
}

}  // namespace qrv::formats
