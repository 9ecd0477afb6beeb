#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/mdstat_parser.h"
#include "collectors/reader_pool.h"
#include "collectors/sysfs.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview reads them by these names too.
inline constexpr std::string_view kMdStateMetric = "node_md_state";
inline constexpr std::string_view kMdDisksMetric = "node_md_disks";
inline constexpr std::string_view kMdDisksRequiredMetric = "node_md_disks_required";
inline constexpr std::string_view kMdBlocksMetric = "node_md_blocks";
inline constexpr std::string_view kMdBlocksSyncedMetric = "node_md_blocks_synced";
inline constexpr std::string_view kMdRaidDisksMetric = "node_md_raid_disks";
inline constexpr std::string_view kMdDegradedMetric = "node_md_degraded";
inline constexpr std::string_view kMdMemberErrorsTotalMetric = "node_md_member_errors_total";
inline constexpr std::string_view kMdMismatchSectorsMetric = "node_md_mismatch_sectors";

// A member disk of an array (its md/dev-* directory) and its count of read
// errors that were corrected or did not evict it.
struct MdMemberErrors {
  std::string member;  // sda1, of dev-sda1
  std::uint64_t errors = 0;

  bool operator==(const MdMemberErrors&) const = default;
};

// One array directory of the block class: /sys/block/md0/md.
struct MdSysfsEntry {
  std::string device;  // md0
  std::string level;   // raid1, raid0, linear, ...
  std::uint64_t raidDisks = 0;
  std::uint64_t degradedDisks = 0;  // 0 for levels without redundancy
  // Members whose errors file the kernel offers, in byte order of their names.
  std::vector<MdMemberErrors> memberErrors;
  // mismatch_cnt of the last check or repair; levels with redundancy only.
  std::optional<std::uint64_t> mismatchSectors;
};

// Reads and parses <procRoot>/mdstat: each array in file order, or the
// parse error that left it out (naming the file); an error when the file
// cannot be read.
Result<std::vector<Result<MdstatEntry>>> ReadMdstat(const std::string& procRoot);

// Reads the md directory of every array below <sysRoot>/block, sorted by
// device name: each array, nullopt for an md* device that is no array, or
// the failure that left the array out. Every attribute the kernel keeps for
// the array's level must be readable and well-formed, or the array fails
// with the error of the first file that did not (its path and errno kept).
// `readers` reads the arrays in parallel (null: one after another), through
// the files `held` keeps open when given.
std::vector<Result<std::optional<MdSysfsEntry>>> ReadMdSysfs(const std::string& sysRoot,
                                                             ReaderPool& readers,
                                                             sysfs::HeldFiles* held = nullptr);

// Software-RAID state: per array its activity, disk and block counts from
// mdstat, then its member and degraded disk counts, its mismatched sectors
// and its members' read errors from sysfs. In each pass
// an array that fails is left out alone and reported; nothing is kept
// between scrapes.
class MdadmCollector : public metrics::Metric {
 public:
  // `readers` null: the shared pool.
  explicit MdadmCollector(std::string procRoot = "/proc", std::string sysRoot = "/sys",
                          std::shared_ptr<ReaderPool> readers = nullptr);

  void Collect(metrics::SampleSink& sink) override;

 private:
  void emitMdstat(const MdstatEntry& entry, metrics::SampleSink& sink) const;

  sysfs::Root procFs_;
  sysfs::Root sysFs_;
  metrics::DescriptorPtr activeDesc_;
  metrics::DescriptorPtr inActiveDesc_;
  metrics::DescriptorPtr recoveringDesc_;
  metrics::DescriptorPtr resyncDesc_;
  metrics::DescriptorPtr checkDesc_;
  metrics::DescriptorPtr disksDesc_;
  metrics::DescriptorPtr disksTotalDesc_;
  metrics::DescriptorPtr blocksTotalDesc_;
  metrics::DescriptorPtr blocksSyncedDesc_;
  metrics::DescriptorPtr mdraidDisks_;
  metrics::DescriptorPtr mdraidDegradedDisksDesc_;
  metrics::DescriptorPtr mismatchSectorsDesc_;
  metrics::DescriptorPtr memberErrorsDesc_;
  std::shared_ptr<ReaderPool> readers_;
};

}  // namespace quillmon::collectors
