#pragma once

#include <linux/nvme_ioctl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "util/error.h"
#include "util/unique_fd.h"

namespace quillmon::collectors {

// The one way the NVMe health collector reaches a controller: its
// character device opened read-only, and an admin command passed to it.
// The kernel's channel is NVME_IOCTL_ADMIN_CMD on /dev/nvmeN; tests put a
// fake controller behind it.
class NvmeAdminChannel {
 public:
  virtual ~NvmeAdminChannel() = default;

  // The controller's character device, opened read-only. A failure carries
  // the path and errno.
  virtual Result<UniqueFd> Open(const std::string& path) = 0;
  // Passes `command` to the controller behind `fd` and waits for it to
  // complete: the command's NVMe status (0 for success), or the system
  // error of the call (EACCES without CAP_SYS_ADMIN, ENOTTY for a device
  // that is no NVMe controller).
  virtual Result<std::uint32_t> AdminCommand(int fd, nvme_admin_cmd& command) = 0;
};

// NVME_IOCTL_ADMIN_CMD on the kernel's NVMe character devices.
std::shared_ptr<NvmeAdminChannel> KernelNvmeAdminChannel();

}  // namespace quillmon::collectors
