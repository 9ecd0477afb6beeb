/*
 * Turns the state of software RAID arrays into gauge and counter samples, in two passes per
 * scrape. The first parses the mdstat text and emits activity, disk and block counts; the second
 * reads each array's md directory in sysfs and emits member, degraded, mismatch and read-error
 * counts. The file-local readers each return a Result, and the first failing attribute travels up
 * through ReadMdDir as the failure of that one array, so its neighbours are still served. Several
 * attributes are read only to prove that they are readable and well-formed, and their content is
 * dropped.
 */
#include "collectors/mdadm_collector.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "collectors/device_failures.h"
#include "collectors/sysfs.h"
#include "util/go_quote.h"
#include "util/number_parse.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

using metrics::DescriptorPtr;
using metrics::MetricDescriptor;

// Shared by the five state descriptors, which form one metric family and differ only in their
// constant "state" label.
constexpr std::string_view kStateHelp = "Indicates the state of md-device.";

// Levels that stripe their data in chunks, and levels with redundancy, which
// keep a degraded count and a sync state.
constexpr std::array<std::string_view, 5> kChunkedLevels = {"raid0", "raid4", "raid5", "raid6",
                                                            "raid10"};
// raid1 is redundant but not chunked and raid0 the reverse, so neither list contains the other. A
// level in neither, such as linear, has none of the level-specific files read.
constexpr std::array<std::string_view, 5> kRedundantLevels = {"raid1", "raid4", "raid5", "raid6",
                                                              "raid10"};

// Compares whole strings, so "raid1" does not match "raid10".
bool IsOneOf(const std::string& level, const std::array<std::string_view, 5>& levels) {
  return std::find(levels.begin(), levels.end(), level) != levels.end();
}

// "none", or the sectors done and the sectors in total around a slash.
const RE2& SyncCompletedPattern() {
  // Compiled once, on first use; the language makes this initialization safe when several arrays
  // are read in parallel. The spaces around the slash are optional, so "1024 / 4096" and
  // "1024/4096" both match.
  static const RE2 pattern(R"((\d+) */ *(\d+))", RE2::Latin1);
  return pattern;
}

Result<std::string> ReadText(const sysfs::FilePath& path) {
  return sysfs::NamingFile(sysfs::ReadAttributeOnce(path), path);
}

Result<std::uint64_t> ReadUint(const sysfs::FilePath& path) {
  return sysfs::NamingFile(sysfs::ReadUintWholeAttribute(path), path);
}

// "raid_disks": the member count, and while a reshape changes it the count
// before the reshape in brackets ("4 (3)", as md.c writes it): the first
// number is the array's.
Result<std::uint64_t> ReadRaidDisks(const sysfs::FilePath& path) {
  const auto text = ReadText(path);
  if (!text) return Fail(text.error());
  // With "4 (3)" the space is at index 1 and "4" is parsed. Without a space, find gives npos and
  // substr keeps the whole text.
  const std::string_view count = std::string_view(*text).substr(0, text->find(' '));
  return sysfs::NamingFile(ParseDecimalUint(count), path);
}

// A count the kernel may not offer: nullopt when the file does not exist.
Result<std::optional<std::uint64_t>> ReadOptionalUint(const sysfs::FilePath& path) {
  // Callers have to tell three outcomes apart: an error, a successful read without a value, and a
  // count. Only a missing file becomes the second; other failures stay errors.
  return sysfs::Optional(ReadUint(path), sysfs::kMissing);
}

// Validates only: the sector numbers are not handed back. The pattern accepts digit runs of any
// length, so both are parsed as well to reject numbers too large for the integer type. A lone
// "1024" has no slash and fails.
Result<void> CheckSyncCompleted(const sysfs::FilePath& path) {
  const auto text = ReadText(path);
  if (!text) return Fail(text.error());
  std::string done, total;
  if (*text == "none" || (RE2::FullMatch(*text, SyncCompletedPattern(), &done, &total) &&
                          ParseDecimalUint(done) && ParseDecimalUint(total))) {
    return Ok();
  }
  return Fail(
      Error(fmt::format("{}: unexpected sync_completed {}", path.Joined(), GoQuote(*text))));
}

