#include "collectors/perf/tracepoint_collector.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "collectors/perf/perf_flags.h"
#include "collectors/perf/perf_profiler.h"
#include "collectors/sysfs.h"
#include "log/logger.h"
#include "util/go_quote.h"
#include "util/number_parse.h"

namespace quillmon::perf {
namespace {

constexpr std::size_t kMaxMountsLine = 64 * 1024;

// The mounts file names the mount point as the host sees it; one at or below
// /sys is read below the sysfs root, where a container shows the host's /sys.
std::string BelowSysRoot(const std::string& mountPoint, const std::string& sysRoot) {
  constexpr std::string_view kSys = "/sys";
  // The slash in the prefix keeps /sysother from matching. With a root of /host/sys,
  // /sys/kernel/tracing becomes /host/sys/kernel/tracing.
  if (mountPoint == kSys || mountPoint.starts_with("/sys/")) {
    return sysRoot + mountPoint.substr(kSys.size());
  }
  return mountPoint;
}

// Where tracefs is read: the first tracefs mount in the mounts file whose
// events directory this process can reach. A mount can be listed and yet
// hidden, such as the host's /sys/kernel/tracing below a tree mounted over
// /sys; when none is reachable, the first one listed, so that the error
// names it.
Result<std::string> FindTracefsRoot(const std::string& procRoot, const std::string& sysRoot) {
  const auto wrap = [](const std::string& inner) {
    return Fail(Error(fmt::format("Failed to get tracefs mount: {}", inner)));
  };
  auto mounts = sysfs::ReadFileToEnd(procRoot + "/mounts");
  if (!mounts) {
    const Error& error = mounts.error();
    if (error.Message().starts_with("open ")) {
      return wrap(
          fmt::format("Failed to find mount type tracefs: {}", GoQuote(ErrnoText(error.Errno()))));
    }
    return wrap(error.Message());
  }
  std::optional<std::string> first;
  std::string_view rest = *mounts;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.size() > kMaxMountsLine) return wrap("bufio.Scanner: token too long");
    // device mountpoint type options ...
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
      const auto space = line.find(' ', start);
      fields.push_back(line.substr(start, space - start));
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    if (fields.size() < 4 || fields[2] != "tracefs") continue;
    std::string root = BelowSysRoot(std::string(fields[1]), sysRoot);
    if (sysfs::CheckDirectory(root + "/events")) return root;
    if (!first) first = std::move(root);
  }
  if (first) return *first;
  return Fail(Error("Mount for tracefs not mounted"));
}

Result<std::uint64_t> TracepointId(const std::string& procRoot, const std::string& sysRoot,
                                   const PerfTracepoint& tracepoint) {
  auto root = FindTracefsRoot(procRoot, sysRoot);
  if (!root) return Fail(root.error());
  const std::string path = fmt::format("{}/events/{}/{}/id", *root,
                                       tracepoint.subsystem, tracepoint.event);
  auto content = sysfs::ReadFileToEnd(path);
  if (!content) {
    return Fail(
        Error(fmt::format("Failed to get tracepoint config for {}:{}: {}", tracepoint.subsystem,
                          tracepoint.event, GoQuote(content.error().Message()))));
  }
  if (content->empty()) return Fail(Error(fmt::format("tracepoint id file {} is empty", path)));
  return ParseDecimalUint(std::string_view(*content).substr(0, content->find('\n')));
}

// A counting event read as one group per CPU; only the leader starts
// disabled, and counts are not inherited by child processes.
perf_event_attr TracepointAttr(std::uint64_t id, bool leader) {
  perf_event_attr attr = CountingAttr(PERF_TYPE_TRACEPOINT, id);
  // The counts come in the order the members joined: no ids needed.
  attr.read_format =
      PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING | PERF_FORMAT_GROUP;
  attr.disabled = leader ? 1 : 0;
  attr.inherit = 0;
  return attr;
}

std::string AttrText(const perf_event_attr& attr) {
  // Puts the flags at their bit positions in the attribute: a leader has disabled and exclude_hv
  // set, 1 + 64 = 65, and a further member has 64.
  const unsigned flags = attr.disabled | (attr.inherit << 1) | (attr.exclude_hv << 6);
  return fmt::format("{{Type:{} Size:{} Config:{} Sample:0 Sample_type:{} Read_format:{} Bits:{}}}",
                     attr.type, attr.size, attr.config, attr.sample_type, attr.read_format, flags);
}

