// The floor under a scrape: exactly the file system calls one scrape of the
// real service made, recorded with strace (bench/scripts/lib/syscall_list.py)
// and repeated in their order with nothing else: the same opens by the same
// names relative to the same directories, the same reads, listings, stats,
// link reads and closes with the same byte counts. No parsing, no samples,
// no HTTP.
//
//   replay_syscalls LIST ITERATIONS
//
// Prints the median and mean wall time of one pass over the list and the
// CPU time (user and system) per pass, in microseconds, after one untimed
// pass. Descriptors the service held open before the scrape are opened once
// before the passes (and again before a pass when the last one closed them).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "replay_timing.h"

namespace {

constexpr int kCwd = -1;  // the slot of "-": AT_FDCWD

struct Call {
  char kind;  // h o r p g c s f l S (see syscall_list.py)
  int slot = kCwd;
  int base = kCwd;
  int flags = 0;
  bool ok = true;
  unsigned size = 0;
  off_t offset = 0;
  std::string path;
  int fdInPath = -1;  // /proc/self/fd/N: the slot N, read through its descriptor
};

int Slot(const std::string& field) {
  return field == "-" ? kCwd : std::stoi(field);
}

std::vector<Call> Load(const char* file) {
  std::vector<Call> calls;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.empty()) continue;
    Call call;
    call.kind = f[0][0];
    switch (call.kind) {
      case 'h':
        call.slot = Slot(f[1]), call.flags = std::stoi(f[2]), call.path = f[3];
        break;
      case 'o':
        call.slot = Slot(f[1]), call.base = Slot(f[2]), call.flags = std::stoi(f[3]);
        call.ok = f[4] == "1", call.path = f[5];
        break;
      case 'r':
      case 'g':
        call.slot = Slot(f[1]), call.size = std::stoul(f[2]);
        break;
      case 'p':
        call.slot = Slot(f[1]), call.size = std::stoul(f[2]), call.offset = std::stoll(f[3]);
        break;
      case 'c':
      case 'f':
        call.slot = Slot(f[1]);
        break;
      case 's':
        call.base = Slot(f[1]), call.flags = std::stoi(f[2]), call.path = f[3];
        break;
      case 'l':
        call.base = Slot(f[1]), call.size = std::stoul(f[2]), call.path = f[3];
        break;
      case 'S':
        call.path = f[1];
        break;
      default:
        std::fprintf(stderr, "replay_syscalls: unknown call %s\n", f[0].c_str()), std::exit(2);
    }
    constexpr std::string_view kFdDir = "/proc/self/fd/";
    if (call.path.starts_with(kFdDir)) call.fdInPath = std::stoi(call.path.substr(kFdDir.size()));
    calls.push_back(std::move(call));
  }
  return calls;
}

class Replay {
 public:
  explicit Replay(const std::vector<Call>& calls) : calls_(calls) {
    int most = 0;
    for (const Call& call : calls) most = std::max({most, call.slot, call.base, call.fdInPath});
    fds_.assign(static_cast<std::size_t>(most) + 1, -1);
    buffer_.resize(65536);
  }

  // Opens what the service held open and the last pass closed.
  void OpenHeld() {
    for (const Call& call : calls_) {
      if (call.kind == 'h' && fds_[call.slot] < 0)
        fds_[call.slot] = ::open(call.path.c_str(), call.flags);
    }
  }

  // One pass; returns how many calls went differently from the recording
  // (an open that failed or succeeded unexpectedly).
  int Pass() {
    int surprises = 0;
    for (const Call& call : calls_) {
      if (buffer_.size() < call.size) buffer_.resize(call.size);
      const int fd = call.slot >= 0 ? fds_[call.slot] : -1;
      switch (call.kind) {
        case 'h':
          break;
        case 'o': {
          const int opened = ::openat(Dir(call.base), call.path.c_str(), call.flags);
          surprises += (opened >= 0) != call.ok;
          if (opened >= 0) {
            if (call.ok) {
              fds_[call.slot] = opened;
            } else {
              ::close(opened);
            }
          }
          break;
        }
        case 'r':
          (void)!::read(fd, buffer_.data(), call.size);
          break;
        case 'p':
          (void)!::pread(fd, buffer_.data(), call.size, call.offset);
          break;
        case 'g':
          ::syscall(SYS_getdents64, fd, buffer_.data(), call.size);
          break;
        case 'c':
          ::close(fd);
          fds_[call.slot] = -1;
          break;
        case 'f':
          ::fstat(fd, &stat_);
          break;
        case 's':
          ::fstatat(Dir(call.base), call.path.c_str(), &stat_, call.flags);
          break;
        case 'l': {
          const std::string path = call.fdInPath >= 0
                                       ? "/proc/self/fd/" + std::to_string(fds_[call.fdInPath])
                                       : call.path;
          (void)!::readlinkat(Dir(call.base), path.c_str(), buffer_.data(), call.size);
          break;
        }
        case 'S':
          ::statfs(call.path.c_str(), &statfs_);
          break;
      }
    }
    return surprises;
  }

 private:
  int Dir(int slot) const { return slot == kCwd ? AT_FDCWD : fds_[slot]; }

  const std::vector<Call>& calls_;
  std::vector<int> fds_;  // slot -> this process's descriptor
  std::vector<char> buffer_;
  struct stat stat_ {};
  struct statfs statfs_ {};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: replay_syscalls LIST ITERATIONS\n");
    return 2;
  }
  const std::vector<Call> calls = Load(argv[1]);
  const int iterations = std::max(1, std::atoi(argv[2]));
  Replay replay(calls);
  replay.OpenHeld();
  if (const int surprises = replay.Pass(); surprises != 0) {
    std::fprintf(stderr, "replay_syscalls: %d calls went otherwise than recorded\n", surprises);
    return 1;
  }
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(iterations));
  double cpu = 0;
  for (int i = 0; i < iterations; ++i) {
    replay.OpenHeld();
    const double cpuStart = CpuMicros();
    const auto start = std::chrono::steady_clock::now();
    replay.Pass();
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    cpu += CpuMicros() - cpuStart;
  }
  PrintPasses("calls", calls.size(), micros, cpu / iterations);
  return 0;
}
