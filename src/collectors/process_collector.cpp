/*
 * Turns the process's own stat line, descriptor directory and open-file limit into samples on each
 * scrape. Collect runs the stat half and then the descriptor half, and a failure in the first does
 * not stop the second. File text goes through ReadParsed into one of two parsers that touch no
 * files themselves, and the ticks and pages they return are scaled by factors taken from sysconf
 * at construction. The one thing that changes between scrapes is the cached start time, which
 * needs a second file only until it is known.
 */
#include "collectors/process_collector.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "collectors/sysfs.h"
#include "metrics/descriptor.h"
#include "util/fields.h"
#include "util/number_parse.h"

namespace quillmon::collectors {
namespace {

using metrics::MetricDescriptor;
using metrics::MetricKind;

// Positions after the command name, counted from 0 at the state field (the
// kernel's field 3; proc(5) numbers utime 14, stime 15, num_threads 20,
// starttime 22, vsize 23, rss 24).
constexpr std::size_t kUserTicks = 11;
constexpr std::size_t kSystemTicks = 12;
constexpr std::size_t kThreads = 17;
constexpr std::size_t kStartTicks = 19;
constexpr std::size_t kVirtualBytes = 20;
// The highest position read, so the parser's single length check against it covers the other five.
// Each position is the kernel's number less 3: rss is 24, hence 21.
constexpr std::size_t kResidentPages = 21;

// A decimal field of the stat line, its name in a failure.
template <typename T>
Result<T> ParseField(std::string_view field, std::string_view name) {
  // The signedness of T picks the parser at compile time, so the type of the struct member decides
  // whether a minus sign can be accepted.
  Result<T> value = [&] {
    if constexpr (std::is_signed_v<T>) {
      return ParseDecimalInt(field);
    } else {
      return ParseDecimalUint(field);
    }
  }();
  if (!value) return Fail(value.error().Wrap(std::string(name)));
  return value;
}

// The file at `path` read to its end and parsed; a parse failure names it.
template <typename T>
Result<T> ReadParsed(const std::string& path, Result<T> (*parse)(std::string_view)) {
  auto text = sysfs::ReadFileToEnd(path);
  if (!text) return Fail(text.error());
  // The parser is handed `text`, which dies on return, so T must not keep a view into it; the two
  // types used here hold only numbers.
  return sysfs::NamingFile(parse(*text), path);
}

// Made once with the collector and reused by the samples of every scrape. None declares a label,
// which is why each sample passes an empty label list.
struct Descriptors {
  metrics::DescriptorPtr cpu =
      MetricDescriptor::New(MetricKind::Counter, "process_cpu_seconds_total",
                            "Total user and system CPU time spent in seconds.", {});
  metrics::DescriptorPtr resident = MetricDescriptor::New(
      MetricKind::Gauge, "process_resident_memory_bytes", "Resident memory size in bytes.", {});
  metrics::DescriptorPtr virtualMemory = MetricDescriptor::New(
      MetricKind::Gauge, "process_virtual_memory_bytes", "Virtual memory size in bytes.", {});
  metrics::DescriptorPtr openFds = MetricDescriptor::New(MetricKind::Gauge, "process_open_fds",
                                                         "Number of open file descriptors.", {});
  metrics::DescriptorPtr maxFds = MetricDescriptor::New(
      MetricKind::Gauge, "process_max_fds", "Maximum number of open file descriptors.", {});
  metrics::DescriptorPtr startTime =
      MetricDescriptor::New(MetricKind::Gauge, "process_start_time_seconds",
                            "Start time of the process since unix epoch in seconds.", {});
  metrics::DescriptorPtr threads = MetricDescriptor::New(
      MetricKind::Gauge, "process_threads", "Number of OS threads in the process.", {});
};

class ProcessCollector : public metrics::Metric {
 public:
  // Both factors hold for the life of the process, so they are asked for once; as doubles they
  // also keep the later divisions from truncating.
  explicit ProcessCollector(std::string procRoot)
      : procRoot_(std::move(procRoot)),
        ticksPerSecond_(static_cast<double>(::sysconf(_SC_CLK_TCK))),
        pageBytes_(static_cast<double>(::sysconf(_SC_PAGESIZE))) {}

  void Collect(metrics::SampleSink& sink) override {
    collectStat(sink);
    collectFds(sink);
  }

