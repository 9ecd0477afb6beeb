// The collectors that finish their set-up during a scrape, under scrapes
// that overlap while the sysfs root appears.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <thread>

#include "collectors/dmi_collector.h"
#include "collectors/drm_collector.h"
#include "collectors/nvme_collector.h"
#include "collectors/watchdog_collector.h"
#include "support/collecting_sink.h"
#include "support/fixture_tree.h"

namespace quillmon::collectors {
namespace {

// One collector under test. The two callbacks take different roots: make gets the full path that
// tree.Path() gives, while populate gets a name below the tree, such as "sys" or "staging".
struct CollectorCase {
  std::string name;
  std::function<std::shared_ptr<metrics::Metric>(const std::string& root)> make;
  std::function<void(const testing::FixtureTree&, const std::string& root)> populate;
  // Compared as a whole vector, so the order of the lines matters as well as their text.
  std::vector<std::string> expected;
};

std::vector<CollectorCase> CollectorCases() {
  return {
      {"nvme",
       [](const auto& root) { return std::make_shared<NVMeCollector>(root); },
       [](const auto& tree, const auto& root) {
         // Only the first entry spells out std::pair: it fixes the element type of the list, which
         // the bare brace pairs after it could not do by themselves.
         for (const auto& [file, value] : {std::pair{"firmware_rev", "1"},
                                           {"model", "m"},
                                           {"serial", "s"},
                                           {"state", "live"}}) {
           tree.WriteFile(root + "/class/nvme/nvme0/" + file, value);
         }
       },
       {R"(node_nvme_info{device="nvme0",firmware_revision="1",model="m",serial="s",state="live"} 1)"}},
      {"drm",
       [](const auto& root) { return std::make_shared<DrmCollector>(root); },
       [](const auto& tree, const auto& root) {
         // Only the driver and the busy percentage exist. The other gauges are still expected, as
         // 0, and the other info labels as empty strings.
         tree.WriteFile(root + "/class/drm/card0/device/uevent", "DRIVER=amdgpu\n");
         tree.WriteFile(root + "/class/drm/card0/device/gpu_busy_percent", "5\n");
       },
       {R"(node_drm_card_info{card="card0",memory_vendor="",power_performance_level="",unique_id="",vendor="amd"} 1)",
        R"(node_drm_gpu_busy_percent{card="card0"} 5)",
        R"(node_drm_memory_gtt_size_bytes{card="card0"} 0)",
        R"(node_drm_memory_gtt_used_bytes{card="card0"} 0)",
        R"(node_drm_memory_vram_size_bytes{card="card0"} 0)",
        R"(node_drm_memory_vram_used_bytes{card="card0"} 0)",
        R"(node_drm_memory_vis_vram_size_bytes{card="card0"} 0)",
        R"(node_drm_memory_vis_vram_used_bytes{card="card0"} 0)"}},
      {"watchdog",
       [](const auto& root) { return std::make_shared<WatchdogCollector>(root); },
       [](const auto& tree, const auto& root) {
         tree.WriteFile(root + "/class/watchdog/watchdog0/timeout", "30\n");
       },
       {R"(node_watchdog_timeout_seconds{name="watchdog0"} 30)",
        R"(node_watchdog_info{identity="",name="watchdog0",options="",pretimeout_governor="",state="",status=""} 1)"}},
      {"dmi",
       [](const auto& root) { return std::make_shared<DMICollector>(root); },
       [](const auto& tree, const auto& root) {
         // One attribute gives one label here: absent DMI attributes are left out of the expected
         // line, unlike the empty labels of the watchdog and drm cases.
         tree.WriteFile(root + "/class/dmi/id/sys_vendor", "QEMU\n");
       },
       {R"(node_dmi_info{system_vendor="QEMU"} 1)"}},
  };
}

TEST(LateSysRootTest, NothingUntilTheRootAppearsThenEverything) {
  for (const CollectorCase& c : CollectorCases()) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    const auto collector = c.make(tree.Path("sys"));
    EXPECT_THAT(testing::CollectLines(*collector), ::testing::IsEmpty());
    // The second empty scrape shows that a missing root is looked for again each time; a collector
    // that settled on "absent" at its first scrape would fail the check after populate.
    EXPECT_THAT(testing::CollectLines(*collector), ::testing::IsEmpty());
    c.populate(tree, "sys");
    EXPECT_EQ(testing::CollectLines(*collector), c.expected);
  }
}

// Every overlapping scrape sees either nothing (the root was not there yet)
// or the whole class, never a torn state.
TEST(LateSysRootTest, ConcurrentScrapesWhileTheRootAppears) {
  constexpr int kThreads = 4;
  constexpr int kScrapesPerThread = 50;
  for (const CollectorCase& c : CollectorCases()) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    // The class is built under another name and renamed into place later. The rename is one atomic
    // step, whereas writing the files straight into "sys" would let a scrape rightly see half a
    // class.
    c.populate(tree, "staging");
    const auto collector = c.make(tree.Path("sys"));

    // Sized before the threads start, and each thread appends only to its own results[t], so no
    // lock is needed.
    std::vector<std::vector<std::vector<std::string>>> results(kThreads);
    // Counts the scrapers and the main thread, so the rename is released together with the first
    // scrapes.
    std::latch start(kThreads + 1);
    {
      // The jthreads join at the end of this block, also when the ASSERT below returns early, so
      // results is read only after the last write.
      std::vector<std::jthread> scrapers;
      for (int t = 0; t < kThreads; ++t) {
        scrapers.emplace_back([&, t] {
          start.arrive_and_wait();
          for (int i = 0; i < kScrapesPerThread; ++i)
            results[t].push_back(testing::CollectLines(*collector));
        });
      }
      start.arrive_and_wait();
      ASSERT_EQ(std::rename(tree.Path("staging").c_str(), tree.Path("sys").c_str()), 0);
    }
    for (const auto& perThread : results) {
      for (const auto& lines : perThread) {
        if (!lines.empty()) {
          EXPECT_EQ(lines, c.expected);
        }
      }
    }
    // The overlapping scrapes may all have been empty, depending on timing; this one runs after
    // the rename and must see everything.
    EXPECT_EQ(testing::CollectLines(*collector), c.expected);
  }
}

}  // namespace
}  // namespace quillmon::collectors
