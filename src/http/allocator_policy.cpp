#include "http/allocator_policy.h"

#include <malloc.h>

namespace quillmon::http {

void LimitAllocatorArenas() {
  // Two arenas serve overlapping scrapes well: most of their allocations are
  // small and taken from the per-thread cache without a lock.
  mallopt(M_ARENA_MAX, 2);
  // Fixed thresholds: by default freeing one large page body raises both, and
  // an arena then keeps up to twice that size of free memory for good. 512 KiB
  // holds a scrape's page and working set (a 2,000-series page is ~200 KB):
  // below that, each scrape would map fresh pages for its page, fault them
  // in, unmap them and trim the heap, and every such page fault costs more
  // than writing the page into it.
  constexpr int kReleaseThreshold = 512 * 1024;
  mallopt(M_MMAP_THRESHOLD, kReleaseThreshold);
  mallopt(M_TRIM_THRESHOLD, kReleaseThreshold);
}

void ReleaseFreeMemory() {
  malloc_trim(0);
}

}  // namespace quillmon::http
