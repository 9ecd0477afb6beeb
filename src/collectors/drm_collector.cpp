/*
 * Serves load and memory gauges of amdgpu cards from sysfs, with one information sample per card.
 * Collect hands over to updateAMDCards, where ReadAmdCards lists class/drm, keeps the card names
 * and reads each card as its own task on the reader pool. ReadCard decides from the uevent file
 * whether a card counts at all, and ReadAmdCard then fills an AmdCard from its attribute files.
 * Samples are emitted after the reads have finished, on the thread that called Collect.
 */
#include "collectors/drm_collector.h"

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "collectors/device_failures.h"
#include "collectors/sysfs.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

// One card's readings between the parallel read and the samples. A zero or an empty string may
// mean that the attribute file was missing; the two cases cannot be told apart from here on.
struct AmdCard {
  std::string name;
  std::uint64_t gpuBusyPercent = 0;
  std::uint64_t gttSize = 0;
  std::uint64_t gttUsed = 0;
  std::uint64_t visibleVRAMSize = 0;
  std::uint64_t visibleVRAMUsed = 0;
  std::uint64_t vramSize = 0;
  std::uint64_t vramUsed = 0;
  std::string memoryVendor;
  std::string performanceLevel;
  std::string uniqueId;
};

// "card" and one digit: card0..card9, not connectors such as card0-DP-1.
bool IsCardName(std::string_view name) {
  return name.size() == 5 && name.starts_with("card") && name[4] >= '0' && name[4] <= '9';
}

// Older kernels lack some attributes: a missing counter reads as 0 and a
// missing text as empty. Any other failure, a counter that does not parse
// included, fails the card and names the file.
Result<std::uint64_t> ReadCounter(const sysfs::FilePath& path) {
  // Optional turns a missing file into an empty value before NamingFile sees the result, so just
  // the remaining errors reach the Fail below.
  auto value = sysfs::NamingFile(
      sysfs::Optional(sysfs::ReadUintAttributeOnce(path, sysfs::NumberBase::FromPrefix),
                      sysfs::kMissing),
      path);
  if (!value) return Fail(value.error());
  return value->value_or(0);
}

// The text ends up as a label value of the information sample, so bytes that are not valid UTF-8
// are converted here, before it is stored.
Result<std::string> ReadText(const sysfs::FilePath& path) {
  auto value = sysfs::NamingFile(sysfs::ReadOptionalAttributeOnce(path, sysfs::kMissing), path);
  if (!value) return Fail(value.error());
  return ToValidUtf8(value->value_or(""));
}

Result<AmdCard> ReadAmdCard(const std::string& name, const sysfs::Dir& deviceDir) {
  AmdCard card;
  card.name = name;
  // Pairs each file with the member it fills. The pointers lead into the local card, so the table
  // must not outlive it; a new counter needs a member, a row here and a gauge call in
  // updateAMDCards.
  const std::pair<const char*, std::uint64_t*> counters[] = {
      {"gpu_busy_percent", &card.gpuBusyPercent},
      {"mem_info_gtt_total", &card.gttSize},
      {"mem_info_gtt_used", &card.gttUsed},
      {"mem_info_vis_vram_total", &card.visibleVRAMSize},
      {"mem_info_vis_vram_used", &card.visibleVRAMUsed},
      {"mem_info_vram_total", &card.vramSize},
      {"mem_info_vram_used", &card.vramUsed},
  };
  for (const auto& [file, value] : counters) {
    // The first file that fails ends the card: the values read so far are discarded with it, and
    // no half-filled card is served.
    auto read = ReadCounter({deviceDir, file});
    if (!read) return Fail(read.error());
    *value = *read;
  }
  const std::pair<const char*, std::string*> texts[] = {
      {"mem_info_vram_vendor", &card.memoryVendor},
      {"power_dpm_force_performance_level", &card.performanceLevel},
      {"unique_id", &card.uniqueId},
  };
  for (const auto& [file, value] : texts) {
    auto read = ReadText({deviceDir, file});
    if (!read) return Fail(read.error());
    *value = std::move(*read);
  }
  return card;
}

// One card: nullopt when it is no amdgpu card or its uevent says ENODATA.
Result<std::optional<AmdCard>> ReadCard(const std::string& classDir, const std::string& name,
                                        sysfs::HeldFiles& held) {
  const sysfs::Dir deviceDir(classDir + "/" + name + "/device", &held);
  const sysfs::FilePath ueventPath(deviceDir, "uevent");
  // Unlike the attributes read later, uevent is not optional: without it the driver is unknown, so
  // a missing file is passed on as an error. Its ENOENT is what collector health leaves uncounted.
  auto uevent = sysfs::NamingFile(sysfs::ReadAttributeOnce(ueventPath), ueventPath);
  if (!uevent) {
    if (uevent.error().Is(ENODATA)) return std::nullopt;
    return Fail(uevent.error());
  }
  // The driver is checked before the other attributes are read, so a card of another driver costs
  // one file and is left out without a report.
  if (uevent->find("DRIVER=amdgpu") == std::string::npos) return std::nullopt;
  auto card = ReadAmdCard(name, deviceDir);
  if (!card) return Fail(card.error());
  return std::optional<AmdCard>(std::move(*card));
}

