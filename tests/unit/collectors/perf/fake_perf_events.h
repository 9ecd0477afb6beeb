/*
 * Lets perf code be tested without the kernel's perf support, while the descriptors stay real so
 * that a test can count those left open. Open, Enable and Read each consult an errno hook, and
 * only an allowed call changes the recorded state. Enable and Read find the event through the
 * record Open made. The state is mutable because the interface's methods are const, and the mutex
 * guards it.
 */
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "collectors/perf/perf_event_source.h"
#include "collectors/perf/perf_flags.h"

namespace quillmon::perf {

// A perf interface over /dev/null descriptors: records every open, can refuse
// opens, enables and reads, and answers reads with counts that grow by one
// per read.
class FakePerfEvents : public PerfEventSource {
 public:
  struct Opened {
    perf_event_attr attr;
    int cpu;
    int groupFd;
    int fd;
  };

  // Return an errno to refuse, 0 to allow.
  std::function<int(const perf_event_attr&, int cpu)> openErrno = [](auto&, int) { return 0; };
  std::function<int(const Opened&)> enableErrno = [](const Opened&) { return 0; };
  std::function<int(const Opened&)> readErrno = [](const Opened&) { return 0; };

  // The CPUs the tests name exist on any machine.
  std::int64_t possibleCpus = kMostPossibleCpus;
  std::int64_t PossibleCpus() const override { return possibleCpus; }

  Result<UniqueFd> Open(const perf_event_attr& attr, int cpu, int groupFd) const override {
    if (const int error = openErrno(attr, cpu)) return Fail(Error::System(error));
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    std::lock_guard lock(mu_);
    // A refused open never gets here and leaves no record. An allowed one stays recorded even
    // after the caller, who now owns the descriptor, has closed it.
    opened_.push_back({attr, cpu, groupFd, fd.Get()});
    return fd;
  }

  Result<void> Enable(int fd, unsigned long flags) const override {
    const Opened event = Find(fd);
    if (const int error = enableErrno(event)) return Fail(Error::System(error));
    std::lock_guard lock(mu_);
    enables_.push_back({fd, flags});
    return Ok();
  }

  Result<void> Read(int fd, std::span<std::byte> buffer) const override {
    // Find takes the mutex itself, so it must run before the lock below: std::mutex is not
    // recursive.
    const Opened event = Find(fd);
    if (const int error = readErrno(event)) return Fail(Error::System(error));
    std::lock_guard lock(mu_);
    std::vector<std::uint64_t> words;
    // Only allowed reads advance the count, and the first gives 1: an event with config 1 reads
    // 1001, then 1002.
    const std::uint64_t round = ++reads_[fd];
    if (event.attr.read_format & PERF_FORMAT_GROUP) {
      std::vector<std::uint64_t> values;
      for (const Opened& member : opened_) {
        if (member.fd == fd || member.groupFd == fd)
          values.push_back(member.attr.config * 1000 + round);
      }
      // The kernel's group layout: number of values, time enabled, time running, then the values.
      // With equal times, scaling leaves the counts as they are.
      words = {values.size(), 1, 1};
      words.insert(words.end(), values.begin(), values.end());
    } else {
      words = {event.attr.config * 1000 + round, 1, 1};
    }
    lastReadSize_[fd] = buffer.size();
    // A buffer shorter than the answer receives only its leading bytes; an answer outside a group
    // is 3 words, or 24 bytes.
    std::memcpy(buffer.data(), words.data(), std::min(buffer.size(), words.size() * 8));
    return Ok();
  }

  std::vector<Opened> OpenedEvents() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  std::vector<std::pair<int, unsigned long>> Enables() const {
    std::lock_guard lock(mu_);
    return enables_;
  }
  std::size_t LastReadSize(int fd) const {
    std::lock_guard lock(mu_);
    return lastReadSize_.at(fd);
  }

 private:
  Opened Find(int fd) const {
    std::lock_guard lock(mu_);
    // The newest open of a descriptor number wins: numbers are reused.
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
      if (it->fd == fd) return *it;
    }
    return {};
  }

  mutable std::mutex mu_;
  mutable std::vector<Opened> opened_;
  mutable std::vector<std::pair<int, unsigned long>> enables_;
  mutable std::map<int, std::uint64_t> reads_;
  mutable std::map<int, std::size_t> lastReadSize_;
};

}  // namespace quillmon::perf
