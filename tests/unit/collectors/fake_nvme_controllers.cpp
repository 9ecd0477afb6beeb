/*
 * Answers admin commands from memory in place of NVMe devices. Open ties a descriptor to a device
 * path, and AdminCommand uses that tie to find the controller, records the command and copies out
 * the stored bytes or returns the set failure. A descriptor must therefore come from Open first.
 * One mutex guards all the state, and a condition variable holds hanging commands until Release.
 */
#include "fake_nvme_controllers.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillmon::collectors {

void FakeNvmeControllers::Set(const std::string& path, const Controller& controller) {
  std::lock_guard lock(mu_);
  controllers_[path] = controller;
}

// Throws std::out_of_range for a path never Set. The callback runs under the lock, so it must not
// call back into this object.
void FakeNvmeControllers::Change(const std::string& path,
                                 const std::function<void(Controller&)>& change) {
  std::lock_guard lock(mu_);
  change(controllers_.at(path));
}

std::vector<FakeNvmeControllers::SentCommand> FakeNvmeControllers::Sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::vector<std::uint8_t> FakeNvmeControllers::OpcodesSentTo(const std::string& path) const {
  std::vector<std::uint8_t> opcodes;
  // Sent() takes the lock and returns a copy; locking here as well would deadlock.
  for (const SentCommand& sent : Sent()) {
    if (sent.path == path) opcodes.push_back(sent.command.opcode);
  }
  return opcodes;
}

void FakeNvmeControllers::Release() {
  {
    std::lock_guard lock(mu_);
    releasedAll_ = true;
  }
  released_.notify_all();
}

Result<UniqueFd> FakeNvmeControllers::Open(const std::string& path) {
  std::lock_guard lock(mu_);
  const auto controller = controllers_.find(path);
  const int openErrno = controller == controllers_.end() ? ENOENT : controller->second.openErrno;
  if (openErrno != 0) return Fail(Error::Path("open", path, openErrno));
  // A real descriptor, so the collector owns and closes it as it would the device's.
  UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(Error::Path("open", "/dev/null", errno));
  // The system reuses descriptor numbers after a close, so this assignment replaces any older path
  // under the same number.
  openPaths_[fd.Get()] = path;
  return fd;
}

Result<std::uint32_t> FakeNvmeControllers::AdminCommand(int fd, nvme_admin_cmd& command) {
  std::unique_lock lock(mu_);
  const std::string path = openPaths_.at(fd);
  // Recorded before the wait, so a hanging command already shows in Sent().
  sent_.push_back({path, command});
  // Waiting gives up the mutex, so other threads can go on using the fake.
  if (controllers_.at(path).hangs) released_.wait(lock, [this] { return releasedAll_; });
  // Looked up after the wait, so a Change made meanwhile shapes the answer.
  const Controller& controller = controllers_.at(path);
  auto* answer = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(command.addr));
  if (command.opcode == kAdminIdentify) {
    if (controller.identifyErrno != 0) return Fail(Error::System(controller.identifyErrno));
    if (controller.identifyStatus != 0) return controller.identifyStatus;
    std::memcpy(answer, controller.identify.data(),
                std::min<std::size_t>(command.data_len, controller.identify.size()));
    return 0;
  }
  if (command.opcode == kAdminGetLogPage) {
    if (controller.logErrno != 0) return Fail(Error::System(controller.logErrno));
    if (controller.logStatus != 0) return controller.logStatus;
    // With a small logBytes the rest of the caller's buffer stays untouched.
    std::memcpy(answer, controller.log.data(),
                std::min<std::size_t>(command.data_len, controller.logBytes));
    return 0;
  }
  // A controller answers an opcode it does not know with Invalid Command Opcode.
  return 0x1;
}

}  // namespace quillmon::collectors
