#include "collectors/cpu_dirs.h"

#include <algorithm>

#include "util/number_parse.h"

namespace quillmon::collectors {

std::vector<CpuDir> ListCpuDirs(const std::string& sysRoot) {
  std::vector<CpuDir> cpus;
  const std::string root = sysRoot + "/devices/system/cpu";
  for (std::string& path : sysfs::EntriesStartingWith(root, "cpu", true)) {
    const std::string number = path.substr(root.size() + 4);
    // "cpufreq" and "cpuidle" have no digit; a name with more than digits
    // after "cpu" is not a CPU either.
    if (!ParseDecimalUint(number)) continue;
    cpus.push_back({number, std::move(path)});
  }
  std::ranges::sort(cpus, [](const CpuDir& a, const CpuDir& b) {
    return a.number.size() != b.number.size() ? a.number.size() < b.number.size()
                                              : a.number < b.number;
  });
  return cpus;
}

Result<bool> CpuOnline(const sysfs::Dir& cpu) {
  const sysfs::FilePath path(cpu, "online");
  auto online =
      sysfs::NamingFile(sysfs::ReadOptionalUintAttributeOnce(path, sysfs::kMissing), path);
  if (!online) return Fail(online.error());
  return !*online || **online != 0;
}

}  // namespace quillmon::collectors