 private:
  void collectStat(metrics::SampleSink& sink) const {
    const auto stat = ReadParsed(procRoot_ + "/self/stat", ParseProcessStat);
    // One failure here costs all five series of this method, start time included, and is reported
    // once.
    if (!stat) return sink.DroppedOutput(stat.error());
    // The ticks are added as integers before scaling: 250 user and 50 system ticks at 100 per
    // second give 3 seconds.
    sink.Emit(metrics::Sample::New(
        desc_.cpu, static_cast<double>(stat->userTicks + stat->systemTicks) / ticksPerSecond_, {}));
    sink.Emit(metrics::Sample::New(desc_.resident,
                                   static_cast<double>(stat->residentPages) * pageBytes_, {}));
    sink.Emit(
        metrics::Sample::New(desc_.virtualMemory, static_cast<double>(stat->virtualBytes), {}));
    sink.Emit(metrics::Sample::New(desc_.threads, static_cast<double>(stat->threads), {}));

    // The start never moves: /proc/stat, one line per CPU and more, is read
    // only until it has given the boot time.
    double startTime = startTime_.load(std::memory_order_relaxed);
    // NaN compares unequal even to itself, so only isnan can recognise the unset state.
    if (std::isnan(startTime)) {
      const auto bootTime = ReadParsed(procRoot_ + "/stat", ParseBootTime);
      // The four samples above are already out, so only the start time is missing; the cache stays
      // NaN and the next scrape tries again.
      if (!bootTime) return sink.DroppedOutput(bootTime.error());
      // Boot at 1700000000 and 12345 start ticks at 100 per second give 1700000123.45.
      startTime =
          static_cast<double>(*bootTime) + static_cast<double>(stat->startTicks) / ticksPerSecond_;
      // Relaxed order is enough because no other data is published through this value.
      startTime_.store(startTime, std::memory_order_relaxed);
    }
    sink.Emit(metrics::Sample::New(desc_.startTime, startTime, {}));
  }

  void collectFds(metrics::SampleSink& sink) const {
    // The listing's own descriptor is counted too, as every process
    // collector counts it.
    if (auto fds = sysfs::ListDir(procRoot_ + "/self/fd"); fds) {
      sink.Emit(metrics::Sample::New(desc_.openFds, static_cast<double>(fds->size()), {}));
    } else {
      // No return here: the limit below does not depend on the listing.
      sink.DroppedOutput(fds.error());
    }
    // getrlimit answers for the calling process, whatever procRoot_ is.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return sink.DroppedOutput(Error::System(errno).Wrap("getrlimit RLIMIT_NOFILE"));
    }
    sink.Emit(metrics::Sample::New(desc_.maxFds, static_cast<double>(limit.rlim_cur), {}));
  }

  const std::string procRoot_;
  const double ticksPerSecond_;
  const double pageBytes_;
  const Descriptors desc_;
  // NaN until the first scrape that read the boot time.
  mutable std::atomic<double> startTime_{std::numeric_limits<double>::quiet_NaN()};
};

}  // namespace

Result<ProcessStat> ParseProcessStat(std::string_view text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) {
    return Fail(Error("no command name in parentheses"));
  }
  // When the parenthesis is the last character this splits an empty view, and the length check
  // below rejects it.
  const std::vector<std::string_view> fields = SplitFields(text.substr(close + 1));
  if (fields.size() <= kResidentPages) {
    // The 2 stands for the pid and command name before the split, so the count matches the
    // kernel's numbering.
    return Fail(Error("too few fields: " + std::to_string(fields.size() + 2)));
  }
  ProcessStat stat;
  const auto read = [&](auto& target, std::size_t at, std::string_view name) -> Result<void> {
    // decltype(target) is a reference, which has to be stripped to get the member's own type.
    auto value = ParseField<std::remove_reference_t<decltype(target)>>(fields[at], name);
    if (!value) return Fail(value.error());
    target = *value;
    return Ok();
  };
  // All six fields are parsed before any result is checked; the first failure in this order is the
  // one returned, and the partly filled stat is then discarded.
  const Result<void> parsed[] = {read(stat.userTicks, kUserTicks, "utime"),
                                 read(stat.systemTicks, kSystemTicks, "stime"),
                                 read(stat.threads, kThreads, "num_threads"),
                                 read(stat.startTicks, kStartTicks, "starttime"),
                                 read(stat.virtualBytes, kVirtualBytes, "vsize"),
                                 read(stat.residentPages, kResidentPages, "rss")};
  for (const Result<void>& field : parsed) {
    if (!field) return Fail(field.error());
  }
  return stat;
}

Result<std::uint64_t> ParseBootTime(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The space in the prefix keeps out a longer key that merely begins with the same letters.
    if (line.starts_with("btime ")) {
      const std::vector<std::string_view> fields = SplitFields(line);
      if (fields.size() != 2) return Fail(Error("malformed btime line"));
      return ParseField<std::uint64_t>(fields[1], "btime");
    }
    // The last line may lack a newline; without this break, npos + 1 would wrap to 0 and the loop
    // would never advance.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return Fail(Error("no btime line"));
}

std::shared_ptr<metrics::Metric> NewProcessCollector(std::string procRoot) {
  return std::make_shared<ProcessCollector>(std::move(procRoot));
}

}  // namespace quillmon::collectors
