// The floor under a scrape: the same opens, reads, directory listings and
// closes that one scrape makes, repeated from a list recorded from the real
// service (bench/scripts/lib/access_list.py), with nothing else: no parsing,
// no samples, no HTTP.
//
//   replay_reads LIST ITERATIONS
//
// Prints the median and mean wall time of one pass over the list and the
// CPU time (user and system) per pass, in microseconds, after one untimed
// pass. CPU time is the steadier figure on a busy machine.
#include <fcntl.h>
#include <sys/resource.h>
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

struct Access {
  char kind;                    // d, f, p or x (see access_list.py)
  std::vector<unsigned> sizes;  // one read or getdents64 call each
  std::string path;
};

std::vector<Access> Load(const char* file) {
  std::vector<Access> accesses;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Access access;
    std::string sizes;
    fields >> access.kind >> sizes;
    fields.get();
    std::getline(fields, access.path);
    if (sizes != "-") {
      std::istringstream list(sizes);
      for (std::string size; std::getline(list, size, ',');) {
        access.sizes.push_back(static_cast<unsigned>(std::stoul(size)));
      }
    }
    accesses.push_back(std::move(access));
  }
  return accesses;
}

// One pass; returns how many accesses went differently from the recording
// (an open that failed or succeeded unexpectedly).
int Replay(const std::vector<Access>& accesses, std::vector<char>& buffer) {
  int surprises = 0;
  for (const Access& access : accesses) {
    int flags = O_RDONLY | O_CLOEXEC;
    if (access.kind == 'd') flags |= O_DIRECTORY;
    if (access.kind == 'p') flags = O_PATH | O_CLOEXEC;
    const int fd = ::open(access.path.c_str(), flags);
    if (fd < 0) {
      surprises += access.kind != 'x';
      continue;
    }
    surprises += access.kind == 'x';
    for (const unsigned size : access.sizes) {
      if (buffer.size() < size) buffer.resize(size);
      if (access.kind == 'd') {
        ::syscall(SYS_getdents64, fd, buffer.data(), size);
      } else {
        (void)!::read(fd, buffer.data(), size);
      }
    }
    ::close(fd);
  }
  return surprises;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: replay_reads LIST ITERATIONS\n");
    return 2;
  }
  const std::vector<Access> accesses = Load(argv[1]);
  const int iterations = std::max(1, std::atoi(argv[2]));
  std::vector<char> buffer(32768);
  if (const int surprises = Replay(accesses, buffer); surprises != 0) {
    std::fprintf(stderr, "replay_reads: %d accesses went otherwise than recorded\n", surprises);
    return 1;
  }
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(iterations));
  const double cpuStart = CpuMicros();
  for (int i = 0; i < iterations; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Replay(accesses, buffer);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  PrintPasses("accesses", accesses.size(), micros, (CpuMicros() - cpuStart) / iterations);
  return 0;
}
