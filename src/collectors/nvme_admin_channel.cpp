/*
 * Reaches NVMe controllers through their device nodes, turning failed system calls into errors
 * that carry errno. The channel object has no fields, so one instance serves all callers; the
 * descriptor from Open() belongs to the caller, who passes it to AdminCommand().
 */
#include "collectors/nvme_admin_channel.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "util/direct_syscalls.h"

namespace quillmon::collectors {
namespace {

class KernelChannel : public NvmeAdminChannel {
 public:
  Result<UniqueFd> Open(const std::string& path) override {
    const int fd = DirectOpen(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(Error::Path("open", path, errno));
    return UniqueFd(fd);
  }

  Result<std::uint32_t> AdminCommand(int fd, nvme_admin_cmd& command) override {
    // The kernel answers the command's status as a positive value.
    const int status = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &command);
    // Only a negative result is a failed call; a positive one is returned as a success whose value
    // the caller must still check.
    if (status < 0) return Fail(Error::System(errno));
    return static_cast<std::uint32_t>(status);
  }
};

}  // namespace

std::shared_ptr<NvmeAdminChannel> KernelNvmeAdminChannel() {
  static const auto channel = std::make_shared<KernelChannel>();
  return channel;
}

}  // namespace quillmon::collectors
