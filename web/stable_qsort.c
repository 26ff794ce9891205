// qsort as glibc's is for the quantiser (libimagequant) in the page: a stable merge sort, so
// that colours the comparison holds equal (of the same popularity) keep their order as they do
// natively. Emscripten's C library sorts by smoothsort, which is not stable: the palette then
// comes out in another order and the page's sprite file differs from the native one.
// Built with -Dqsort=qrv_stable_qsort like the quantiser's sources; here qsort is the library's.
#undef qsort
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static void merge_sort(char* base, char* scratch, size_t count, size_t size,
                       int (*compare)(const void*, const void*)) {
  if (count < 2) return;
  const size_t half = count / 2;
  merge_sort(base, scratch, half, size, compare);
  merge_sort(base + half * size, scratch, count - half, size, compare);
  char* left = base;
  char* const left_end = base + half * size;
  char* right = left_end;
  char* const right_end = base + count * size;
  char* out = scratch;
  while (left < left_end && right < right_end) {
    // The left one first when equal: stable.
    if (compare(left, right) <= 0) {
      memcpy(out, left, size);
      left += size;
    } else {
      memcpy(out, right, size);
      right += size;
    }
    out += size;
  }
  memcpy(out, left, (size_t)(left_end - left));
  out += left_end - left;
  memcpy(out, right, (size_t)(right_end - right));
  memcpy(base, scratch, count * size);
}

void qrv_stable_qsort(void* base, size_t count, size_t size,
                      int (*compare)(const void*, const void*)) {
  if (count < 2 || size == 0) return;
  char* scratch = count > SIZE_MAX / size ? NULL : malloc(count * size);
  if (scratch == NULL) {
    // glibc too falls back to its quicksort when it has no memory for the merge.
    qsort(base, count, size, compare);
    return;
  }
  merge_sort(base, scratch, count, size, compare);
  free(scratch);
}
