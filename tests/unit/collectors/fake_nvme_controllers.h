#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "collectors/nvme_admin_channel.h"
#include "collectors/nvme_health_log.h"

namespace quillmon::collectors {

// Fake NVMe controllers behind the admin channel, one per device path: each
// answers Identify Controller and the health log with the byte images it
// holds, or fails as the test tells it, and every command sent is kept.
// Safe for the reading threads and the test to use at once.
class FakeNvmeControllers : public NvmeAdminChannel {
 public:
  struct Controller {
    IdentifyControllerData identify{};
    HealthLogData log{};
    // Bytes of the log the answer transfers; fewer make a short answer.
    std::size_t logBytes = kHealthLogSize;
    int openErrno = 0;      // the open fails with it
    int identifyErrno = 0;  // the ioctl of Identify fails with it
    std::uint32_t identifyStatus = 0;
    int logErrno = 0;  // the ioctl of Get Log Page fails with it
    std::uint32_t logStatus = 0;
    // Every command blocks until Release(): a controller that never answers.
    bool hangs = false;
  };
  struct SentCommand {
    std::string path;
    nvme_admin_cmd command;
  };

  void Set(const std::string& path, const Controller& controller);
  void Change(const std::string& path, const std::function<void(Controller&)>& change);
  std::vector<SentCommand> Sent() const;
  // The commands sent to `path`, by opcode, in order.
  std::vector<std::uint8_t> OpcodesSentTo(const std::string& path) const;
  // Every hanging command returns, and none hangs from now on.
  void Release();

  Result<UniqueFd> Open(const std::string& path) override;
  Result<std::uint32_t> AdminCommand(int fd, nvme_admin_cmd& command) override;

 private:
  mutable std::mutex mu_;
  std::condition_variable released_;
  bool releasedAll_ = false;
  std::map<std::string, Controller> controllers_;
  std::map<int, std::string> openPaths_;  // by descriptor
  std::vector<SentCommand> sent_;
};

}  // namespace quillmon::collectors