// The "state" attribute of every member disk (the dev-* entries), and its
// "errors" where the kernel offers it.
Result<std::vector<MdMemberErrors>> ReadMembers(const sysfs::Dir& mdDir) {
  const auto entries = mdDir.List();
  if (!entries) return Fail(entries.error());
  std::vector<MdMemberErrors> members;
  // One buffer serves all the paths. Its c_str() is passed to the readers, so it may be reassigned
  // only after the read that uses it has returned.
  std::string file;
  for (const sysfs::DirEntry& entry : *entries) {
    if (!entry.name.starts_with("dev-")) continue;
    file.assign(entry.name).append("/state");
    // The text is discarded, but a member whose state cannot be read fails the whole array, not
    // just that member.
    if (auto read = ReadText({mdDir, file.c_str()}); !read) return Fail(read.error());
    file.assign(entry.name).append("/errors");
    const auto errors = ReadOptionalUint({mdDir, file.c_str()});
    if (!errors) return Fail(errors.error());
    // The check above covers the Result, this one the optional inside it. A member without an
    // errors file gets no entry rather than a zero. substr(4) drops "dev-", so "dev-sda1" is
    // recorded as "sda1".
    if (*errors) {
      members.push_back({ToValidUtf8(std::string_view(entry.name).substr(4)), **errors});
    }
  }
  return members;
}

// The array behind an md* block device's "md" directory; nullopt when the
// device has no such directory, as a device that is no array.
Result<std::optional<MdSysfsEntry>> ReadMdDir(const std::string& path, sysfs::HeldFiles* held) {
  MdSysfsEntry entry;
  // For "/sys/block/md0/md" the parent is "/sys/block/md0" and its last component, "md0", becomes
  // the device label.
  entry.device = ToValidUtf8(std::filesystem::path(path).parent_path().filename().string());
  const sysfs::Dir mdDir(path, held);
  auto level = ReadText({mdDir, "level"});
  if (!level) {
    // Only then is the directory itself looked at: nearly every md* device
    // is an array, and its first read shows that.
    if (!sysfs::CheckDirectory(path)) return std::nullopt;
    // The directory exists, so this is an array whose level cannot be read: a failure to report,
    // not a device to pass over.
    return Fail(level.error());
  }
  entry.level = std::move(*level);
  // Read for their success alone; neither text is stored in the entry.
  for (const char* text : {"array_state", "metadata_version"}) {
    if (auto read = ReadText({mdDir, text}); !read) return Fail(read.error());
  }
  const auto raidDisks = ReadRaidDisks({mdDir, "raid_disks"});
  if (!raidDisks) return Fail(raidDisks.error());
  entry.raidDisks = *raidDisks;
  if (auto uuid = ReadText({mdDir, "uuid"}); !uuid) return Fail(uuid.error());
  auto members = ReadMembers(mdDir);
  if (!members) return Fail(members.error());
  entry.memberErrors = std::move(*members);

  // The chunk size is checked but not kept. Other levels skip the read, so a chunk_size that does
  // not parse cannot fail them.
  if (IsOneOf(entry.level, kChunkedLevels)) {
    if (auto chunk = ReadUint({mdDir, "chunk_size"}); !chunk) return Fail(chunk.error());
  }
  // For other levels degradedDisks stays 0 and mismatchSectors stays empty. Collect therefore
  // still emits a degraded sample of 0 for them, but no mismatch sample.
  if (IsOneOf(entry.level, kRedundantLevels)) {
    const auto degraded = ReadUint({mdDir, "degraded"});
    if (!degraded) return Fail(degraded.error());
    entry.degradedDisks = *degraded;
    if (auto action = ReadText({mdDir, "sync_action"}); !action) return Fail(action.error());
    if (auto completed = CheckSyncCompleted({mdDir, "sync_completed"}); !completed) {
      return Fail(completed.error());
    }
    const auto mismatches = ReadOptionalUint({mdDir, "mismatch_cnt"});
    if (!mismatches) return Fail(mismatches.error());
    entry.mismatchSectors = *mismatches;
  }
  return entry;
}

}  // namespace

