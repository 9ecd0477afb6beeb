#pragma once

#include <string>

namespace quillmon {

// The name of the host as the kernel has it for this process's UTS
// namespace (uname's nodename, what gethostname gives); empty should uname
// fail.
std::string HostName();

}  // namespace quillmon
