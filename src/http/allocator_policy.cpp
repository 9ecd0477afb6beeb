#include "http/allocator_policy.h"

#include <malloc.h>

namespace quillmon::http {

void LimitAllocatorArenas() {
  // Two arenas serve overlapping scrapes well: most of their allocations are
  // small and taken from the per-thread cache without a lock.
  mallopt(M_ARENA_MAX, 2);
  // Fixed thresholds: by default freeing one large page body raises both, and
  // an arena then keeps up to twice that size of free memory for good.
  constexpr int kReleaseThreshold = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kReleaseThreshold);
  mallopt(M_TRIM_THRESHOLD, kReleaseThreshold);
}

void ReleaseFreeMemory() {
  malloc_trim(0);
}

}  // namespace quillmon::http
