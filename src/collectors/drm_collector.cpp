/*
 * Reports memory, load and identity of the amdgpu cards found under class/drm. Each scrape lists
 * the directory, reads the cards in parallel on the reader pool into plain AmdCard values, and
 * only then emits samples from the calling thread. Failures are graded: a missing attribute
 * becomes 0 or an empty text, a card of another driver is skipped, and a failed directory listing
 * or uevent read drops the output of all cards.
 */
#include "collectors/drm_collector.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "collectors/sysfs.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

// One card's readings, held as values so that a reader can fill them and hand them back before
// anything is emitted.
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
  // The length check comes first, so name[4] is always in range. It also limits the match to one
  // digit: card10 has six characters and is left out.
  return name.size() == 5 && name.starts_with("card") && name[4] >= '0' && name[4] <= '9';
}

// Older kernels lack some attributes; a missing or unparsable one reads as 0.
std::uint64_t ReadCounter(const sysfs::FilePath& path) {
  return sysfs::ReadUintAttribute(path, sysfs::NumberBase::FromPrefix).value_or(0);
}

// A failed read gives an empty text, so the card still gets its info sample with an empty label
// value. Bytes that are not valid UTF-8 are converted because the text ends up as a label.
std::string ReadText(const sysfs::FilePath& path) {
  return ToValidUtf8(sysfs::ReadAttribute(path).value_or(""));
}

AmdCard ReadAmdCard(const std::string& name, const sysfs::Dir& deviceDir) {
  AmdCard card;
  card.name = name;
  card.gpuBusyPercent = ReadCounter({deviceDir, "gpu_busy_percent"});
  card.gttSize = ReadCounter({deviceDir, "mem_info_gtt_total"});
  card.gttUsed = ReadCounter({deviceDir, "mem_info_gtt_used"});
  card.visibleVRAMSize = ReadCounter({deviceDir, "mem_info_vis_vram_total"});
  card.visibleVRAMUsed = ReadCounter({deviceDir, "mem_info_vis_vram_used"});
  card.vramSize = ReadCounter({deviceDir, "mem_info_vram_total"});
  card.vramUsed = ReadCounter({deviceDir, "mem_info_vram_used"});
  card.memoryVendor = ReadText({deviceDir, "mem_info_vram_vendor"});
  card.performanceLevel = ReadText({deviceDir, "power_dpm_force_performance_level"});
  card.uniqueId = ReadText({deviceDir, "unique_id"});
  return card;
}

// The amdgpu cards in name order. A uevent that reports ENODATA skips its
// card; any other uevent failure fails the whole reading.
// One card: nullopt when it is no amdgpu card or its uevent says ENODATA.
Result<std::optional<AmdCard>> ReadCard(const std::string& classDir, const std::string& name) {
  // The uevent is read first because it names the driver; cards of other drivers then cost one
  // read and none of the amdgpu attributes are tried.
  const std::string deviceDir = classDir + "/" + name + "/device";
  auto uevent = sysfs::ReadAttribute({deviceDir, "uevent"});
  if (!uevent) {
    if (uevent.error().Is(ENODATA)) return std::nullopt;
    return Fail(uevent.error());
  }
  if (uevent->find("DRIVER=amdgpu") == std::string::npos) return std::nullopt;
  return ReadAmdCard(name, sysfs::Dir(deviceDir));
}

// The cards are read in parallel on `readers` and taken in name order.
Result<std::vector<AmdCard>> ReadAmdCards(const std::string& sysRoot, ReaderPool& readers) {
  const std::string classDir = sysRoot + "/class/drm";
  auto entries = sysfs::ListDir(classDir);
  if (!entries) return Fail(entries.error());
  std::erase_if(*entries, [](const std::string& name) { return !IsCardName(name); });
  // The lambda borrows classDir and entries, so neither may change until ReadEach is done. Result
  // i belongs to entry i, whichever card is read first.
  auto read = readers.ReadEach<Result<std::optional<AmdCard>>>(
      entries->size(), [&](std::size_t i) { return ReadCard(classDir, (*entries)[i]); });
  std::vector<AmdCard> cards;
  for (auto& card : read) {
    // One failed card discards those already collected, so a scrape reports all its amdgpu cards
    // or none. With several failures, the first in list order is returned.
    if (!card) return Fail(card.error());
    if (*card) cards.push_back(std::move(**card));
  }
  return cards;
}

}  // namespace

