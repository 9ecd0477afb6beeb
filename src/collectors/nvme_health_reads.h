#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The health of the NVMe controllers, read at most once per interval each
// by reader threads the scrapes share, and kept between scrapes.
//
// A read is two admin commands at most: Identify Controller, only until it
// has worked once for this controller (it says whether the controller has
// a health log and which fields Get Log Page takes), then Get Log Page for
// the health log. The reads run off the scrape's thread so that a
// controller that never answers holds one reader alone: scrapes wait for it
// only until the read's deadline, then serve the last reading with `up`
// false while the read goes on. No second read of the controller starts
// until the first returns, so a hung controller holds one thread, however
// many scrapes come.
//
// The reads a scrape finds due go to the readers as one batch: one reader
// is woken for it (one is started only when there is none), reads the batch
// in order and wakes the waiting scrapes once, when nothing is left to
// read. A reader stays for the next batch, so steady scraping starts no
// thread. Only when the readers are all inside a read that has made no
// progress for a quarter of the deadline (a controller that does not
// answer) does the waiting scrape call another reader in for the reads
// behind it; a reader that ends a read and finds one idle already ends.
//
// Safe for overlapping scrapes: every controller's state is guarded by one
// mutex, and the readers share ownership of it, so they may outlive this
// object.
class NvmeHealthReads {
 public:
  using Clock = std::chrono::steady_clock;
  // One controller's readings, kept between scrapes.
  struct Controller;

  explicit NvmeHealthReads(std::shared_ptr<NvmeAdminChannel> channel);
  ~NvmeHealthReads();
  NvmeHealthReads(const NvmeHealthReads&) = delete;
  NvmeHealthReads& operator=(const NvmeHealthReads&) = delete;

  // `devicePath` is the controller's character device ("/dev/nvme0").
  static std::shared_ptr<Controller> NewController(std::string devicePath);

  // Starts the read of each controller that is due (none under way, and
  // the last began `interval` or more before `now`), its deadline `now +
  // deadline`; waits while one of them is under way and its deadline has not
  // passed; then returns what to serve for each, in order.
  std::vector<NvmeHealthReading> Serve(const std::vector<std::shared_ptr<Controller>>& controllers,
                                       Clock::time_point now, std::chrono::nanoseconds interval,
                                       std::chrono::nanoseconds deadline);

  // Reader threads alive now (idle or reading).
  std::size_t Threads() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillmon::collectors
