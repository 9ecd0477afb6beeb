/*
 * Holds the fixed tables that link an option name to a kernel perf event, and that event to the
 * metric it is published as. Selection goes from option names to config numbers; reporting goes
 * from a short key such as "cpucycles_total" through the report order to the metric's full name
 * and help. That key is the only link between the event tables, the report lists and the metric
 * list, so its spelling must agree in all three. A config number identifies an event only together
 * with the kernel type of its kind. The tables are constants, and the accessors return views of
 * them without copying.
 */
#include "collectors/perf/event_tables.h"

#include <linux/perf_event.h>

#include <algorithm>
#include <array>

namespace quillmon::perf {
namespace {

// Packs the three ids in the layout perf_event_open expects for cache events: cache in the lowest
// byte, operation in the next, result in the third. A last-level write miss is 2, 1 and 1, giving
// 2 + 256 + 65536 = 65794. An L1 data read access is 0, so 0 is a real event and can't serve as a
// marker for "none".
constexpr std::uint64_t CacheConfig(std::uint64_t cache, std::uint64_t op, std::uint64_t result) {
  return cache | (op << 8) | (result << 16);
}

// Held as 64-bit values, so the shifts in CacheConfig work on the full width of the config field.
constexpr std::uint64_t kRead = PERF_COUNT_HW_CACHE_OP_READ;
constexpr std::uint64_t kWrite = PERF_COUNT_HW_CACHE_OP_WRITE;
// Access counts every lookup, whether it hits or misses, and miss counts the failed ones. They are
// separate events and each needs its own row.
constexpr std::uint64_t kAccess = PERF_COUNT_HW_CACHE_RESULT_ACCESS;
constexpr std::uint64_t kMiss = PERF_COUNT_HW_CACHE_RESULT_MISS;

// Row order matters, because selected events come out in table order. The bus cycles row has
// neither option name nor key: it can't be asked for by name and has no metric, yet it is part of
// the default selection. The array's length follows from its rows, so adding one needs no count to
// be changed.
constexpr std::array kHardware{
    PerfEventSpec{"CpuCycles", PERF_COUNT_HW_CPU_CYCLES, "cpucycles_total"},
    PerfEventSpec{"CpuInstr", PERF_COUNT_HW_INSTRUCTIONS, "instructions_total"},
    PerfEventSpec{"CacheRef", PERF_COUNT_HW_CACHE_REFERENCES, "cache_refs_total"},
    PerfEventSpec{"CacheMisses", PERF_COUNT_HW_CACHE_MISSES, "cache_misses_total"},
    PerfEventSpec{"BranchInstr", PERF_COUNT_HW_BRANCH_INSTRUCTIONS, "branch_instructions_total"},
    PerfEventSpec{"BranchMisses", PERF_COUNT_HW_BRANCH_MISSES, "branch_misses_total"},
    PerfEventSpec{"", PERF_COUNT_HW_BUS_CYCLES, ""},
    PerfEventSpec{"StalledCyclesFrontend", PERF_COUNT_HW_STALLED_CYCLES_FRONTEND,
                  "stalled_cycles_frontend_total"},
    PerfEventSpec{"StalledCyclesBackend", PERF_COUNT_HW_STALLED_CYCLES_BACKEND,
                  "stalled_cycles_backend_total"},
    PerfEventSpec{"RefCpuCycles", PERF_COUNT_HW_REF_CPU_CYCLES, "ref_cpucycles_total"},
};

// Four rows, the two clocks and the alignment and emulation faults, are unnamed in the same way.
// Config numbers start again from 0 here, so the CPU clock has the same number as CPU cycles in
// the hardware table and only the kernel type tells them apart.
constexpr std::array kSoftware{
    PerfEventSpec{"", PERF_COUNT_SW_CPU_CLOCK, ""},
    PerfEventSpec{"", PERF_COUNT_SW_TASK_CLOCK, ""},
    PerfEventSpec{"PageFault", PERF_COUNT_SW_PAGE_FAULTS, "page_faults_total"},
    PerfEventSpec{"ContextSwitch", PERF_COUNT_SW_CONTEXT_SWITCHES, "context_switches_total"},
    PerfEventSpec{"CpuMigration", PERF_COUNT_SW_CPU_MIGRATIONS, "cpu_migrations_total"},
    PerfEventSpec{"MinorFault", PERF_COUNT_SW_PAGE_FAULTS_MIN, "minor_faults_total"},
    PerfEventSpec{"MajorFault", PERF_COUNT_SW_PAGE_FAULTS_MAJ, "major_faults_total"},
    PerfEventSpec{"", PERF_COUNT_SW_ALIGNMENT_FAULTS, ""},
    PerfEventSpec{"", PERF_COUNT_SW_EMULATION_FAULTS, ""},
};

// The names say "Hit" where the kernel counts accesses.
constexpr std::array kCache{
    PerfEventSpec{"L1DataReadHit", CacheConfig(PERF_COUNT_HW_CACHE_L1D, kRead, kAccess),
                  "cache_l1d_read_hits_total"},
    PerfEventSpec{"L1DataReadMiss", CacheConfig(PERF_COUNT_HW_CACHE_L1D, kRead, kMiss),
                  "cache_l1d_read_misses_total"},
    PerfEventSpec{"L1DataWriteHit", CacheConfig(PERF_COUNT_HW_CACHE_L1D, kWrite, kAccess),
                  "cache_l1d_write_hits_total"},
    PerfEventSpec{"", CacheConfig(PERF_COUNT_HW_CACHE_L1I, kRead, kAccess), ""},
    PerfEventSpec{"L1InstrReadMiss", CacheConfig(PERF_COUNT_HW_CACHE_L1I, kRead, kMiss),
                  "cache_l1_instr_read_misses_total"},
    PerfEventSpec{"LLReadHit", CacheConfig(PERF_COUNT_HW_CACHE_LL, kRead, kAccess),
                  "cache_ll_read_hits_total"},
    PerfEventSpec{"LLReadMiss", CacheConfig(PERF_COUNT_HW_CACHE_LL, kRead, kMiss),
                  "cache_ll_read_misses_total"},
    PerfEventSpec{"LLWriteHit", CacheConfig(PERF_COUNT_HW_CACHE_LL, kWrite, kAccess),
                  "cache_ll_write_hits_total"},
    PerfEventSpec{"LLWriteMiss", CacheConfig(PERF_COUNT_HW_CACHE_LL, kWrite, kMiss),
                  "cache_ll_write_misses_total"},
    PerfEventSpec{"", CacheConfig(PERF_COUNT_HW_CACHE_DTLB, kRead, kAccess), ""},
    PerfEventSpec{"", CacheConfig(PERF_COUNT_HW_CACHE_DTLB, kRead, kMiss), ""},
    PerfEventSpec{"", CacheConfig(PERF_COUNT_HW_CACHE_DTLB, kWrite, kAccess), ""},
    PerfEventSpec{"", CacheConfig(PERF_COUNT_HW_CACHE_DTLB, kWrite, kMiss), ""},
    PerfEventSpec{"InstrTLBReadHit", CacheConfig(PERF_COUNT_HW_CACHE_ITLB, kRead, kAccess),
                  "cache_tlb_instr_read_hits_total"},
    PerfEventSpec{"InstrTLBReadMiss", CacheConfig(PERF_COUNT_HW_CACHE_ITLB, kRead, kMiss),
                  "cache_tlb_instr_read_misses_total"},
    PerfEventSpec{"BPUReadHit", CacheConfig(PERF_COUNT_HW_CACHE_BPU, kRead, kAccess),
                  "cache_bpu_read_hits_total"},
    PerfEventSpec{"BPUReadMiss", CacheConfig(PERF_COUNT_HW_CACHE_BPU, kRead, kMiss),
                  "cache_bpu_read_misses_total"},
    PerfEventSpec{"", CacheConfig(PERF_COUNT_HW_CACHE_NODE, kRead, kAccess), ""},
    PerfEventSpec{"", CacheConfig(PERF_COUNT_HW_CACHE_NODE, kRead, kMiss), ""},
};

// The order differs from the event table: branches come before cache references, and backend
// stalls before frontend stalls. The length is written out, so a surplus key fails to compile, but
// removing one without lowering the 9 leaves an empty key at the end.
constexpr std::array<std::string_view, 9> kHardwareReport{
    "cpucycles_total",
    "instructions_total",
    "branch_instructions_total",
    "branch_misses_total",
    "cache_refs_total",
    "cache_misses_total",
    "ref_cpucycles_total",
    "stalled_cycles_backend_total",
    "stalled_cycles_frontend_total",
};
// Same order as the named rows of the software table; the four unnamed events have no key to list.
constexpr std::array<std::string_view, 5> kSoftwareReport{
    "page_faults_total",  "context_switches_total", "cpu_migrations_total",
    "minor_faults_total", "major_faults_total",
};
// Covers the twelve named cache events. The instruction TLB pair comes ahead of the last-level
// cache here, while the event table has it after.
constexpr std::array<std::string_view, 12> kCacheReport{
    "cache_l1d_read_hits_total",       "cache_l1d_read_misses_total",
    "cache_l1d_write_hits_total",      "cache_l1_instr_read_misses_total",
    "cache_tlb_instr_read_hits_total", "cache_tlb_instr_read_misses_total",
    "cache_ll_read_hits_total",        "cache_ll_read_misses_total",
    "cache_ll_write_hits_total",       "cache_ll_write_misses_total",
    "cache_bpu_read_hits_total",       "cache_bpu_read_misses_total",
};

// Each row gives a key, the published name and the help text. The published name is the key with
// "node_perf_" in front, and the rows follow the three report lists one after another: 9 hardware,
// 5 software and 12 cache, 26 in all. A new reported event needs a row here as well as in its
// event table and report list; the compiler doesn't notice a missing one.
constexpr std::array kMetrics{
    PerfMetricSpec{"cpucycles_total", "node_perf_cpucycles_total",
                   "Number of CPU cycles (frequency scaled)"},
    PerfMetricSpec{"instructions_total", "node_perf_instructions_total",
                   "Number of CPU instructions"},
    PerfMetricSpec{"branch_instructions_total", "node_perf_branch_instructions_total",
                   "Number of CPU branch instructions"},
    PerfMetricSpec{"branch_misses_total", "node_perf_branch_misses_total",
                   "Number of CPU branch misses"},
    PerfMetricSpec{"cache_refs_total", "node_perf_cache_refs_total",
                   "Number of cache references (non frequency scaled)"},
    PerfMetricSpec{"cache_misses_total", "node_perf_cache_misses_total", "Number of cache misses"},
    PerfMetricSpec{"ref_cpucycles_total", "node_perf_ref_cpucycles_total", "Number of CPU cycles"},
    PerfMetricSpec{"stalled_cycles_backend_total", "node_perf_stalled_cycles_backend_total",
                   "Number of stalled backend CPU cycles"},
    PerfMetricSpec{"stalled_cycles_frontend_total", "node_perf_stalled_cycles_frontend_total",
                   "Number of stalled frontend CPU cycles"},
    PerfMetricSpec{"page_faults_total", "node_perf_page_faults_total", "Number of page faults"},
    PerfMetricSpec{"context_switches_total", "node_perf_context_switches_total",
                   "Number of context switches"},
    PerfMetricSpec{"cpu_migrations_total", "node_perf_cpu_migrations_total",
                   "Number of CPU process migrations"},
    PerfMetricSpec{"minor_faults_total", "node_perf_minor_faults_total",
                   "Number of minor page faults"},
    PerfMetricSpec{"major_faults_total", "node_perf_major_faults_total",
                   "Number of major page faults"},
    PerfMetricSpec{"cache_l1d_read_hits_total", "node_perf_cache_l1d_read_hits_total",
                   "Number L1 data cache read hits"},
    PerfMetricSpec{"cache_l1d_read_misses_total", "node_perf_cache_l1d_read_misses_total",
                   "Number L1 data cache read misses"},
    PerfMetricSpec{"cache_l1d_write_hits_total", "node_perf_cache_l1d_write_hits_total",
                   "Number L1 data cache write hits"},
    PerfMetricSpec{"cache_l1_instr_read_misses_total", "node_perf_cache_l1_instr_read_misses_total",
                   "Number instruction L1 cache read misses"},
    PerfMetricSpec{"cache_tlb_instr_read_hits_total", "node_perf_cache_tlb_instr_read_hits_total",
                   "Number instruction TLB read hits"},
    PerfMetricSpec{"cache_tlb_instr_read_misses_total",
                   "node_perf_cache_tlb_instr_read_misses_total",
                   "Number instruction TLB read misses"},
    PerfMetricSpec{"cache_ll_read_hits_total", "node_perf_cache_ll_read_hits_total",
                   "Number last level read hits"},
    PerfMetricSpec{"cache_ll_read_misses_total", "node_perf_cache_ll_read_misses_total",
                   "Number last level read misses"},
    PerfMetricSpec{"cache_ll_write_hits_total", "node_perf_cache_ll_write_hits_total",
                   "Number last level write hits"},
    PerfMetricSpec{"cache_ll_write_misses_total", "node_perf_cache_ll_write_misses_total",
                   "Number last level write misses"},
    PerfMetricSpec{"cache_bpu_read_hits_total", "node_perf_cache_bpu_read_hits_total",
                   "Number BPU read hits"},
    PerfMetricSpec{"cache_bpu_read_misses_total", "node_perf_cache_bpu_read_misses_total",
                   "Number BPU read misses"},
};

}  // namespace

// The span points into a table with static storage, so callers may keep it for the life of the
// program.
std::span<const PerfEventSpec> EventTable(PerfKind kind) {
  switch (kind) {
    case PerfKind::Hardware:
      return kHardware;
    case PerfKind::Software:
      return kSoftware;
    case PerfKind::Cache:
      return kCache;
  }
  // Reached only by a value outside the three kinds. Leaving out a default case lets the compiler
  // warn when a new kind isn't handled above.
  return {};
}

// Lists keys rather than configs, so a caller has to go through the event table to get from an
// event to its place in this order.
std::span<const std::string_view> ReportOrder(PerfKind kind) {
  switch (kind) {
    case PerfKind::Hardware:
      return kHardwareReport;
    case PerfKind::Software:
      return kSoftwareReport;
    case PerfKind::Cache:
      return kCacheReport;
  }
  return {};
}

// Must be given the same kind as the config it accompanies: config 1 means instructions under the
// hardware type but the task clock under the software type.
std::uint32_t KernelType(PerfKind kind) {
  switch (kind) {
    case PerfKind::Hardware:
      return PERF_TYPE_HARDWARE;
    case PerfKind::Software:
      return PERF_TYPE_SOFTWARE;
    case PerfKind::Cache:
      return PERF_TYPE_HW_CACHE;
  }
  // One past the built-in types of the kernel header, so a kind from outside the enum doesn't pass
  // for one of the three above.
  return PERF_TYPE_MAX;
}

// Makes up to two passes over the table: the first takes the events asked for by name, and the
// second, run only if the first found nothing, supplies a default set. Names that match no row are
// ignored without an error.
std::vector<std::uint64_t> SelectEvents(PerfKind kind, const std::vector<std::string>& names) {
  const auto table = EventTable(kind);
  const auto chosen = [&](const PerfEventSpec& event) {
    // The test for an empty name keeps an empty string in the caller's list from selecting all the
    // unnamed rows.
    return !event.optionName.empty() &&
           std::find(names.begin(), names.end(), event.optionName) != names.end();
  };
  std::vector<std::uint64_t> configs;
  // Walking the table instead of the names fixes the order and removes duplicates: CpuInstr,
  // CpuCycles, CpuCycles yields 0, 1.
  for (const auto& event : table) {
    if (chosen(event)) configs.push_back(event.config);
  }
  if (!configs.empty()) return configs;
  // Only the cache kind with no names at all is limited to named rows, giving 12 of its 19 events.
  // Cache names that all fail to match give the full 19, and the other kinds fall back to their
  // whole tables, 10 hardware or 9 software events.
  const bool namedOnly = kind == PerfKind::Cache && names.empty();
  for (const auto& event : table) {
    if (!namedOnly || !event.optionName.empty()) configs.push_back(event.config);
  }
  return configs;
}

// Covers all three kinds in one list; a row doesn't say which kind its key belongs to.
std::span<const PerfMetricSpec> PerfMetricSpecs() {
  return kMetrics;
}

}  // namespace quillmon::perf
