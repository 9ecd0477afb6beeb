/*
 * Runs PcieCollector against small fake sysfs trees and compares the samples and reported failures
 * it hands to a collecting sink. The helpers build the text of single files, merge them into a set
 * per PCI function and write that set below devices/ with a link from bus/pci/devices, which is
 * where the collector finds it. Most tests share one five-function server tree and its full
 * expected output, and then vary a filter, a file or an option. A change to that tree therefore
 * has to be matched in the expected lines, which are compared whole and in order. One test calls
 * ReadPcieDevices directly to look at the records before they become samples.
 */
#include "collectors/pcie_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "support/collecting_sink.h"
#include "support/file_faults.h"
#include "support/fixture_tree.h"

namespace quillmon::collectors {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Stage = ScopedFileFault::Stage;
using Files = std::map<std::string, std::string>;

// aer_dev_* as aer.c writes them (every named type, TOTAL_ERR_ last).
std::string Correctable(int rxErr, int badTlp, int total) {
  // The total is a parameter and not the sum of the types, so a test can tell the two apart. The
  // NIC below uses Correctable(7, 2, 8): the types add up to 9, so the expected sample of 8 can
  // come only from the TOTAL_ERR_COR line.
  return "RxErr " + std::to_string(rxErr) + "\nBadTLP " + std::to_string(badTlp) +
         "\nBadDLLP 0\nRollover 0\nTimeout 0\nNonFatalErr 0\nCorrIntErr 0\nHeaderOF 0\n"
         "TOTAL_ERR_COR " +
         std::to_string(total) + "\n";
}
// Builds the text of a nonfatal or fatal counter file: 18 named types, then the closing total. The
// whole count is booked on CmpltTO and the other types stay 0, so Uncorrectable("NONFATAL", 1)
// holds "CmpltTO 1" and ends with "TOTAL_ERR_NONFATAL 1".
std::string Uncorrectable(std::string_view severity, int total) {
  std::string text;
  for (const char* type :
       {"Undefined", "DLP", "SDES", "TLP", "FCP", "CmpltTO", "CmpltAbrt", "UnxCmplt", "RxOF",
        "MalfTLP", "ECRC", "UnsupReq", "ACSViol", "UncorrIntErr", "BlockedTLP", "AtomicOpBlocked",
        "TLPBlockedErr", "PoisonTLPBlocked"}) {
    // The type is a plain char pointer, so it is wrapped in a string_view to compare the text; ==
    // on the bare pointers would compare addresses.
    text +=
        std::string(type) +
        (std::string_view(type) == "CmpltTO" ? " " + std::to_string(total) : std::string(" 0")) +
        "\n";
  }
  return text + "TOTAL_ERR_" + std::string(severity) + " " + std::to_string(total) + "\n";
}

// A PCI function at devices/<path> (its address the last part), listed in
// bus/pci/devices as the kernel links it; `driver` empty for none.
void WriteFunction(const testing::FixtureTree& tree, const std::string& path,
                   const std::string& driver, const Files& files) {
  // A function behind a bridge has its parent's address in the path too, so the cut is at the last
  // slash: "pci0000:00/0000:00:01.0/0000:01:00.0" gives "0000:01:00.0".
  const std::string address = path.substr(path.rfind('/') + 1);
  const std::string dir = "devices/" + path;
  // Names may contain folders, such as "nvme/nvme0/dev"; the folder names are what the device's
  // name label is expected to come from.
  for (const auto& [name, content] : files) tree.WriteFile(dir + "/" + name, content);
  // The driver's name is not in any file: it is the last part of the folder this link points to.
  // Without the link the driver label is expected to be empty.
  if (!driver.empty()) {
    tree.MakeDir("bus/pci/drivers/" + driver);
    tree.Symlink(tree.Path("bus/pci/drivers/" + driver), dir + "/driver");
  }
  // The bus folder lists nested functions flat beside their parents, and the files can be reached
  // by both paths. Tests that expect a path in a failure have to use this one, not the one below
  // devices/.
  tree.Symlink(tree.Path(dir), "bus/pci/devices/" + address);
}

// The identity files of a function, each ending in a newline as sysfs writes them. The subsystem
// vendor repeats the vendor and the subsystem device is fixed, which is why every info line of the
// server shows subsystem_device="0x0001".
Files Ids(std::string vendor, std::string device, std::string cls) {
  return {{"vendor", vendor + "\n"},
          {"device", device + "\n"},
          {"subsystem_vendor", vendor + "\n"},
          {"subsystem_device", "0x0001\n"},
          {"class", cls + "\n"}};
}

// Adds files to a set, the later content winning when a name occurs in both. The first set is
// taken by value, so the caller's copy stays as it was.
Files With(Files files, const Files& more) {
  for (const auto& [name, content] : more) files[name] = content;
  return files;
}

// A small server: a root port trained below its maximum with an NVMe drive
// behind it in slot 3, a NIC that logged errors, a GPU without a link (an
// integrated endpoint: "Unknown" speed, width 0) and a legacy PCI bridge
// without PCIe files.
void WriteServer(const testing::FixtureTree& tree) {
  // The port's own counters are all 0 while its root port totals are 5, 1 and 0. Mixing up the two
  // kinds of file, or the severities among the totals, would show in the expected lines.
  WriteFunction(
      tree, "pci0000:00/0000:00:01.0", "pcieport",
      With(Ids("0x8086", "0x2030", "0x060400"), {{"current_link_speed", "2.5 GT/s PCIe\n"},
                                                 {"max_link_speed", "16.0 GT/s PCIe\n"},
                                                 {"current_link_width", "1\n"},
                                                 {"max_link_width", "16\n"},
                                                 {"aer_dev_correctable", Correctable(0, 0, 0)},
                                                 {"aer_dev_nonfatal", Uncorrectable("NONFATAL", 0)},
                                                 {"aer_dev_fatal", Uncorrectable("FATAL", 0)},
                                                 {"aer_rootport_total_err_cor", "5\n"},
                                                 {"aer_rootport_total_err_nonfatal", "1\n"},
                                                 {"aer_rootport_total_err_fatal", "0\n"}}));
  // The drive has link files but no aer_dev files, so it is expected to give no error samples at
  // all rather than zeros.
  WriteFunction(
      tree, "pci0000:00/0000:00:01.0/0000:01:00.0", "nvme",
      With(Ids("0x144d", "0xa80a", "0x010802"), {{"current_link_speed", "2.5 GT/s PCIe\n"},
                                                 {"max_link_speed", "8.0 GT/s PCIe\n"},
                                                 {"current_link_width", "1\n"},
                                                 {"max_link_width", "4\n"},
                                                 {"nvme/nvme0/dev", "259:0\n"}}));
  // A slot's address stops before the function number: "0000:01:00" gives slot="3" to the function
  // 0000:01:00.0.
  tree.WriteFile("bus/pci/slots/3/address", "0000:01:00\n");
  // A hot-plug slot of a whole bus names no function.
  tree.WriteFile("bus/pci/slots/7/address", "0000:05\n");
  // These speeds lack the "PCIe" suffix the other devices have, and must still be read as
  // 2500000000. The function also offers two candidates for its name, a network interface and a
  // PTP clock; eth0 is the one expected.
  WriteFunction(
      tree, "pci0000:00/0000:02:00.0", "e1000e",
      With(Ids("0x8086", "0x10d3", "0x020000"), {{"current_link_speed", "2.5 GT/s\n"},
                                                 {"max_link_speed", "2.5 GT/s\n"},
                                                 {"current_link_width", "1\n"},
                                                 {"max_link_width", "1\n"},
                                                 {"aer_dev_correctable", Correctable(7, 2, 8)},
                                                 {"aer_dev_nonfatal", Uncorrectable("NONFATAL", 1)},
                                                 {"aer_dev_fatal", Uncorrectable("FATAL", 0)},
                                                 {"net/eth0/address", "52:54:00:12:34:56\n"},
                                                 {"ptp/ptp0/clock_name", "e1000e\n"}}));
  // Of the three folders that could name this function, card0 is expected, not renderD128 or
  // hwmon3. "Unknown" speeds give no sample, while the widths of 0 are served as numbers.
  WriteFunction(tree, "pci0000:00/0000:00:02.0", "i915",
                With(Ids("0x8086", "0x4680", "0x030000"), {{"current_link_speed", "Unknown\n"},
                                                           {"max_link_speed", "Unknown\n"},
                                                           {"current_link_width", "0\n"},
                                                           {"max_link_width", "0\n"},
                                                           {"hwmon/hwmon3/name", "i915\n"},
                                                           {"drm/renderD128/dev", "226:128\n"},
                                                           {"drm/card0/dev", "226:0\n"}}));
  // With no link files, no counters and no driver, the info sample is all that remains of this
  // function.
  WriteFunction(tree, "pci0000:00/0000:00:1f.0", "", Ids("0x8086", "0x7a86", "0x060100"));
}

// The devices come in address order, not in the order WriteServer creates them: 0000:00:02.0 is
// written after 0000:02:00.0 but stands before it here. Within a device the link samples come
// first, then the device count and root port total of each severity in turn, and the info sample
// last. Speeds are in transfers per second, so "2.5 GT/s" becomes 2500000000.
const std::vector<std::string> kServerLines = {
    R"(node_pcie_link_speed_transfers_per_second{device="0000:00:01.0"} 2500000000)",
    R"(node_pcie_link_max_speed_transfers_per_second{device="0000:00:01.0"} 16000000000)",
    R"(node_pcie_link_width_lanes{device="0000:00:01.0"} 1)",
    R"(node_pcie_link_max_width_lanes{device="0000:00:01.0"} 16)",
    R"(node_pcie_aer_errors_total{device="0000:00:01.0",severity="correctable"} 0)",
    R"(node_pcie_aer_rootport_errors_total{device="0000:00:01.0",severity="correctable"} 5)",
    R"(node_pcie_aer_errors_total{device="0000:00:01.0",severity="nonfatal"} 0)",
    R"(node_pcie_aer_rootport_errors_total{device="0000:00:01.0",severity="nonfatal"} 1)",
    R"(node_pcie_aer_errors_total{device="0000:00:01.0",severity="fatal"} 0)",
    R"(node_pcie_aer_rootport_errors_total{device="0000:00:01.0",severity="fatal"} 0)",
    R"(node_pcie_device_info{class="0x060400",device="0000:00:01.0",device_id="0x2030",driver="pcieport",name="",slot="",subsystem_device="0x0001",subsystem_vendor="0x8086",vendor="0x8086"} 1)",
    R"(node_pcie_link_width_lanes{device="0000:00:02.0"} 0)",
    R"(node_pcie_link_max_width_lanes{device="0000:00:02.0"} 0)",
    R"(node_pcie_device_info{class="0x030000",device="0000:00:02.0",device_id="0x4680",driver="i915",name="card0",slot="",subsystem_device="0x0001",subsystem_vendor="0x8086",vendor="0x8086"} 1)",
    R"(node_pcie_device_info{class="0x060100",device="0000:00:1f.0",device_id="0x7a86",driver="",name="",slot="",subsystem_device="0x0001",subsystem_vendor="0x8086",vendor="0x8086"} 1)",
    R"(node_pcie_link_speed_transfers_per_second{device="0000:01:00.0"} 2500000000)",
    R"(node_pcie_link_max_speed_transfers_per_second{device="0000:01:00.0"} 8000000000)",
    R"(node_pcie_link_width_lanes{device="0000:01:00.0"} 1)",
    R"(node_pcie_link_max_width_lanes{device="0000:01:00.0"} 4)",
    R"(node_pcie_device_info{class="0x010802",device="0000:01:00.0",device_id="0xa80a",driver="nvme",name="nvme0",slot="3",subsystem_device="0x0001",subsystem_vendor="0x144d",vendor="0x144d"} 1)",
    R"(node_pcie_link_speed_transfers_per_second{device="0000:02:00.0"} 2500000000)",
    R"(node_pcie_link_max_speed_transfers_per_second{device="0000:02:00.0"} 2500000000)",
    R"(node_pcie_link_width_lanes{device="0000:02:00.0"} 1)",
    R"(node_pcie_link_max_width_lanes{device="0000:02:00.0"} 1)",
    R"(node_pcie_aer_errors_total{device="0000:02:00.0",severity="correctable"} 8)",
    R"(node_pcie_aer_errors_total{device="0000:02:00.0",severity="nonfatal"} 1)",
    R"(node_pcie_aer_errors_total{device="0000:02:00.0",severity="fatal"} 0)",
    R"(node_pcie_device_info{class="0x020000",device="0000:02:00.0",device_id="0x10d3",driver="e1000e",name="eth0",slot="",subsystem_device="0x0001",subsystem_vendor="0x8086",vendor="0x8086"} 1)",
};

TEST(PcieCollectorTest, ServesLinksErrorsAndIdentityOfEachDevice) {
  testing::FixtureTree tree;
  WriteServer(tree);
  testing::CollectingSink sink;
  PcieCollector(tree.Root()).Collect(sink);
  EXPECT_EQ(sink.Lines(), kServerLines);
  // Files a device does not have are no failures: the drive without counters and the bridge
  // without link files must not be reported.
  EXPECT_THAT(sink.dropped, IsEmpty());
}

// An integrated endpoint has no link: its Link Capabilities read 0. Kernels
// since 4.17 write the maximum width as 255 (PCIE_LNK_WIDTH_UNKNOWN), older
// ones the field itself, 0; the current width is the Link Status field.
TEST(PcieCollectorTest, AMaximumWidthTheKernelCannotTellIsLeftOut) {
  const struct {
    std::string maxWidth;
    std::vector<std::string> widths;
  } cases[] = {
      {"255\n", {R"(node_pcie_link_width_lanes{device="0000:00:02.0"} 0)"}},
      {"0\n",
       {R"(node_pcie_link_width_lanes{device="0000:00:02.0"} 0)",
        R"(node_pcie_link_max_width_lanes{device="0000:00:02.0"} 0)"}},
      // 254 is no value the kernel gives, but a count all the same.
      {"254\n",
       {R"(node_pcie_link_width_lanes{device="0000:00:02.0"} 0)",
        R"(node_pcie_link_max_width_lanes{device="0000:00:02.0"} 254)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxWidth);
    testing::FixtureTree tree;
    WriteFunction(tree, "pci0000:00/0000:00:02.0", "e1000e",
                  With(Ids("0x8086", "0x10d3", "0x020000"), {{"current_link_speed", "Unknown\n"},
                                                             {"max_link_speed", "Unknown\n"},
                                                             {"current_link_width", "0\n"},
                                                             {"max_link_width", c.maxWidth}}));
    testing::CollectingSink sink;
    PcieCollector(tree.Root()).Collect(sink);
    std::vector<std::string> expected = c.widths;
    // The info sample closes a device's samples, so it goes after the widths. The two "Unknown"
    // speeds add nothing in front of them.
    expected.push_back(
        R"(node_pcie_device_info{class="0x020000",device="0000:00:02.0",device_id="0x10d3",driver="e1000e",name="",slot="",subsystem_device="0x0001",subsystem_vendor="0x8086",vendor="0x8086"} 1)");
    EXPECT_EQ(sink.Lines(), expected);
    EXPECT_THAT(sink.dropped, IsEmpty());
  }
}

TEST(PcieCollectorTest, ErrorTypesOnlyWhenAsked) {
  testing::FixtureTree tree;
  WriteServer(tree);
  testing::CollectingSink sink;
  // The third argument turns on one sample per error type; the other tests of the server tree
  // leave it out and so expect none.
  PcieCollector(tree.Root(), {}, true).Collect(sink);
  // Only the root port and the NIC have aer_dev files. The TOTAL_ERR_ lines must not be counted as
  // types: 44 types on each of two devices make 88 samples.
  const auto types = sink.Named(std::string(kPcieAerErrorTypeErrorsMetric));
  // 8 correctable and 18 of each uncorrectable severity on two devices.
  EXPECT_EQ(types.size(), 2u * (8 + 18 + 18));
  EXPECT_EQ(
      sink.Value(std::string(kPcieAerErrorTypeErrorsMetric),
                 {{"device", "0000:02:00.0"}, {"severity", "correctable"}, {"type", "RxErr"}}),
      7);
  EXPECT_EQ(sink.Value(std::string(kPcieAerErrorTypeErrorsMetric),
                       {{"device", "0000:02:00.0"}, {"severity", "nonfatal"}, {"type", "CmpltTO"}}),
            1);
  // CmpltTO stands in both uncorrectable files, with 1 in the nonfatal one and 0 in the fatal one,
  // so this fails if the severities are swapped or merged.
  EXPECT_EQ(sink.Value(std::string(kPcieAerErrorTypeErrorsMetric),
                       {{"device", "0000:02:00.0"}, {"severity", "fatal"}, {"type", "CmpltTO"}}),
            0);
  // The rest of the page is the same.
  std::vector<std::string> rest;
  // Taking the type samples out wherever they stand leaves the others in their order, so the
  // comparison also shows that the option only adds samples and moves none.
  for (const std::string& line : sink.Lines()) {
    if (!line.starts_with(kPcieAerErrorTypeErrorsMetric)) rest.push_back(line);
  }
  EXPECT_EQ(rest, kServerLines);
}

// A filter is made from an include and an exclude pattern, and PcieFilters holds the one for
// addresses before the one for classes. Patterns must match the whole text: "0000:01" selects
// nothing although the drive's address starts with it, and class patterns need the trailing ".*"
// to cover the full code. In the "both" case the address filter removes the drive and the class
// filter the two 0x06 functions, which leaves the GPU and the NIC.
TEST(PcieCollectorTest, FiltersChooseByWholeAddressAndClass) {
  const struct {
    std::string name;
    PcieFilters filters;
    std::vector<std::string> devices;
  } cases[] = {
      {"none",
       {},
       {"0000:00:01.0", "0000:00:02.0", "0000:00:1f.0", "0000:01:00.0", "0000:02:00.0"}},
      {"address include",
       {*DeviceFilter::New("0000:0[12]:.*", ""), {}},
       {"0000:01:00.0", "0000:02:00.0"}},
      {"address include is whole", {*DeviceFilter::New("0000:01", ""), {}}, {}},
      {"address exclude",
       {*DeviceFilter::New("", "0000:00:.*"), {}},
       {"0000:01:00.0", "0000:02:00.0"}},
      {"class include",
       {{}, *DeviceFilter::New("0x0108.*|0x0200.*", "")},
       {"0000:01:00.0", "0000:02:00.0"}},
      {"class exclude",
       {{}, *DeviceFilter::New("", "0x06.*")},
       {"0000:00:02.0", "0000:01:00.0", "0000:02:00.0"}},
      {"both",
       {*DeviceFilter::New("", "0000:01:00.0"), *DeviceFilter::New("", "0x06.*")},
       {"0000:00:02.0", "0000:02:00.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    WriteServer(tree);
    testing::CollectingSink sink;
    PcieCollector(tree.Root(), c.filters).Collect(sink);
    std::vector<std::string> devices;
    // Reduces the samples to their device labels, dropping repeats that follow each other. A
    // device whose samples were split by another's would be listed twice and fail the comparison,
    // so this checks the grouping as well as the choice.
    for (const auto& sample : sink.samples) {
      for (const auto& label : sample.Labels()) {
        if (label.name == "device" && (devices.empty() || devices.back() != label.value)) {
          devices.push_back(label.value);
        }
      }
    }
    EXPECT_EQ(devices, c.devices);
    // A device that a filter removes is not a failure and must not be reported as one.
    EXPECT_THAT(sink.dropped, IsEmpty());
  }
}

// Each case breaks the NVMe drive's function; it is left out alone, the
// failure naming the file and keeping its errno.
TEST(PcieCollectorTest, AFailingDeviceIsLeftOutAlone) {
  const std::string nvme = "devices/pci0000:00/0000:00:01.0/0000:01:00.0/";
  const struct {
    std::string name;
    std::string file;     // in the drive's folder
    std::string content;  // written first unless empty
    // 0 sets no fault: the content itself is what breaks the device, and the reported failure is
    // then expected to carry errno 0.
    int errnum;
    Stage stage;
  } cases[] = {
      {"class read fails", "class", "", EIO, Stage::Read},
      {"vendor without data", "vendor", "", ENODATA, Stage::Read},
      {"speed unreadable", "current_link_speed", "", EIO, Stage::Read},
      {"config space gone", "max_link_speed", "", EINVAL, Stage::Read},
      {"speed unknown text", "current_link_speed", "fast\n", 0, Stage::Read},
      {"width not a number", "current_link_width", "x4\n", 0, Stage::Read},
      {"width negative", "max_link_width", "-1\n", 0, Stage::Read},
      {"aer unreadable", "aer_dev_fatal", Uncorrectable("FATAL", 0), EIO, Stage::Read},
      {"aer without total", "aer_dev_correctable", "RxErr 0\n", 0, Stage::Read},
      {"aer not permitted", "aer_dev_nonfatal", Uncorrectable("NONFATAL", 0), EACCES, Stage::Open},
      {"root port total unreadable", "aer_rootport_total_err_cor", "0\n", EIO, Stage::Read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    WriteServer(tree);
    // The drive has no counter files in the server tree, so those cases must first create one for
    // the fault to hit. Empty content keeps the file WriteServer wrote.
    if (!c.content.empty()) tree.WriteFile(nvme + c.file, c.content);
    // The file was written through devices/, but the fault and the expected message use the path
    // through the bus folder, by which the collector opens it.
    const std::string path = tree.Path("bus/pci/devices/0000:01:00.0/" + c.file);
    // The fault lasts as long as this object. Being local to the loop body, it ends with its case
    // and cannot reach the next one; it stays empty for cases that break the content.
    std::optional<ScopedFileFault> fault;
    if (c.errnum != 0) fault.emplace(path, c.errnum, c.stage);
    testing::CollectingSink sink;
    PcieCollector(tree.Root()).Collect(sink);
    std::vector<std::string> expected;
    // One bad file costs the drive all its samples, including those from files that read well, so
    // every line with its address is taken out. The quotes make the search match a whole label
    // value.
    for (const std::string& line : kServerLines) {
      if (line.find("\"0000:01:00.0\"") == std::string::npos) expected.push_back(line);
    }
    EXPECT_EQ(sink.Lines(), expected);
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(path));
    EXPECT_EQ(sink.dropped[0].Errno(), c.errnum);
  }
}

// The slot only supplies a label, so losing it must not cost the drive its samples: all five info
// samples are still expected, with the slot empty on each.
TEST(PcieCollectorTest, ASlotWhoseAddressFailsIsReportedAndNamesNoDevice) {
  testing::FixtureTree tree;
  WriteServer(tree);
  const std::string path = tree.Path("bus/pci/slots/3/address");
  ScopedFileFault fault(path, EIO);
  testing::CollectingSink sink;
  PcieCollector(tree.Root()).Collect(sink);
  ASSERT_EQ(sink.dropped.size(), 1u);
  EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(path));
  EXPECT_EQ(sink.dropped[0].Errno(), EIO);
  const auto info = sink.Named(std::string(kPcieDeviceInfoMetric));
  ASSERT_EQ(info.size(), 5u);
  for (const auto& sample : info) {
    for (const auto& label : sample.Labels()) {
      if (label.name == "slot") {
        EXPECT_EQ(label.value, "");
      }
    }
  }
}

TEST(PcieCollectorTest, DeviceRecordHoldsWhatTheFilesSay) {
  testing::FixtureTree tree;
  WriteServer(tree);
  // The slots are handed in as a map from address without function to slot name. The pattern picks
  // the root port by its first half and the drive by its second; the other three functions get no
  // entry in the result, hence the size of 2.
  const auto devices =
      ReadPcieDevices(tree.Root(), {{"0000:01:00", "3"}},
                      {*DeviceFilter::New("0000:0[01]:01.0|0000:01:00.0", ""), {}});
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 2u);
  // Two layers wrap each device, and both are asserted before the double dereference below, which
  // would be undefined on an empty one. ASSERT stops the test here, where EXPECT would run on into
  // it.
  ASSERT_TRUE((*devices)[0].has_value() && (*devices)[0]->has_value());
  const PcieDevice& port = **(*devices)[0];
  EXPECT_EQ(port.address, "0000:00:01.0");
  EXPECT_EQ(port.linkSpeed, 2.5e9);
  EXPECT_EQ(port.maxLinkSpeed, 16e9);
  EXPECT_EQ(port.linkWidth, 1u);
  EXPECT_EQ(port.maxLinkWidth, 16u);
  // The arrays run correctable, nonfatal, fatal. Index 0 therefore has the 8 correctable types,
  // with the total line not among them.
  ASSERT_TRUE(port.aer[0].has_value());
  EXPECT_EQ(port.aer[0]->types.size(), 8u);
  // The type is spelled out and put in parentheses because the commas inside the braces would
  // otherwise split the macro's arguments.
  EXPECT_EQ(port.rootportErrors, (std::array<std::optional<std::uint64_t>, 3>{5, 1, 0}));
  ASSERT_TRUE((*devices)[1].has_value() && (*devices)[1]->has_value());
  const PcieDevice& drive = **(*devices)[1];
  EXPECT_EQ(drive.slot, "3");
  EXPECT_EQ(drive.name, "nvme0");
  EXPECT_EQ(drive.driver, "nvme");
  // Value-initialised arrays hold three empty optionals. A missing file must stay empty and not
  // become 0, which is a count the root port above really reports.
  EXPECT_EQ(drive.aer, (std::array<std::optional<AerCounts>, 3>{}));
  EXPECT_EQ(drive.rootportErrors, (std::array<std::optional<std::uint64_t>, 3>{}));
}

TEST(PcieCollectorTest, KernelTextIsMadeValidUtf8) {
  testing::FixtureTree tree;
  // Puts a byte that is not valid UTF-8 into a file's content and into a folder name, since both
  // end up as label values. The literal is split after \xff because E is a hex digit and would
  // otherwise be read as part of the escape. Each bad byte is expected back as EF BF BD, the
  // replacement character U+FFFD, with the text around it kept.
  WriteFunction(tree, "pci0000:00/0000:00:1c.0", "",
                With(Ids("0x8086", "0x7ab8", "0x060400"), {{"aer_dev_correctable",
                                                            "Rx\xff"
                                                            "Err 1\nTOTAL_ERR_COR 1\n"},
                                                           {"net/en\xfep1/address", "x\n"}}));
  testing::CollectingSink sink;
  PcieCollector(tree.Root(), {}, true).Collect(sink);
  EXPECT_EQ(sink.Value(std::string(kPcieAerErrorTypeErrorsMetric), {{"device", "0000:00:1c.0"},
                                                                    {"severity", "correctable"},
                                                                    {"type",
                                                                     "Rx\xEF\xBF\xBD"
                                                                     "Err"}}),
            1);
  const auto info = sink.Named(std::string(kPcieDeviceInfoMetric));
  ASSERT_EQ(info.size(), 1u);
  EXPECT_THAT(sink.Lines(), ::testing::Contains(HasSubstr("name=\"en\xEF\xBF\xBDp1\"")));
}

TEST(PcieCollectorTest, NoBusOrNoRootEmitsNothingUntilTheRootAppears) {
  testing::FixtureTree tree;
  testing::CollectingSink empty;
  PcieCollector(tree.Root()).Collect(empty);
  EXPECT_THAT(empty.Lines(), IsEmpty());
  // A missing bus folder is missing hardware: reported as ENOENT, which
  // collector health does not count.
  ASSERT_EQ(empty.dropped.size(), 1u);
  EXPECT_EQ(empty.dropped[0].Errno(), ENOENT);

  // Here the root itself is missing, which is expected to be silent, unlike a root without the bus
  // folder above. The same collector object is used again after the tree appears, so it must not
  // remember that the root was absent.
  PcieCollector collector(tree.Path("sys"));
  testing::CollectingSink before;
  collector.Collect(before);
  EXPECT_THAT(before.Lines(), IsEmpty());
  EXPECT_THAT(before.dropped, IsEmpty());
  tree.WriteFile("sys/devices/pci0000:00/0000:00:1f.0/class", "0x060100\n");
  tree.Symlink(tree.Path("sys/devices/pci0000:00/0000:00:1f.0"),
               "sys/bus/pci/devices/0000:00:1f.0");
  testing::CollectingSink after;
  collector.Collect(after);
  // The function has nothing but a class file. It still gets its info sample, with the missing ids
  // as empty labels.
  EXPECT_THAT(
      after.Lines(),
      ElementsAre(
          R"(node_pcie_device_info{class="0x060100",device="0000:00:1f.0",device_id="",driver="",name="",slot="",subsystem_device="",subsystem_vendor="",vendor=""} 1)"));
}

TEST(PcieCollectorConcurrencyTest, OverlappingScrapesSeeTheSameSamples) {
  testing::FixtureTree tree;
  WriteServer(tree);
  PcieCollector collector(tree.Root());
  // All runs share one collector but have a sink each. Every sink must hold the complete lines in
  // order, so samples lost to or mixed in from an overlapping run would fail here.
  for (const auto& sink : testing::CollectConcurrently(collector, 8, 1)) {
    EXPECT_EQ(sink.Lines(), kServerLines);
  }
}

}  // namespace
}  // namespace quillmon::collectors
