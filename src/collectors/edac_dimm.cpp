/*
 * Lists the DIMM and rank directories of a memory controller and turns one such directory into a
 * record. ReadEdacDimm fills the texts first, then the numbers, through small readers that turn a
 * missing file into an empty value. The first other failure ends the read, so a partly filled
 * record is never returned.
 */
#include "collectors/edac_dimm.h"

#include <filesystem>

#include "collectors/edac_collector.h"
#include "collectors/sysfs.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

// A missing file and an empty one both give "", so callers cannot tell them apart.
Result<std::string> ReadText(const sysfs::FilePath& path) {
  auto text = sysfs::NamingFile(sysfs::ReadOptionalAttributeOnce(path, sysfs::kMissing), path);
  if (!text) return Fail(text.error());
  return ToValidUtf8(text->value_or(""));
}

// No NamingFile here, unlike ReadSize: ReadEdacCounter puts the path into its parse errors itself.
Result<std::optional<std::uint64_t>> ReadCount(const sysfs::FilePath& path) {
  return sysfs::Optional(ReadEdacCounter(path), sysfs::kMissing);
}

Result<std::optional<std::uint64_t>> ReadSize(const sysfs::FilePath& path) {
  return sysfs::NamingFile(
      sysfs::Optional(sysfs::ReadUintAttributeOnce(path, sysfs::NumberBase::Decimal),
                      sysfs::kMissing),
      path);
}

}  // namespace

// Appending the ranks keeps byte order across the two sorted listings, as "dimm" sorts before
// "rank".
std::vector<std::string> EdacDimmDirs(const std::string& controllerPath) {
  std::vector<std::string> dirs = sysfs::EntriesStartingWith(controllerPath, "dimm", true);
  std::vector<std::string> ranks = sysfs::EntriesStartingWith(controllerPath, "rank", true);
  dirs.insert(dirs.end(), ranks.begin(), ranks.end());
  return dirs;
}

Result<EdacDimm> ReadEdacDimm(const std::string& dimmPath, const std::string& controller,
                              sysfs::HeldFiles* held) {
  EdacDimm dimm;
  dimm.controller = controller;
  dimm.name = ToValidUtf8(std::filesystem::path(dimmPath).filename().string());
  const sysfs::Dir dir(dimmPath, held);
  const struct {
    const char* file;
    std::string* field;
  } texts[] = {
      {"dimm_label", &dimm.label},        {"dimm_location", &dimm.location},
      {"dimm_mem_type", &dimm.memType},   {"dimm_dev_type", &dimm.devType},
      {"dimm_edac_mode", &dimm.edacMode},
  };
  for (const auto& [file, field] : texts) {
    auto text = ReadText({dir, file});
    if (!text) return Fail(text.error());
    *field = std::move(*text);
  }
  // Each row carries its own reader because the size and the counters are parsed by different
  // functions.
  const struct {
    const char* file;
    std::optional<std::uint64_t>* field;
    Result<std::optional<std::uint64_t>> (*read)(const sysfs::FilePath&);
  } numbers[] = {
      {"size", &dimm.sizeMiB, ReadSize},
      {"dimm_ce_count", &dimm.correctable, ReadCount},
      {"dimm_ue_count", &dimm.uncorrectable, ReadCount},
  };
  // A missing file stores nullopt, which stays distinct from a count of 0 that was read.
  for (const auto& [file, field, read] : numbers) {
    auto number = read({dir, file});
    if (!number) return Fail(number.error());
    *field = *number;
  }
  return dimm;
}

}  // namespace quillmon::collectors
