// Whether keeping sysfs attribute files open between scrapes would pay: the
// CPU of one read as open/read/close against pread at offset 0 of a file
// kept open, and the kernel memory (slab) each file kept open costs. And
// what opening a device's files relative to its open directory saves over
// opening each by its whole path. Runs on this machine's real /sys: small
// attribute files under /sys/devices (each a driver's show function, as a
// sensor value is), not a fixture tree.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "read_floor.h"

namespace {

namespace fs = std::filesystem;

// Up to 256 readable attribute files of real sysfs that answer a read.
const std::vector<std::string>& Attributes() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it("/sys/devices", fs::directory_options::none, ec), end;
         it != end && found.size() < 256; it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (it.depth() > 6) it.disable_recursion_pending();
      if (name != "uevent" && name != "runtime_status" && name != "online" && name != "type")
        continue;
      if (!it->is_regular_file(ec)) continue;
      const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char buffer[128];
      if (::read(fd, buffer, sizeof buffer) > 0) found.push_back(it->path().string());
      ::close(fd);
    }
    return found;
  }();
  return files;
}

void BM_OpenReadClose(benchmark::State& state) {
  const auto& files = Attributes();
  if (files.empty()) return state.SkipWithError("no readable sysfs attributes");
  for (auto _ : state) quillmon::bench::OpenReadClose(files);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}
BENCHMARK(BM_OpenReadClose);

void BM_PreadKeptOpen(benchmark::State& state) {
  const auto& files = Attributes();
  if (files.empty()) return state.SkipWithError("no readable sysfs attributes");
  std::vector<int> fds;
  for (const std::string& file : files) fds.push_back(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  char buffer[128];
  for (auto _ : state) {
    for (const int fd : fds) benchmark::DoNotOptimize(::pread(fd, buffer, sizeof buffer, 0));
  }
  for (const int fd : fds) ::close(fd);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}
BENCHMARK(BM_PreadKeptOpen);

// The readable attributes of a few device directories with many of them,
// as a hwmon chip or a thermal zone has: each CPU's topology, and the
// loopback device and its statistics reached through their class link, as
// collectors reach their devices.
struct DeviceFiles {
  std::string dir;
  std::vector<std::string> names;
};

const std::vector<DeviceFiles>& Devices() {
  static const std::vector<DeviceFiles> devices = [] {
    std::vector<std::string> dirs = {"/sys/class/net/lo", "/sys/class/net/lo/statistics"};
    for (int cpu = 0; cpu < 8; ++cpu) {
      dirs.push_back("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology");
    }
    std::vector<DeviceFiles> found;
    for (const std::string& dir : dirs) {
      std::error_code ec;
      DeviceFiles device{dir, {}};
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[128];
        if (::read(fd, buffer, sizeof buffer) >= 0) {
          device.names.push_back(it->path().filename().string());
        }
        ::close(fd);
      }
      if (!device.names.empty()) found.push_back(std::move(device));
    }
    return found;
  }();
  return devices;
}

std::int64_t DeviceFileCount() {
  std::int64_t count = 0;
  for (const DeviceFiles& device : Devices())
    count += static_cast<std::int64_t>(device.names.size());
  return count;
}

void BM_DeviceFilesByWholePath(benchmark::State& state) {
  if (Devices().empty()) return state.SkipWithError("no device directories in sysfs");
  char buffer[128];
  std::string path;
  for (auto _ : state) {
    for (const DeviceFiles& device : Devices()) {
      for (const std::string& name : device.names) {
        path.assign(device.dir).append(1, '/').append(name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
        ::close(fd);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * DeviceFileCount());
}
BENCHMARK(BM_DeviceFilesByWholePath);

// The directory opened and closed once per device, as a scrape does.
void BM_DeviceFilesInOpenDirectory(benchmark::State& state) {
  if (Devices().empty()) return state.SkipWithError("no device directories in sysfs");
  char buffer[128];
  for (auto _ : state) {
    for (const DeviceFiles& device : Devices()) {
      const int dir = ::open(device.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      for (const std::string& name : device.names) {
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
        ::close(fd);
      }
      ::close(dir);
    }
  }
  state.SetItemsProcessed(state.iterations() * DeviceFileCount());
}
BENCHMARK(BM_DeviceFilesInOpenDirectory);

long SlabKib() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long value = 0;
  std::string unit;
  while (meminfo >> key >> value >> unit) {
    if (key == "Slab:") return value;
  }
  return -1;
}

// 4,096 attribute files held open (each file opened many times over), read
// once each as a scrape would: the slab growth per held file. Other
// processes move the slab too, so this is a rough figure.
void BM_SlabPerHeldFile(benchmark::State& state) {
  const auto& files = Attributes();
  if (files.empty()) return state.SkipWithError("no readable sysfs attributes");
  constexpr int kHeld = 4096;
  double perFile = 0;
  char buffer[128];
  for (auto _ : state) {
    const long before = SlabKib();
    std::vector<int> fds;
    for (int i = 0; i < kHeld; ++i) {
      const int fd = ::open(files[i % files.size()].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      benchmark::DoNotOptimize(::pread(fd, buffer, sizeof buffer, 0));
      fds.push_back(fd);
    }
    const long after = SlabKib();
    perFile = static_cast<double>(after - before) * 1024 / static_cast<double>(fds.size());
    for (const int fd : fds) ::close(fd);
  }
  state.counters["slab_bytes_per_held_file"] = perFile;
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_SlabPerHeldFile)->Iterations(5);

}  // namespace