// Opens one group on `cpu`: the leader, then each further member attached
// to it. On failure every descriptor of the group is closed.
Result<std::vector<UniqueFd>> OpenGroup(const PerfEventSource& source,
                                        const std::vector<std::uint64_t>& ids, std::int64_t cpu) {
  std::vector<UniqueFd> members;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const bool leader = i == 0;
    const perf_event_attr attr = TracepointAttr(ids[i], leader);
    // A group descriptor of -1 starts a new group, so the leader must be opened first and stay at
    // index 0.
    auto fd = source.Open(attr, static_cast<int>(cpu), leader ? -1 : members[0].Get());
    if (fd) {
      members.push_back(std::move(*fd));
      continue;
    }
    const std::string cause = GoQuote(fd.error().Message());
    if (leader) {
      return Fail(Error(fmt::format("Failed to open perf event with PerfEventAttr {} {}",
                                    AttrText(attr), cause)));
    }
    std::string message =
        fmt::format("Failed to open perf event with PerfEventAtter {}: {}", AttrText(attr), cause);
    for (UniqueFd& member : members) {
      // Release gives up ownership before the close, so the destructor does not close the same
      // number again, and a failed close can be added to the message.
      if (::close(member.Release()) != 0) message += "; " + ErrnoText(errno);
    }
    return Fail(Error(std::move(message)));
  }
  return members;
}

}  // namespace

Result<std::unique_ptr<PerfTracepointCollector>> NewPerfTracepointCollector(
    const std::vector<std::string>& values, const std::vector<std::int64_t>& cpus,
    const std::string& procRoot, const PerfEventSource& source, const std::string& sysRoot) {
  auto tracepoints = PerfTracepointFlagToTracepoints(values);
  if (!tracepoints) return Fail(tracepoints.error());

  auto collector = std::unique_ptr<PerfTracepointCollector>(new PerfTracepointCollector);
  collector->source_ = &source;
  std::vector<std::uint64_t> ids;
  std::map<std::string, metrics::DescriptorPtr> descs;  // by subsystem:event
  for (const PerfTracepoint& tracepoint : *tracepoints) {
    auto id = TracepointId(procRoot, sysRoot, tracepoint);
    if (!id) return Fail(id.error());
    ids.push_back(*id);
    auto& desc = descs[tracepoint.Tracepoint()];
    if (!desc) {
      desc = metrics::MetricDescriptor::New(metrics::MetricKind::Counter,
                                            "node_perf_" + tracepoint.Label(),
                                            "Perf tracepoint " + tracepoint.Tracepoint(), {"cpu"});
    }
    collector->memberDescs_.push_back(desc);
  }

  for (const std::int64_t cpu : cpus) {
    auto group = OpenGroup(source, ids, cpu);
    if (!group) return Fail(group.error());
    collector->profilers_[cpu] = PerfTracepointCollector::Group{std::move(*group)};
  }
  for (const auto& [cpu, group] : collector->profilers_) {
    if (group.members.empty()) continue;
    auto enabled = source.Enable(group.members[0].Get(), PERF_IOC_FLAG_GROUP);
    if (!enabled) return Fail(enabled.error());
  }
  return collector;
}

Result<void> PerfTracepointCollector::UpdateCPU(std::int64_t cpu, metrics::SampleSink& sink) const {
  const auto found = profilers_.find(cpu);
  if (found == profilers_.end() || found->second.members.empty()) return Ok();
  const std::size_t count = found->second.members.size();
  // nr, time enabled, time running, then one value per member
  std::vector<std::uint64_t> buffer(3 + count);
  auto read =
      source_->Read(found->second.members[0].Get(), std::as_writable_bytes(std::span(buffer)));
  if (!read) {
    log::Errorf("Failed to collect tracepoint profile: {}", read.error().Message());
    return Fail(read.error());
  }
  const std::string label = std::to_string(cpu);
  for (std::size_t i = 0; i < count; ++i) {
    sink.Emit(metrics::Sample::New(memberDescs_[i], static_cast<double>(buffer[3 + i]), {label}));
  }
  return Ok();
}

// Taken from the map's keys, so the numbers are ascending and without duplicates even if the CPU
// list was not.
std::vector<std::int64_t> PerfTracepointCollector::CPUs() const {
  std::vector<std::int64_t> cpus;
  for (const auto& [cpu, group] : profilers_) cpus.push_back(cpu);
  return cpus;
}

}  // namespace quillmon::perf
