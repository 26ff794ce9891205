// Counts the bytes held through operator new and new[] (every thread), so that a test or a fuzz
// check can bound what a reader allocates for an input without allocating it for real on a
// machine that could not. Linking a program that calls these replaces its operator new and
// delete with ones that go through malloc and free, with the size kept in front of each block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace allocation_counter {

// Bytes held now.
std::int64_t Live();
// The most bytes held since the last ResetPeak (or the start).
std::int64_t Peak();
// Starts a new peak from what is held now.
void ResetPeak();

// Called with each block that a nothrow new[] hands out (`allocated`) and with each block that
// delete[] takes back, for a test that follows particular buffers (say, of one size); null for
// none. The hook must not allocate.
using ArrayHook = void (*)(void* block, std::size_t bytes, bool allocated);
void SetArrayHook(ArrayHook hook);

// Runs `work` and gives the most bytes it held at once beyond what was held before it.
template <typename Work>
std::int64_t PeakDuring(Work&& work) {
  const std::int64_t before = Live();
  ResetPeak();
  work();
  return Peak() - before;
}

}  // namespace allocation_counter
