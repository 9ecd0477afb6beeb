#pragma once

#include <string>
#include <vector>

#include "collectors/sysfs.h"
#include "util/error.h"

// The CPU directories of devices/system/cpu, shared by the collectors that
// read per-CPU attributes (thermal throttling, cpufreq).
namespace quillmon::collectors {

struct CpuDir {
  std::string number;  // "12" of "cpu12"
  std::string path;
};

// The cpuN directories below <sysRoot>/devices/system/cpu in CPU number
// order ("cpu2" before "cpu10"); none when the folder cannot be listed.
std::vector<CpuDir> ListCpuDirs(const std::string& sysRoot);

// Whether the CPU is online: its "online" file says 1. A CPU without the
// file is one the kernel cannot take offline (often cpu0): online. The
// kernel takes an offline CPU's thermal_throttle and topology files away,
// and its cpufreq policy answers EBUSY, so offline CPUs are not read.
Result<bool> CpuOnline(const sysfs::Dir& cpu);

}  // namespace quillmon::collectors
