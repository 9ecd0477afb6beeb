/*
 * Wraps a collector so that a scrape also tells whether it went well. MonitoredCollector::Collect
 * puts a WatchingSink between the inner collector and the caller's sink: samples flow straight
 * through while the first failure is kept. Once the inner collector has returned, that failure
 * decides the log line and, when stats are on, the success value sent after the duration. A small
 * constant metric for the build is defined here too.
 */
#include "collectors/collector_health.h"

#include <cerrno>
#include <memory_resource>
#include <optional>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "log/logger.h"
#include "metrics/descriptor.h"

namespace quillmon::collectors {
namespace {

// Built at the first call and shared by the monitored collectors, which differ only in the value
// of the collector label.
const metrics::DescriptorPtr& DurationDesc() {
  static const metrics::DescriptorPtr desc = metrics::MetricDescriptor::New(
      metrics::MetricKind::Gauge, "quillmon_scrape_collector_duration_seconds",
      "quillmon: Duration of a collector scrape.", {"collector"});
  return desc;
}

const metrics::DescriptorPtr& SuccessDesc() {
  static const metrics::DescriptorPtr desc = metrics::MetricDescriptor::New(
      metrics::MetricKind::Gauge, "quillmon_scrape_collector_success",
      "quillmon: Whether a collector succeeded (0 when it left out output because a read or "
      "parse failed).",
      {"collector"});
  return desc;
}

// Passes samples on and remembers the first failure of the collector: one
// it reported, a sample that fails its checks, or a series it emitted twice
// (the gathering drops those too, but only once every collector has run).
class WatchingSink : public metrics::SampleSink {
 public:
  WatchingSink(metrics::SampleSink& sink, bool findRepeats)
      : sink_(sink), findRepeats_(findRepeats) {}

  void Emit(metrics::Sample sample) override {
    // After the first failure the checks stop and no more keys are built, but samples are still
    // forwarded.
    if (!failure_) {
      if (!sample.Ok()) {
        failure_ = *sample.Err();
      } else if (findRepeats_ && !seen_.insert(SeriesKey(sample, &arena_)).second) {
        failure_ = Error("collected metric " + sample.Desc()->Name() +
                         " was collected before with the same name and label values");
      }
    }
    // Forwarding comes last because it moves the sample away, and the checks above still need it.
    // A sample that failed them is passed on as well.
    sink_.Emit(std::move(sample));
  }

  // A file or directory that does not exist is hardware the host does not
  // have (or no longer has), not a failure.
  void DroppedOutput(const Error& error) override {
    if (!failure_ && !error.Is(ENOENT)) failure_ = error;
  }

  const std::optional<Error>& Failure() const { return failure_; }

 private:
  // The NUL separators keep names and values apart: label a with value "bc" and label ab with
  // value "c" would otherwise give the same key.
  static std::pmr::string SeriesKey(const metrics::Sample& sample,
                                    std::pmr::memory_resource* memory) {
    std::pmr::string key(sample.Desc()->Name(), memory);
    for (const metrics::LabelPair& label : sample.Labels()) {
      key += '\0';
      key += label.name;
      key += '\0';
      key += label.value;
    }
    return key;
  }

  metrics::SampleSink& sink_;
  const bool findRepeats_;
  std::optional<Error> failure_;
  // The keys of one collection live in one arena, freed together at its end.
  std::pmr::monotonic_buffer_resource arena_;
  // Must stay below arena_: the set takes its memory from there, so it has to be built after the
  // arena and destroyed before it.
  std::pmr::unordered_set<std::pmr::string> seen_{&arena_};
};

class BuildInfo : public metrics::Metric {
 public:
  BuildInfo(std::string version, std::string revision)
      : version_(std::move(version)), revision_(std::move(revision)) {}

  void Collect(metrics::SampleSink& sink) override {
    static const metrics::DescriptorPtr desc = metrics::MetricDescriptor::New(
        metrics::MetricKind::Gauge, "quillmon_build_info",
        "A metric with a constant '1' value labeled by version and revision.",
        {"version", "revision"});
    sink.Emit(metrics::Sample::New(desc, 1, {version_, revision_}));
  }

 private:
  const std::string version_;
  const std::string revision_;
};

}  // namespace

MonitoredCollector::MonitoredCollector(std::string name, std::shared_ptr<metrics::Metric> inner,
                                       bool emitStats)
    : name_(std::move(name)), inner_(std::move(inner)), emitStats_(emitStats) {}

void MonitoredCollector::Collect(metrics::SampleSink& sink) {
  const auto start = std::chrono::steady_clock::now();
  // Repeats are looked for only when stats are on. Otherwise no key is built and a repeated series
  // does not count as a failure.
  WatchingSink watching(sink, emitStats_);
  inner_->Collect(watching);
  // Taken before the logging and the two extra samples, so neither adds to the duration. The time
  // the caller's sink spends taking samples is included.
  const auto end = std::chrono::steady_clock::now();

  const auto& failure = watching.Failure();
  if (failure) {
    failureLog_.Write(log::Level::Debug, {},
                      fmt::format("collector {} left out output: {}", name_, failure->Message()));
  }
  if (!emitStats_) return;
  const std::chrono::duration<double> took = end - start;
  // Sent to the caller's sink directly, past the watching one. The value is in seconds: 250 ms
  // gives 0.25.
  sink.Emit(metrics::Sample::New(DurationDesc(), took.count(), {name_}));
  sink.Emit(metrics::Sample::New(SuccessDesc(), failure ? 0 : 1, {name_}));
}

std::shared_ptr<metrics::Metric> NewBuildInfo(std::string version, std::string revision) {
  return std::make_shared<BuildInfo>(std::move(version), std::move(revision));
}

}  // namespace quillmon::collectors