// A null readers selects the shared pool, so readers_ is never left null by a caller that passes
// none. The label order given for cardInfo_ is the order in which updateAMDCards must list its
// values.
DrmCollector::DrmCollector(std::string sysRoot, std::shared_ptr<ReaderPool> readers)
    : fs_(std::move(sysRoot)),
      cardInfo_(metrics::MetricDescriptor::New(
          "node_drm_card_info", "Card information",
          {"card", "memory_vendor", "power_performance_level", "unique_id", "vendor"})),
      gpuBusyPercent_(metrics::MetricDescriptor::New(
          "node_drm_gpu_busy_percent", "How busy the GPU is as a percentage.", {"card"})),
      memoryGTTSize_(metrics::MetricDescriptor::New(
          "node_drm_memory_gtt_size_bytes",
          "The size of the graphics translation table (GTT) block in bytes.", {"card"})),
      memoryGTTUsed_(metrics::MetricDescriptor::New(
          "node_drm_memory_gtt_used_bytes",
          "The used amount of the graphics translation table (GTT) block in bytes.", {"card"})),
      memoryVisibleVRAMSize_(metrics::MetricDescriptor::New(
          "node_drm_memory_vis_vram_size_bytes", "The size of visible VRAM in bytes.", {"card"})),
      memoryVisibleVRAMUsed_(
          metrics::MetricDescriptor::New("node_drm_memory_vis_vram_used_bytes",
                                         "The used amount of visible VRAM in bytes.", {"card"})),
      memoryVRAMSize_(metrics::MetricDescriptor::New("node_drm_memory_vram_size_bytes",
                                                     "The size of VRAM in bytes.", {"card"})),
      memoryVRAMUsed_(metrics::MetricDescriptor::New(
          "node_drm_memory_vram_used_bytes", "The used amount of VRAM in bytes.", {"card"})),
      readers_(readers ? std::move(readers) : ReaderPool::Shared()) {}

void DrmCollector::Collect(metrics::SampleSink& sink) {
  // Ends the scrape without samples and without reporting dropped output, so a watching sink does
  // not count it as a failure.
  if (!fs_.Found()) return;
  updateAMDCards(sink);
}

void DrmCollector::updateAMDCards(metrics::SampleSink& sink) const {
  auto cards = ReadAmdCards(fs_.Path(), *readers_);
  // Nothing has been emitted at this point, so no partial set of cards goes out. When the
  // collector is monitored, WatchingSink ignores this error if it is ENOENT and records it
  // otherwise.
  if (!cards) return sink.DroppedOutput(cards.error());
  // Samples hold doubles, so byte counts are exact up to 2^53 and rounded above that.
  const auto gauge = [&](const metrics::DescriptorPtr& desc, std::uint64_t value,
                         const std::string& card) {
    sink.Emit(
        metrics::Sample::New(desc, metrics::MetricKind::Gauge, static_cast<double>(value), {card}));
  };
  for (AmdCard& card : *cards) {
    // The name is copied because the gauges below still need it; the other texts are moved since
    // this is their last use. The vendor is fixed, as only amdgpu cards get this far.
    sink.Emit(
        metrics::Sample::New(cardInfo_, metrics::MetricKind::Gauge, 1,
                             {card.name, std::move(card.memoryVendor),
                              std::move(card.performanceLevel), std::move(card.uniqueId), "amd"}));
    // These gauges are emitted for every card, so an attribute the kernel does not offer shows up
    // as 0 rather than as a missing series.
    gauge(gpuBusyPercent_, card.gpuBusyPercent, card.name);
    gauge(memoryGTTSize_, card.gttSize, card.name);
    gauge(memoryGTTUsed_, card.gttUsed, card.name);
    gauge(memoryVRAMSize_, card.vramSize, card.name);
    gauge(memoryVRAMUsed_, card.vramUsed, card.name);
    gauge(memoryVisibleVRAMSize_, card.visibleVRAMSize, card.name);
    gauge(memoryVisibleVRAMUsed_, card.visibleVRAMUsed, card.name);
  }
}

std::shared_ptr<DrmCollector> NewDrmCollector(std::string sysRoot,
                                              std::shared_ptr<ReaderPool> readers) {
  return std::make_shared<DrmCollector>(std::move(sysRoot), std::move(readers));
}

}  // namespace quillmon::collectors
