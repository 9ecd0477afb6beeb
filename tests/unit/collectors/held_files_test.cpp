// Attribute files kept open between scrapes: the page a collector serves
// through them is the page a fresh collector, opening every file, serves,
// whatever came, went or changed in the tree between two scrapes.
#include "collectors/held_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collectors/hwmon_collector.h"
#include "collectors/power_supply_collector.h"
#include "collectors/thermal_zone_collector.h"
#include "metrics/exposition.h"
#include "metrics/registry.h"
#include "support/collecting_sink.h"
#include "support/file_faults.h"
#include "support/fixture_tree.h"

namespace quillmon::collectors {
namespace {

namespace fs = std::filesystem;
using sysfs::HeldFileBudget;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kChip = "devices/virtual/hwmon/hwmon0";

// The desktop's hwmon chips and the laptop's thermal class and power
// supplies, copied into one tree that the tests change.
class HeldFilesTest : public ::testing::Test {
 protected:
  HeldFilesTest() {
    for (const char* fixture : {"/hwmon-desktop/sys", "/laptop/sys"}) {
      fs::copy(std::string(QUILLMON_FIXTURES_DIR) + fixture, tree_.Root(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                   fs::copy_options::overwrite_existing);
    }
  }
  ~HeldFilesTest() override { HeldFileBudget::SetLimit(HeldFileBudget::kDefaultFiles); }

  // The three collectors that keep their files open, over the tree.
  std::unique_ptr<metrics::Registry> NewRegistry() const {
    auto registry = std::make_unique<metrics::Registry>();
    registry->Register(std::make_shared<HwmonCollector>(tree_.Root()));
    registry->Register(std::make_shared<ThermalZoneCollector>(tree_.Root()));
    registry->Register(std::make_shared<PowerSupplyCollector>(tree_.Root()));
    return registry;
  }

  static std::string Page(const metrics::Registry& registry) {
    const auto answer = metrics::Scrape(registry, std::nullopt, std::nullopt);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body;
  }

  // The page a collector that opens every file now serves.
  std::string FreshPage() const { return Page(*NewRegistry()); }

  testing::FixtureTree tree_;
};

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(HeldFilesTest, ThePageStaysTheFreshPageWhileDevicesComeGoAndChange) {
  const auto replace = [this](const std::string& file, const std::string& content) {
    // A new file under the old name, as the kernel makes a new attribute.
    tree_.WriteFile(file + ".new", content);
    fs::rename(tree_.Path(file + ".new"), tree_.Path(file));
  };
  const struct {
    std::string name;
    std::function<void()> change;
  } steps[] = {
      {"nothing changed", [] {}},
      {"a reading changed in place",
       [&] { tree_.WriteFile(std::string(kChip) + "/temp1_input", "51000\n"); }},
      {"a chip went",
       [&] {
         tree_.Remove("class/hwmon/hwmon0");
         tree_.Remove(kChip);
       }},
      {"a chip came under the old name with other sensors",
       [&] {
         tree_.WriteFile(std::string(kChip) + "/name", "acpitz\n");
         tree_.WriteFile(std::string(kChip) + "/temp1_input", "12000\n");
         tree_.WriteFile(std::string(kChip) + "/in0_input", "900\n");
         tree_.Symlink("../../devices/virtual/hwmon/hwmon0", "class/hwmon/hwmon0");
       }},
      {"a sensor file went", [&] { tree_.Remove(std::string(kChip) + "/in0_input"); }},
      {"a reading was replaced by a new file",
       [&] { replace(std::string(kChip) + "/temp1_input", "13500\n"); }},
      {"a power supply went", [&] { tree_.Remove("class/power_supply/AC"); }},
      {"a thermal zone came",
       [&] {
         tree_.WriteFile("class/thermal/thermal_zone7/type", "pch_skylake\n");
         tree_.WriteFile("class/thermal/thermal_zone7/policy", "step_wise\n");
         tree_.WriteFile("class/thermal/thermal_zone7/temp", "47000\n");
       }},
      {"a cooling device's statistics moved",
       [&] {
         tree_.WriteFile("devices/virtual/thermal/cooling_device0/stats/total_trans", "99\n");
       }},
      {"a cooling device's statistics file was replaced",
       [&] { replace("devices/virtual/thermal/cooling_device0/stats/total_trans", "120\n"); }},
      {"a cooling device's statistics went",
       [&] { tree_.Remove("devices/virtual/thermal/cooling_device0/stats"); }},
      {"a zone's temperature was replaced",
       [&] { replace("class/thermal/thermal_zone7/temp", "48000\n"); }},
  };
  const std::size_t heldBefore = HeldFileBudget::Held();
  const std::size_t openBefore = OpenDescriptors();
  {
    const auto held = NewRegistry();
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      step.change();
      const std::string page = Page(*held);
      EXPECT_EQ(page, FreshPage());
      EXPECT_GT(HeldFileBudget::Held(), heldBefore);
      // Every descriptor the scrape kept is a held file's.
      EXPECT_EQ(OpenDescriptors() - openBefore, HeldFileBudget::Held() - heldBefore);
    }
    EXPECT_THAT(Page(*held), HasSubstr("node_hwmon_temp_celsius{chip=\"acpitz\""));
  }
  EXPECT_EQ(HeldFileBudget::Held(), heldBefore);
  EXPECT_EQ(OpenDescriptors(), openBefore);
}

TEST_F(HeldFilesTest, TheFilesOfADeviceThatWentAreClosedAtTheNextScrape) {
  const auto held = NewRegistry();
  const std::size_t heldBefore = HeldFileBudget::Held();
  Page(*held);
  const std::size_t withChip = HeldFileBudget::Held();
  tree_.Remove("class/hwmon/hwmon0");
  Page(*held);
  // hwmon0 read "name", "temp1_input" and "temp1_crit".
  EXPECT_EQ(withChip - HeldFileBudget::Held(), 3u);
  EXPECT_GT(HeldFileBudget::Held(), heldBefore);
}

// The system's reads, for the fakes below to change one of them.
class SystemReads : public FileReader {
 public:
  Result<std::size_t> ReadOnce(const std::string& path, std::span<char> buffer) const override {
    return system_.ReadOnce(path, buffer);
  }
  Result<std::string> ReadWhole(const std::string& path, std::size_t maxBytes,
                                FileEnd end) const override {
    return system_.ReadWhole(path, maxBytes, end);
  }
  Result<std::size_t> ReadOnceAt(int dirFd, const char* name, const std::string& path,
                                 std::span<char> buffer) const override {
    return system_.ReadOnceAt(dirFd, name, path, buffer);
  }
  Result<std::string> ReadWholeAt(int dirFd, const char* name, const std::string& path,
                                  std::size_t maxBytes, FileEnd end) const override {
    return system_.ReadWholeAt(dirFd, name, path, maxBytes, end);
  }

