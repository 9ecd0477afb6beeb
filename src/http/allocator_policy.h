#pragma once

namespace quillmon::http {

// How the process's allocator treats the memory scrapes free. Each scrape
// runs on a worker thread, and by default every such thread may get an arena
// of its own whose free pages are rarely handed back; these two calls are the
// whole policy.

// Before any thread starts: two arenas and fixed release thresholds.
void LimitAllocatorArenas();

// Hands every arena's free pages back to the kernel. The worker pool calls
// it when the last of overlapping scrapes ends.
void ReleaseFreeMemory();

}  // namespace quillmon::http
