/*
 * Changes the soft limit only when it is below the wanted value, so it never lowers it, and passes
 * the hard limit back unchanged.
 */
#include "support/open_files.h"

namespace quillmon::testing {

bool RaiseOpenFilesLimit(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < wanted) return false;
  if (limit.rlim_cur >= wanted) return true;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace quillmon::testing