 protected:
  SystemFileReader system_;
};

// Replaces the reads of files kept open from an earlier read of one path:
// the first such read fails as a removed attribute's does, as if the kernel
// had replaced the file since it was opened.
class StaleOnceReader final : public SystemReads {
 public:
  StaleOnceReader(std::string path, int errnum) : path_(std::move(path)), errnum_(errnum) {}

  Result<UniqueFd> OpenKept(int dirFd, const char* name, const std::string& path) const override {
    std::lock_guard lock(mutex_);
    if (path == path_) ++opens_;
    return system_.OpenKept(dirFd, name, path);
  }
  Result<std::size_t> ReadKeptOnce(int fd, const std::string& path,
                                   std::span<char> buffer) const override {
    {
      std::lock_guard lock(mutex_);
      if (path == path_ && armed_) {
        armed_ = false;
        return Fail(Error::System(errnum_));
      }
    }
    return system_.ReadKeptOnce(fd, path, buffer);
  }

  void Arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    opens_ = 0;
  }
  int Opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }

 private:
  const std::string path_;
  const int errnum_;
  mutable std::mutex mutex_;
  mutable bool armed_ = false;
  mutable int opens_ = 0;
};

TEST_F(HeldFilesTest, AHeldFileReadAsStaleIsOpenedAgainOnceAndServed) {
  const std::string input = tree_.Root() + "/class/hwmon/hwmon0/temp1_input";
  for (const int errnum : {ENODEV, ESTALE, EIO}) {
    SCOPED_TRACE(errnum);
    StaleOnceReader reader(input, errnum);
    const ScopedFileReader scoped(reader);
    HwmonCollector collector(tree_.Root());
    testing::CollectingSink first;
    collector.Collect(first);
    reader.Arm();
    tree_.WriteFile(std::string(kChip) + "/temp1_input", "43000\n");
    testing::CollectingSink second;
    collector.Collect(second);
    EXPECT_THAT(second.dropped, IsEmpty());
    EXPECT_EQ(second.Value("node_hwmon_temp_celsius", {{"chip", "acpitz"}, {"sensor", "temp1"}}),
              43.0);
    EXPECT_EQ(reader.Opens(), 1);
  }
}