// Failures have two levels: the outer Result fails when the file cannot be read, an inner one when
// a single array's lines do not parse.
Result<std::vector<Result<MdstatEntry>>> ReadMdstat(const std::string& procRoot) {
  const std::string path = procRoot + "/mdstat";
  const auto text = sysfs::ReadFileToEnd(path);
  if (!text) return Fail(text.error());
  auto arrays = ParseMdstat(*text);
  for (Result<MdstatEntry>& array : arrays) {
    // The parser sees only text and cannot name its source, so the path is added here. Arrays that
    // parsed are left untouched.
    if (!array) array = Fail(array.error().Wrap(path));
  }
  return arrays;
}

std::vector<Result<std::optional<MdSysfsEntry>>> ReadMdSysfs(const std::string& sysRoot,
                                                             ReaderPool& readers,
                                                             sysfs::HeldFiles* held) {
  // The "md" directories of the block devices named md*.
  std::vector<std::string> mdDirs = sysfs::EntriesStartingWith(sysRoot + "/block", "md", false);
  // Turns "/sys/block/md0" into "/sys/block/md0/md" without checking that it exists; ReadMdDir
  // answers nullopt when it does not.
  for (std::string& device : mdDirs) device += "/md";
  // Calls may overlap, so each reads only its own element of mdDirs, which must not change until
  // ReadEach returns. The held files are the one thing the calls share.
  const auto readOne = [&](std::size_t i) { return ReadMdDir(mdDirs[i], held); };
  return readers.ReadEach<Result<std::optional<MdSysfsEntry>>>(mdDirs.size(), readOne);
}

MdadmCollector::MdadmCollector(std::string procRoot, std::string sysRoot,
                               std::shared_ptr<ReaderPool> readers)
    : procFs_(std::move(procRoot)),
      sysFs_(std::move(sysRoot)),
      readers_(readers ? std::move(readers) : ReaderPool::Shared()) {
  // Builds the descriptors of one family, told apart by the constant label. The label values
  // "resync" and "check" differ from the parser's words "resyncing" and "checking"; emitMdstat
  // pairs them up.
  const auto stateDesc = [](std::string state) {
    return MetricDescriptor::New(metrics::MetricKind::Gauge, std::string(kMdStateMetric),
                                 std::string(kStateHelp), {"device"},
                                 {{"state", std::move(state)}});
  };
  activeDesc_ = stateDesc("active");
  inActiveDesc_ = stateDesc("inactive");
  recoveringDesc_ = stateDesc("recovering");
  resyncDesc_ = stateDesc("resync");
  checkDesc_ = stateDesc("check");
  disksDesc_ =
      MetricDescriptor::New(metrics::MetricKind::Gauge, std::string(kMdDisksMetric),
                            "Number of active/failed/spare disks of device.", {"device", "state"});
  disksTotalDesc_ =
      MetricDescriptor::New(metrics::MetricKind::Gauge, std::string(kMdDisksRequiredMetric),
                            "Total number of disks of device.", {"device"});
  blocksTotalDesc_ = MetricDescriptor::New(metrics::MetricKind::Gauge, std::string(kMdBlocksMetric),
                                           "Total number of blocks on device.", {"device"});
  blocksSyncedDesc_ =
      MetricDescriptor::New(metrics::MetricKind::Gauge, std::string(kMdBlocksSyncedMetric),
                            "Number of blocks synced on device.", {"device"});
  mdraidDisks_ = MetricDescriptor::New(metrics::MetricKind::Gauge, std::string(kMdRaidDisksMetric),
                                       "Number of raid disks on device.", {"device"});
  mdraidDegradedDisksDesc_ =
      MetricDescriptor::New(metrics::MetricKind::Gauge, std::string(kMdDegradedMetric),
                            "Number of degraded disks on device.", {"device"});
  mismatchSectorsDesc_ = MetricDescriptor::New(
      metrics::MetricKind::Gauge, std::string(kMdMismatchSectorsMetric),
      "Sectors the last check or repair of the device found out of sync (mismatch_cnt).",
      {"device"});
  memberErrorsDesc_ = MetricDescriptor::New(
      metrics::MetricKind::Counter, std::string(kMdMemberErrorsTotalMetric),
      "Approximate count of read errors on this member that were corrected or did not evict it.",
      {"device", "member"});
}

