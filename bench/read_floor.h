#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace quillmon::bench {

// The floor under a collector's file work: each file opened, read once into
// a 128-byte buffer (as sysfs attributes are read) and closed, nothing else.
inline void OpenReadClose(const std::vector<std::string>& files) {
  char buffer[128];
  for (const std::string& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
    ::close(fd);
  }
}

}  // namespace quillmon::bench
