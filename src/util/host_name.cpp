/*
 * Copies the node name out of a stack-local uname result.
 */
#include "util/host_name.h"

#include <sys/utsname.h>

namespace quillmon {

std::string HostName() {
  struct utsname names {};
  if (uname(&names) != 0) return {};
  return names.nodename;
}

}  // namespace quillmon