// Emits the mdstat samples before sysfs is touched, so a missing sysfs root costs only the second
// half. A missing proc root ends the scrape before either pass.
void MdadmCollector::Collect(metrics::SampleSink& sink) {
  if (!procFs_.Found()) return;
  // An mdstat that cannot be read also skips the sysfs pass.
  auto arrays = ReadMdstat(procFs_.Path());
  if (!arrays) return sink.DroppedOutput(arrays.error());
  for (const MdstatEntry& entry : ServedDevices(std::move(*arrays), sink)) {
    emitMdstat(entry, sink);
  }

  if (!sysFs_.Found()) return;
  // Begun before ReadMdSysfs uses the held files, and kept in a named variable so that it lasts
  // until Collect returns.
  const auto pass = sysFs_.Held().BeginPass();
  for (const MdSysfsEntry& device :
       ServedDevices(ReadMdSysfs(sysFs_.Path(), *readers_, &sysFs_.Held()), sink)) {
    sink.Emit(
        metrics::Sample::New(mdraidDisks_, static_cast<double>(device.raidDisks), {device.device}));
    sink.Emit(metrics::Sample::New(mdraidDegradedDisksDesc_,
                                   static_cast<double>(device.degradedDisks), {device.device}));
    // An absent count yields no sample, which keeps "not offered" distinct from a count of 0.
    if (device.mismatchSectors) {
      sink.Emit(metrics::Sample::New(mismatchSectorsDesc_, static_cast<double>(*device.mismatchSectors),
                                     {device.device}));
    }
    for (const MdMemberErrors& member : device.memberErrors) {
      sink.Emit(metrics::Sample::New(memberErrorsDesc_, static_cast<double>(member.errors),
                                     {device.device, member.member}));
    }
  }
}

void MdadmCollector::emitMdstat(const MdstatEntry& entry, metrics::SampleSink& sink) const {
  // Samples carry doubles, so counts above 2^53 may be rounded.
  const auto gauge = [&](const DescriptorPtr& desc, std::int64_t value,
                         std::initializer_list<std::string_view> labelValues) {
    sink.Emit(metrics::Sample::New(desc, static_cast<double>(value), labelValues));
  };
  // The words must equal the activityState strings the mdstat parser produces: "active" and
  // "inactive" come from the array line, the other three are set from the sync line. The pairs
  // hold references to the descriptor members, so no pointer is copied.
  const std::pair<const DescriptorPtr&, std::string_view> states[] = {
      {activeDesc_, "active"},    {inActiveDesc_, "inactive"}, {recoveringDesc_, "recovering"},
      {resyncDesc_, "resyncing"}, {checkDesc_, "checking"},
  };
  gauge(disksTotalDesc_, entry.totalDisks, {entry.name});
  gauge(disksDesc_, entry.activeDisks, {entry.name, "active"});
  gauge(disksDesc_, entry.failedDisks, {entry.name, "failed"});
  gauge(disksDesc_, entry.spareDisks, {entry.name, "spare"});
  // Every state is emitted on each scrape, so a state that ends drops to 0 instead of vanishing.
  // An array that is "resyncing" gives 1 for resync and 0 for the other four, active included; a
  // word not in the table gives five zeros.
  for (const auto& [desc, activity] : states) {
    gauge(desc, entry.activityState == activity ? 1 : 0, {entry.name});
  }
  gauge(blocksTotalDesc_, entry.size, {entry.name});
  // Equals the size when no sync is running, 0 while one is pending or delayed, and otherwise the
  // progress so far.
  gauge(blocksSyncedDesc_, entry.blocksSynced, {entry.name});
}

}  // namespace quillmon::collectors
