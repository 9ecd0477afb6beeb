#pragma once

#include <string>
#include <vector>

namespace quillmon::perf {

// The perf collector's command-line options, as parsed.
struct PerfOptions {
  std::string cpus;                            // collector.perf.cpus
  std::vector<std::string> tracepoints;        // collector.perf.tracepoint
  bool disableHardwareProfilers = false;       // collector.perf.disable-hardware-profilers
  std::vector<std::string> hardwareProfilers;  // collector.perf.hardware-profilers
  bool disableSoftwareProfilers = false;       // collector.perf.disable-software-profilers
  std::vector<std::string> softwareProfilers;  // collector.perf.software-profilers
  bool disableCacheProfilers = false;          // collector.perf.disable-cache-profilers
  std::vector<std::string> cacheProfilers;     // collector.perf.cache-profilers
  bool disabled = false;                       // collector.perf.disabled
};

}  // namespace quillmon::perf
