#pragma once

// What the replay programs measure of their passes, in one form.

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

// CPU time of the process so far (user and system), in microseconds.
inline double CpuMicros() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// Prints "<what>=<count> iterations=N p50_us=... mean_us=... cpu_us=...":
// the passes' wall times, which it sorts, and the CPU time per pass.
inline void PrintPasses(const char* what, std::size_t count, std::vector<double>& micros,
                        double cpuPerPass) {
  std::sort(micros.begin(), micros.end());
  const double mean =
      std::accumulate(micros.begin(), micros.end(), 0.0) / static_cast<double>(micros.size());
  std::printf("%s=%zu iterations=%zu p50_us=%.1f mean_us=%.1f cpu_us=%.1f\n", what, count,
              micros.size(), micros[micros.size() / 2], mean, cpuPerPass);
}