TEST_F(HeldFilesTest, AFailureThatStaysFailsAsAFreshReadDoes) {
  // The hwmon interface: a sensor the chip cannot report answers ENODEV and
  // a disabled one ENODATA, which leave the value out; EIO and EAGAIN are
  // failures of the chip's file.
  const std::string input = tree_.Root() + "/class/hwmon/hwmon0/temp1_input";
  const struct {
    int errnum;
    int attemptsOnceHeld;  // a held file read as stale is opened again once
    bool reported;
  } cases[] = {{ENODEV, 2, false}, {EIO, 2, true}, {EAGAIN, 1, true}, {ENODATA, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnum);
    HwmonCollector held(tree_.Root());
    testing::CollectingSink warm;
    held.Collect(warm);
    const ScopedFileFault fault(input, c.errnum);
    const auto fresh = testing::CollectLinesOf<HwmonCollector>(tree_.Root());
    const int freshAttempts = fault.Attempts();
    ASSERT_EQ(freshAttempts, 1);
    for (const int attempts : {c.attemptsOnceHeld, 1}) {
      // The second scrape: kept by the first, the file failed as stale is
      // not kept; the third opens it afresh.
      const int before = fault.Attempts();
      testing::CollectingSink sink;
      held.Collect(sink);
      EXPECT_EQ(fault.Attempts() - before, attempts);
      EXPECT_EQ(sink.Lines(), fresh);
      ASSERT_EQ(sink.dropped.size(), c.reported ? 1u : 0u);
      if (c.reported) {
        EXPECT_EQ(sink.dropped[0].Errno(), c.errnum);
        EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(input));
      }
    }
  }
}

TEST_F(HeldFilesTest, AFileThatIsNoRegularFileIsReadAsBefore) {
  // A pipe cannot be read again from its start: it is opened and read at
  // every scrape, as every file was before.
  const std::string input = tree_.Path(std::string(kChip) + "/temp1_input");
  tree_.Remove(std::string(kChip) + "/temp1_input");
  ASSERT_EQ(::mkfifo(input.c_str(), 0644), 0);
  const UniqueFd writer(::open(input.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer);
  HwmonCollector collector(tree_.Root());
  for (const char* value : {"42000\n", "43000\n"}) {
    ASSERT_EQ(::write(writer.Get(), value, 6), 6);
    testing::CollectingSink sink;
    collector.Collect(sink);
    EXPECT_THAT(sink.dropped, IsEmpty());
    EXPECT_EQ(sink.Value("node_hwmon_temp_celsius", {{"chip", "acpitz"}, {"sensor", "temp1"}}),
              std::stod(value) / 1000);
  }
}

TEST_F(HeldFilesTest, PastTheBudgetFilesAreOpenedAndClosedAtEachScrape) {
  const std::string expected = FreshPage();
  for (const std::size_t limit : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(limit);
    HeldFileBudget::SetLimit(limit);
    const std::size_t openBefore = OpenDescriptors();
    const auto held = NewRegistry();
    for (int scrape = 0; scrape < 2; ++scrape) EXPECT_EQ(Page(*held), expected);
    EXPECT_EQ(HeldFileBudget::Held(), limit);
    EXPECT_EQ(OpenDescriptors() - openBefore, limit);
  }
}

// A reader whose opens of files to keep fail for lack of descriptors.
class NoDescriptorsToKeepReader final : public SystemReads {
 public:
  Result<UniqueFd> OpenKept(int, const char*, const std::string& path) const override {
    return Fail(Error::Path("open", path, EMFILE));
  }
};

TEST_F(HeldFilesTest, OutOfDescriptorsTheHeldFilesAreGivenBackAndTheFilesReadAsBefore) {
  const auto hwmonPage = [this](const std::shared_ptr<HwmonCollector>& collector) {
    metrics::Registry registry;
    registry.Register(collector);
    return Page(registry);
  };
  const std::size_t heldBefore = HeldFileBudget::Held();
  const auto held = std::make_shared<HwmonCollector>(tree_.Root());
  hwmonPage(held);
  ASSERT_GT(HeldFileBudget::Held(), heldBefore);
  // A file that came makes the next scrape open one to keep, which fails.
  tree_.WriteFile(std::string(kChip) + "/temp2_input", "20000\n");
  const NoDescriptorsToKeepReader reader;
  const ScopedFileReader scoped(reader);
  // Not a page left thin by the shortage, nor refused for it: every file is
  // read as it was before files were held.
  const std::string page = hwmonPage(held);
  EXPECT_EQ(page, hwmonPage(std::make_shared<HwmonCollector>(tree_.Root())));
  EXPECT_THAT(page, HasSubstr("sensor=\"temp2\""));
  EXPECT_EQ(HeldFileBudget::Held(), heldBefore);
  EXPECT_EQ(HeldFileBudget::Limit(), heldBefore);
}

TEST_F(HeldFilesTest, OverlappingScrapesShareTheHeldFiles) {
  const std::string expected = FreshPage();
  const auto held = NewRegistry();
  std::vector<std::string> pages(8);
  {
    std::vector<std::jthread> scrapes;
    for (std::string& page : pages) {
      scrapes.emplace_back([&] {
        for (int round = 0; round < 10; ++round) page = Page(*held);
      });
    }
  }
  for (const std::string& page : pages) EXPECT_EQ(page, expected);
}

}  // namespace
}  // namespace quillmon::collectors
