#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "collectors/nvme_admin_channel.h"
#include "collectors/nvme_health_log.h"
#include "util/error.h"

namespace quillmon::collectors {

// What one scrape serves for a controller.
struct NvmeHealthReading {
  // The last health log read, kept while later reads fail; none before the
  // first one worked.
  std::optional<NvmeHealthLog> log;
  // The last read worked and no read is overdue.
  bool up = false;
  // The controller has no health log (a discovery controller): nothing is
  // served for it.
  bool noHealthLog = false;
  // Why the last read failed, handed to exactly one scrape.
  std::optional<Error> failure;
};

// The health of one NVMe controller, read at most once per interval by a
// thread of its own and kept between scrapes.
//
// A read is two admin commands at most: Identify Controller, only until it
// has worked once for this controller (it says whether the controller has
// a health log and which fields Get Log Page takes), then Get Log Page for
// the health log. The read runs on its own thread so that a controller
// that never answers holds that thread alone: scrapes wait for it only
// until the read's deadline, then serve the last reading with `up` false
// while the read goes on. No second read of the controller starts until
// the first returns, so a hung controller holds one thread, however many
// scrapes come.
//
// Safe for overlapping scrapes: the state is guarded by a mutex, and the
// reading thread shares ownership of it, so it may outlive this object.
class NvmeControllerHealth {
 public:
  using Clock = std::chrono::steady_clock;

  // `devicePath` is the controller's character device ("/dev/nvme0").
  NvmeControllerHealth(std::string devicePath, std::shared_ptr<NvmeAdminChannel> channel);
  NvmeControllerHealth(const NvmeControllerHealth&) = delete;
  NvmeControllerHealth& operator=(const NvmeControllerHealth&) = delete;

  // Starts a read unless one is under way or the last one began less than
  // `interval` before `now`. The read's deadline is `now + deadline`.
  void StartReadIfDue(Clock::time_point now, std::chrono::nanoseconds interval,
                      std::chrono::nanoseconds deadline);
  // Waits while a read is under way and its deadline has not passed, then
  // returns what to serve.
  NvmeHealthReading Await();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillmon::collectors
