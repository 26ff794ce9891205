/*
 * Replaces the global operator new and delete with a pair that goes through Allocate and Release.
 * Allocate adds each requested size to a shared live total and raises a shared peak; Release reads
 * the size back from the front of the block and takes it off, so no table of blocks is needed.
 * Both totals are atomics, since threads may allocate at the same time. Array forms also tell the
 * hook, if one is set, about nothrow new[] and about delete[].
 */
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Sums of the sizes asked for; the prefix in front of each block is not counted.
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};
std::atomic<allocation_counter::ArrayHook> array_hook{nullptr};

// Each block carries its size in front, so that a release can count it off.
constexpr std::size_t kSizePrefix = alignof(std::max_align_t);

// On failure gives null with both totals untouched; the callers throw or pass the null on.
void* Allocate(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kSizePrefix));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  const std::int64_t now = live_bytes += static_cast<std::int64_t>(size);
  std::int64_t peak = peak_bytes.load();
  // A failed exchange loads the current peak into `peak`, so the loop ends once this total is
  // stored or another thread has stored one at least as high.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return block + kSizePrefix;
}

void Release(void* p) {
  if (!p) return;
  unsigned char* block = static_cast<unsigned char*>(p) - kSizePrefix;
  std::size_t size;
  std::memcpy(&size, block, sizeof size);
  live_bytes -= static_cast<std::int64_t>(size);
  std::free(block);
}

}  // namespace

namespace allocation_counter {

std::int64_t Live() {
  return live_bytes.load();
}
std::int64_t Peak() {
  return peak_bytes.load();
}
void ResetPeak() {
  peak_bytes = live_bytes.load();
}
void SetArrayHook(ArrayHook hook) {
  array_hook = hook;
}

}  // namespace allocation_counter

// GCC sees malloc'd memory reach free through inlined operator delete and warns; the pairing
// is correct because every operator new here allocates with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  void* p = Allocate(size);
  if (p != nullptr) {
    if (auto hook = array_hook.load()) hook(p, size, true);
  }
  return p;
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  // The hook runs before the release, while the block is still allocated. It gets 0 for the size,
  // so a hook that needs the size must remember it by address from the allocation.
  if (auto hook = array_hook.load(); hook != nullptr && p != nullptr) hook(p, 0, false);
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  if (auto hook = array_hook.load(); hook != nullptr && p != nullptr) hook(p, 0, false);
  Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  if (auto hook = array_hook.load(); hook != nullptr && p != nullptr) hook(p, 0, false);
  Release(p);
}
#pragma GCC diagnostic pop
