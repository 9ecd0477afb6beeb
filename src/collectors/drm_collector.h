#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "collectors/reader_pool.h"
#include "collectors/sysfs.h"
#include "metrics/metric.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview reads them by these names too.
inline constexpr std::string_view kDrmCardInfoMetric = "node_drm_card_info";
inline constexpr std::string_view kDrmGpuBusyPercentMetric = "node_drm_gpu_busy_percent";
inline constexpr std::string_view kDrmMemoryGttSizeBytesMetric = "node_drm_memory_gtt_size_bytes";
inline constexpr std::string_view kDrmMemoryGttUsedBytesMetric = "node_drm_memory_gtt_used_bytes";
inline constexpr std::string_view kDrmMemoryVisVramSizeBytesMetric =
    "node_drm_memory_vis_vram_size_bytes";
inline constexpr std::string_view kDrmMemoryVisVramUsedBytesMetric =
    "node_drm_memory_vis_vram_used_bytes";
inline constexpr std::string_view kDrmMemoryVramSizeBytesMetric = "node_drm_memory_vram_size_bytes";
inline constexpr std::string_view kDrmMemoryVramUsedBytesMetric = "node_drm_memory_vram_used_bytes";

// Busy percentage and memory pools of every amdgpu card among card0..card9
// of class/drm, plus one information sample per card.
class DrmCollector : public metrics::Metric {
 public:
  // Cards are read in parallel on `readers` (null: the shared pool).
  explicit DrmCollector(std::string sysRoot = "/sys",
                        std::shared_ptr<ReaderPool> readers = nullptr);
  void Collect(metrics::SampleSink& sink) override;

 private:
  void updateAMDCards(metrics::SampleSink& sink) const;

  sysfs::Root fs_;
  metrics::DescriptorPtr cardInfo_;
  metrics::DescriptorPtr gpuBusyPercent_;
  metrics::DescriptorPtr memoryGTTSize_;
  metrics::DescriptorPtr memoryGTTUsed_;
  metrics::DescriptorPtr memoryVisibleVRAMSize_;
  metrics::DescriptorPtr memoryVisibleVRAMUsed_;
  metrics::DescriptorPtr memoryVRAMSize_;
  metrics::DescriptorPtr memoryVRAMUsed_;
  std::shared_ptr<ReaderPool> readers_;
};

}  // namespace quillmon::collectors
