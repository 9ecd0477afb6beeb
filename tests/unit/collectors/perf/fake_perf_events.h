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
// per read (config * 1000 + reads of the descriptor). A group read gives the
// leader's count, then its members' in the order they joined, each with its
// id when PERF_FORMAT_ID asks; a buffer too small for it fails with ENOSPC,
// as the kernel's does.
class FakePerfEvents : public PerfEventSource {
 public:
  struct Opened {
    perf_event_attr attr;
    int cpu;
    int groupFd;
    int fd;
    std::uint64_t id;
  };

  // Return an errno to refuse, 0 to allow.
  std::function<int(const perf_event_attr&, int cpu)> openErrno = [](auto&, int) { return 0; };
  std::function<int(const Opened&)> enableErrno = [](const Opened&) { return 0; };
  std::function<int(const Opened&)> readErrno = [](const Opened&) { return 0; };
  // Members a group holds at most, its leader included (a PMU's counters);
  // a further one is refused with EINVAL, as the kernel refuses a group it
  // could never count at once. 0: no bound.
  std::size_t groupCapacity = 0;

  // The CPUs the tests name exist on any machine.
  std::int64_t possibleCpus = kMostPossibleCpus;
  std::int64_t PossibleCpus() const override { return possibleCpus; }

  Result<UniqueFd> Open(const perf_event_attr& attr, int cpu, int groupFd) const override {
    if (const int error = openErrno(attr, cpu)) return Fail(Error::System(error));
    std::lock_guard lock(mu_);
    if (groupFd != -1 && groupCapacity != 0 && Members(groupFd).size() >= groupCapacity) {
      return Fail(Error::System(EINVAL));
    }
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    opened_.push_back({attr, cpu, groupFd, fd.Get(), 7000 + opened_.size()});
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
    const Opened event = Find(fd);
    if (const int error = readErrno(event)) return Fail(Error::System(error));
    std::lock_guard lock(mu_);
    std::vector<std::uint64_t> words;
    const std::uint64_t round = ++reads_[fd];
    const bool ids = (event.attr.read_format & PERF_FORMAT_ID) != 0;
    if (event.attr.read_format & PERF_FORMAT_GROUP) {
      const std::vector<Opened> members = Members(fd);
      words = {members.size(), 1, 1};
      for (const Opened& member : members) {
        words.push_back(member.attr.config * 1000 + round);
        if (ids) words.push_back(member.id);
      }
    } else {
      words = {event.attr.config * 1000 + round, 1, 1};
      if (ids) words.push_back(event.id);
    }
    lastReadSize_[fd] = buffer.size();
    ++readCalls_;
    if (buffer.size() < words.size() * 8) return Fail(Error::System(ENOSPC));
    std::memcpy(buffer.data(), words.data(), words.size() * 8);
    return Ok();
  }

  Result<std::uint64_t> Id(int fd) const override { return Find(fd).id; }

  std::size_t ReadCalls() const {
    std::lock_guard lock(mu_);
    return readCalls_;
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
  // The group `leader` leads, the leader first; called with mu_ held. Only
  // opens since the leader's newest count: descriptor numbers are reused.
  std::vector<Opened> Members(int leader) const {
    std::size_t from = opened_.size();
    while (from > 0 && opened_[from - 1].fd != leader) --from;
    if (from == 0) return {};
    std::vector<Opened> members = {opened_[from - 1]};
    for (std::size_t i = from; i < opened_.size(); ++i) {
      if (opened_[i].groupFd == leader) members.push_back(opened_[i]);
    }
    return members;
  }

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
  mutable std::size_t readCalls_ = 0;
};

}  // namespace quillmon::perf
