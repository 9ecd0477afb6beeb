#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collectors/held_files.h"
#include "util/error.h"

// The per-DIMM layer of an EDAC memory controller: the mc<N>/dimm<M>
// directories, or mc<N>/rank<M> for a driver that counts chip-select
// ranks (the kernel names them so when the controller is csrow-based; one
// controller has one kind or the other). Both carry the same files.
namespace quillmon::collectors {

struct EdacDimm {
  std::string controller;  // "0" of mc0
  std::string name;        // "dimm3" or "rank1", as the kernel names the directory
  std::string label;       // dimm_label: "CPU_SrcID#0_Ha#0_Chan#2_DIMM#0"; "" when unset
  std::string location;    // dimm_location: "channel 2 slot 0"
  std::string memType;     // dimm_mem_type: "Registered-DDR4"
  std::string devType;     // dimm_dev_type: "x4"
  std::string edacMode;    // dimm_edac_mode: "S4ECD4ED"
  std::optional<std::uint64_t> sizeMiB;        // size
  std::optional<std::uint64_t> correctable;    // dimm_ce_count
  std::optional<std::uint64_t> uncorrectable;  // dimm_ue_count

  bool operator==(const EdacDimm&) const = default;
};

// The DIMM and rank directories of the controller directory `controllerPath`,
// sorted byte-wise.
std::vector<std::string> EdacDimmDirs(const std::string& controllerPath);

// Reads one DIMM or rank directory. A file the kernel does not offer (older
// kernels have no dimm_ce_count) leaves its field empty; any other failure
// fails the DIMM, naming the file and keeping its errno. Texts are cut at
// 128 bytes, trimmed and made valid UTF-8. The files are read through those
// `held` keeps open, when given.
Result<EdacDimm> ReadEdacDimm(const std::string& dimmPath, const std::string& controller,
                              sysfs::HeldFiles* held = nullptr);

}  // namespace quillmon::collectors