// The cards in name order, read in parallel on `readers`, each read or the
// failure that left it out; an error when the class cannot be listed. The
// files are read through those `held` keeps open.
Result<std::vector<Result<std::optional<AmdCard>>>> ReadAmdCards(const std::string& sysRoot,
                                                                 ReaderPool& readers,
                                                                 sysfs::HeldFiles& held) {
  const std::string classDir = sysRoot + "/class/drm";
  auto entries = sysfs::ListDir(classDir);
  if (!entries) return Fail(entries.error());
  // Filtering comes before the reads because the tasks address cards by their index in this list.
  // The list must then stay unchanged until ReadEach returns, since the tasks refer to it and do
  // not copy it.
  std::erase_if(*entries, [](const std::string& name) { return !IsCardName(name); });
  return readers.ReadEach<Result<std::optional<AmdCard>>>(
      entries->size(), [&](std::size_t i) { return ReadCard(classDir, (*entries)[i], held); });
}

}  // namespace

// The label names of cardInfo_ fix the order in which updateAMDCards must pass the values; the
// vendor comes last there too. A null pool is replaced here, so the other methods use readers_
// without a check.
DrmCollector::DrmCollector(std::string sysRoot, std::shared_ptr<ReaderPool> readers)
    : fs_(std::move(sysRoot)),
      cardInfo_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kDrmCardInfoMetric), "Card information",
          {"card", "memory_vendor", "power_performance_level", "unique_id", "vendor"})),
      gpuBusyPercent_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kDrmGpuBusyPercentMetric),
          "How busy the GPU is as a percentage.", {"card"})),
      memoryGTTSize_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kDrmMemoryGttSizeBytesMetric),
          "The size of the graphics translation table (GTT) block in bytes.", {"card"})),
      memoryGTTUsed_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kDrmMemoryGttUsedBytesMetric),
          "The used amount of the graphics translation table (GTT) block in bytes.", {"card"})),
      memoryVisibleVRAMSize_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kDrmMemoryVisVramSizeBytesMetric),
          "The size of visible VRAM in bytes.", {"card"})),
      memoryVisibleVRAMUsed_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kDrmMemoryVisVramUsedBytesMetric),
          "The used amount of visible VRAM in bytes.", {"card"})),
      memoryVRAMSize_(metrics::MetricDescriptor::New(metrics::MetricKind::Gauge,
                                                     std::string(kDrmMemoryVramSizeBytesMetric),
                                                     "The size of VRAM in bytes.", {"card"})),
      memoryVRAMUsed_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kDrmMemoryVramUsedBytesMetric),
          "The used amount of VRAM in bytes.", {"card"})),
      readers_(readers ? std::move(readers) : ReaderPool::Shared()) {}

void DrmCollector::Collect(metrics::SampleSink& sink) {
  if (!fs_.Found()) return;
  // Kept in a named variable so that the pass lasts until updateAMDCards has returned; an unnamed
  // result would end it before the first read.
  const auto pass = fs_.Held().BeginPass();
  updateAMDCards(sink);
}

// Failure has two levels: if the class cannot be listed, one error is reported and nothing is
// emitted; if a single card fails, ServedDevices reports it and the others go on.
void DrmCollector::updateAMDCards(metrics::SampleSink& sink) const {
  auto cards = ReadAmdCards(fs_.Path(), *readers_, fs_.Held());
  if (!cards) return sink.DroppedOutput(cards.error());
  // Sample values are doubles, which hold whole numbers exactly up to 2^53, so a size such as
  // 8589934592 bytes (8 GiB) loses nothing.
  const auto gauge = [&](const metrics::DescriptorPtr& desc, std::uint64_t value,
                         const std::string& card) {
    sink.Emit(metrics::Sample::New(desc, static_cast<double>(value), {card}));
  };
  for (AmdCard& card : ServedDevices(std::move(*cards), sink)) {
    // The name is passed without a move because the gauges below still need it. The vendor can be
    // a fixed text since ReadCard let through amdgpu cards alone.
    sink.Emit(
        metrics::Sample::New(cardInfo_, 1,
                             {card.name, std::move(card.memoryVendor),
                              std::move(card.performanceLevel), std::move(card.uniqueId), "amd"}));
    // These gauges are emitted for each served card, even where the kernel lacks the file: the
    // series is then present with the value 0.
    gauge(gpuBusyPercent_, card.gpuBusyPercent, card.name);
    gauge(memoryGTTSize_, card.gttSize, card.name);
    gauge(memoryGTTUsed_, card.gttUsed, card.name);
    gauge(memoryVRAMSize_, card.vramSize, card.name);
    gauge(memoryVRAMUsed_, card.vramUsed, card.name);
    gauge(memoryVisibleVRAMSize_, card.visibleVRAMSize, card.name);
    gauge(memoryVisibleVRAMUsed_, card.visibleVRAMUsed, card.name);
  }
}

}  // namespace quillmon::collectors
